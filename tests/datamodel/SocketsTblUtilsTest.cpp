/*
 * Checks the table of connected peers: the bytes of one row, the lookups by address and port, ID
 * and mail address, and the merging of rows received as bytes. Add returns a pointer to a row
 * inside the table, and the tests fill and compare rows through it. A received row is matched by
 * its ID: a known one is overwritten in place, an unknown one is appended. Copied and loaded
 * tables hold rows of their own and answer lookups with those.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "DateTimeCore.h"
#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "RecordBytes.h"
#include "SocketsTblUtils.h"
#include "TextEncoding.h"

namespace {

class SocketsTest : public ::testing::Test {
 protected:
  // Declared before table_, so it is built first and destroyed after the rows.
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  TSockets table_;

  TSocket* AddPeer(const std::string& ip, int32_t port) {
    TSocket* s = table_.Add();
    s->SetRemoteIP(ip);
    s->SetRemotePort(port);
    return s;
  }
};

TEST_F(SocketsTest, RowRecordHasTheFieldsInOrder) {
  TSocket fresh;
  // Times count in days, so 1.0 / 86400 is one second and the creation time may be up to five
  // seconds old.
  EXPECT_LT(std::fabs(fresh.Created() - Now()), 1.0 / 86400 * 5);
  EXPECT_FALSE(fresh.Changed());
  // Header 101 bytes, own fields 72.
  EXPECT_EQ(fresh.SaveToString().size(), 173u);

  TSocket s;
  s.SetGUID("00112233445566778899AABBCCDDEEFF");
  s.SetID("ABCDEF0123456789ABCDEF0123456789");
  s.SetMarked(true);
  s.SetCreated(45000.25);
  s.SetRemoteIP("192.168.1.9");
  s.SetRemotePort(4711);
  s.SetComputerName("Rechner");
  s.SetWindowsUser("bernd");
  s.SetComputerDateTime(45000.5);
  s.SetArbeitsplatzName("Empfang");
  s.SetMacAddress("AABBCCDDEEFF");
  s.SetIdentityID("1000000003");
  s.SetEmailAdresse("bernd@example.org");
  s.SetEmailName("Bernd Müller");
  s.SetConnectBegin(45000.75);
  s.SetConnectEnd(45001.0);
  s.SetPassword("X");

  RecordBytes r;
  size_t row = r.Begin();
  r.Int(0);
  r.Ansi("1");
  r.Ansi("00112233445566778899AABBCCDDEEFF");
  r.Ansi("ABCDEF0123456789ABCDEF0123456789");
  r.Int(0);
  r.Int(1);  // Marked
  r.Int(0);
  r.Int(0);
  r.Double(45000.25);
  r.Ansi("192.168.1.9");
  r.Int(4711);
  r.Ansi("Rechner");
  r.Ansi("bernd");
  r.Double(45000.5);
  r.Ansi("Empfang");
  r.Ansi("AABBCCDDEEFF");
  r.Ansi("1000000003");
  r.Ansi("bernd@example.org");
  r.Ansi("Bernd Müller");
  r.Double(45000.75);
  r.Double(45001.0);
  r.Ansi("X");
  r.End(row);
  EXPECT_EQ(s.SaveToString(), r.bytes);

  TSocket back;
  ASSERT_TRUE(back.LoadFromString(r.bytes));
  EXPECT_EQ(back.SaveToString(), r.bytes);
  EXPECT_EQ(back.EmailName(), "Bernd Müller");
  // With a mail address set, the row shows itself by that and not by name or IP.
  EXPECT_EQ(back.DisplayString(), "bernd@example.org");
}

TEST_F(SocketsTest, PeerLookupNeedsAddressAndPort) {
  TSocket* a = AddPeer("10.0.0.1", 5000);
  TSocket* b = AddPeer("10.0.0.1", 5001);
  AddPeer("10.0.0.1", 5000);  // a later row with the same peer: the first one wins
  struct Case {
    const char* ip;
    int32_t port;
    TSocket* expected;
  } cases[] = {{"10.0.0.1", 5000, a},       {"10.0.0.1", 5001, b}, {"10.0.0.1", 5002, nullptr},
               {"10.0.0.2", 5000, nullptr}, {"", 5000, nullptr},   {"10.0.0.10", 5000, nullptr}};
  for (const Case& c : cases) {
    EXPECT_EQ(table_.SocketOfPeerAddrAndPort(c.ip, c.port), c.expected) << c.ip << ":" << c.port;
  }
}

TEST_F(SocketsTest, LookupsByIDAndAddress) {
  TSocket* a = AddPeer("10.0.0.1", 1);
  a->SetEmailAdresse("Info@Example.org");
  TSocket* b = AddPeer("10.0.0.2", 2);
  std::string lower = b->ID();
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // IDs are found regardless of letter case, although rows hold them as they were set.
  EXPECT_EQ(table_.SocketOfID(lower), b);
  EXPECT_EQ(table_.SocketOfID(""), nullptr);
  EXPECT_EQ(table_.SocketOfEmailAdresse("info@example.ORG"), a);
  // The row b has no mail address and would match the empty text if that were looked up like the
  // others.
  EXPECT_EQ(table_.SocketOfEmailAdresse(""), nullptr);

  // The index follows deletes, sorts, whole-table copies and loads.
  const std::string aID = a->ID();
  // The ID was copied beforehand, so the search after the delete does not have to go through a.
  table_.DeleteItem(aID);
  EXPECT_EQ(table_.SocketOfID(aID), nullptr);
  TSockets copy;
  copy.Assign(&table_);
  ASSERT_NE(copy.SocketOfID(b->ID()), nullptr);
  // The copy has the same ID but another address in memory, so changing one table's row leaves the
  // other's alone.
  EXPECT_NE(copy.SocketOfID(b->ID()), b);
  EXPECT_EQ(copy.SocketOfID(b->ID())->RemoteIP(), "10.0.0.2");
  TSockets loaded;
  ASSERT_TRUE(loaded.LoadFromString(table_.SaveToString()));
  EXPECT_EQ(loaded.SocketOfID(lower), loaded.GetItem(0));
}

TEST_F(SocketsTest, MergeBytes) {
  TSocket* row = AddPeer("10.0.0.1", 1);
  TSocket incoming;
  // Without the same ID the row would be appended instead of merged.
  incoming.SetID(row->ID());
  incoming.SetConnectEnd(45001.5);
  // Starts as true, so the false below must have been written by MergeBytes.
  bool added = true;
  ASSERT_TRUE(table_.MergeBytes(incoming.SaveToString(), added));
  EXPECT_FALSE(added);
  // The row was updated in place, so the pointer from AddPeer still leads to it.
  EXPECT_EQ(row->ConnectEnd(), 45001.5);
  EXPECT_EQ(row->RemoteIP(), "");  // every field comes from the received row

  // A new row brings its own fresh ID, which the table does not know yet.
  ASSERT_TRUE(table_.MergeBytes(TSocket().SaveToString(), added));
  EXPECT_TRUE(added);
  EXPECT_EQ(table_.Count(), 2);

  // Empty input fails, resets added and leaves the rows as they are.
  EXPECT_FALSE(table_.MergeBytes({}, added));
  EXPECT_FALSE(added);
  EXPECT_EQ(table_.Count(), 2);

  // Anything but a change deletes, even with a row in data.
  const std::string id = row->ID();
  // The bytes carry the ID of an existing row, yet that row is removed and not merged: the count
  // goes from 2 to 1.
  EXPECT_TRUE(table_.ApplyRowUpdate(UpdateActionEmpty, incoming.SaveToString(), id, added));
  EXPECT_EQ(table_.Count(), 1);
  EXPECT_EQ(table_.SocketOfID(id), nullptr);
}

}  // namespace
