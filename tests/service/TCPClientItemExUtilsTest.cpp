/*
 * Tests how a client item sends: SendString numbers a message, adds its size estimate to
 * OutputBytes and passes the saved text to the connection. FakeConnection records what arrives,
 * and FakeMessage stands in for the real message class. Number and estimate advance even when
 * nothing can be sent.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "FakeConnection.h"
#include "TCPClientItemExUtils.h"

namespace {

// Offers just what SendString calls on a message. alive counts the living instances over all
// tests, so a leaked message shows as a count above 0.
struct FakeMessage {
  static inline int alive = 0;
  FakeMessage() { ++alive; }
  ~FakeMessage() { --alive; }
  void SetCounter(int32_t value) { counter = value; }
  std::string SaveToString() const {
    if (failSave) throw std::runtime_error("cannot write");
    return "message " + std::to_string(counter);
  }
  int32_t Size() const { return 100; }
  int32_t counter = 0;
  bool failSave = false;
};

TEST(TCPClientItemExUtils, MessagesAreNumberedAndCounted) {
  auto connection = std::make_shared<FakeConnection>();
  TTCPClientItemEx client(connection);
  EXPECT_EQ(client.RemoteIP, "192.0.2.5");
  EXPECT_EQ(client.RemotePort, 40000);
  std::vector<int32_t> counters;
  for (int i = 0; i < 3; ++i) {
    FakeMessage message;
    client.SendString(message);
    counters.push_back(message.counter);
  }
  EXPECT_EQ(counters, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(client.MessageCounter, 3);
  // Three times the fixed estimate of 100, although each text sent has only 9 characters.
  EXPECT_EQ(client.OutputBytes, 300u);
  EXPECT_EQ(connection->Texts(), (std::vector<std::string>{"message 1", "message 2", "message 3"}));
}

TEST(TCPClientItemExUtils, AnOwnedMessageIsFreedEvenWhenWritingFails) {
  auto connection = std::make_shared<FakeConnection>();
  TTCPClientItemEx client(connection);
  auto message = std::make_unique<FakeMessage>();
  message->failSave = true;
  // The exception from SaveToString must not leave SendString; the number it had already taken
  // stays used.
  EXPECT_NO_THROW(client.SendString(std::move(message)));
  EXPECT_EQ(FakeMessage::alive, 0);
  EXPECT_TRUE(connection->Texts().empty());
  EXPECT_EQ(client.MessageCounter, 1);
}

TEST(TCPClientItemExUtils, AfterTheDisconnectNothingIsSent) {
  auto connection = std::make_shared<FakeConnection>();
  TTCPClientItemEx client(connection);
  // Both kinds of disconnect are tried: a connection that is closed but still held, then none at
  // all.
  connection->closed = true;
  client.SendString(std::make_unique<FakeMessage>());
  client.Connection.reset();
  client.SendString(std::make_unique<FakeMessage>());
  EXPECT_EQ(connection->sendCalls, 0);
  EXPECT_EQ(client.OutputBytes, 200u);  // the estimate is counted all the same
}

TEST(TCPClientItemExUtils, DisplayTextsAndSharedPushes) {
  auto connection = std::make_shared<FakeConnection>();
  TTCPClientItemEx client(connection);
  // The workplace name is still empty, so only the separating space stands before the address.
  EXPECT_EQ(client.DisplayString(), " 192.0.2.5");
  client.ArbeitsplatzName = "PC-7";
  EXPECT_EQ(client.DisplayString(), "PC-7 192.0.2.5");
  EXPECT_EQ(client.DisplayHint(), "192.0.2.5");
  client.SendShared(std::make_shared<const std::string>("table"), 5000, "transactions");
  EXPECT_EQ(connection->keys, std::vector<std::string>{"transactions"});
  // The estimate passed in is counted, not the five bytes of "table".
  EXPECT_EQ(client.OutputBytes, 5000u);
}

}  // namespace
