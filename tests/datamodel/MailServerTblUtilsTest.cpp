/*
 * Exercises the mail server tables: single messages with their attachments and events, the lists
 * that hold them, the delete list, the server list and the business card. Two kinds of check
 * alternate. Layout tests set fixed values, build the expected record by hand with RecordBytes and
 * compare it byte by byte with SaveToString, then load it back. Behaviour tests fill lists and
 * check counting, lookup, merging and change notification. The fixture supplies the global
 * protocol manager and options during a test, while the crypt key is a process-wide setting that
 * the file test has to put back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "DateTimeCore.h"
#include "GlobalObject.h"
#include "MailServerTblUtils.h"
#include "OptionsUtils.h"
#include "ProtocolUtils.h"
#include "RecordBytes.h"
#include "SecurityUtils.h"
#include "TextEncoding.h"

namespace {

using MailServerTblUtils::TAttachment;

// The length is tested first, so an empty or shortened ID fails instead of passing through a loop
// that finds nothing wrong. Lower-case digits fail as well, which pins the exact spelling of
// generated IDs and keys.
bool IsUpperHex32(const std::string& text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

// GoogleTest constructs a new fixture object for each test, so both holders are set up before the
// body runs and torn down after it. Test bodies dereference GlobalOptions directly and depend on
// this.
class MailServerTest : public ::testing::Test {
 protected:
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  TGlobal<TOptions> options_{GlobalOptions};
};

TEST_F(MailServerTest, NewMailMessageDefaults) {
  TMailMessage m;
  EXPECT_TRUE(IsUpperHex32(m.MessageID()));
  EXPECT_TRUE(IsUpperHex32(m.Password()));
  // Message ID and password must be drawn separately; a single value used for both would still
  // pass the two format checks.
  EXPECT_NE(m.MessageID(), m.Password());
  EXPECT_EQ(m.Created(), 0.0);
  // Date-times count in days, so 1.0 / 86400 * 5 is five seconds. The tolerance covers the time
  // between the constructor's clock reading and this one, while the expiry itself lies two days
  // ahead.
  EXPECT_LT(std::fabs(m.ExpiryDate() - (Now() + 2)), 1.0 / 86400 * 5);
  EXPECT_EQ(m.TransferDirection(), TransferDirectionSend);
  EXPECT_EQ(m.AttachmentCount(), 0);
  // Filling in the defaults must not count as a change, otherwise a message nobody has edited
  // would already look modified.
  EXPECT_FALSE(m.Changed());
}

// The message is a wire format shared with participant programs.
TEST_F(MailServerTest, MailMessageRecordLayout) {
  TMailMessage m;
  m.SetGUID("G0000000000000000000000000000000");
  m.SetID("I0000000000000000000000000000000");
  m.SetCreated(45000.0);
  m.SetMessageID("M1");
  m.SetMailID("MAIL");
  m.SetFromIdentityID("1000000001");
  m.SetToIdentityID("1000000002");
  m.SetFromEmailAddress("a@x.de");
  m.SetToEmailAddress("b@x.de; c@x.de");
  m.SetFromEmailName("Ä");
  m.SetToEmailName("B");
  m.SetPassword("P");
  m.SetTransferedAt(0.5);
  m.SetTransferDirection(TransferDirectionReceive);
  TAttachment* a = m.Attachments()->Add();
  a->SetGUID("AG");
  a->SetID("AI");
  a->SetFileName("Größe€.pdf");
  a->SetLocalFileName("/tmp/x");
  a->SetSize(3);
  // The explicit length 3 keeps the leading zero byte; built from a plain C string, the content
  // would be empty. The bytes 0xFF and 0x80 show that the content passes through without text
  // conversion.
  a->SetBytes(std::string("\0\xFF\x80", 3));
  m.SetExpiryDate(45002.0);
  m.SetTryToGetCount(4);
  TMailMessageEvent* e = m.MailMessageEvents()->Add();
  e->SetGUID("EG");
  e->SetID("EI");
  e->SetTimeStamp(45000.1);
  e->SetEventType(MailServerTblUtils::EventTypeUploadAck);
  e->SetConnect(45000.2);
  e->SetDisconnect(45000.3);
  e->SetPartner("1000000002/b@x.de");
  e->SetError("kaputt");
  m.SetBlocket(true);

  // The expected record is written in the stored order. Begin returns a position that the matching
  // End takes to close the row, so the nested attachment and event rows must be closed before the
  // outer row is.
  RecordBytes r;
  size_t row = r.Begin();
  r.RowHeader("G0000000000000000000000000000000", "I0000000000000000000000000000000");
  r.Double(45000.0);
  for (const char* t :
       {"M1", "MAIL", "1000000001", "1000000002", "a@x.de", "b@x.de; c@x.de", "Ä", "B", "P"}) {
    r.Ansi(t);
  }
  r.Double(0.5);
  // The first 1 is the stored value of TransferDirectionReceive, the second the number of rows in
  // the attachment list that follows.
  r.Int(1);
  r.Int(1);  // one attachment
  size_t att = r.Begin();
  r.RowHeader("AG", "AI");
  r.Unicode("Größe€.pdf");
  r.Unicode("/tmp/x");
  r.Int(3);
  r.Raw(std::string("\0\xFF\x80", 3));
  r.End(att);
  // Remembers where the separate AttachmentCount field starts, so that exactly these four bytes
  // can be altered further down. It comes after the attachment rows and repeats the number that
  // precedes them.
  const size_t countAt = r.bytes.size();
  r.Int(1);  // AttachmentCount
  r.Double(45002.0);
  r.Int(4);
  r.Int(1);  // one event
  size_t ev = r.Begin();
  r.RowHeader("EG", "EI");
  r.Double(45000.1);
  // 6 is the stored number of EventTypeUploadAck. Renumbering the event types would break this
  // comparison.
  r.Int(6);
  r.Double(45000.2);
  r.Double(45000.3);
  r.Ansi("1000000002/b@x.de");
  r.Ansi("kaputt");
  r.End(ev);
  // The Boolean Blocket takes a whole four-byte integer, with 1 for true.
  r.Int(1);
  r.End(row);
  ASSERT_EQ(m.SaveToString(), r.bytes);

  // A stored count other than the list's is read and dropped.
  std::string five = r.bytes;
  const int32_t count = 5;
  // Replaces the count 1 by 5 while the attachment list still holds one row. After loading,
  // AttachmentCount gives 1 again, and saving reproduces the unaltered bytes, so the number comes
  // from the list and not from the field.
  std::memcpy(&five[countAt], &count, 4);
  TMailMessage back;
  ASSERT_TRUE(back.LoadFromString(five));
  EXPECT_EQ(back.AttachmentCount(), 1);
  EXPECT_EQ(back.Attachments()->GetItem(0)->FileName(), "Größe€.pdf");
  EXPECT_EQ(back.Attachments()->GetItem(0)->Bytes(), std::string("\0\xFF\x80", 3));
  EXPECT_EQ(back.SaveToString(), r.bytes);
  // Pointers are compared here: the lookup hands out the row inside the list, not a copy, and
  // gives null for an event type that does not occur.
  EXPECT_EQ(
      back.MailMessageEvents()->MailMessageEventOfEventType(MailServerTblUtils::EventTypeUploadAck),
      back.MailMessageEvents()->GetItem(0));
  EXPECT_EQ(
      back.MailMessageEvents()->MailMessageEventOfEventType(MailServerTblUtils::EventTypeError),
      nullptr);
}

// The list is written as a row count followed by the rows, without an end position of its own. The
// message ID is Unicode text here, whereas a mail message stores its ID as 8-bit text.
TEST_F(MailServerTest, DeleteItemsTravelAsAWholeList) {
  TDeleteItems items;
  TDeleteItem* d = items.Add();
  // A new delete item is stamped with the current time, so callers need to set the time stamp only
  // when they want another one.
  EXPECT_LT(std::fabs(d->DeleteTimeStamp() - Now()), 1.0 / 86400 * 5);
  d->SetGUID("G");
  d->SetID("I");
  d->SetMessageID("MSG-ü");
  d->SetDeleteTimeStamp(45000.5);
  RecordBytes r;
  r.Int(1);
  size_t row = r.Begin();
  r.RowHeader("G", "I");
  r.Unicode("MSG-ü");
  r.Double(45000.5);
  r.End(row);
  EXPECT_EQ(items.SaveToString(), r.bytes);
  TDeleteItems back;
  ASSERT_TRUE(back.LoadFromString(r.bytes));
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.GetItem(0)->MessageID(), "MSG-ü");
}

// Names are joined with semicolons. The last case matters: one attachment with an empty name gives
// ";", which keeps it distinct from a message without attachments, which gives an empty text.
TEST_F(MailServerTest, DisplayAttachments) {
  struct Case {
    std::vector<std::string> names;
    std::string expected;
  } cases[] = {{{}, ""}, {{"a.pdf"}, "a.pdf"}, {{"a.pdf", "b.doc"}, "a.pdf;b.doc"}, {{""}, ";"}};
  for (const Case& c : cases) {
    TMailMessage m;
    for (const std::string& n : c.names) m.Attachments()->Add()->SetFileName(n);
    EXPECT_EQ(m.DisplayAttachments(), c.expected);
  }
}

TEST_F(MailServerTest, OpenMessages) {
  // The own identity comes from the global options. It has to be set before the searches below,
  // because they compare the sender of a message with it.
  GlobalOptions->SetIdentityID("1000000099");
  TMailServer server;
  TMailMessages& list = *server.MailMessages();
  TMailMessage* expired = list.Add();  // not transferred, but expired yesterday
  expired->SetExpiryDate(Now() - 1);
  TMailMessage* own = list.Add();  // open, made by this installation
  own->SetFromIdentityID("1000000099");
  TMailMessage* sent = list.Add();  // transferred
  sent->SetTransferedAt(Now());
  TMailMessage* foreign = list.Add();  // open, from someone else
  foreign->SetFromIdentityID("1000000001");
  TMailMessage* foreign2 = list.Add();
  foreign2->SetFromIdentityID("1000000002");

  // Three different rules apply to the same five rows. OpenMessages leaves out only the
  // transferred row and gives 4. OpenCount also leaves out the expired one and gives 3. The
  // first/next search additionally skips the row sent by this installation, so it finds index 3,
  // then 4, and ends with -1.
  EXPECT_EQ(server.OpenMessages(), 4);
  EXPECT_EQ(list.OpenCount(), 3);
  EXPECT_EQ(list.GetFirstOpenMailMessage(), 3);
  EXPECT_EQ(list.GetNextOpenMailMessage(3), 4);
  EXPECT_EQ(list.GetNextOpenMailMessage(4), -1);
  EXPECT_EQ(TMailMessages().GetFirstOpenMailMessage(), -1);
}

TEST_F(MailServerTest, NewServerAndLookups) {
  TMailServers servers;
  TMailServer* s = servers.Add();
  EXPECT_EQ(s->Port(), 14091);
  EXPECT_EQ(s->MailMessageExpiryDateDates(), 2);
  EXPECT_TRUE(IsUpperHex32(s->Key()));
  // Besides comparing keys, this adds the second server, which is used further down as index 1.
  EXPECT_NE(servers.Add()->Key(), s->Key());
  EXPECT_FALSE(s->Active());
  EXPECT_EQ(s->Password(), DefaultServicePasswordHash());
  s->SetIP("10.1.2.3");
  EXPECT_EQ(s->ConnectionString(), "10.1.2.3:14091");
  s->SetMacAddress("AABBCCDDEEFF");

  std::string lowerKey = s->Key();
  for (char& c : lowerKey) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Servers are found by key and by MAC address regardless of letter case, and an empty key finds
  // none. Message IDs further down are compared exactly: "abc" is found, "ABC" is not.
  EXPECT_EQ(servers.MailServerOfKey(lowerKey), s);
  EXPECT_EQ(servers.MailServerOfMacAddress("aabbccddeeff"), s);
  EXPECT_EQ(servers.MailServerOfID(s->ID()), s);
  EXPECT_EQ(servers.MailServerOfKey(""), nullptr);

  // The message is put into the second server on purpose: the lookup has to go on past the first
  // server, whose message list is empty.
  TMailMessage* m = servers.GetItem(1)->MailMessages()->Add();
  m->SetMessageID("abc");
  EXPECT_EQ(servers.MailMessageOfMessageID("abc"), m);
  EXPECT_EQ(servers.MailMessageOfMessageID("ABC"), nullptr);
  EXPECT_EQ(servers.MailMessageOfID(m->ID()), m);
  EXPECT_EQ(servers.MailMessageOfID(""), nullptr);

  // A message change reaches the server row and the list.
  servers.SetChanged(false);
  // The flag was cleared just before, so only this setter can have raised it again. The
  // notification travels from the message through its server up to the server list.
  m->SetTryToGetCount(1);
  EXPECT_TRUE(servers.Changed());
  EXPECT_EQ(servers.ActiveCount(), 0);
  // Appends a third row, index 2, which is already active, whereas a server made with Add starts
  // inactive. That is why the active count goes from 0 to 1.
  servers.InitialisizeTestServer();
  EXPECT_EQ(servers.ActiveCount(), 1);
  EXPECT_EQ(servers.GetItem(2)->Key(), std::string(ShippedTestServerKey));
  EXPECT_EQ(servers.GetItem(2)->IP(), std::string(ShippedTestServerIP));
}

TEST_F(MailServerTest, MergeBytesGivesTheMergedRow) {
  TMailMessages list;
  TMailMessage* row = list.Add();
  TMailMessage incoming;
  // The incoming message carries the row's ID in lower case. Merging must still recognise the row
  // and update it in place, without appending a second one.
  std::string lower = row->ID();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  incoming.SetID(lower);
  incoming.SetMailID("X");
  // Starts as true so that the check for false proves MergeBytes wrote the flag. The same holds
  // for the unreadable input below, where the flag is still true from the append before it.
  bool added = true;
  EXPECT_EQ(list.MergeBytes(incoming.SaveToString(), added), row);
  EXPECT_FALSE(added);
  EXPECT_EQ(row->MailID(), "X");
  TMailMessage* appended = list.MergeBytes(TMailMessage().SaveToString(), added);
  EXPECT_TRUE(added);
  EXPECT_EQ(appended, list.GetItem(1));
  // Unreadable bytes give null and leave the list as it was: the count stays at 2, the original
  // row and the appended one.
  EXPECT_EQ(list.MergeBytes("garbage", added), nullptr);
  EXPECT_FALSE(added);
  EXPECT_EQ(list.Count(), 2);
  // Exact lookups in the message list.
  EXPECT_EQ(list.MailMessageOfID(lower), row);
  EXPECT_EQ(list.MailMessageOfMailID("x"), nullptr);
}

TEST_F(MailServerTest, ListFileIsEncipheredWithTheConfiguredKey) {
  TMailServers servers;
  std::string key;
  // Starts with a method other than the expected one, so the check shows that the handler really
  // sets it.
  TCryptMethode method = CryptMethodeLbDES;
  bool cancel = false;
  servers.OnGetCryptKey(&servers, key, method, cancel);
  EXPECT_EQ(key, std::string(ShippedMailServersCryptKey));
  EXPECT_EQ(method, CryptMethodeCodec);
  EXPECT_FALSE(cancel);

  servers.Add()->SetName("Geheimer Server");
  const std::string file = ::testing::TempDir() + "MailServers.bin";
  ASSERT_TRUE(servers.SaveToFile(file));
  std::ifstream in(file, std::ios::binary);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Looks for the server name in the raw file bytes; finding it would mean the list had been
  // written in plain text.
  EXPECT_EQ(content.find("Geheimer Server"), std::string::npos);
  TMailServers back;
  ASSERT_TRUE(back.LoadFromFile(file));
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back.GetItem(0)->Name(), "Geheimer Server");

  // The key is a process-wide setting and applies to lists loaded from now on. The assertions that
  // can end the test early all come before this switch, so a failure there leaves the shipped key
  // in place.
  SetMailServersCryptKey("0000000000000000000000000000000A");
  TMailServers otherKey;
  otherKey.LoadFromFile(file);
  // With a wrong key the outcome is not fixed: the list may stay empty or hold unreadable rows.
  // Only the return of the original name would be an error, hence the two-part condition.
  EXPECT_TRUE(otherKey.Count() == 0 || otherKey.GetItem(0)->Name() != "Geheimer Server");
  SetMailServersCryptKey(ShippedMailServersCryptKey);
}

TEST_F(MailServerTest, BusinessCardRoundTrip) {
  const std::filesystem::path folder =
      std::filesystem::path(::testing::TempDir()) / "Visitenkarten";
  std::filesystem::create_directories(folder);
  // The clock is read once and used for both dates, which makes the difference checked below
  // exactly 7 days.
  const TDateTime made = Now();
  TMailServerVisitenKarte card;
  card.SetCreated(made);
  card.SetExpiryDate(IncDay(made, 7));
  card.SetMailServerName("Zentrale");
  card.SetMailServerIP("10.0.0.1");
  card.SetMailServerPort(14091);
  card.SetMailServerPassword(DefaultServicePasswordHash());
  card.SetMailServerKey("K");
  card.SetMailServerID("S");
  card.SetMailServerMacAddress("AABBCCDDEEFF");
  card.SetFromIdentityID("1000000001");
  card.SetToEmailAddress("neu@example.org");
  EXPECT_FALSE(card.Changed());  // plain values
  ASSERT_TRUE(card.SaveToFolder(folder.string()));

  // The card is saved under the recipient's e-mail address, without an extension.
  const std::filesystem::path file = folder / "neu@example.org";
  ASSERT_TRUE(std::filesystem::exists(file));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask keeps only the permission bits. The card contains the server password hash and key,
  // and 0600 lets the file's owner alone read and write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  TMailServerVisitenKarte back;
  ASSERT_TRUE(back.LoadFromFile(file.string()));
  EXPECT_FALSE(back.IsCrypted);
  EXPECT_EQ(back.SaveToString(), card.SaveToString());
  EXPECT_EQ(back.MailServerName(), "Zentrale");
  EXPECT_EQ(back.ToIdentityID(), "");
  EXPECT_DOUBLE_EQ(back.ExpiryDate() - back.Created(), 7.0);
  // Base 8 bytes, ten texts, one integer and two dates.
  TMailServerVisitenKarte empty;
  // 8 + 40 + 4 + 16 makes 68 bytes. An empty text still takes four bytes for its length, and a
  // date takes eight. Any added field changes this total.
  EXPECT_EQ(empty.SaveToString().size(), 8u + 10 * 4 + 4 + 16);
}

// The address becomes a file name, so the refused examples cover an empty text, a missing @, both
// path separators, a double dot and control characters. "\xC2\x85" is the UTF-8 form of the
// control character U+0085.
TEST_F(MailServerTest, BusinessCardRefusesUnsafeAddresses) {
  const std::string folder = ::testing::TempDir() + "Karten";
  std::filesystem::create_directories(folder);
  for (const char* address : {"", "ohne-at.example.org", "../a@x.de", "a/b@x.de", "a\\b@x.de",
                              "a@x..de", "a\n@x.de", "a\x7f@x.de", "a\xC2\x85@x.de"}) {
    EXPECT_FALSE(IsSafeVisitenkartenAddress(address)) << address;
    // A refused address gives an empty file name, and SaveToFolder reports failure. The folder
    // check after the loop confirms that nothing was written for any of the addresses, which
    // requires that nothing else uses this folder.
    EXPECT_EQ(VisitenkarteFileName(folder, address), "");
    TMailServerVisitenKarte card;
    card.SetToEmailAddress(address);
    EXPECT_FALSE(card.SaveToFolder(folder));
  }
  EXPECT_TRUE(std::filesystem::is_empty(folder));
  // Letters outside ASCII are accepted, so refusing "\xC2\x85" is not a general ban on bytes above
  // 0x7F.
  EXPECT_TRUE(IsSafeVisitenkartenAddress("Jörg.Müller@example.org"));
  EXPECT_EQ(VisitenkarteFileName("/data/Visitenkarten", "a@x.de"), "/data/Visitenkarten/a@x.de");
}

}  // namespace
