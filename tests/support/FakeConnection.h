#pragma once
// A client connection without a socket, for driving the message-handling code: it keeps
// what is sent and the deadlines armed, and a test fires the deadlines by their length.
// Header-only, since only the service's tests (which link the service) use it.

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ClientConnection.h"
#include "SocketMessagesUtils.h"

class FakeConnection : public TClientConnection {
 public:
  explicit FakeConnection(uint64_t id = 7, std::string peer = "192.0.2.5")
      : id_(id), peer_(std::move(peer)) {}

  uint64_t ConnectionId() const override { return id_; }
  const std::string& PeerAddress() const override { return peer_; }
  uint16_t PeerPort() const override { return 40000; }
  bool IsClosed() const override { return closed; }
  void SendPayload(TPayload Payload, std::string_view ReplaceKey) override {
    ++sendCalls;
    if (closed) return;
    sent.push_back(Payload);
    keys.emplace_back(ReplaceKey);
  }
  void Close() override { closed = true; }
  void CloseGraceful() override { closed = true; }
  void SetLoggedIn(bool value) override { loggedIn = value; }
  uint64_t ArmDeadline(uint32_t ms, TDeadlineCallback callback) override {
    deadlines[++nextDeadline_] = {ms, std::move(callback)};
    return nextDeadline_;
  }
  void CancelDeadline(uint64_t id) override { deadlines.erase(id); }
  uint64_t InputBytes() const override { return 0; }
  uint64_t OutputBytes() const override { return 0; }

  void Clear() {
    sent.clear();
    keys.clear();
  }
  void Fire(uint32_t ms) {
    auto copy = deadlines;
    for (auto& [id, entry] : copy) {
      if (entry.first == ms && !closed && deadlines.count(id)) {
        deadlines.erase(id);
        entry.second();
      }
    }
  }
  // The payloads as they were sent.
  std::vector<std::string> Texts() const {
    std::vector<std::string> list;
    for (const auto& p : sent) list.push_back(*p);
    return list;
  }
  std::vector<std::unique_ptr<TSocketMessage>> Messages() const {
    std::vector<std::unique_ptr<TSocketMessage>> list;
    for (const auto& p : sent) {
      auto m = std::make_unique<TSocketMessage>();
      EXPECT_TRUE(m->LoadFromString(*p));
      list.push_back(std::move(m));
    }
    return list;
  }
  std::vector<TMessageCommand> Commands() const {
    std::vector<TMessageCommand> list;
    for (const auto& m : Messages()) list.push_back(m->Command());
    return list;
  }

  // Every call, also those a closed connection drops.
  int sendCalls = 0;
  bool closed = false;
  bool loggedIn = false;
  std::vector<TPayload> sent;
  std::vector<std::string> keys;
  std::map<uint64_t, std::pair<uint32_t, TDeadlineCallback>> deadlines;

 private:
  uint64_t id_;
  std::string peer_;
  uint64_t nextDeadline_ = 0;
};
