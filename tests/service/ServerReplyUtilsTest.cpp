// The reply writer must put down exactly the record the plain way writes: the message made
// by CreateServerSocketMessage, written by the record writer. Every case below writes both
// ways with the same message ID and time and compares the bytes and the size estimate.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "FakeConnection.h"
#include "GlobalObject.h"
#include "MessageHandlerUtils.h"
#include "OptionsUtils.h"
#include "ServerReplyUtils.h"
#include "TCPClientItemExUtils.h"
#include "WMisc.h"

namespace {

std::unique_ptr<TSocketMessage> Request(const std::string& identity, const std::string& address,
                                        const std::string& name) {
  auto request = std::make_unique<TSocketMessage>();
  request->SetMessageType(MessageTypeCommand);
  request->SetCommand(msSendTransactions);
  request->SetFromIdentityID(identity);
  request->SetFromEmailAddress(address);
  request->SetFromEmailName(name);
  return request;
}

// Produces the expected bytes. The ID and time are overwritten before Size and SaveToString,
// because a message with values of its own could never match the writer's record byte for byte.
std::string PlainReply(const TSocketMessage& request, TMessageCommand command,
                       const std::string& parameter1, const std::string& id, TDateTime time,
                       int32_t& size) {
  auto message =
      TMessageHandler::CreateServerSocketMessage(&request, MessageTypeCommand, command, parameter1);
  message->SetMessageID(id);
  message->SetDateTime(time);
  size = message->Size();
  return message->SaveToString();
}

class ServerReplyWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GlobalOptions->SetServerName("Velmaris Server");
    GlobalOptions->SetIdentityID("9000000001");
  }
  // As a member this is constructed before SetUp runs, which already writes through GlobalOptions.
  TGlobal<TOptions> options{GlobalOptions};
};

TEST_F(ServerReplyWriterTest, EveryReplyHasThePlainBytesAndTheTemplateFollowsSenderAndOptions) {
  const auto first = Request("1000000001", "p1@example.de", "Erster Teilnehmer");
  const auto second = Request("1000000002", "zweiter.teilnehmer@example.de", "Zweiter");
  const auto umlaut = Request("1000000003", "grüße@example.de", "Jürgen Müller");
  struct Case {
    const char* what;
    const TSocketMessage* request;
    TMessageCommand command;
    std::string parameter1;
    std::string serverName;  // empty: as set up
    bool fromTemplate;
  };
  // The order of the rows matters, since one writer serves them all: each row changes the sender,
  // the command or the server name against what the writer last saw. The row that goes the plain
  // way sits in the middle to show that the next reply comes from a template again.
  const Case cases[] = {
      {"first reply makes the template", first.get(), msAckReceiveAuftrag, "A1B2C3", {}, true},
      {"same sender, longer ID",
       first.get(),
       msAckReceiveAuftrag,
       "0123456789ABCDEF0123456789ABCDEF-0123456789",
       {},
       true},
      {"empty Parameter1", first.get(), msAckReceiveAuftrag, "", {}, true},
      {"non-ASCII Parameter1 goes the plain way",
       first.get(),
       msAckReceiveAuftrag,
       "Grüße-1",
       {},
       false},
      {"another sender", second.get(), msAckReceiveAuftrag, "X-2", {}, true},
      {"sender with non-ASCII texts", umlaut.get(), msAckReceiveAuftrag, "X-3", {}, true},
      {"another command", umlaut.get(), msBadServerKey, "X-4", {}, true},
      {"the server renamed", umlaut.get(), msBadServerKey, "X-5", "Neuer Name ä", true},
  };
  TServerReplyWriter writer;
  TDateTime time = 46100.25;
  for (const Case& c : cases) {
    // The new name stays in force for whatever follows, so the renaming row has to come last.
    if (!c.serverName.empty()) GlobalOptions->SetServerName(c.serverName);
    const std::string id = CreateGUIDHexString();
    // ID and time differ in each round, so a template that kept the values of the reply before
    // would show up as a byte difference.
    time += 0.001;
    int32_t plainSize = 0, size = 0;
    const std::string plain = PlainReply(*c.request, c.command, c.parameter1, id, time, plainSize);
    const std::string written = writer.Write(*c.request, c.command, c.parameter1, id, time, size);
    EXPECT_EQ(written, plain) << c.what;
    EXPECT_EQ(size, plainSize) << c.what;
    EXPECT_EQ(writer.LastFromTemplate(), c.fromTemplate) << c.what;
    TSocketMessage read;
    // Equal bytes alone would also pass if both ways went wrong alike. Reading the record back
    // shows that the fields survive, the time even under an exact comparison.
    ASSERT_TRUE(read.LoadFromString(written)) << c.what;
    EXPECT_EQ(read.MessageID(), id) << c.what;
    EXPECT_EQ(read.Parameter1(), c.parameter1) << c.what;
    EXPECT_EQ(read.DateTime(), time) << c.what;
  }
}

// Mixes both ways of sending on one client to show that they draw on the same counter: from 41,
// the written record gets 42, the plain message 43 and the record for the closed connection 44.
TEST_F(ServerReplyWriterTest, AWrittenReplyGetsTheClientsNextNumberAsSendStringGivesIt) {
  const auto request = Request("1000000001", "p1@example.de", "Erster");
  auto connection = std::make_shared<FakeConnection>();
  TTCPClientItemEx client(nullptr);
  client.Connection = connection;
  client.MessageCounter = 41;

  int32_t size = 0;
  // Write is given no message number, yet the record read back below must carry 42, the number of
  // the moment it is sent.
  std::string record = client.ReplyWriter.Write(*request, msAckReceiveAuftrag, "ORDER-1", size);
  client.SendWritten(std::move(record), size);
  auto message = TMessageHandler::CreateServerSocketMessage(request.get(), MessageTypeCommand,
                                                            msAckReceiveAuftrag, "ORDER-2");
  client.SendString(std::move(message));

  ASSERT_EQ(connection->Texts().size(), 2u);
  TSocketMessage written, plain;
  ASSERT_TRUE(written.LoadFromString(connection->Texts()[0]));
  ASSERT_TRUE(plain.LoadFromString(connection->Texts()[1]));
  EXPECT_EQ(written.Counter(), 42);
  EXPECT_EQ(plain.Counter(), 43);
  EXPECT_EQ(written.Parameter1(), "ORDER-1");
  // OutputBytes adds up the size estimates, the one Write returned and the message's own, and not
  // the lengths of the records.
  EXPECT_EQ(client.OutputBytes, static_cast<uint64_t>(size + plain.Size()));

  // A closed connection sends nothing, but the number and the estimate still count.
  connection->closed = true;
  record = client.ReplyWriter.Write(*request, msAckReceiveAuftrag, "ORDER-3", size);
  client.SendWritten(std::move(record), size);
  EXPECT_EQ(client.MessageCounter, 44);
  EXPECT_EQ(connection->Texts().size(), 2u);
}

}  // namespace
