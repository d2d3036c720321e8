#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "SpeicherUtils.h"
#include "TransactionsTblUtils.h"

namespace {

// Builds expected records field by field.
struct TBytes {
  std::string b;
  TBytes& I32(int32_t v) {
    b.append(reinterpret_cast<const char*>(&v), 4);
    return *this;
  }
  TBytes& F64(double v) {
    b.append(reinterpret_cast<const char*>(&v), 8);
    return *this;
  }
  TBytes& Ansi(const std::string& s) {  // ASCII only in these fixtures
    I32(static_cast<int32_t>(s.size()));
    b += s;
    return *this;
  }
  TBytes& Wide(const std::string& s) {  // ASCII only
    I32(static_cast<int32_t>(s.size()));
    for (char c : s) {
      b += c;
      b += '\0';
    }
    return *this;
  }
  // End word, IntegerA, Version, GUID, ID, IntegerB, Marked, UserColor, ImageIndex.
  TBytes& RowHead(int32_t end, const std::string& id) {
    return I32(end)
        .I32(0)
        .Ansi("1")
        .Ansi(std::string(32, 'G'))
        .Ansi(id)
        .I32(0)
        .I32(0)
        .I32(0)
        .I32(0);
  }
};

const std::string ID1 = "0123456789ABCDEF0123456789ABCDEF";
const std::string ID2 = "FEDCBA9876543210FEDCBA9876543210";

class TransactionsTest : public ::testing::Test {
 protected:
  TransactionsTest() {
    GlobalProtocolManager->SetReceiver(
        [this](std::unique_ptr<TProtocolClass> record) { reports.push_back(record->Text); });
  }
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  TGlobal<TSpeicherManager> speicher{GlobalSpeicherManager};
  std::vector<std::string> reports;
};

TTransaction* AddTransaction(TTransactions& table, const std::string& id,
                             const std::string& messageID = {}) {
  TTransaction* t = table.Add();
  t->SetID(id);
  t->SetMessageID(messageID);
  return t;
}

// ---- layouts ----

TEST_F(TransactionsTest, DefaultRowsHaveTheirRecordSizes) {
  TTransaction t;
  TAttachment a;
  TTransactionEvent e;
  EXPECT_EQ(t.SaveToString().size(), 101u + 88);
  EXPECT_EQ(a.SaveToString().size(), 101u + 8);
  EXPECT_EQ(e.SaveToString().size(), 101u + 20);
  TTransactions table;
  EXPECT_EQ(table.SaveToString(), std::string(4, '\0'));
}

TEST_F(TransactionsTest, FilledTransactionHasTheFieldOrder) {
  TTransaction t;
  t.SetGUID(std::string(32, 'G'));
  t.SetID(ID1);
  t.SetCreated(45000.5);
  t.SetFromIdentityID("1111111111");
  t.SetToIdentityID("2222222222");
  t.SetFromEmailAddress("a@x.de");
  t.SetToEmailAddress("b@x.de; c@x.de");
  t.SetFromEmailName("A");
  t.SetToEmailName("B");
  TAttachment* a = t.Attachments().Add();
  a->SetGUID(std::string(32, 'G'));
  a->SetID(ID2);
  a->SetFileName("f.pdf");
  a->SetSize(100);
  t.SetMailID("M1");
  t.SetExpiryDate(45007.25);
  t.SetMessageID("MSG");
  TTransactionEvent* e = t.TransactionEvents().Add();
  e->SetGUID(std::string(32, 'G'));
  e->SetID(ID2);
  e->SetTimeStamp(45000.75);
  e->SetEventType(EventTypeReceiveAck);
  e->SetPartner("1111111111/a@x.de");
  e->SetInfo("ok");
  t.SetIsAllowedToSend(false);
  t.SetRechteFehlerSenden("RS");
  t.SetRechteFehlerEmpfangen("RE");
  t.SetTransactionState(TransactionStateOpen);
  t.SetDeletedFromCreator(1.5);
  t.SetBlocket(true);

  TBytes head;
  head.RowHead(0, ID1).F64(45000.5).Ansi("1111111111").Ansi("2222222222").Ansi("a@x.de");
  head.Ansi("b@x.de; c@x.de").Ansi("A").Ansi("B").I32(1);
  const int32_t attachmentStart = static_cast<int32_t>(head.b.size());
  TBytes attachment;
  attachment.RowHead(attachmentStart + 101 + 14 + 4, ID2).Wide("f.pdf").I32(100);
  TBytes middle;
  middle.Ansi("M1").F64(45007.25).Ansi("MSG").I32(1);
  const int32_t eventStart =
      static_cast<int32_t>(head.b.size() + attachment.b.size() + middle.b.size());
  TBytes event;
  event.RowHead(eventStart + 101 + 8 + 4 + 21 + 6, ID2)
      .F64(45000.75)
      .I32(6)
      .Ansi("1111111111/a@x.de")
      .Ansi("ok");
  TBytes tail;
  tail.I32(100).I32(0).Ansi("RS").Ansi("RE").I32(1).F64(1.5).I32(1);
  std::string expected = head.b + attachment.b + middle.b + event.b + tail.b;
  const int32_t end = static_cast<int32_t>(expected.size());
  std::memcpy(expected.data(), &end, 4);

  EXPECT_EQ(t.SaveToString(), expected);
  TTransaction back;
  ASSERT_TRUE(back.LoadFromString(expected));
  EXPECT_EQ(back.SaveToString(), expected);
  EXPECT_EQ(back.TransactionEvents().GetItem(0)->EventType(), EventTypeReceiveAck);
  EXPECT_EQ(back.Attachments().GetItem(0)->FileName(), "f.pdf");
}

TEST_F(TransactionsTest, SizeTotalIsAlwaysTheSumOfTheAttachments) {
  TTransaction t;
  t.Attachments().Add()->SetSize(100);
  t.Attachments().Add()->SetSize(250);
  EXPECT_EQ(t.SizeTotal(), 350);
  std::string record = t.SaveToString();
  // SizeTotal follows the event list's empty count, 20 bytes before the record's end.
  const size_t at = record.size() - 4 - 8 - 4 - 4 - 4 - 4 - 4;
  int32_t stored;
  std::memcpy(&stored, record.data() + at, 4);
  EXPECT_EQ(stored, 350);
  const int32_t seven = 7;
  std::memcpy(record.data() + at, &seven, 4);
  TTransaction back;
  ASSERT_TRUE(back.LoadFromString(record));
  EXPECT_EQ(back.SizeTotal(), 350);
  t.SetSizeTotal(7);
  EXPECT_EQ(t.SizeTotal(), 350);
}

// ---- defaults, changes, display ----

TEST_F(TransactionsTest, NewTransactionDefaultsAndChangeMarks) {
  TTransactions table;
  int tableChanges = 0;
  table.OnChange = [&](TPersistent*) { ++tableChanges; };
  const TDateTime before = Now();
  TTransaction* t = table.Add();
  EXPECT_GE(t->Created(), before - 1.0 / 86400);
  EXPECT_LE(t->Created(), Now() + 1.0 / 86400);
  EXPECT_TRUE(t->IsAllowedToSend());
  EXPECT_EQ(t->TransactionState(), TransactionStateNone);
  EXPECT_EQ(t->Attachments().Count(), 0);
  EXPECT_EQ(t->TransactionEvents().Count(), 0);
  EXPECT_EQ(t->SizeTotal(), 0);
  EXPECT_EQ(t->Version(), "1");
  EXPECT_EQ(t->ID().size(), 32u);
  EXPECT_EQ(t->Parent(), &table);
  EXPECT_EQ(t->Attachments().Parent(), t);
  EXPECT_FALSE(t->Changed());
  EXPECT_TRUE(table.Changed());
  EXPECT_EQ(tableChanges, 1);

  table.SetChanged(false);
  t->SetFromEmailAddress("Anna@x.de");
  t->SetFromEmailAddress("anna@x.de");  // only the case differs: still a change
  EXPECT_EQ(tableChanges, 3);
  t->SetFromEmailAddress("anna@x.de");
  EXPECT_EQ(tableChanges, 3);

  // A history entry or an edited attachment marks the transaction and the table.
  t->SetChanged(false);
  table.SetChanged(false);
  TTransactionEvent* e = t->TransactionEvents().Add();
  EXPECT_TRUE(t->Changed());
  EXPECT_TRUE(table.Changed());
  EXPECT_EQ(e->EventType(), EventTypeRequestData);
  TAttachment* a = t->Attachments().Add();
  t->SetChanged(false);
  a->SetSize(5);
  EXPECT_TRUE(t->Changed());
}

TEST_F(TransactionsTest, DisplayTexts) {
  struct {
    int value;
    const char* state;
    const char* event;
  } cases[] = {
      {0, "", "Anfrage"},
      {1, "Offen", "Übertragung"},
      {2, "Übertragen", "Übertragen"},
      {3, "frei", "nicht verbunden"},
      {4, "vom Verfasser gelöscht", "Fehler"},
      {5, "abgelaufen", "Auftrag"},
      {6, "?", "Auftragseingang bestätigt"},
      {7, "?", "blockiert"},
      {8, "?", "Blockierung aufgehoben"},
      {9, "?", "?"},
      {-1, "?", "?"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DisplayTransactionState(static_cast<TTransactionState>(c.value)), c.state) << c.value;
    EXPECT_EQ(DisplayEventType(static_cast<TEventType>(c.value)), c.event) << c.value;
  }

  TTransaction t;
  EXPECT_EQ(t.DisplayAttachments(), "");
  t.Attachments().Add()->SetFileName("Brief.pdf");
  EXPECT_EQ(t.DisplayAttachments(), "Brief.pdf");
  t.Attachments().Add()->SetFileName("Anlage ä.docx");
  EXPECT_EQ(t.DisplayAttachments(), "Brief.pdf; Anlage ä.docx");
}

// ---- lookups and their index ----

TEST_F(TransactionsTest, LookupsFollowTheirCaseRules) {
  TTransactions table;
  AddTransaction(table, "ABCDEF", "Msg-1")->SetMailID("Mail-1");
  AddTransaction(table, ID2, "Msg-2");

  EXPECT_EQ(table.TransactionOfMessageID("Msg-1"), table.GetItem(0));
  EXPECT_EQ(table.TransactionOfMessageID("msg-1"), nullptr);
  EXPECT_EQ(table.TransactionOfMailID("Mail-1"), table.GetItem(0));
  EXPECT_EQ(table.TransactionOfMailID("mail-1"), nullptr);
  EXPECT_EQ(table.TransactionOfID("ABCDEF"), table.GetItem(0));
  EXPECT_EQ(table.TransactionOfID("abcdef"), nullptr);
  EXPECT_EQ(table.ItemOfID("abcdef"), nullptr);
  EXPECT_EQ(table.IndexOfID("abcdef"), 0);
  EXPECT_EQ(table.IndexOfID(ID2), 1);
  EXPECT_EQ(table.IndexOfID(""), -1);
  EXPECT_EQ(table.TransactionOfID(""), nullptr);
  table.GetItem(1)->SetID("");
  EXPECT_EQ(table.TransactionOfID(""), table.GetItem(1));
  EXPECT_EQ(table.IndexOfID(""), -1);
}

TEST_F(TransactionsTest, IndexFollowsEveryEditOfTheTable) {
  TTransactions table;
  TTransaction* a = AddTransaction(table, "AAAA", "M");
  TTransaction* b = AddTransaction(table, "aaaa", "M");
  // Duplicates: first in table order, also after a sort moved the rows.
  EXPECT_EQ(table.TransactionOfMessageID("M"), a);
  EXPECT_EQ(table.IndexOfID("AaAa"), 0);
  EXPECT_EQ(table.TransactionOfID("aaaa"), b);
  a->SetFromEmailAddress("z");
  b->SetFromEmailAddress("y");
  table.Sort("FromEmailAddress");
  ASSERT_EQ(table.GetItem(0), b);
  EXPECT_EQ(table.TransactionOfMessageID("M"), b);
  EXPECT_EQ(table.IndexOfID("AAAA"), 0);

  // A key that changes moves the row, also when the base setter or a merge changes it.
  b->SetMessageID("N");
  EXPECT_EQ(table.TransactionOfMessageID("M"), a);
  EXPECT_EQ(table.TransactionOfMessageID("N"), b);
  TTransaction other;
  other.SetID("BBBB");
  b->Merge(&other);
  EXPECT_EQ(table.TransactionOfID("BBBB"), b);
  EXPECT_EQ(table.TransactionOfID("aaaa"), nullptr);

  // Delete, reload and clear.
  table.DeleteItem("aaaa");
  EXPECT_EQ(table.Count(), 1);
  EXPECT_EQ(table.TransactionOfMessageID("M"), nullptr);
  const std::string saved = table.SaveToString();
  table.Clear();
  EXPECT_EQ(table.TransactionOfID("BBBB"), nullptr);
  EXPECT_EQ(table.TransactionOfMessageID("N"), nullptr);
  ASSERT_TRUE(table.LoadFromString(saved));
  EXPECT_EQ(table.TransactionOfMessageID("N"), table.GetItem(0));
  EXPECT_EQ(table.TransactionOfID("BBBB"), table.GetItem(0));
  TTransactions copy;
  copy.Assign(&table);
  EXPECT_EQ(copy.TransactionOfMessageID("N"), copy.GetItem(0));
}

// A row files its new keys only at the table's next lookup, so keys may move several times
// in between, back and forth, in letter case only, onto another row's key or to nothing:
// each lookup must see the keys as they are then, and nothing under the keys they left.
TEST_F(TransactionsTest, KeysMovedBetweenLookupsAreFoundUnderTheirPresentKeysOnly) {
  TTransactions table;
  TTransaction* first = AddTransaction(table, ID2, "Msg-2");
  TTransaction* t = AddTransaction(table, ID1, "Msg-1");
  ASSERT_EQ(table.TransactionOfMessageID("Msg-1"), t);
  std::string lowerID1 = ID1;
  for (char& c : lowerID1) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

  t->SetMessageID("Msg-X");
  t->SetMessageID("Msg-Y");
  t->SetID(lowerID1);
  EXPECT_EQ(table.TransactionOfMessageID("Msg-1"), nullptr);
  EXPECT_EQ(table.TransactionOfMessageID("Msg-X"), nullptr);
  EXPECT_EQ(table.TransactionOfMessageID("Msg-Y"), t);
  EXPECT_EQ(table.TransactionOfID(ID1), nullptr);
  EXPECT_EQ(table.TransactionOfID(lowerID1), t);
  EXPECT_EQ(table.IndexOfID(ID1), 1);

  // Away and back before a lookup; mixed case back to upper case.
  t->SetMessageID("Msg-Z");
  t->SetMessageID("Msg-Y");
  t->SetID(ID1);
  EXPECT_EQ(table.TransactionOfMessageID("Msg-Z"), nullptr);
  EXPECT_EQ(table.TransactionOfMessageID("Msg-Y"), t);
  EXPECT_EQ(table.TransactionOfID(ID1), t);
  EXPECT_EQ(table.TransactionOfID(lowerID1), nullptr);
  EXPECT_EQ(table.IndexOfID(lowerID1), 1);

  // Onto the other row's keys, then a sort puts it first; and a copy that moves both.
  t->SetID(ID2);
  t->SetMessageID("Msg-2");
  EXPECT_EQ(table.TransactionOfID(ID2), first);
  EXPECT_EQ(table.TransactionOfMessageID("Msg-2"), first);
  EXPECT_EQ(table.TransactionOfID(ID1), nullptr);
  t->SetFromEmailAddress("a");
  first->SetFromEmailAddress("b");
  table.Sort("FromEmailAddress");
  EXPECT_EQ(table.TransactionOfMessageID("Msg-2"), t);
  EXPECT_EQ(table.IndexOfID(ID2), 0);
  TTransaction source;
  source.SetID(lowerID1);
  source.SetMessageID("Msg-M");
  t->Assign(&source);
  first->SetMessageID("");
  EXPECT_EQ(table.TransactionOfMessageID("Msg-M"), t);
  EXPECT_EQ(table.TransactionOfMessageID("Msg-2"), nullptr);
  EXPECT_EQ(table.TransactionOfMessageID(""), first);
  EXPECT_EQ(table.IndexOfID(ID1), 0);
  EXPECT_EQ(table.IndexOfID(ID2), 1);
}

// A row that is deleted after its keys moved and before any lookup must leave the index
// by the keys it was filed under (a stale place would hand out a destroyed row).
TEST_F(TransactionsTest, RowDestroyedBeforeItRefiledLeavesTheIndex) {
  TTransactions table;
  AddTransaction(table, "AAAA", "M-A");
  TTransaction* b = AddTransaction(table, "BBBB", "M-B");
  ASSERT_EQ(table.TransactionOfMessageID("M-B"), b);
  b->SetMessageID("M-NEW");
  b->SetID("cccc");
  table.Delete(1);
  for (const char* key : {"BBBB", "CCCC", "M-B", "M-NEW"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(table.IndexOfID(key), -1);
    EXPECT_EQ(table.TransactionOfMessageID(key), nullptr);
  }
  TTransaction* again = AddTransaction(table, "bbbb", "M-B");
  EXPECT_EQ(table.TransactionOfMessageID("M-B"), again);
  EXPECT_EQ(table.IndexOfID("BBBB"), 1);
  EXPECT_EQ(table.TransactionOfID("AAAA"), table.GetItem(0));
}

// A load over the rows in place (or a swap with a table loaded aside) where the keys move
// from one row object to another, one of them with a key that had moved before the load.
TEST_F(TransactionsTest, LoadInPlaceMovesKeysBetweenRows) {
  const std::string ids[] = {ID1, ID2, "00000000000000000000000000000000"};
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "loaded over");
    TTransactions table;
    for (int i = 0; i < 3; ++i) AddTransaction(table, ids[i], "M" + std::to_string(i));
    ASSERT_EQ(table.TransactionOfMessageID("M2"), table.GetItem(2));
    table.GetItem(2)->SetMessageID("M-MOVED");
    // The new rows: row i takes the keys row i + 1 had; the first ID in other letter case.
    TTransactions pushed;
    AddTransaction(pushed, "fedcba9876543210FEDCBA9876543210", "M1");
    AddTransaction(pushed, ids[2], "M-MOVED");
    AddTransaction(pushed, ids[0], "M0");
    const std::string record = pushed.SaveToString();
    TTransactions scratch;
    if (swapped) {
      ASSERT_TRUE(scratch.LoadFromString(record));
      table.SwapRows(scratch);
    } else {
      ASSERT_TRUE(table.LoadFromString(record));
    }
    ASSERT_EQ(table.Count(), 3);
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const TTransaction* row = table.GetItem(i);
      EXPECT_EQ(table.TransactionOfMessageID(row->MessageID()), row);
      EXPECT_EQ(table.TransactionOfID(row->ID()), row);
      EXPECT_EQ(table.IndexOfID(ids[(i + 1) % 3]), i);
    }
    EXPECT_EQ(table.TransactionOfID(ID2), nullptr);
    EXPECT_EQ(table.TransactionOfMessageID("M2"), nullptr);
    if (swapped) {
      // The old rows went with the scratch table, their index with them.
      EXPECT_EQ(scratch.TransactionOfMessageID("M-MOVED"), scratch.GetItem(2));
      EXPECT_EQ(scratch.TransactionOfMessageID("M2"), nullptr);
      EXPECT_EQ(scratch.IndexOfID(ID2), 1);
    }
  }
}

// A whole table replaced over a table that holds rows already (the viewer's push), either
// loaded over the old rows in place or decoded into a scratch table whose rows are then
// swapped in (the old rows leave with it): what the lookups, the child lists and the record
// give must be the new rows only.
TEST_F(TransactionsTest, WholeLoadOverAFullTableLeavesOnlyTheNewRows) {
  for (const bool swapped : {false, true}) {
    SCOPED_TRACE(swapped ? "swapped" : "loaded over");
    TTransactions before;
    for (int i = 0; i < 4; ++i) {
      TTransaction* t =
          AddTransaction(before, "OLD" + std::to_string(i), "OLD-M" + std::to_string(i));
      t->SetFromEmailAddress(std::string(100, 'o'));
      t->Attachments().Add()->SetFileName("old.pdf");
      t->Attachments().Add()->SetFileName("old2.pdf");
      t->TransactionEvents().Add()->SetInfo("old event");
    }
    TTransactions pushed;
    // The second new row reuses an old one's IDs under another letter case.
    TTransaction* n0 = AddTransaction(pushed, ID1, "NEW-M0");
    n0->Attachments().Add()->SetFileName("neu.pdf");
    TTransaction* n1 = AddTransaction(pushed, "old1", "OLD-M0");
    n1->TransactionEvents().Add()->SetEventType(EventTypeReceiveAck);
    n1->TransactionEvents().Add()->SetEventType(EventTypeBlocked);
    const std::string record = pushed.SaveToString();

    int changes = 0;
    before.OnChange = [&](TPersistent*) { ++changes; };
    // Looked up before the load, so that both indexes hold every old row.
    ASSERT_NE(before.TransactionOfMessageID("OLD-M3"), nullptr);
    if (swapped) {
      TTransactions scratch;
      ASSERT_TRUE(scratch.LoadFromString(record));
      before.SwapRows(scratch);
      ASSERT_EQ(scratch.Count(), 4);
      EXPECT_EQ(scratch.TransactionOfMessageID("OLD-M3"), scratch.GetItem(3));
      // An old row now notifies its new table only.
      scratch.GetItem(0)->SetMessageID("GONE");
      EXPECT_EQ(scratch.TransactionOfMessageID("GONE"), scratch.GetItem(0));
    } else {
      ASSERT_TRUE(before.LoadFromString(record));
    }
    EXPECT_EQ(changes, 0);
    ASSERT_EQ(before.Count(), 2);
    EXPECT_EQ(before.SaveToString(), record);
    EXPECT_EQ(before.GetItem(0)->Attachments().Count(), 1);
    EXPECT_EQ(before.GetItem(0)->TransactionEvents().Count(), 0);
    EXPECT_EQ(before.GetItem(1)->DisplayAttachments(), "");

    struct Lookup {
      const char* key;
      int byID;         // TransactionOfID, exact: row index or -1
      int byIDAnyCase;  // IndexOfID
      int byMessageID;  // TransactionOfMessageID
    };
    const Lookup lookups[] = {
        {ID1.c_str(), 0, 0, -1}, {"old1", 1, 1, -1},    {"OLD1", -1, 1, -1},
        {"OLD3", -1, -1, -1},    {"NEW-M0", -1, -1, 0}, {"OLD-M0", -1, -1, 1},
        {"OLD-M3", -1, -1, -1},
    };
    auto rowAt = [&](int index) { return index < 0 ? nullptr : before.GetItem(index); };
    for (const Lookup& l : lookups) {
      SCOPED_TRACE(l.key);
      EXPECT_EQ(before.TransactionOfID(l.key), rowAt(l.byID));
      EXPECT_EQ(before.IndexOfID(l.key), l.byIDAnyCase);
      EXPECT_EQ(before.TransactionOfMessageID(l.key), rowAt(l.byMessageID));
    }

    // The reused rows notify and refile as any row does.
    before.GetItem(1)->SetMessageID("EDITED");
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(before.TransactionOfMessageID("EDITED"), before.GetItem(1));
    EXPECT_EQ(before.TransactionOfMessageID("OLD-M0"), nullptr);
    before.GetItem(0)->Attachments().GetItem(0)->SetSize(5);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(before.GetItem(0)->SizeTotal(), 5);
  }
}

// A newer table made of rows the table holds already and rows decoded anew: the rows kept
// are the same objects, the new ones come over, the others leave with the scratch table,
// and every lookup and change notice follows; an order that names a row twice or one that
// does not exist changes nothing.
TEST_F(TransactionsTest, NewerRowsTakeTheirPlacesAndKeepTheRowsHeld) {
  const auto fill = [](TTransactions& table, TTransactions& fresh) {
    for (const char* id : {"A", "B", "C"}) AddTransaction(table, id, std::string("M-") + id);
    AddTransaction(fresh, "D", "M-D");
    AddTransaction(fresh, "B", "M-B2")->TransactionEvents().Add()->SetInfo("neu");
    // Both indexes hold every row before the move.
    ASSERT_NE(table.TransactionOfMessageID("M-C"), nullptr);
    ASSERT_NE(fresh.TransactionOfMessageID("M-D"), nullptr);
  };
  const int32_t F0 = TTransactions::Fresh(0), F1 = TTransactions::Fresh(1);
  for (const std::vector<int32_t>& refused :
       {std::vector<int32_t>{0, 0}, {3}, {-1, -1}, {TTransactions::Fresh(2)}, {-100}}) {
    TTransactions table, fresh;
    fill(table, fresh);
    const std::string before = table.SaveToString(), freshBefore = fresh.SaveToString();
    EXPECT_FALSE(table.TakeNewerRows(refused, fresh));
    EXPECT_EQ(table.SaveToString(), before);
    EXPECT_EQ(fresh.SaveToString(), freshBefore);
  }

  TTransactions table, fresh;
  fill(table, fresh);
  TTransaction* a = table.GetItem(0);
  TTransaction* c = table.GetItem(2);
  TTransaction* newB = fresh.GetItem(1);
  int changes = 0;
  table.OnChange = [&](TPersistent*) { ++changes; };
  ASSERT_TRUE(table.TakeNewerRows({F0, 2, F1, 0}, fresh));
  EXPECT_EQ(changes, 0);
  ASSERT_EQ(table.Count(), 4);
  EXPECT_EQ(table.GetItem(1), c);
  EXPECT_EQ(table.GetItem(2), newB);
  EXPECT_EQ(table.GetItem(3), a);
  for (int i = 0; i < 4; ++i) {
    const TTransaction* row = table.GetItem(i);
    EXPECT_EQ(table.TransactionOfID(row->ID()), row) << i;
    EXPECT_EQ(table.TransactionOfMessageID(row->MessageID()), row) << i;
  }
  EXPECT_EQ(table.TransactionOfMessageID("M-B"), nullptr);
  EXPECT_EQ(newB->TransactionEvents().Count(), 1);
  // The old row B alone is left to the scratch table, found there only.
  ASSERT_EQ(fresh.Count(), 1);
  EXPECT_EQ(fresh.GetItem(0)->MessageID(), "M-B");
  EXPECT_EQ(fresh.TransactionOfMessageID("M-B"), fresh.GetItem(0));
  EXPECT_EQ(fresh.TransactionOfMessageID("M-D"), nullptr);
  // Rows that came over notify their new table and refile there.
  table.GetItem(0)->SetMessageID("M-D2");
  newB->TransactionEvents().Add();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(table.TransactionOfMessageID("M-D2"), table.GetItem(0));
  fresh.GetItem(0)->SetMessageID("M-GONE");
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(table.TransactionOfMessageID("M-GONE"), nullptr);
}

// ---- merge and row updates ----

TEST_F(TransactionsTest, MergeBytesOverwritesInPlaceOrAppends) {
  TTransactions table;
  AddTransaction(table, ID1, "M1");
  TTransaction* target = AddTransaction(table, ID2, "M2");
  target->TransactionEvents().Add()->SetInfo("alt 1");
  target->TransactionEvents().Add()->SetInfo("alt 2");
  int changes = 0;
  table.OnChange = [&](TPersistent*) { ++changes; };

  TTransaction received;
  received.SetID("fedcba9876543210fedcba9876543210");  // the ID in another letter case
  received.SetMessageID("M2-neu");
  received.TransactionEvents().Add()->SetInfo("neu");
  bool hasAdded = true;
  ASSERT_TRUE(table.MergeBytes(received.SaveToString(), hasAdded));
  EXPECT_FALSE(hasAdded);
  ASSERT_EQ(table.Count(), 2);
  EXPECT_EQ(table.GetItem(1), target);
  EXPECT_EQ(target->MessageID(), "M2-neu");
  ASSERT_EQ(target->TransactionEvents().Count(), 1);
  EXPECT_EQ(target->TransactionEvents().GetItem(0)->Info(), "neu");
  EXPECT_EQ(table.TransactionOfMessageID("M2-neu"), target);
  EXPECT_EQ(table.TransactionOfMessageID("M2"), nullptr);
  EXPECT_EQ(target->ID(), "fedcba9876543210fedcba9876543210");
  EXPECT_GE(changes, 1);

  changes = 0;
  TTransaction fresh;
  fresh.SetMessageID("M3");
  ASSERT_TRUE(table.MergeBytes(fresh.SaveToString(), hasAdded));
  EXPECT_TRUE(hasAdded);
  ASSERT_EQ(table.Count(), 3);
  EXPECT_EQ(table.GetItem(2)->ID(), fresh.ID());
  EXPECT_EQ(table.TransactionOfMessageID("M3"), table.GetItem(2));
  EXPECT_GE(changes, 1);
  EXPECT_TRUE(reports.empty());
}

// An empty or damaged row used to append a default row: now it changes nothing.
TEST_F(TransactionsTest, MergeBytesOfABadRecordChangesNothing) {
  TTransactions table;
  AddTransaction(table, ID1, "M1");
  table.SetChanged(false);
  TTransaction good;
  const std::string record = good.SaveToString();
  const std::string cases[] = {"", "abc", record.substr(0, record.size() / 2)};
  for (const std::string& bytes : cases) {
    reports.clear();
    bool hasAdded = true;
    EXPECT_FALSE(table.MergeBytes(bytes, hasAdded)) << bytes.size();
    EXPECT_FALSE(hasAdded);
    EXPECT_EQ(table.Count(), 1);
    EXPECT_FALSE(table.Changed());
    ASSERT_FALSE(reports.empty());
    EXPECT_NE(reports.back().find("TTransactions.MergeBytes... "), std::string::npos);
  }
}

TEST_F(TransactionsTest, RowUpdateActions) {
  TTransactions table;
  AddTransaction(table, ID1, "M1");
  AddTransaction(table, ID2, "M2");
  bool hasAdded = true;
  EXPECT_TRUE(table.ApplyRowUpdate(UpdateActionEmpty, "", ID2, hasAdded));
  EXPECT_EQ(table.TransactionOfID(ID2), nullptr);
  EXPECT_TRUE(table.ApplyRowUpdate(UpdateActionClear, "", ID1, hasAdded));
  EXPECT_EQ(table.TransactionOfID(ID1), nullptr);
  EXPECT_TRUE(
      table.ApplyRowUpdate(UpdateActionDelete, "", "fedcba9876543210fedcba9876543210", hasAdded));
  EXPECT_EQ(table.Count(), 0);
  TTransaction row;
  EXPECT_TRUE(table.ApplyRowUpdate(UpdateActionChange, row.SaveToString(), "", hasAdded));
  EXPECT_TRUE(hasAdded);
  EXPECT_EQ(table.Count(), 1);
}

TEST_F(TransactionsTest, TableSurvivesAFileRoundTrip) {
  TTransactions table;
  TTransaction* t = AddTransaction(table, ID1, "M1");
  t->Attachments().Add()->SetFileName("x.txt");
  t->TransactionEvents().Add()->SetEventType(EventTypeNewTransaction);
  const std::string path = ::testing::TempDir() + "Transactions.bin";
  ASSERT_TRUE(table.SaveToFile(path));
  TTransactions back;
  ASSERT_TRUE(back.LoadFromFile(path));
  EXPECT_EQ(back.SaveToString(), table.SaveToString());
  EXPECT_FALSE(back.Changed());
  EXPECT_EQ(back.TransactionOfMessageID("M1"), back.GetItem(0));
}

}  // namespace
