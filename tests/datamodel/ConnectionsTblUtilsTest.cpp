/*
 * Pins down the connection rows' byte layout, their change notifications, the lookups by ID,
 * address and identity, and the merging of received rows. Expected records are assembled field by
 * field and compared with SaveToString; saved rows then travel into another row or table through
 * the load, merge and row update calls. The lookups are repeated after edits, because they have to
 * answer from the table's present rows. The tests share a fixture that gives each of them a fresh
 * table and protocol manager.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ConnectionsTblUtils.h"
#include "DateTimeCore.h"
#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "RecordBytes.h"
#include "TextEncoding.h"

namespace {

constexpr const char* kGuid = "00112233445566778899AABBCCDDEEFF";
constexpr const char* kID = "ABCDEF0123456789ABCDEF0123456789";

// RowRecordHasTheFieldsInOrder writes these same values out by hand, so a change here needs the
// same change there.
void FillConnection(TConnection& c) {
  c.SetGUID(kGuid);
  c.SetID(kID);
  c.SetCreated(45000.25);
  c.SetRemoteIP("10.0.0.7");
  c.SetRemotePort(50123);
  c.SetComputerName("PC-Büro");
  c.SetWindowsUser("anna");
  c.WindowsVersion()->SetProductName("Debian GNU/Linux 12");
  c.WindowsVersion()->SetUBR(7);
  c.SetComputerDateTime(45000.5);
  c.SetArbeitsplatzName("Platz 1");
  c.SetMacAddress("00112233AABB");
  c.SetIdentityID("1000000042");
  c.SetEmailAdresse("anna@example.org");
  c.SetEmailName("Anna");
  c.SetContactID("C0");
  c.SetConnected(true);
  c.SetConnectBegin(45000.75);
  c.SetConnectEnd(0);
  c.SetPassword("PW");
}

// Folds A to Z only, which is enough for hexadecimal IDs; the bytes of multi-byte characters stay
// as they are.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

class ConnectionsTest : public ::testing::Test {
 protected:
  // Declared before the table, so it is there when the table is built and outlives it.
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  TConnections table_;

  // The keys are set after the row has joined the table, so the lookups depend on the setters
  // being noticed.
  TConnection* AddConnected(const std::string& identity, const std::string& email) {
    TConnection* c = table_.Add();
    c->SetIdentityID(identity);
    c->SetEmailAdresse(email);
    c->SetConnected(true);
    return c;
  }
};

TEST_F(ConnectionsTest, RowRecordHasTheFieldsInOrder) {
  TConnection fresh;
  EXPECT_EQ(fresh.Created(), 0.0);
  EXPECT_FALSE(fresh.Changed());
  // Header 101 bytes, own fields 80, the empty version record 48.
  EXPECT_EQ(fresh.SaveToString().size(), 229u);

  TConnection c;
  FillConnection(c);
  RecordBytes r;
  size_t row = r.Begin();
  r.RowHeader(kGuid, kID);
  r.Double(45000.25);
  r.Ansi("10.0.0.7");
  r.Int(50123);
  r.Ansi("PC-Büro");
  r.Ansi("anna");
  // The version record lies inside the row, between the Windows user and the computer's time, so
  // it has to be ended before the row's next field is written.
  size_t version = r.Begin();
  r.Int(0);  // Integer1
  for (int i = 0; i < 7; ++i) r.Ansi("");
  r.Ansi("Debian GNU/Linux 12");  // ProductName
  r.Ansi("");                     // ReleaseId
  r.Int(7);                       // UBR
  r.End(version);
  r.Double(45000.5);
  r.Ansi("Platz 1");
  r.Ansi("00112233AABB");
  r.Ansi("1000000042");
  r.Ansi("anna@example.org");
  r.Ansi("Anna");
  r.Ansi("C0");
  r.Int(1);
  r.Double(45000.75);
  r.Double(0);
  r.Ansi("PW");
  r.End(row);
  EXPECT_EQ(c.SaveToString(), r.bytes);

  TConnection back;
  ASSERT_TRUE(back.LoadFromString(r.bytes));
  // Saving the loaded row again shows that no field was lost or altered on the way in; loading
  // also leaves the row unmarked as changed.
  EXPECT_EQ(back.SaveToString(), r.bytes);
  EXPECT_EQ(back.ComputerName(), "PC-Büro");
  EXPECT_EQ(back.WindowsVersion()->UBR(), 7);
  EXPECT_FALSE(back.Changed());
}

TEST_F(ConnectionsTest, SettersNotifyOnlyOnDifferentValues) {
  TConnection* c = table_.Add();
  // Cleared, and the handler set only after Add, so that the flag and the count below come from
  // the setters alone.
  table_.SetChanged(false);
  int changes = 0;
  table_.OnChange = [&](TPersistent*) { ++changes; };
  // A new row's address is already empty, so this assigns an equal value and must stay silent.
  c->SetEmailAdresse("");
  EXPECT_EQ(changes, 0);
  c->SetEmailAdresse("A@x.de");
  c->SetEmailAdresse("a@x.de");  // another case is another value
  EXPECT_EQ(changes, 2);
  EXPECT_TRUE(table_.Changed());
  // The version record reaches the row and the table.
  c->SetChanged(false);
  // The row's own flag was cleared just before, so it can only be set again through the nested
  // record; the count going from 2 to 3 shows one notification at the table.
  c->WindowsVersion()->Change();
  EXPECT_TRUE(c->Changed());
  EXPECT_EQ(changes, 3);
}

TEST_F(ConnectionsTest, LookupsFollowTheCaseRules) {
  TConnection* a = AddConnected("1000000001", "Ärger@Example.org");
  // Stored in lower case and looked up in upper case below: IDs match ignoring case.
  a->SetID("abcdef0123456789abcdef0123456789");
  TConnection* b = AddConnected("1000000002", "b@example.org");
  EXPECT_EQ(table_.ConnectionOfID("ABCDEF0123456789ABCDEF0123456789"), a);
  EXPECT_EQ(table_.ConnectionOfID(b->ID()), b);
  EXPECT_EQ(table_.ConnectionOfID(""), nullptr);
  EXPECT_EQ(table_.ConnectionOfID("00000000000000000000000000000000"), nullptr);
  // Case folding covers the umlaut, so ä finds Ä, but a plain a does not. An empty key finds no
  // row.
  EXPECT_EQ(table_.ConnectionOfEmailAdresse("ärger@EXAMPLE.ORG"), a);
  EXPECT_EQ(table_.ConnectionOfEmailAdresse("arger@example.org"), nullptr);
  EXPECT_EQ(table_.ConnectionOfEmailAdresse(""), nullptr);
  EXPECT_EQ(table_.ConnectedConnectionOfIdentityID("1000000002"), b);
  EXPECT_EQ(table_.ConnectedConnectionOfIdentityID(""), nullptr);
}

// The index must follow every path that edits the table, not only the setters.
TEST_F(ConnectionsTest, IndexStaysInStepWithTheTable) {
  TConnection* old = AddConnected("1000000001", "a@x.de");
  TConnection* second = AddConnected("1000000001", "a@x.de");
  // First match in table order among rows sharing a key.
  EXPECT_EQ(table_.ConnectedConnectionOfIdentityID("1000000001"), old);
  // Both rows carry the same identity; once the first is disconnected, the lookup has to move on
  // to the second instead of finding nothing.
  old->SetConnected(false);
  EXPECT_EQ(table_.ConnectedConnectionOfIdentityID("1000000001"), second);
  second->SetIdentityID("1000000009");
  EXPECT_EQ(table_.ConnectedConnectionOfIdentityID("1000000001"), nullptr);
  EXPECT_EQ(table_.ConnectedConnectionOfIdentityID("1000000009"), second);

  // Copied before the ID changes, to show that the old key no longer leads to the row.
  const std::string oldID = old->ID();
  old->SetID("11111111111111111111111111111111");
  EXPECT_EQ(table_.ConnectionOfID(oldID), nullptr);
  EXPECT_EQ(table_.ConnectionOfID("11111111111111111111111111111111"), old);

  table_.DeleteItem(second->ID());
  EXPECT_EQ(table_.ConnectedConnectionOfIdentityID("1000000009"), nullptr);

  // Load replaces every row; the lookups see the loaded rows only.
  TConnections other;
  TConnection* loaded = other.Add();
  loaded->SetIdentityID("1000000077");
  loaded->SetConnected(true);
  // The loaded row is a different object from the one in the other table, so it is recognised by
  // its ID and not by its pointer.
  const std::string loadedID = loaded->ID();
  ASSERT_TRUE(table_.LoadFromString(other.SaveToString()));
  EXPECT_EQ(table_.ConnectionOfID("11111111111111111111111111111111"), nullptr);
  ASSERT_NE(table_.ConnectionOfID(loadedID), nullptr);
  EXPECT_EQ(table_.ConnectionOfID(loadedID)->IdentityID(), "1000000077");
  EXPECT_EQ(table_.ConnectedConnectionOfIdentityID("1000000077"), table_.ConnectionOfID(loadedID));

  // Disconnecting takes the row out of the lookup by identity; it is Clear that ends the lookup by
  // ID.
  table_.ClearConnected();
  EXPECT_EQ(table_.ConnectedConnectionOfIdentityID("1000000077"), nullptr);
  table_.Clear();
  EXPECT_EQ(table_.ConnectionOfID(loadedID), nullptr);
}

TEST_F(ConnectionsTest, LoadingAFileThenClearConnectedDisconnectsEveryRow) {
  TConnections saved;
  for (int i = 0; i < 3; ++i) saved.Add()->SetConnected(true);
  const std::string file = ::testing::TempDir() + "Connections.bin";
  ASSERT_TRUE(saved.SaveToFile(file));
  ASSERT_TRUE(table_.LoadFromFile(file));
  ASSERT_EQ(table_.Count(), 3);
  // Loading leaves the table unmarked, so the flag checked at the end stems from ClearConnected.
  EXPECT_FALSE(table_.Changed());
  table_.ClearConnected();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(table_.GetItem(i)->Connected());
  EXPECT_TRUE(table_.Changed());
}

TEST_F(ConnectionsTest, MergeBytesOverwritesInPlaceOrAppends) {
  TConnection* first = table_.Add();
  TConnection* target = table_.Add();
  target->SetEmailAdresse("old@x.de");
  target->WindowsVersion()->SetProductName("old");

  TConnection incoming;
  incoming.SetID(LowerAscii(target->ID()));  // the ID matches ignoring case
  incoming.SetEmailAdresse("new@x.de");
  incoming.WindowsVersion()->SetProductName("Debian");

  int changes = 0;
  table_.OnChange = [&](TPersistent*) { ++changes; };
  // Preset to the opposite of what is expected, so the check fails if MergeBytes leaves it
  // unwritten.
  bool added = true;
  ASSERT_TRUE(table_.MergeBytes(incoming.SaveToString(), added));
  EXPECT_FALSE(added);
  ASSERT_EQ(table_.Count(), 2);
  // The same pointers at the same places: the merge writes into the existing row, so pointers to
  // it held elsewhere stay good.
  EXPECT_EQ(table_.GetItem(0), first);
  EXPECT_EQ(table_.GetItem(1), target);
  EXPECT_EQ(target->EmailAdresse(), "new@x.de");
  EXPECT_EQ(target->WindowsVersion()->ProductName(), "Debian");
  // One notification for the whole merge, although the address, the ID's case and the nested
  // version record all changed.
  EXPECT_EQ(changes, 1);
  // The merged row keeps being found under its (now received) ID.
  EXPECT_EQ(table_.ConnectionOfID(incoming.ID()), target);

  TConnection fresh;
  fresh.SetEmailAdresse("fresh@x.de");
  // No row has this ID, so the record is appended at the end and the count goes from 2 to 3.
  ASSERT_TRUE(table_.MergeBytes(fresh.SaveToString(), added));
  EXPECT_TRUE(added);
  ASSERT_EQ(table_.Count(), 3);
  EXPECT_EQ(table_.GetItem(2)->ID(), fresh.ID());
  EXPECT_EQ(table_.ConnectionOfID(fresh.ID()), table_.GetItem(2));
}

// An empty or damaged row used to be appended as a row of defaults; now it changes nothing.
TEST_F(ConnectionsTest, MergeBytesRefusesARecordThatDoesNotLoad) {
  table_.Add();
  TConnection row;
  const std::string good = row.SaveToString();
  // An empty record, one cut in half and a bare 4 bytes. The last needs its explicit length, since
  // a plain C string would end at the first zero byte.
  for (const std::string& bad :
       {std::string(), good.substr(0, good.size() / 2), std::string("\x05\x00\x00\x00", 4)}) {
    int changes = 0;
    table_.OnChange = [&](TPersistent*) { ++changes; };
    bool added = true;
    EXPECT_FALSE(table_.MergeBytes(bad, added));
    EXPECT_FALSE(added);
    EXPECT_EQ(table_.Count(), 1);
    EXPECT_EQ(changes, 0);
  }
}

TEST_F(ConnectionsTest, RowUpdateActions) {
  TConnection* a = table_.Add();
  // A copy, because the row it comes from is deleted by the next call.
  const std::string id = a->ID();
  bool added = true;
  EXPECT_TRUE(table_.ApplyRowUpdate(UpdateActionDelete, {}, id, added));
  EXPECT_EQ(table_.Count(), 0);
  table_.Add()->SetID("22222222222222222222222222222222");
  EXPECT_TRUE(
      table_.ApplyRowUpdate(UpdateActionClear, {}, "22222222222222222222222222222222", added));
  EXPECT_EQ(table_.Count(), 0);
  TConnection incoming;
  // Change brings a record and no ID, where the two actions above bring an ID and no record. The
  // table is empty by now, so the row is added and the count goes from 0 to 1.
  EXPECT_TRUE(table_.ApplyRowUpdate(UpdateActionChange, incoming.SaveToString(), {}, added));
  EXPECT_TRUE(added);
  EXPECT_EQ(table_.Count(), 1);
}

}  // namespace
