/*
 * Tests the contact table, its rows and each contact's list of rights: the byte layout of saved
 * records, defaults, display texts, lookups and merges. KontakteTest sets up the protocol and
 * storage managers and gathers report texts, while AddKontakt fills rows. The layout tests walk a
 * saved record field by field and then load it back. The lookup and merge tests change rows
 * through their setters or through received records, and check that the address lookup, the change
 * flags and the row pointers follow.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "KontakteTblUtils.h"
#include "ProtocolUtils.h"
#include "RecordBytes.h"
#include "SpeicherUtils.h"

namespace {

class KontakteTest : public ::testing::Test {
 protected:
  // Both manager members are initialised before this body runs, so GlobalProtocolManager can be
  // used here. Only the text of a report is kept; its type plays no part in these tests.
  KontakteTest() {
    GlobalProtocolManager->SetReceiver(
        [this](std::unique_ptr<TProtocolClass> record) { reports.push_back(record->Text); });
  }
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  TGlobal<TSpeicherManager> speicher{GlobalSpeicherManager};
  std::vector<std::string> reports;
};

// The row belongs to the table, and the pointer is for use as long as the row is in it. The tests
// keep such pointers while further rows are added.
TKontakt* AddKontakt(TKontakte& table, const std::string& name, const std::string& email) {
  TKontakt* k = table.Add();
  k->SetAnzeigename(name);
  k->SetEmailAdresse(email);
  return k;
}

// ---- layouts ----

TEST_F(KontakteTest, DefaultRowsHaveTheirRecordSizes) {
  TKontakt k;
  TUseKontakt u;
  TViewKontakteProps props;
  // The first 101 bytes come before the row's own fields. The 84 bytes of an empty contact are ten
  // text lengths of 4, three times of 8, four flags of 4 and the 4-byte count of rights: 40 + 24 +
  // 16 + 4. A right needs 12: one text length and two flags.
  EXPECT_EQ(k.SaveToString().size(), 101u + 84);
  EXPECT_EQ(u.SaveToString().size(), 101u + 12);
  EXPECT_EQ(props.SaveToString().size(), 16u);
}

TEST_F(KontakteTest, FilledContactHasTheFieldOrder) {
  TKontakt k;
  const std::string texts[] = {"Anna", "anna@x.de", "Weg 1", "12345", "Ort", "0123"};
  k.SetAnzeigename(texts[0]);
  k.SetEmailAdresse(texts[1]);
  k.SetStrasse(texts[2]);
  k.SetPlz(texts[3]);
  k.SetOrt(texts[4]);
  k.SetTelefon(texts[5]);
  k.SetCreated(45000.5);
  k.SetVermerk("V");
  k.SetVorname("A");
  k.SetNachname("B");
  k.SetMobile("0170");
  k.SetIsAllowedToSend(false);
  k.SetIsAllowedToReceive(true);
  k.SetAllowedAll(true);
  TUseKontakt* right = k.UseKontakte().Add();
  right->SetKontaktID("K2");
  right->SetIsAllowedToSend(true);
  k.SetBlocked(true);
  k.SetModified(45001.0);
  k.SetVisitenkarteSended(45002.0);
  const std::string record = k.SaveToString();

  // The position of the next field. It moves on by the size of each field read, so one wrong size
  // or a swapped field makes the following checks fail too.
  size_t at = 101;
  for (const std::string& t : texts) {
    // A text is stored as a 32-bit byte count followed by its bytes without a terminator, so
    // "Anna" takes 4 + 4 bytes.
    ASSERT_EQ(ReadI32(record, at), static_cast<int32_t>(t.size()));
    EXPECT_EQ(record.substr(at + 4, t.size()), t);
    at += 4 + t.size();
  }
  double d;
  // Copied rather than read through a pointer cast, because the texts before it can leave the
  // value at an unaligned address.
  std::memcpy(&d, record.data() + at, 8);
  EXPECT_EQ(d, 45000.5);
  at += 8;
  for (const char* t : {"V", "A", "B", "0170"}) {
    EXPECT_EQ(record.substr(at + 4, std::strlen(t)), t);
    at += 4 + std::strlen(t);
  }
  EXPECT_EQ(ReadI32(record, at), 0);
  EXPECT_EQ(ReadI32(record, at + 4), 1);
  EXPECT_EQ(ReadI32(record, at + 8), 1);
  EXPECT_EQ(ReadI32(record, at + 12), 1);  // one rights row
  at += 16;
  const size_t rightStart = at;
  // The first word of the nested right is its end position, counted from the start of the whole
  // contact record and not from the right itself. It therefore serves directly as the position of
  // the next field.
  at = static_cast<size_t>(ReadI32(record, rightStart));  // the right's end word
  EXPECT_EQ(at - rightStart, 101u + 4 + 2 + 8);
  EXPECT_EQ(record.substr(rightStart + 101 + 4, 2), "K2");
  // The flags follow the 101 bytes, the length word and "K2": 101 + 4 + 2 = 107, and the second
  // one is 4 bytes further on.
  EXPECT_EQ(ReadI32(record, rightStart + 107), 1);
  EXPECT_EQ(ReadI32(record, rightStart + 111), 0);
  EXPECT_EQ(ReadI32(record, at), 1);  // Blocked
  std::memcpy(&d, record.data() + at + 4, 8);
  EXPECT_EQ(d, 45001.0);
  std::memcpy(&d, record.data() + at + 12, 8);
  EXPECT_EQ(d, 45002.0);
  // Blocked takes 4 bytes and the two times 8 each, so the record must end exactly 20 bytes after
  // the right. Its own first word holds the same end position.
  EXPECT_EQ(at + 20, record.size());
  EXPECT_EQ(static_cast<size_t>(ReadI32(record, 0)), record.size());

  TKontakt back;
  ASSERT_TRUE(back.LoadFromString(record));
  // Saving the loaded copy must give identical bytes, which covers the nested right and the
  // leading 101 bytes without comparing them one by one.
  EXPECT_EQ(back.SaveToString(), record);
}

TEST_F(KontakteTest, ViewPropsRecordAndSwap) {
  TViewKontakteProps props;
  int changes = 0;
  props.OnChange = [&](TPersistent*) { ++changes; };
  props.SetSortColumn(3);
  props.SwapSortDirection();
  EXPECT_EQ(props.SortDirection(), SortDirectionDescending);
  // Saved after the first swap, so the direction word holds 1 for descending. The column lies at
  // byte 8 and the direction at byte 12, which fills the 16 bytes.
  const std::string record = props.SaveToString();
  EXPECT_EQ(ReadI32(record, 8), 3);
  EXPECT_EQ(ReadI32(record, 12), 1);
  props.SwapSortDirection();
  EXPECT_EQ(props.SortDirection(), SortDirectionAscending);
  // One notification for the column and one for each of the two swaps, even though the second swap
  // restores the old direction.
  EXPECT_EQ(changes, 3);
}

// ---- defaults, display ----

TEST_F(KontakteTest, NewContactDefaults) {
  TKontakte table;
  const TDateTime before = Now();
  TKontakt* k = table.Add();
  EXPECT_TRUE(k->IsAllowedToSend());
  EXPECT_TRUE(k->IsAllowedToReceive());
  EXPECT_FALSE(k->AllowedAll());
  EXPECT_FALSE(k->Blocked());
  EXPECT_FALSE(k->Checked);
  // A TDateTime counts days, so 1.0 / 86400 is one second. The check allows the stored time to lie
  // that much before the moment noted above.
  EXPECT_GE(k->Created(), before - 1.0 / 86400);
  EXPECT_GE(k->Modified(), before - 1.0 / 86400);
  EXPECT_EQ(k->VisitenkarteSended(), 0);
  EXPECT_EQ(k->UseKontakte().Count(), 0);
  EXPECT_EQ(k->Parent(), &table);
  EXPECT_FALSE(k->Changed());
  TUseKontakt* right = k->UseKontakte().Add();
  EXPECT_FALSE(right->IsAllowedToSend());
  EXPECT_FALSE(right->IsAllowedToReceive());

  // Editing a right marks the contact and the table.
  k->SetChanged(false);
  table.SetChanged(false);
  right->SetIsAllowedToSend(true);
  EXPECT_TRUE(k->Changed());
  EXPECT_TRUE(table.Changed());
}

TEST_F(KontakteTest, DisplayTexts) {
  struct {
    const char *name, *email, *telefon, *mobile;
    const char *nameAndEmail, *nameOrEmail, *phones;
  } cases[] = {
      {"Anna", "a@x.de", "01", "0170", "Anna <a@x.de>", "Anna", "01 / 0170"},
      {"", "a@x.de", "", "0170", "<a@x.de>", "a@x.de", "0170"},
      {"Anna", "", "01", "", "Anna", "Anna", "01"},
      {"", "", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    TKontakt k;
    k.SetAnzeigename(c.name);
    k.SetEmailAdresse(c.email);
    k.SetTelefon(c.telefon);
    k.SetMobile(c.mobile);
    EXPECT_EQ(k.DisplayNameAndEmailAddress(), c.nameAndEmail);
    EXPECT_EQ(k.DisplayNameOrEmailAddress(), c.nameOrEmail);
    EXPECT_EQ(k.DisplayPhones(), c.phones);
    EXPECT_EQ(k.DisplayString(), c.name);
  }
  TKontakt k;
  // The separators of the postal address stay even when its parts are empty: a comma and a space
  // after the street, and another space between postcode and town.
  EXPECT_EQ(k.DisplayAnschrift(), ",  ");
  k.SetStrasse("Weg 1");
  k.SetPlz("12345");
  k.SetOrt("Ort");
  EXPECT_EQ(k.DisplayAnschrift(), "Weg 1, 12345 Ort");

  TKontakte table;
  AddKontakt(table, "Anna", "a@x.de");
  AddKontakt(table, "", "");
  AddKontakt(table, "", "c@x.de");
  // A contact with neither name nor address still takes its place in the list, which leaves two
  // separators in a row. An ID that is not in the table is shown as it is.
  EXPECT_EQ(table.DisplayKontakte(", "), "Anna, , c@x.de");
  EXPECT_EQ(table.DisplayKontaktOfID(table.GetItem(0)->ID()), "Anna");
  EXPECT_EQ(table.DisplayKontaktOfID("unbekannt"), "unbekannt");
}

// ---- lookups ----

TEST_F(KontakteTest, AddressLookupIgnoresCaseAndKeepsTableOrder) {
  TKontakte table;
  // Matching ignores case for umlauts too, so "Ä" finds "ä", but "a" does not match "ä". Two rows
  // share the address, and the one earlier in the table wins.
  TKontakt* anna = AddKontakt(table, "Anna", "ANNA.ÄRGER@X.DE");
  TKontakt* empty = AddKontakt(table, "Leer", "");
  TKontakt* twin = AddKontakt(table, "Zwilling", "anna.ärger@x.de");
  EXPECT_EQ(table.KontaktOfEmailAdresse("anna.ärger@x.de"), anna);
  EXPECT_EQ(table.KontaktOfEmailAdresse("anna.arger@x.de"), nullptr);
  EXPECT_EQ(table.KontaktOfEmailAdresse(""), nullptr);
  EXPECT_EQ(table.KontaktOfAnzeigename("ANNA"), anna);
  EXPECT_EQ(table.KontaktOfAnzeigename(""), nullptr);

  // The index follows the address and the table order.
  table.Sort("Anzeigename");  // Anna, Leer, Zwilling: unchanged
  // The old address must now lead to the twin and the new one to this row; an index that was not
  // updated would still return the row under its old address.
  anna->SetEmailAdresse("neu@x.de");
  EXPECT_EQ(table.KontaktOfEmailAdresse("ANNA.ärger@x.de"), twin);
  EXPECT_EQ(table.KontaktOfEmailAdresse("NEU@x.de"), anna);
  // This row stands before the twin, so it wins as soon as it takes on the address, although it
  // got it later. After its deletion the twin is found again.
  empty->SetEmailAdresse("Anna.Ärger@x.de");
  EXPECT_EQ(table.KontaktOfEmailAdresse("anna.ärger@x.de"), empty);
  table.DeleteItem(empty->ID());
  EXPECT_EQ(table.KontaktOfEmailAdresse("anna.ärger@x.de"), twin);

  const std::string saved = table.SaveToString();
  TKontakte loaded;
  ASSERT_TRUE(loaded.LoadFromString(saved));
  EXPECT_EQ(loaded.KontaktOfEmailAdresse("neu@X.DE"), loaded.GetItem(0));
  loaded.ClearAndChange();
  EXPECT_EQ(loaded.KontaktOfEmailAdresse("neu@x.de"), nullptr);
}

TEST_F(KontakteTest, AddressLookupsStayRightWhenAddressesOutnumberTheKeyCache) {
  TKontakte table;
  std::vector<TKontakt*> rows;
  // The umlaut is written as its UTF-8 bytes, 0xC3 0xBC, and as 0xC3 0x9C for the capital below.
  // Folding the case must treat the two bytes as one letter.
  const auto address = [](int i) { return "k" + std::to_string(i) + ".m\xC3\xBCller@x.de"; };
  for (int i = 0; i < 1000; ++i) rows.push_back(AddKontakt(table, "K", address(i)));
  const std::string longAddress = std::string(300, 'a') + "@x.de";
  TKontakt* longRow = AddKontakt(table, "Lang", longAddress);
  // The first pass asks with the stored spelling, the second with capitals. By then a thousand
  // other addresses have been looked up in between, so a stale or mixed-up key would give a wrong
  // row. The spelling with a plain "u" must find nothing in either pass.
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < 1000; ++i) {
      std::string upper = "K" + std::to_string(i) + ".M\xC3\x9CLLER@X.DE";
      ASSERT_EQ(table.KontaktOfEmailAdresse(pass ? upper : address(i)), rows[i]) << i;
      ASSERT_EQ(table.KontaktOfEmailAdresse("k" + std::to_string(i) + ".muller@x.de"), nullptr);
    }
    EXPECT_EQ(table.KontaktOfEmailAdresse("A" + longAddress.substr(1)), longRow);
  }
}

TEST_F(KontakteTest, IDLookups) {
  TKontakte table;
  TKontakt* k = AddKontakt(table, "Anna", "a@x.de");
  k->SetID("ABCDEF");
  // KontaktOfID and IndexOfID ignore case, while ItemOfID wants the exact spelling. The rights
  // list has the same split: UseKontaktOfID ignores case, UseKontaktOfKontaktID does not.
  EXPECT_EQ(table.KontaktOfID("abcdef"), k);
  EXPECT_EQ(table.IndexOfID("abcdef"), 0);
  EXPECT_EQ(table.ItemOfID("abcdef"), nullptr);
  EXPECT_EQ(table.ItemOfID("ABCDEF"), k);
  EXPECT_EQ(table.KontaktOfID(""), nullptr);

  TUseKontakte& rights = k->UseKontakte();
  TUseKontakt* r = rights.Add();
  r->SetKontaktID("K-ABC");
  r->SetID("RIGHT1");
  EXPECT_EQ(rights.UseKontaktOfKontaktID("K-ABC"), r);
  EXPECT_EQ(rights.UseKontaktOfKontaktID("k-abc"), nullptr);
  EXPECT_EQ(rights.UseKontaktOfID("right1"), r);
  EXPECT_EQ(rights.UseKontaktOfID(""), nullptr);
}

// The address decides whether a row is reused, whatever its case. An empty name keeps the stored
// one, while the address takes on the new spelling. Without an address there is nothing to match,
// so two calls with the same name add two rows and the count goes from 1 to 3.
TEST_F(KontakteTest, MergeKontakt) {
  TKontakte table;
  TKontakt* anna = AddKontakt(table, "Anna", "Anna@X.de");
  TKontakt* same = table.MergeKontakt("", "anna@x.de");
  EXPECT_EQ(same, anna);
  EXPECT_EQ(table.Count(), 1);
  EXPECT_EQ(anna->Anzeigename(), "Anna");
  EXPECT_EQ(anna->EmailAdresse(), "anna@x.de");
  EXPECT_EQ(table.MergeKontakt("Anna B", "ANNA@x.de"), anna);
  EXPECT_EQ(anna->Anzeigename(), "Anna B");
  TKontakt* first = table.MergeKontakt("Ohne", "");
  TKontakt* second = table.MergeKontakt("Ohne", "");
  EXPECT_NE(first, second);
  EXPECT_EQ(table.Count(), 3);
}

// The check mark is not treated as a change to the data: clearing it must leave the table's
// changed flag false.
TEST_F(KontakteTest, DeleteCheckedStateIsNoChange) {
  TKontakte table;
  AddKontakt(table, "A", "a@x.de")->Checked = true;
  table.SetChanged(false);
  table.DeleteCheckedState();
  EXPECT_FALSE(table.GetItem(0)->Checked);
  EXPECT_FALSE(table.Changed());
}

// ---- merges ----

TEST_F(KontakteTest, MergeBytesReplacesTheRightsList) {
  TKontakte table;
  TKontakt* stored = AddKontakt(table, "Anna", "a@x.de");
  stored->UseKontakte().Add()->SetKontaktID("ALT1");
  stored->UseKontakte().Add()->SetKontaktID("ALT2");

  TKontakt received;
  // The same ID makes the record an update of the stored row. That row is changed in place, so the
  // pointer taken earlier stays usable for the checks.
  received.SetID(stored->ID());
  received.SetAnzeigename("Anna Neu");
  received.SetEmailAdresse("anna@neu.de");
  received.UseKontakte().Add()->SetKontaktID("NEU");
  // Starts as true, so the false expected below must have been written by the merge.
  bool hasAdded = true;
  ASSERT_TRUE(table.MergeBytes(received.SaveToString(), hasAdded));
  EXPECT_FALSE(hasAdded);
  ASSERT_EQ(table.Count(), 1);
  EXPECT_EQ(stored->Anzeigename(), "Anna Neu");
  // The received list replaces the stored one instead of being joined to it: both old rights are
  // gone and one is left.
  ASSERT_EQ(stored->UseKontakte().Count(), 1);
  EXPECT_EQ(stored->UseKontakte().GetItem(0)->KontaktID(), "NEU");
  EXPECT_EQ(table.KontaktOfEmailAdresse("a@x.de"), nullptr);
  EXPECT_EQ(table.KontaktOfEmailAdresse("ANNA@neu.de"), stored);

  TKontakt other;
  ASSERT_TRUE(table.MergeBytes(other.SaveToString(), hasAdded));
  EXPECT_TRUE(hasAdded);
  EXPECT_EQ(table.Count(), 2);
  EXPECT_TRUE(reports.empty());

  // Neither an empty record nor three stray bytes may touch the table: no row is added, the
  // changed flag stays false and hasAdded is set back to false.
  for (const std::string& bad : {std::string(), std::string("xyz")}) {
    table.SetChanged(false);
    EXPECT_FALSE(table.MergeBytes(bad, hasAdded));
    EXPECT_FALSE(hasAdded);
    EXPECT_EQ(table.Count(), 2);
    EXPECT_FALSE(table.Changed());
  }
  ASSERT_FALSE(reports.empty());
  EXPECT_NE(reports.back().find("TKontakte.MergeBytes... "), std::string::npos);

  // The rights list merges the same way.
  TUseKontakt right;
  right.SetKontaktID("K9");
  ASSERT_TRUE(stored->UseKontakte().MergeBytes(right.SaveToString(), hasAdded));
  EXPECT_TRUE(hasAdded);
  EXPECT_EQ(stored->UseKontakte().UseKontaktOfKontaktID("K9")->ID(), right.ID());
  EXPECT_FALSE(stored->UseKontakte().MergeBytes("", hasAdded));
  EXPECT_EQ(stored->UseKontakte().Count(), 2);
}

TEST_F(KontakteTest, RowUpdateActions) {
  TKontakte table;
  TKontakt* k = AddKontakt(table, "A", "a@x.de");
  // The ID is copied, because the row it comes from is gone after the deletion.
  const std::string id = k->ID();
  bool hasAdded = true;
  EXPECT_TRUE(table.ApplyRowUpdate(UpdateActionDelete, "", id, hasAdded));
  EXPECT_EQ(table.Count(), 0);
  EXPECT_EQ(table.KontaktOfEmailAdresse("a@x.de"), nullptr);
  // Anything but a change deletes, "no row update" and unknown values too.
  for (TUpdateAction action : {UpdateActionEmpty, static_cast<TUpdateAction>(7)}) {
    const std::string other = AddKontakt(table, "B", "b@x.de")->ID();
    EXPECT_TRUE(table.ApplyRowUpdate(action, "", other, hasAdded));
    EXPECT_EQ(table.Count(), 0) << action;
  }
}

}  // namespace
