/*
 * Checks the socket message: the defaults of a new one, the round trip of its fields, the exact
 * bytes of a handshake reply, the display texts and the loading of short records. A record starts
 * with its own end position, and the version record inside it carries another. Loading fails if
 * fewer bytes are there than that position says, but a record that properly ends early loads as
 * far as it goes. Fields beyond its end keep what the object has, and a message made to be loaded
 * then receives a time and an ID of its own.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "RecordBytes.h"
#include "SocketMessagesUtils.h"

namespace {

// Has the form of a generated ID, but is fixed so that it can be compared and searched for in the
// bytes.
const std::string KnownID = "0123456789ABCDEF0123456789ABCDEF";

TEST(SocketMessage, NewMessageDefaults) {
  TSocketMessage a;
  TSocketMessage b;
  const std::regex hex32("[0-9A-F]{32}");
  EXPECT_TRUE(std::regex_match(a.MessageID(), hex32)) << a.MessageID();
  EXPECT_TRUE(std::regex_match(b.MessageID(), hex32)) << b.MessageID();
  EXPECT_NE(a.MessageID(), b.MessageID());
  // The time is filled in at construction; an unset time of zero would fail here.
  EXPECT_GT(a.DateTime(), 40000.0);
  EXPECT_EQ(a.MessageType(), MessageTypeUnknown);
  EXPECT_EQ(a.Command(), msNone);
  EXPECT_EQ(a.UpdateAction(), UpdateActionChange);
  EXPECT_FALSE(a.WantDelete());
  // Giving itself an ID and a time does not count as a change.
  EXPECT_FALSE(a.Changed());
  // A change inside the owned version record marks the message.
  a.WindowsVersion().SetProductName("Debian GNU/Linux 12 (bookworm)");
  EXPECT_TRUE(a.Changed());
}

TEST(SocketMessage, AllFieldsRoundTripAndDataTravelsUnchanged) {
  // Holds each byte value once, zero and invalid UTF-8 included, so a text conversion or a stop at
  // the first zero byte would damage it.
  std::string data;
  for (int i = 0; i < 256; ++i) data += static_cast<char>(i);

  // The fields get values other than their defaults; one that is left out when saving or loading
  // would otherwise go unnoticed.
  TSocketMessage m;
  m.SetCounter(7);
  // A quarter of a day is exact in binary, so the loaded value can be compared with plain
  // equality.
  m.SetDateTime(45123.25);
  m.SetMessageType(MessageTypeHandshake);
  m.SetMessageID(KnownID);
  m.SetComputerName("rechner");
  m.SetWindowsUser("anna");
  // A reference into the message, so what is set on v belongs to m without being handed back.
  TWindowsVersion& v = m.WindowsVersion();
  v.SetBuildLab("bl");
  v.SetBuildLabEx("blx");
  v.SetCSDBuildNumber("csdb");
  v.SetCSDVersion("csdv");
  v.SetCurrentBuildNumber("6.1.0");
  v.SetCurrentVersion("12");
  v.SetEditionId("debian");
  v.SetProductName("Debian");
  v.SetReleaseId("bookworm");
  v.SetUBR(76);
  m.SetComputerDateTime("11.06.2024 10:00:00");
  m.SetArbeitsplatzName("Platz 1");
  m.SetIdentityID("1234567890");
  m.SetMacAdress("0011223344AA");
  m.SetDescription("Viewer");
  m.SetFromIdentityID("1000000001");
  m.SetToIdentityID("1000000002");
  m.SetFromEmailAddress("a@example.org");
  m.SetToEmailAddress("b@example.org");
  m.SetFromEmailName("Änne Müller");
  m.SetToEmailName("Bernd");
  m.SetPassword("geheim");
  m.SetIsViewer(true);
  m.SetIsService(true);
  m.SetCommand(msTakeTableData);
  m.SetObjectID("obj");
  m.SetParameter1("Transactions");
  m.SetParameter2("p2");
  m.SetParameter3("p3");
  m.SetParameter4("p4");
  m.SetData(data);
  m.SetError("err");
  m.SetWantDelete(true);
  m.SetCRC(-3);
  m.SetUpdateAction(UpdateActionEmpty);
  m.SetOriginalMessageCommand(msGetTableData);

  const std::string record = m.SaveToString();
  ASSERT_FALSE(record.empty());
  EXPECT_NE(record.find(data), std::string::npos);

  TSocketMessage r;
  ASSERT_TRUE(r.LoadFromString(record));
  EXPECT_EQ(r.Counter(), 7);
  EXPECT_EQ(r.DateTime(), 45123.25);
  EXPECT_EQ(r.MessageType(), MessageTypeHandshake);
  EXPECT_EQ(r.MessageID(), KnownID);
  EXPECT_EQ(r.ComputerName(), "rechner");
  EXPECT_EQ(r.WindowsUser(), "anna");
  const TWindowsVersion& w = r.WindowsVersion();
  EXPECT_EQ(w.BuildLab(), "bl");
  EXPECT_EQ(w.BuildLabEx(), "blx");
  EXPECT_EQ(w.CSDBuildNumber(), "csdb");
  EXPECT_EQ(w.CSDVersion(), "csdv");
  EXPECT_EQ(w.CurrentBuildNumber(), "6.1.0");
  EXPECT_EQ(w.CurrentVersion(), "12");
  EXPECT_EQ(w.EditionId(), "debian");
  EXPECT_EQ(w.ProductName(), "Debian");
  EXPECT_EQ(w.ReleaseId(), "bookworm");
  EXPECT_EQ(w.UBR(), 76);
  EXPECT_EQ(r.ComputerDateTime(), "11.06.2024 10:00:00");
  EXPECT_EQ(r.ArbeitsplatzName(), "Platz 1");
  EXPECT_EQ(r.IdentityID(), "1234567890");
  EXPECT_EQ(r.MacAdress(), "0011223344AA");
  EXPECT_EQ(r.Description(), "Viewer");
  EXPECT_EQ(r.FromIdentityID(), "1000000001");
  EXPECT_EQ(r.ToIdentityID(), "1000000002");
  EXPECT_EQ(r.FromEmailAddress(), "a@example.org");
  EXPECT_EQ(r.ToEmailAddress(), "b@example.org");
  EXPECT_EQ(r.FromEmailName(), "Änne Müller");
  EXPECT_EQ(r.ToEmailName(), "Bernd");
  EXPECT_EQ(r.Password(), "geheim");
  EXPECT_TRUE(r.IsViewer());
  EXPECT_TRUE(r.IsService());
  EXPECT_EQ(r.Command(), msTakeTableData);
  EXPECT_EQ(r.ObjectID(), "obj");
  EXPECT_EQ(r.Parameter1(), "Transactions");
  EXPECT_EQ(r.Parameter2(), "p2");
  EXPECT_EQ(r.Parameter3(), "p3");
  EXPECT_EQ(r.Parameter4(), "p4");
  EXPECT_EQ(r.Data(), data);
  EXPECT_EQ(r.Error(), "err");
  EXPECT_TRUE(r.WantDelete());
  EXPECT_EQ(r.CRC(), -3);
  EXPECT_EQ(r.UpdateAction(), UpdateActionEmpty);
  EXPECT_EQ(r.OriginalMessageCommand(), msGetTableData);
  // Saving the loaded message again also covers the order and the lengths of the fields, which the
  // single comparisons do not show.
  EXPECT_EQ(r.SaveToString(), record);
}

// The service's answer to msHello as it goes out: numbered, handshake type, the request's
// MessageID, nothing else filled.
TEST(SocketMessage, HandshakeReplyLayout) {
  TSocketMessage m;
  m.SetCounter(1);
  // Time and ID differ from message to message, so both are fixed to make the bytes predictable.
  m.SetDateTime(45000.5);
  m.SetMessageType(MessageTypeHandshake);
  m.SetMessageID(KnownID);
  m.SetCommand(msAckHello);
  // Tells the receiver which command this message answers.
  m.SetOriginalMessageCommand(msHello);

  RecordBytes e;
  e.Int(0);  // end position, patched below
  e.Int(0);  // Integer1
  e.Int(1);  // Counter
  e.Double(45000.5);
  e.Int(MessageTypeHandshake);
  // A length word and 32 characters, 36 bytes in all; the empty texts below consist of their
  // length word alone.
  e.Raw(KnownID);
  e.Raw("");  // ComputerName
  e.Raw("");  // WindowsUser
  const size_t versionAt = e.bytes.size();
  e.Int(0);  // version record: end position
  e.Int(0);  // Integer1
  for (int i = 0; i < 9; ++i) e.Raw("");
  e.Int(0);  // UBR
  // The inner end position counts from the start of the whole message, not from the version
  // record: 68 + 4 + 4 + 9 * 4 + 4 = 116, where the record itself has only 48 bytes.
  e.Patch(versionAt, static_cast<int32_t>(e.bytes.size()));
  for (int i = 0; i < 12; ++i) e.Raw("");  // ComputerDateTime ... Password
  e.Int(0);                                // IsViewer
  e.Int(0);                                // IsService
  e.Int(msAckHello);
  for (int i = 0; i < 5; ++i) e.Raw("");  // ObjectID, Parameter1..4
  e.Raw("");                              // Data
  e.Raw("");                              // Error
  e.Int(0);                               // WantDelete
  e.Int(0);                               // CRC
  e.Int(UpdateActionChange);
  e.Int(msHello);
  // Comes last, as the total length is known only now.
  e.Patch(0, static_cast<int32_t>(e.bytes.size()));

  // Two words and the counter make 12, the time 8, the type 4, the ID 36 and two empty texts 8:
  // 68.
  EXPECT_EQ(versionAt, 68u);
  // After the version record at 116 follow twelve empty texts (48) and fourteen more words (56),
  // the remaining empty texts among them.
  EXPECT_EQ(e.bytes.size(), 220u);
  EXPECT_EQ(m.SaveToString(), e.bytes);
}

TEST(SocketMessage, DisplayTexts) {
  EXPECT_EQ(DisplayMessageCommand(msNone), "");
  EXPECT_EQ(DisplayMessageCommand(msHello), "Hello");
  EXPECT_EQ(DisplayMessageCommand(msGetTableData), "GetTableData");
  EXPECT_EQ(DisplayMessageCommand(msUpdateMailServerSocketConnectionState),
            "UpdateMailServerSocketConnectionState");
  EXPECT_EQ(DisplayMessageCommand(70), "UnknownParticipant");
  // 85 is the highest command with a name here; the next value is shown with its number. Unknown
  // message types give an empty text instead.
  EXPECT_EQ(DisplayMessageCommand(85), "ReBuildIndex");
  EXPECT_EQ(DisplayMessageCommand(86), "unknown Value 86");
  EXPECT_EQ(DisplayMessageType(3), "Acknowledge");
  EXPECT_EQ(DisplayMessageType(1), "Handshake");
  EXPECT_EQ(DisplayMessageType(4), "");
  EXPECT_EQ(DisplayMessageType(-1), "");
}

TEST(SocketMessage, TruncatedRecordDoesNotLoad) {
  TSocketMessage m;
  m.SetData(std::string(100, 'x'));
  std::string record = m.SaveToString();
  TSocketMessage r;
  // The first word still names the full length. Error and the four numbers after Data take 20
  // bytes, so cutting 60 removes the last 40 bytes of Data as well.
  EXPECT_FALSE(r.LoadFromString(std::string_view(record).substr(0, record.size() - 60)));
}

// A message made to be loaded takes DateTime and MessageID from the record; a record of an
// older writer that ends before one of them leaves it as a new message has it.
TEST(SocketMessage, ToBeLoadedTakesTimeAndIDFromTheRecordOrAsANewMessage) {
  TSocketMessage m;
  m.SetCounter(3);
  m.SetDateTime(45123.25);
  m.SetMessageID(KnownID);
  m.SetCommand(msSendTransactions);
  const std::string record = m.SaveToString();
  const double when = 45123.25;
  // Searches for the eight bytes of the double as they lie in memory; they are expected after
  // three words, at offset 12.
  const size_t dateTimeAt = record.find(std::string(reinterpret_cast<const char*>(&when), 8));
  // The search finds the characters of the ID; the field begins four bytes earlier with its length
  // word, at offset 24.
  const size_t messageIDAt = record.find(KnownID) - 4;
  ASSERT_NE(dateTimeAt, std::string::npos);
  ASSERT_LT(dateTimeAt, messageIDAt);

  const std::regex hex32("[0-9A-F]{32}");
  struct Case {
    size_t end;
    bool keepsTime;
    bool keepsID;
  };
  // The full record, one that ends after the message type and one that ends after the counter. The
  // command lies behind the ID and is therefore lost together with it.
  for (const Case& c : {Case{record.size(), true, true}, Case{messageIDAt, true, false},
                        Case{dateTimeAt, false, false}}) {
    SCOPED_TRACE(c.end);
    std::string shorter = record.substr(0, c.end);
    // Makes the shortened record complete in itself; with the old end position it would be refused
    // as truncated.
    SetRecordWordAt(shorter, 0, static_cast<uint32_t>(shorter.size()));
    // The tag selects the constructor for messages that are about to be loaded.
    TSocketMessage loaded{TSocketMessage::TToBeLoaded{}};
    ASSERT_TRUE(loaded.LoadFromString(shorter));
    EXPECT_EQ(loaded.Counter(), 3);
    if (c.keepsTime) {
      EXPECT_EQ(loaded.DateTime(), 45123.25);
    } else {
      EXPECT_GT(loaded.DateTime(), 45123.25);  // now
    }
    if (c.keepsID) {
      EXPECT_EQ(loaded.MessageID(), KnownID);
      EXPECT_EQ(loaded.Command(), msSendTransactions);
    } else {
      EXPECT_TRUE(std::regex_match(loaded.MessageID(), hex32)) << loaded.MessageID();
      EXPECT_NE(loaded.MessageID(), KnownID);
    }
    // A message made the usual way keeps its own values where the record is short.
    TSocketMessage usual;
    // Kept before loading, since a full record replaces it.
    const std::string ownID = usual.MessageID();
    ASSERT_TRUE(usual.LoadFromString(shorter));
    EXPECT_EQ(usual.MessageID(), c.keepsID ? KnownID : ownID);
  }
}

}  // namespace
