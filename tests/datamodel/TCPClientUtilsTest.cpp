/*
 * Exercises the client table through its public calls: removing rows that lack a workplace name or
 * an identity ID, looking a client up by that ID, and saving and loading. The save is checked from
 * two sides. A round trip shows that loading undoes saving, and a walk over one row's raw bytes
 * pins the field order, which a round trip alone would not notice if both directions changed
 * together. The last case covers the change mark that travels from the nested version object up to
 * its row.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "RecordBytes.h"
#include "TCPClientUtils.h"

namespace {

// Returns the row still owned by the list, so callers can compare lookup results with it by
// address. Either text may be empty, which makes an incomplete row.
TTCPClient* AddClient(TTCPClients& list, const std::string& platz, const std::string& id) {
  TTCPClient* c = list.Add();
  c->SetArbeitsplatzName(platz);
  c->SetIdentityID(id);
  return c;
}

TEST(TCPClients, CheckValideClientsKeepsCompleteRowsInOrder) {
  TTCPClients list;
  AddClient(list, "A", "1000000001");
  AddClient(list, "B", "");
  AddClient(list, "", "1000000003");
  AddClient(list, "D", "1000000004");
  // The two incomplete rows, B without an ID and the one without a name, stand next to each other,
  // so a removal that skipped the row moving up into a freed place would leave three rows here
  // instead of two.
  list.CheckValideClients();
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0)->ArbeitsplatzName(), "A");
  EXPECT_EQ(list.Items(1)->ArbeitsplatzName(), "D");
  EXPECT_EQ(list.Items(1)->Parent(), &list);
}

TEST(TCPClients, ClientOfIdentityIDComparesExactly) {
  TTCPClients list;
  // A lookup in an empty list must give null as well.
  EXPECT_EQ(list.TTCPClientOfIdentityID("abc"), nullptr);
  AddClient(list, "A", "abc");
  TTCPClient* second = AddClient(list, "B", "abcd");
  // Same ID as the second row: the lookup has to return the first match in list order.
  AddClient(list, "C", "abcd");
  EXPECT_EQ(list.TTCPClientOfIdentityID("abc"), list.Items(0));
  EXPECT_EQ(list.TTCPClientOfIdentityID("abcd"), second);
  EXPECT_EQ(list.TTCPClientOfIdentityID("ABC"), nullptr);
  // A mere prefix of stored IDs must not match, nor may the empty ID find a row when none has an
  // empty one.
  EXPECT_EQ(list.TTCPClientOfIdentityID("ab"), nullptr);
  EXPECT_EQ(list.TTCPClientOfIdentityID(""), nullptr);
}

TEST(TCPClients, ListRoundTripsWithAllFields) {
  TTCPClients list;
  for (int i = 0; i < 2; ++i) {
    TTCPClient* c = list.Add();
    c->SetRemoteIP("10.0.0." + std::to_string(i));
    c->SetRemotePort(40000 + i);
    c->SetComputerName("pc" + std::to_string(i));
    c->SetWindowsUser("user");
    // The date values have fractions such as .5 and .75 that a double holds exactly, so the
    // comparisons below can ask for equality.
    c->SetComputerDateTime(45000.5 + i);
    c->WindowsVersion().SetProductName("Debian " + std::to_string(i));
    c->WindowsVersion().SetUBR(i + 1);
    c->SetExeVersion("1.0");
    c->SetExeDateTime(44000.0);
    c->SetArbeitsplatzName("Platz");
    c->SetIdentityID("100000000" + std::to_string(i));
    c->SetMacAddress("0011223344AA");
    c->SetDescription("Viewer");
    c->SetEmailAddress("a@example.org");
    c->SetEmailName("Anna");
    c->SetPassword("pw");
    c->SetHandshakeState(HandshakeStateAckLogin);
    c->SetMessageCounter(17);
    c->SetInputBytes(1234);
    c->SetOutputBytes(5678);
    c->SetConnectBeginn(45001.75);
    // The two flags are opposite within a row and between the rows, so exchanging them while
    // saving or loading would show.
    c->SetIsViewer(i == 0);
    c->SetIsService(i == 1);
  }
  const std::string record = list.SaveToString();

  TTCPClients copy;
  ASSERT_TRUE(copy.LoadFromString(record));
  ASSERT_EQ(copy.Count(), 2);
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const TTCPClient* a = list.Items(i);
    const TTCPClient* b = copy.Items(i);
    EXPECT_EQ(b->ID(), a->ID());
    EXPECT_EQ(b->GUID(), a->GUID());
    EXPECT_EQ(b->RemoteIP(), a->RemoteIP());
    EXPECT_EQ(b->RemotePort(), a->RemotePort());
    EXPECT_EQ(b->ComputerName(), a->ComputerName());
    EXPECT_EQ(b->WindowsUser(), a->WindowsUser());
    EXPECT_EQ(b->ComputerDateTime(), a->ComputerDateTime());
    EXPECT_EQ(b->WindowsVersion().ProductName(), a->WindowsVersion().ProductName());
    EXPECT_EQ(b->WindowsVersion().UBR(), a->WindowsVersion().UBR());
    EXPECT_EQ(b->ExeVersion(), a->ExeVersion());
    EXPECT_EQ(b->ExeDateTime(), a->ExeDateTime());
    EXPECT_EQ(b->ArbeitsplatzName(), a->ArbeitsplatzName());
    EXPECT_EQ(b->IdentityID(), a->IdentityID());
    EXPECT_EQ(b->MacAddress(), a->MacAddress());
    EXPECT_EQ(b->Description(), a->Description());
    EXPECT_EQ(b->EmailAddress(), a->EmailAddress());
    EXPECT_EQ(b->EmailName(), a->EmailName());
    EXPECT_EQ(b->Password(), a->Password());
    EXPECT_EQ(b->HandshakeState(), HandshakeStateAckLogin);
    EXPECT_EQ(b->MessageCounter(), 17);
    EXPECT_EQ(b->InputBytes(), 1234);
    EXPECT_EQ(b->OutputBytes(), 5678);
    EXPECT_EQ(b->ConnectBeginn(), 45001.75);
    EXPECT_EQ(b->IsViewer(), a->IsViewer());
    EXPECT_EQ(b->IsService(), a->IsService());
    // Loading must leave the rows unmarked, although it fills every field compared above.
    EXPECT_FALSE(b->Changed());
  }
  // Saving the copy again also covers stored fields that have no comparison of their own above.
  EXPECT_EQ(copy.SaveToString(), record);
}

TEST(TCPClients, RowRecordHoldsItsFieldsInOrder) {
  TTCPClient c(nullptr);
  c.SetRemoteIP("10.1.2.3");
  c.SetRemotePort(40001);
  c.SetComputerName("pc");
  c.SetWindowsUser("anna");
  c.SetComputerDateTime(45000.25);
  c.WindowsVersion().SetProductName("Debian");
  c.SetExeVersion("2.1");
  c.SetExeDateTime(44000.5);
  c.SetArbeitsplatzName("Platz");
  c.SetIdentityID("1000000007");
  c.SetMacAddress("0011223344AA");
  c.SetDescription("Viewer");
  c.SetEmailAddress("a@x.de");
  c.SetEmailName("Anna");
  c.SetPassword("pw");
  c.SetHandshakeState(HandshakeStateAckLogin);
  c.SetMessageCounter(17);
  c.SetInputBytes(1234);
  c.SetOutputBytes(5678);
  c.SetConnectBeginn(45001.75);
  c.SetIsViewer(true);
  c.SetIsService(false);
  const std::string record = c.SaveToString();

  // The 101 bytes are end word 4, integer 4, version "1" 4+1, GUID 4+32, ID 4+32 and four integers
  // 16. The offset holds only while the version has one character and both IDs have 32.
  RecordWalk walk(record, 101);  // behind the table row's base fields
  EXPECT_EQ(walk.Text(), "10.1.2.3");
  EXPECT_EQ(walk.I32(), 40001);
  EXPECT_EQ(walk.Text(), "pc");
  EXPECT_EQ(walk.Text(), "anna");
  EXPECT_EQ(walk.F64(), 45000.25);
  // The nested record starts with its own end as a position in the whole record, so the walk can
  // step over it without knowing its fields. The two asserts keep the jump going forward and
  // inside the record.
  const size_t versionEnd = static_cast<size_t>(walk.I32());  // the nested version record
  ASSERT_GT(versionEnd, walk.At());
  ASSERT_LT(versionEnd, record.size());
  walk.JumpTo(versionEnd);
  EXPECT_EQ(walk.Text(), "2.1");
  EXPECT_EQ(walk.F64(), 44000.5);
  for (const char* text : {"Platz", "1000000007", "0011223344AA", "Viewer", "a@x.de", "Anna", "pw"})
    EXPECT_EQ(walk.Text(), text);
  EXPECT_EQ(walk.I32(), static_cast<int32_t>(HandshakeStateAckLogin));
  EXPECT_EQ(walk.I32(), 17);
  EXPECT_EQ(walk.I32(), 1234);
  EXPECT_EQ(walk.I32(), 5678);
  EXPECT_EQ(walk.F64(), 45001.75);
  // Each flag takes a full integer, 1 or 0.
  EXPECT_EQ(walk.I32(), 1);
  EXPECT_EQ(walk.I32(), 0);
  // Nothing may follow the last flag; a field added to the row has to be added to this walk too.
  EXPECT_EQ(walk.At(), record.size());
  walk.JumpTo(0);
  EXPECT_EQ(static_cast<size_t>(walk.I32()), record.size());  // the row's end word
}

TEST(TCPClients, VersionChangeMarksTheRow) {
  TTCPClients list;
  TTCPClient* c = list.Add();
  // Cleared first, so that the mark can only come from the edit of the nested version object.
  c->SetChanged(false);
  c->WindowsVersion().SetProductName("x");
  EXPECT_TRUE(c->Changed());
}

}  // namespace
