/*
 * Exercises the list that shows a table's rows: the search rule that picks rows, sorting by a
 * named property, placing single rows, and the period filter. Rows belong to a table such as
 * TConnections, while a TFilterRecords holds entries with a row's ID and a pointer to it, so the
 * tests edit both sides and compare the result with a plain model or with Sort. The stepwise sort
 * needs its calls in order: TakeSnapshot, a key-reading call repeated until it returns true, Run
 * or the worker, then TakeOrder or TakePreparedOrder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "ConnectionsTblUtils.h"
#include "DateTimeCore.h"
#include "FilterRecordsUtils.h"
#include "SocketsTblUtils.h"
#include "StringsAndCharsUtils.h"
#include "TransactionsTblUtils.h"

namespace {

// ---- Search rule ----

struct TSearchCase {
  const char* Search;
  const char* Field;
  bool Passes;
};

// An umlaut counts as its two-letter spelling on both sides, so "müller" finds "MUELLER", but
// "Müller" does not find "Muller", which lacks the E. A "?" stands for exactly one character:
// "m?ller" finds "Miller" but not "Mller", and "?" fails on an empty field, where an empty search
// still passes.
TEST(FilterRecordsSearch, FindsTheTextAnywhereIgnoringCaseAndFoldingUmlauts) {
  const TSearchCase cases[] = {
      {"", "anything", true},
      {"", "", true},
      {"müller", "MUELLER", true},
      {"müller", "Müller GmbH", true},
      {"MUELLER", "hans.müller@example.org", true},
      {"Müller", "Muller", false},
      {"ö", "Schroeder", true},
      {"ü", "Ueberweisung", true},
      {"m?ller", "Anna Miller", true},
      {"m?ller", "Anna Mller", false},
      {"a*z", "--abcz--", true},
      {"?", "", false},
      {"?", "x", true},
      {"abc", "", false},
      {"example.org", "anna@example.org", true},
      {"Straße", "STRAßE", true},  // upper-casing leaves ß as it is
      {"Ω", "x", true},            // no 8-bit form: it becomes "?", any one character
      {"€", "Preis 5 €", true},
  };
  for (const auto& c : cases) {
    // The rule is built once from the search text and then asked per field, so whatever it
    // prepares from the text must not depend on a field.
    TSearchRule rule(c.Search);
    EXPECT_EQ(rule.Matches(c.Field), c.Passes) << c.Search << " in " << c.Field;
  }
}

// Holds the rule to a second implementation: a search for s must give the same answer as the
// folded mask "*s*". The 9 searches against 13 fields make 117 comparisons, among them a bare "*",
// which becomes "***", and the field "x?y", where the question mark is plain text.
TEST(FilterRecordsSearch, AgreesWithTheFoundationsMaskMatch) {
  const char* searches[] = {"a", "ä", "ÄÖÜ", "x?y", "*", "1*2", "oe", "Ü?", "ß"};
  const char* fields[] = {"",        "A",  "ä",     "AE",     "AEOEUE",    "xzy",         "x?y",
                          "1 und 2", "Öl", "Übung", "Straße", "ärgerlich", "kein Treffer"};
  for (const char* s : searches) {
    // One rule serves 13 fields in a row, so a match that left state behind in the rule would show
    // up as a difference on a later field.
    TSearchRule rule(s);
    for (const char* f : fields)
      EXPECT_EQ(rule.Matches(f), MatchesMaskUmlautFolded(f, std::string("*") + s + "*"))
          << s << " in " << f;
  }
}

TEST(FilterRecordsSearch, ARowPassesWhenAnyOfItsFieldsMatches) {
  TSearchRule rule("kunde");
  EXPECT_TRUE(rule.Passes({"a@x.de", "KUNDE@y.de"}));
  EXPECT_FALSE(rule.Passes({"a@x.de", "b@y.de"}));
  // An empty search passes a row even when it has no fields at all, so the result cannot come from
  // looping over the fields alone.
  EXPECT_TRUE(TSearchRule("").Passes({}));
}

// ---- Sort ----

class FilterRecordsSort : public ::testing::Test {
 protected:
  // Puts one row into both sides: the table creates and keeps the connection, and the list gets an
  // entry pointing to it. The ID is set before AddObject because entries are identified by the
  // row's ID.
  TConnection& AddConnection(const std::string& id, const std::string& email, int32_t port,
                             TDateTime created) {
    TConnection* c = connections.Add();
    c->SetID(id);
    c->SetEmailAdresse(email);
    c->SetRemotePort(port);
    c->SetCreated(created);
    list.AddObject(c);
    return *c;
  }
  // Copies the IDs into strings of their own, so a result taken before a later sort or delete
  // stays comparable.
  std::vector<std::string> Order() const {
    std::vector<std::string> ids;
    for (const auto& r : list) ids.emplace_back(r.ID());
    return ids;
  }

  // Declared before the list, so it is destroyed after it: the entries' row pointers never outlive
  // the rows they point to.
  TConnections connections;
  TFilterRecords list;
};

// B and E are equal in mail, port and date, so the expected order names them "B|E" at both places.
// The cases run one after the other on the same list, so each sort starts from the order the
// previous one left. The lower-case "emailadresse" shows that the property name is matched without
// regard to case.
TEST_F(FilterRecordsSort, OrdersByTheNamedPropertyOfItsKind) {
  AddConnection("A", "zora@x", 8080, 45002.5);
  AddConnection("B", "Zeno@x", 443, 45001.0);
  AddConnection("C", "anna@x", 50000, 45003.0);
  AddConnection("D", "Ärger@x", 22, 45000.9);
  AddConnection("E", "Zeno@x", 443, 45001.0);
  struct TCase {
    const char* Field;
    bool Ascending;
    std::vector<std::string> Expected;  // empty: equal keys, checked by value below
  } cases[] = {
      // Byte order: capitals before small letters, the 8-bit Ä (C4) after both.
      {"EmailAdresse", true, {}},
      {"emailadresse", false, {}},
      {"RemotePort", true, {"D", "B|E", "B|E", "A", "C"}},
      {"RemotePort", false, {"C", "A", "B|E", "B|E", "D"}},
      {"Created", true, {"D", "B|E", "B|E", "A", "C"}},
  };
  for (const auto& c : cases) {
    list.Sort(c.Field, c.Ascending);
    const auto order = Order();
    // An empty expectation means that the rows are compared by their mail addresses instead of
    // their IDs, which leaves open which of the two "Zeno@x" rows comes first.
    if (c.Expected.empty()) {
      std::vector<std::string> emails;
      for (const auto& r : list)
        emails.push_back(static_cast<TConnection*>(r.VisibleCollectionItem())->EmailAdresse());
      // The first bytes decide here: Z is 5A, a is 61, z is 7A and Ä is C4, hence Zeno, Zeno,
      // anna, zora, Ärger. Descending is the exact reverse.
      std::vector<std::string> expected = {"Zeno@x", "Zeno@x", "anna@x", "zora@x", "Ärger@x"};
      if (!c.Ascending) std::reverse(expected.begin(), expected.end());
      EXPECT_EQ(emails, expected) << c.Field;
      continue;
    }
    // Stops the test on a different length, since the loop below indexes both vectors with the
    // same i.
    ASSERT_EQ(order.size(), c.Expected.size());
    for (size_t i = 0; i < order.size(); ++i)
      EXPECT_NE(c.Expected[i].find(order[i]), std::string::npos) << c.Field << " at " << i;
  }
}

// Ports 2, 1, 3 and mails b, a, c would both bring B to the front, so an unchanged A, B, C shows
// that neither column was sorted in place of a name that cannot be sorted by.
TEST_F(FilterRecordsSort, LeavesTheOrderForUnknownAndObjectPropertiesAndKeepsEveryRow) {
  AddConnection("A", "b@x", 2, 1);
  AddConnection("B", "a@x", 1, 2);
  AddConnection("C", "c@x", 3, 3);
  for (const char* field : {"NoSuchProperty", "WindowsVersion", ""}) {
    list.Sort(field, true);
    EXPECT_EQ(Order(), (std::vector<std::string>{"A", "B", "C"})) << field;
  }
  TFilterRecords empty;
  // Sorting with no entries must simply return, even for a property name that is valid for
  // connections.
  empty.Sort("RemotePort", true);
  EXPECT_EQ(empty.Count(), 0);
}

// The rows go in with Created rising from 0 to 19999. Every third one gets port 7 and the others
// get 20000 - i, so the port column mixes a run of over 6000 equal keys with falling values.
TEST_F(FilterRecordsSort, SortsLargeListsOfEqualAndOrderedKeysCompletely) {
  // Sorted, reversed and all-equal inputs are where a quicksort's pivot choice shows.
  for (int i = 0; i < 20000; ++i)
    AddConnection("R" + std::to_string(i), "same@x", i % 3 == 0 ? 7 : 20000 - i, i);
  // The input is already in ascending order, so sorting it descending turns the whole list round.
  list.Sort("Created", false);
  for (int i = 1; i < list.Count(); ++i)
    EXPECT_GE(static_cast<TConnection*>(list.Items(i - 1).VisibleCollectionItem())->Created(),
              static_cast<TConnection*>(list.Items(i).VisibleCollectionItem())->Created());
  // All mails are the same, so this sort runs on equal keys alone. The port sort then starts from
  // the order it leaves.
  list.Sort("EmailAdresse", true);
  list.Sort("RemotePort", true);
  for (int i = 1; i < list.Count(); ++i)
    ASSERT_LE(static_cast<TConnection*>(list.Items(i - 1).VisibleCollectionItem())->RemotePort(),
              static_cast<TConnection*>(list.Items(i).VisibleCollectionItem())->RemotePort());
  EXPECT_EQ(list.Count(), 20000);
}

// The values are chosen so that sorting by text would fail: as strings "2048" comes before "900",
// and the state names would put Expired first. By number the sizes give 0, 900, 2048, which is
// T2T1T0, and the states rank Open, Ready, Expired, which is T1T2T0.
TEST(FilterRecordsSortTransactions, SortsSizeByTheByteTotalAndStateByItsOrdinal) {
  TTransactions table;
  TFilterRecords list;
  const int sizes[] = {2048, 900, 0};
  const TTransactionState states[] = {TransactionStateExpired, TransactionStateOpen,
                                      TransactionStateReady};
  for (int i = 0; i < 3; ++i) {
    TTransaction* t = table.Add();
    t->SetID("T" + std::to_string(i));
    t->SetTransactionState(states[i]);
    // The row with size 0 gets no attachment, so its total comes from an empty attachment list,
    // not from an attachment of zero bytes.
    if (sizes[i]) t->Attachments().Add()->SetSize(sizes[i]);
    list.AddObject(t);
  }
  auto order = [&] {
    std::string ids;
    for (const TFilterRecord& r : list) ids += r.ID();
    return ids;
  };
  list.Sort("SizeTotal", true);
  EXPECT_EQ(order(), "T2T1T0");
  list.Sort("TransactionState", true);
  EXPECT_EQ(order(), "T1T2T0");
}

// ---- The sort in steps, off the owning thread ----

// The keys read in slices and sorted apart from the rows give exactly Sort's order: numbers
// of both signs and dates, texts that share their first 8 bytes or are shorter, 8-bit
// texts, equal keys (by ID), in both directions.
TEST(FilterRecordsSnapshot, GivesSortsOrderForEveryKindOfKey) {
  TTransactions table;
  TFilterRecords list;
  const char* froms[] = {"abcdefgh-2@x", "abcdefgh-10@x", "abcdefgh", "abcdefg",  "",
                         "Zed@x",        "zed@x",         "Ärger@x",  "abcdefgh", "a"};
  // 0.0, -0.0 and 0 compare equal although -0.0 has other bits, so these rows must fall back to
  // their IDs. 45001.2 and 45001.25 lie on the same day and differ only in the time.
  const double created[] = {-1.5, 0.0, -0.0, 45001.25, 45001.25, 3e9, -3e9, 1e-9, 45001.2, 0};
  for (int i = 0; i < 10; ++i) {
    TTransaction* t = table.Add();
    // The IDs run from T9 down to T0, against the order of insertion, so equal keys left in their
    // original order would be noticed.
    t->SetID("T" + std::to_string(9 - i));
    t->SetFromEmailAddress(froms[i]);
    t->SetCreated(created[i]);
    t->SetTransactionState(static_cast<TTransactionState>(i % 3));
    // Rows 0, 4 and 8 stay without an attachment and tie at zero. The others get 2 to the power of
    // 4i, up to 2^36 for row 9, which needs a 64-bit size and a 64-bit key.
    if (i % 4) t->Attachments().Add()->SetSize(int64_t{1} << (i * 4));
  }
  auto lookup = [&](std::string_view id) { return table.ItemOfID(id); };
  auto ids = [](const TFilterRecords& l) {
    std::vector<std::string> out;
    for (const TFilterRecord& r : l) out.emplace_back(r.ID());
    return out;
  };
  for (const char* field :
       {"FromEmailAddress", "Created", "TransactionState", "SizeTotal", "ID", "MessageID"}) {
    for (const bool ascending : {true, false}) {
      // Slices of 1, 3 and 100 cover reading row by row, a last slice that is only partly filled
      // (10 rows in threes) and a slice larger than the list.
      for (const size_t slice : {size_t{1}, size_t{3}, size_t{100}}) {
        // The list is refilled in table order on each pass. Otherwise the snapshot would start
        // from the order the previous pass left, and a sort that did nothing could go unnoticed.
        list.Clear();
        for (auto& row : table) list.AddObject(static_cast<TTransaction*>(row.get()));
        TFilterRecords expected;
        for (auto& row : table) expected.AddObject(static_cast<TTransaction*>(row.get()));
        expected.Sort(field, ascending);
        // Through the entries' row pointers, or finding each row by ID.
        const TFilterRecords::TRowLookup by =
            slice == 3 ? TFilterRecords::TRowLookup(lookup) : nullptr;
        TSortSnapshot snapshot = list.TakeSnapshot(field, ascending, by);
        ASSERT_TRUE(snapshot.Sorts()) << field;
        // ReadKeys returns false while keys are left to read, so the loop body has nothing to do.
        // Run must wait until it has returned true.
        while (!snapshot.ReadKeys(by, slice)) {
        }
        snapshot.Run();
        // No row changed since the snapshot was taken, so the set of changed IDs is empty.
        list.TakeOrder(snapshot, {}, lookup);
        EXPECT_EQ(ids(list), ids(expected)) << field << (ascending ? " up, " : " down, ") << slice;
        // The lookup by ID has to follow the new order too, not only the sequence of the entries.
        EXPECT_EQ(list.IndexOfID("T3"), expected.IndexOfID("T3"));
      }
    }
  }
  // An unknown property or an empty list gives a snapshot whose Sorts() is false. That is the
  // answer to ask for before reading keys.
  EXPECT_FALSE(list.TakeSnapshot("NoSuchProperty", true, lookup).Sorts());
  EXPECT_FALSE(TFilterRecords().TakeSnapshot("Created", true, lookup).Sorts());
}

// Rows that change, come or go while the keys are sorted end where Sort puts them.
TEST(FilterRecordsSnapshot, RowsChangedMeanwhileArePlacedByTheirNewContent) {
  TTransactions table;
  TFilterRecords list;
  for (int i = 0; i < 200; ++i) {
    TTransaction* t = table.Add();
    t->SetID("T" + std::to_string(i));
    t->SetCreated(45000 + (i * 37) % 101);
    list.AddObject(t);
  }
  auto lookup = [&](std::string_view id) { return table.ItemOfID(id); };
  TSortSnapshot snapshot = list.TakeSnapshot("Created", false, nullptr);
  // Reads the first 120 of the 200 keys through the entries' row pointers, which are all still
  // valid here. That covers T5 but not T150.
  snapshot.ReadKeys(nullptr, 120);
  // A change before its key was read, one after, a row gone, a row new.
  table.ItemOfID("T150")->SetCreated(1);
  // The snapshot already holds 45084 as the key of T5 (5 * 37 = 185, less 101), so its sorted
  // place is out of date and T5 must be named to TakeOrder.
  table.ItemOfID("T5")->SetCreated(99999);
  const int gone = list.IndexOfID("T77");
  // The entry leaves the list before its row leaves the table, so the list never holds a pointer
  // to a deleted row.
  list.Delete(gone);
  table.DeleteItem("T77");
  TTransaction* fresh = table.Add();
  fresh->SetID("NEU");
  fresh->SetCreated(45050.5);
  // Index 0 is the wrong place for 45050.5 in descending order, and the snapshot does not know
  // this row. TakeOrder must therefore move it, although its ID is not among the changed ones
  // passed in.
  list.InsertObject(0, fresh);
  // The remaining keys are read by ID instead of by pointer, because the table has lost a row
  // since the snapshot was taken.
  while (!snapshot.ReadKeys(lookup, 50)) {
  }
  snapshot.Run();
  list.TakeOrder(snapshot, {"T150", "T5"}, lookup);

  // The yardstick is built from the table as it is now and sorted in one go, so it knows nothing
  // of the steps in between.
  TFilterRecords expected;
  for (auto& row : table) expected.AddObject(static_cast<TTransaction*>(row.get()));
  expected.Sort("Created", false);
  ASSERT_EQ(list.Count(), expected.Count());
  for (int i = 0; i < list.Count(); ++i) ASSERT_EQ(list.Items(i).ID(), expected.Items(i).ID()) << i;
}

// Many rows with one key (a state, a size) are ordered by their IDs as Sort orders them,
// each row found through the place its entry noted, after rows before it left the table.
TEST(FilterRecordsSnapshot, LongRunsOfEqualKeysAndRowsFoundByPlace) {
  TTransactions table;
  for (int i = 0; i < 600; ++i) {
    TTransaction* t = table.Add();
    // 7919 and 600 have no common factor, so the numbers are 0 to 599 in scattered order and each
    // ID is unique. Neither insertion order nor place gives the ID order away.
    t->SetID((i % 2 ? "A" : "B") + std::to_string((i * 7919) % 600));
    t->SetTransactionState(static_cast<TTransactionState>(i % 3));
    // Leaves three totals: 0 for every fifth row, 100 for the other multiples of four, and 2000
    // for the rest.
    if (i % 5) t->Attachments().Add()->SetSize(i % 4 == 0 ? 100 : 2000);
    // Half the rows have an empty sender. The rest share "same-prefix-" and differ only after it,
    // so a comparison of the first 8 bytes cannot tell them apart.
    t->SetFromEmailAddress(i % 2 ? "same-prefix-" + std::to_string(i % 9) + "@x" : "");
  }
  TFilterRecords list;
  for (int i = 0; i < table.Count(); ++i)
    list.AddObject(table.GetItem(i), static_cast<uint32_t>(i));
  // Ten rows at the start go: the others stand ten places earlier than their entries say.
  for (int i = 0; i < 10; ++i) {
    // The ID is copied because DeleteItem on the next line removes the row it belongs to. The list
    // entry is found afterwards by the ID it keeps itself.
    const std::string id = table.GetItem(0)->ID();
    table.DeleteItem(id);
    list.Delete(list.IndexOfID(id));
  }
  int byID = 0;
  // Tries the noted place, then the one ten earlier, and accepts a row only if its ID matches. For
  // the entry noted at 12, place 12 now holds the former row 22, and place 2 holds the right one.
  // The bounds check matters for places 590 to 599, which no longer exist in a table of 590 rows.
  auto rowAt = [&](std::string_view id, uint32_t place) -> TVisibleCollectionItem* {
    for (const int64_t p : {int64_t{place}, int64_t{place} - 10})
      if (p >= 0 && p < table.Count() && table.GetItem(static_cast<int>(p))->ID() == id)
        return table.GetItem(static_cast<int>(p));
    // Counts the searches by ID. The final check expects none, so the noted places must also
    // survive all six reorderings of the list.
    ++byID;
    return table.ItemOfID(id);
  };
  auto lookup = [&](std::string_view id) { return table.ItemOfID(id); };
  for (const char* field : {"TransactionState", "SizeTotal", "FromEmailAddress"}) {
    for (const bool ascending : {true, false}) {
      TSortSnapshot snapshot = list.TakeSnapshot(field, ascending, lookup);
      while (!snapshot.ReadKeysAt(rowAt, 64)) {
      }
      snapshot.Run();
      TFilterRecords expected;
      for (auto& row : table) expected.AddObject(static_cast<TTransaction*>(row.get()));
      expected.Sort(field, ascending);
      // The list has not changed since the snapshot, so the order prepared by Run must be accepted
      // as it stands, without TakeOrder.
      ASSERT_TRUE(list.TakePreparedOrder(snapshot)) << field;
      ASSERT_EQ(list.Count(), expected.Count());
      for (int i = 0; i < list.Count(); ++i) {
        ASSERT_EQ(list.Items(i).ID(), expected.Items(i).ID())
            << field << " " << ascending << " " << i;
        // The row pointer has to travel with its entry. A right ID beside another row's pointer
        // would pass the check above.
        ASSERT_EQ(list.Items(i).VisibleCollectionItem(), expected.Items(i).VisibleCollectionItem());
      }
    }
  }
  EXPECT_EQ(byID, 0);
}

// The hand-over between the owning thread and the "list-sort" worker: keys read here in
// slices while the table changes, sorted there while this thread changes the list, the
// order taken back here, the old entries freed there.
TEST(ListSortWorkerHandOver, SortsThereWhileTheListChangesHere) {
  TTransactions table;
  TFilterRecords list;
  for (int i = 0; i < 3000; ++i) {
    TTransaction* t = table.Add();
    t->SetID("T" + std::to_string(i));
    t->SetCreated(45000 + (i * 37) % 1001);
    t->SetFromEmailAddress("u" + std::to_string((i * 13) % 97) + "@x");
    list.AddObject(t, static_cast<uint32_t>(i));
  }
  auto lookup = [&](std::string_view id) -> TVisibleCollectionItem* { return table.ItemOfID(id); };
  auto rowAt = [&](std::string_view id, uint32_t) { return lookup(id); };
  for (int round = 0; round < 8; ++round) {
    const char* field = round % 2 ? "FromEmailAddress" : "Created";
    // Shared ownership keeps the snapshot alive for the worker while this thread still needs it to
    // take the order back.
    auto snapshot =
        std::make_shared<TSortSnapshot>(list.TakeSnapshot(field, round % 3 == 0, lookup));
    snapshot->SetGrouping(true, true, [](const TVisibleCollectionItem& row) {
      return static_cast<int64_t>(static_cast<const TTransaction&>(row).Created());
    });
    snapshot->SetLooks([](const TVisibleCollectionItem& row) {
      return static_cast<uint64_t>(static_cast<const TTransaction&>(row).Created());
    });
    while (!snapshot->ReadKeysAt(rowAt, 500)) table.GetItem(round)->SetMailID("gelesen");
    std::mutex lock;
    std::condition_variable wake;
    bool sorted = false;
    // The callback reports through locals of this round, so the round waits for it below. It
    // notifies while holding the lock, so the waiter cannot go on and destroy the condition
    // variable during the call.
    SortOnWorker(snapshot, [&] {
      std::lock_guard guard(lock);
      sorted = true;
      wake.notify_one();
    });
    // Meanwhile this thread goes on with its list: in odd rounds it takes a row in.
    if (round % 2) {
      TTransaction* t = table.Add();
      t->SetID("NEU" + std::to_string(round));
      t->SetCreated(45500.5);
      t->SetFromEmailAddress("neu@x");
      // The snapshot was taken before this row came, so its order does not include it. "neu@x"
      // also ties with the rows added in earlier odd rounds, which leaves their IDs to decide.
      list.InsertObject(0, t);
    }
    {
      std::unique_lock guard(lock);
      // The predicate covers a worker that finishes before the wait begins. The time limit turns a
      // lost callback into a failure instead of a hang.
      ASSERT_TRUE(wake.wait_for(guard, std::chrono::seconds(60), [&] { return sorted; }));
    }
    // The prepared order is tried first. If it is refused, TakeOrder merges the sorted keys with
    // the list as it is now and places rows unknown to the snapshot through the lookup.
    if (!list.TakePreparedOrder(*snapshot)) list.TakeOrder(*snapshot, {}, lookup);
    list.ResolveRows(lookup);
    // Gives up this thread's reference, so the snapshot must not be used after this line.
    FreeOnWorker(std::move(snapshot));
    TFilterRecords expected;
    for (auto& row : table) expected.AddObject(static_cast<TTransaction*>(row.get()));
    expected.Sort(field, round % 3 == 0);
    ASSERT_EQ(list.Count(), expected.Count()) << round;
    for (int i = 0; i < list.Count(); ++i)
      ASSERT_EQ(list.Items(i).ID(), expected.Items(i).ID()) << round;
  }
}

// ---- Entries and a replaced table ----

TEST(FilterRecordsEntries, ResolvingAfterAReplacementDropsTheGoneRowsAndFindsTheNewOnes) {
  TSockets table;
  TFilterRecords list;
  for (const char* id : {"S1", "S2", "S3"}) {
    TSocket* s = table.Add();
    s->SetID(id);
    list.AddObject(s);
  }
  // A whole-table push: every row object is new, S2 is gone.
  const std::string pushed = [] {
    TSockets other;
    for (const char* id : {"S3", "S1"}) other.Add()->SetID(id);
    return other.SaveToString();
  }();
  ASSERT_TRUE(table.LoadFromString(pushed));
  // Every stored row pointer is stale after LoadFromString. Each entry is looked up again by its
  // ID, and one whose lookup gives null is dropped, here S2.
  list.ResolveRows([&](std::string_view id) { return table.SocketOfID(id); });
  ASSERT_EQ(list.Count(), 2);
  EXPECT_EQ(list.Items(0).ID(), "S1");
  EXPECT_EQ(list.Items(0).VisibleCollectionItem(), table.SocketOfID("S1"));
  EXPECT_EQ(list.Items(1).VisibleCollectionItem(), table.SocketOfID("S3"));
  EXPECT_EQ(list.Items(0).Parent(), &list);

  // An ID that is not in the list is passed over, and the others are still deleted.
  list.DeleteIDs({"S3", "nope"});
  EXPECT_EQ(list.Count(), 1);
  EXPECT_EQ(list.IndexOfID("S1"), 0);
  EXPECT_EQ(list.IndexOfID("S3"), -1);
  // An index past the end changes nothing: one entry is left here, and the next line still finds
  // it at 0.
  list.Delete(5);
  list.Delete(0);
  EXPECT_EQ(list.Count(), 0);
  // A newly added entry has no row yet, so code that reads entries must expect a null row.
  EXPECT_EQ(list.Add().VisibleCollectionItem(), nullptr);
}

// Equal keys order by ID, so the place Sort gives a row is the one SortedPosition finds for
// it among the others, in both directions and for numbers and texts; the entries' IDs stay
// right through deletes (the buffer packed again), moves and inserts.
TEST(FilterRecordsEntries, SortedPositionAgreesWithSortAndIDsSurviveEdits) {
  TSockets table;
  TFilterRecords list;
  for (int i = 0; i < 300; ++i) {
    // Prefixes of 1 to 40 letters give IDs of very different lengths, so entries that mixed up
    // where an ID begins or ends would show wrong text.
    TSocket* s = table.Add();
    s->SetID(std::string(static_cast<size_t>(1 + i % 40), 'a' + static_cast<char>(i % 26)) +
             std::to_string(i));
    s->SetRemotePort(i % 7);  // many equal keys
    s->SetEmailAdresse(i % 3 ? "b@x.de" : "A@x.de");
    list.AddObject(s);
  }
  auto lookup = [&](std::string_view id) { return table.SocketOfID(id); };
  for (const char* field : {"RemotePort", "EmailAdresse"}) {
    for (const bool ascending : {true, false}) {
      list.Sort(field, ascending);
      for (int i = 0; i < list.Count(); ++i) {
        const TSocket* row = table.SocketOfID(list.Items(i).ID());
        ASSERT_NE(row, nullptr);
        // The last argument leaves the row's own entry out of the search. The place counts in the
        // list without it, so an entry that already stands right gets its own index back.
        ASSERT_EQ(list.SortedPosition(*row, field, ascending, lookup, i), i)
            << field << (ascending ? " up " : " down ") << i;
      }
    }
  }
  EXPECT_EQ(list.SortedPosition(*table.Items(0), "Unbekannt", true, lookup), -1);

  std::vector<std::string> expected;
  for (const TFilterRecord& r : list) expected.emplace_back(r.ID());
  // Takes 250 of the 300 entries out at scattered places, doing the same to the plain vector, so
  // the survivors' IDs can be compared one by one.
  for (int i = 0; i < 250; ++i) {
    const int at = (i * 37) % list.Count();
    list.Delete(at);
    expected.erase(expected.begin() + at);
  }
  // Moving the first entry to the end shifts the others up by one, which is a left rotation by one
  // in the model.
  list.Move(0, list.Count() - 1);
  std::rotate(expected.begin(), expected.begin() + 1, expected.end());
  TSocket* extra = table.Add();
  extra->SetID("neu");
  list.InsertObject(3, extra);
  expected.insert(expected.begin() + 3, "neu");
  // Giving an entry another row must replace its ID as well, while its place stays the same.
  list.Items(5).SetVisibleCollectionItem(table.Items(1));
  expected[5] = table.Items(1)->ID();
  std::vector<std::string> got;
  for (const TFilterRecord& r : list) got.emplace_back(r.ID());
  EXPECT_EQ(got, expected);
  EXPECT_EQ(list.IndexOfID("neu"), 3);
}

// The rows of one push whose new content is yet to be placed still stand where their old
// content sorted; the place of another row is found among the rest, whatever those hold now.
TEST(FilterRecordsEntries, SortedPositionPassesOverRowsStillToBePlaced) {
  TSockets table;
  TFilterRecords list;
  for (int i = 0; i < 200; ++i) {
    TSocket* s = table.Add();
    s->SetID("S" + std::to_string(1000 + i));
    s->SetRemotePort(i * 10);
    list.AddObject(s);
  }
  list.Sort("RemotePort", true);
  auto lookup = [&](std::string_view id) { return table.SocketOfID(id); };
  std::vector<std::string> waiting;
  std::mt19937 random(7);
  // Changes 67 of the 200 rows without moving their entries, so the list is no longer in order by
  // current ports. The new ports are odd and the old ones multiples of ten, so a changed row never
  // ties with an unchanged one.
  for (int i = 0; i < 200; i += 3) {
    table.Items(i)->SetRemotePort(static_cast<int>(random() % 1000) * 2 + 1);
    waiting.push_back(table.Items(i)->ID());
  }
  auto waits = [&](std::string_view id) {
    return std::find(waiting.begin(), waiting.end(), id) != waiting.end();
  };
  TSocket* probe = table.Add();
  // "P" sorts before "S...", so at port 1990 the probe belongs before the last row, which has the
  // same port. The strict comparison below relies on this.
  probe->SetID("P");
  for (const int skip : {-1, 4, 100}) {
    for (const int port : {-5, 0, 5, 995, 1005, 1990, 2500}) {
      probe->SetRemotePort(port);
      const int at = list.SortedPosition(*probe, "RemotePort", true, lookup, skip, waits);
      // In the list without the entry at skip: every entry that counts before the place
      // sorts before the probe, every one from there on after it.
      int position = 0;
      for (int i = 0; i < list.Count(); ++i) {
        if (i == skip) continue;
        const std::string_view id = list.Items(i).ID();
        // Waiting rows are not compared but still count as positions. For port 5 without a skip,
        // row 0 waits and row 1 has port 10, so places 0 and 1 are both right.
        if (!waits(id)) {
          const int other = table.SocketOfID(id)->RemotePort();
          EXPECT_EQ(other < port, position < at)
              << "port " << port << " skip " << skip << " " << id;
        }
        ++position;
      }
    }
  }
}

// The index by ID follows inserts, deletes and moves between lookups, and gives way to a
// scan while two entries share an ID; every answer is the one a scan of the list gives.
TEST(FilterRecordsEntries, IndexOfIDAgreesWithAScanThroughEdits) {
  TSockets table;
  for (int i = 0; i < 120; ++i) table.Add()->SetID("S" + std::to_string(i));
  TFilterRecords list;
  std::vector<std::string> expected;
  for (int i = 0; i < 60; ++i) {
    list.AddObject(table.Items(i));
    expected.emplace_back(table.Items(i)->ID());
  }
  auto check = [&](int step) {
    for (int i = 0; i < table.Count(); ++i) {
      const std::string id = table.Items(i)->ID();
      const auto at = std::find(expected.begin(), expected.end(), id);
      const int want = at == expected.end() ? -1 : static_cast<int>(at - expected.begin());
      ASSERT_EQ(list.IndexOfID(id), want) << id << " after step " << step;
    }
    // "S" is the beginning of every ID here but an ID of none, so a lookup must compare whole IDs.
    ASSERT_EQ(list.IndexOfID("S"), -1);
  };
  std::mt19937 random(48);
  // Gives 0 to n - 1, so n must not be 0.
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  // A row not in the list (there always is one: the list stays below the table's size).
  auto fresh = [&] {
    for (;;) {
      TSocket* row = table.Items(pick(table.Count()));
      if (std::find(expected.begin(), expected.end(), row->ID()) == expected.end()) return row;
    }
  };
  check(-1);
  for (int step = 0; step < 1500; ++step) {
    const int n = list.Count();
    // Now and then the same ID twice, and later the duplicates taken out again.
    if (step % 100 == 10 && n > 0) {
      TSocket* twice = table.SocketOfID(expected[static_cast<size_t>(pick(n))]);
      list.InsertObject(0, twice);
      expected.insert(expected.begin(), twice->ID());
    } else if (step % 100 == 60) {
      // Goes from the back and deletes an entry if an equal ID stands before it, so the first of
      // each pair stays. Deleting from the back leaves the indices still to be visited unchanged.
      for (int i = n - 1; i >= 0; --i)
        if (std::find(expected.begin(), expected.begin() + i, expected[static_cast<size_t>(i)]) !=
            expected.begin() + i) {
          list.Delete(i);
          expected.erase(expected.begin() + i);
        }
    } else if (step == 700) {
      // No port was ever set, so the IDs alone decide, compared as text: S10 comes before S2, just
      // as std::sort orders the model.
      list.Sort("RemotePort", true);  // equal keys: by ID
      std::sort(expected.begin(), expected.end());
    } else {
      // With 0 or 1 entries it inserts and from 100 on it deletes, which keeps the list below the
      // 120 table rows that fresh() needs. In between the choice is random, and from step 1000 on
      // pick(6) no longer reaches the default case that swaps an entry's row.
      switch (n > 1 && n < 100 ? pick(step >= 1000 ? 6 : 7) : (n <= 1 ? 0 : 2)) {
        case 0:
        case 1: {
          // n + 1 choices, so an insert can also append at the very end.
          const int at = pick(n + 1);
          TSocket* row = fresh();
          list.InsertObject(at, row);
          expected.insert(expected.begin() + at, row->ID());
          break;
        }
        case 2:
        case 3: {
          const int at = pick(n);
          list.Delete(at);
          expected.erase(expected.begin() + at);
          break;
        }
        case 4:
        case 5: {
          // The target index counts after the entry has been taken out, as the model does it:
          // moving 0 to 2 in A, B, C, D gives B, C, A, D.
          const int from = pick(n), to = pick(n);
          list.Move(from, to);
          const std::string id = expected[static_cast<size_t>(from)];
          expected.erase(expected.begin() + from);
          expected.insert(expected.begin() + to, id);
          break;
        }
        default: {
          const int at = pick(n);
          TSocket* row = fresh();
          list.Items(at).SetVisibleCollectionItem(row);
          expected[static_cast<size_t>(at)] = row->ID();
          break;
        }
      }
    }
    check(step);
  }
}

// ---- Period ----

TDateTime At(int y, int m, int d, int h = 0, int n = 0) {
  return EncodeDateTime(y, m, d, h, n, 0, 0);
}

// Weeks run from Monday to Sunday, so Friday 2027-01-01 still includes Monday 2026-12-28. The last
// minute of the final day is kept and midnight after it is not. An empty or unknown ID filters
// nothing, just like "Gesamter Zeitraum".
TEST(FilterRecordsPeriod, EachPeriodKeepsItsDaysWithBothBoundsIncluded) {
  struct TCase {
    const char* ID;
    TDateTime Today;
    TDateTime Created;
    bool Kept;
  } cases[] = {
      // Wednesday 2026-12-16.
      {"Heute", At(2026, 12, 16, 0, 1), At(2026, 12, 16, 23, 59), true},
      {"Heute", At(2026, 12, 16, 23, 59), At(2026, 12, 15, 23, 59), false},
      {"heute", At(2026, 12, 16), At(2026, 12, 16, 12), true},  // case ignored
      {"Gestern", At(2026, 12, 16), At(2026, 12, 15, 0, 0), true},
      {"Gestern", At(2026, 12, 16), At(2026, 12, 16, 0, 0), false},
      {"Gestern", At(2027, 1, 1, 0, 5), At(2026, 12, 31, 23, 59), true},     // across the year
      {"Gestern", At(2026, 3, 1), At(2026, 2, 28, 8), true},                 // across a month end
      {"Aktuelle Woche", At(2026, 12, 16), At(2026, 12, 14, 0, 0), true},    // Monday
      {"Aktuelle Woche", At(2026, 12, 16), At(2026, 12, 20, 23, 59), true},  // Sunday
      {"Aktuelle Woche", At(2026, 12, 16), At(2026, 12, 13, 23, 59), false},
      {"Aktuelle Woche", At(2026, 12, 16), At(2026, 12, 21, 0, 0), false},
      {"Aktuelle Woche", At(2026, 12, 20, 23, 59), At(2026, 12, 14), true},  // on a Sunday
      {"Aktuelle Woche", At(2027, 1, 1), At(2026, 12, 28), true},  // a week across the year
      {"Aktueller Monat", At(2026, 2, 28), At(2026, 2, 1), true},
      {"Aktueller Monat", At(2026, 2, 28), At(2026, 2, 28, 23, 59), true},
      {"Aktueller Monat", At(2026, 2, 1), At(2026, 1, 31, 23, 59), false},
      {"Aktueller Monat", At(2024, 2, 29), At(2024, 3, 1), false},
      {"Aktuelles Jahr", At(2026, 1, 1), At(2026, 1, 1), true},
      {"Aktuelles Jahr", At(2026, 1, 1), At(2025, 12, 31, 23, 59), false},
      {"Aktuelles Jahr", At(2026, 1, 1), At(2026, 12, 31, 23, 59), true},
      {"Gesamter Zeitraum", At(2026, 1, 1), At(1990, 5, 5), true},
      {"", At(2026, 1, 1), At(1990, 5, 5), true},
      {"Letzte Woche", At(2026, 1, 1), At(1990, 5, 5), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PassesPeriod(PeriodBounds(c.ID, c.Today), c.Created), c.Kept)
        << c.ID << " today " << c.Today << " created " << c.Created;
}

// Changing a text or the order has to fail here, because PeriodBounds is called with these same
// texts.
TEST(FilterRecordsPeriod, TheEntriesAreTheSixGermanIDsInOrder) {
  const std::vector<std::string> ids(ZeitraumIDs, ZeitraumIDs + ZeitraumCount);
  EXPECT_EQ(ids, (std::vector<std::string>{"Heute", "Gestern", "Aktuelle Woche", "Aktueller Monat",
                                           "Aktuelles Jahr", "Gesamter Zeitraum"}));
}

}  // namespace
