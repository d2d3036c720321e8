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
    numbers.emplace_back(std::string::npos, 0);
    behind.emplace_back();
  }
  // Keeps the shared bytes as they came, and the number the wire would carry.
  bool SendCountedPayload(TPayload Payload, size_t CounterOffset, int32_t Counter,
                          std::string_view ReplaceKey) override {
    ++sendCalls;
    if (closed) return true;
    sent.push_back(Payload);
    keys.emplace_back(ReplaceKey);
    numbers.emplace_back(CounterOffset, Counter);
    behind.emplace_back();
    return true;
  }
  // Keeps the head and the shared bytes as they came.
  bool SendCountedBehind(std::string Head, TPayload Payload, size_t From, size_t CounterOffset,
                         int32_t Counter, std::string_view ReplaceKey) override {
    ++sendCalls;
    if (closed) return true;
    sent.push_back(Payload);
    keys.emplace_back(ReplaceKey);
    numbers.emplace_back(CounterOffset, Counter);
    behind.emplace_back(std::move(Head), From);
    return true;
  }
  // What the connection reports as still waiting or on the wire.
  bool HasQueued(std::string_view ReplaceKey) const override {
    return !ReplaceKey.empty() && ReplaceKey == queuedKey;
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
    numbers.clear();
    behind.clear();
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
  // The payloads as the wire carries them: a counted one with its connection's number.
  std::vector<std::string> Texts() const {
    std::vector<std::string> list;
    for (size_t i = 0; i < sent.size(); ++i) {
      const auto& [head, from] = behind[i];
      std::string bytes = head.empty() && from == 0 ? *sent[i] : head + sent[i]->substr(from);
      const auto [at, counter] = numbers[i];
      if (at != std::string::npos && at + 4 <= bytes.size())
        WriteCounter(bytes.data() + at, counter);
      list.push_back(std::move(bytes));
    }
    return list;
  }
  std::vector<std::unique_ptr<TSocketMessage>> Messages() const {
    std::vector<std::unique_ptr<TSocketMessage>> list;
    for (const std::string& bytes : Texts()) {
      auto m = std::make_unique<TSocketMessage>();
      EXPECT_TRUE(m->LoadFromString(bytes));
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
  std::string queuedKey;
  bool closed = false;
  bool loggedIn = false;
  std::vector<TPayload> sent;
  std::vector<std::string> keys;
  std::vector<std::pair<size_t, int32_t>> numbers;  // counter offset (npos: none) and number
  // A record sent behind a head of its own: the head, and where in the shared bytes it goes on.
  std::vector<std::pair<std::string, size_t>> behind;
  std::map<uint64_t, std::pair<uint32_t, TDeadlineCallback>> deadlines;

 private:
  uint64_t id_;
  std::string peer_;
  uint64_t nextDeadline_ = 0;
};
