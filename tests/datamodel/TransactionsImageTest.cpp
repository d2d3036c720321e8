// The transactions table's bytes as the whole-table push wrote them last: every write that
// takes rows from them, or is made in them, gives exactly the bytes a fresh write gives.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "SpeicherUtils.h"
#include "StreamClasses.h"
#include "TransactionsImage.h"

namespace {

// GoogleTest builds a new fixture for each test, so no table or image state passes from one to the
// next. Members are destroyed in reverse order: image and table go before the two global managers,
// which therefore exist for the whole life of the rows.
class TransactionsImageTest : public ::testing::Test {
 protected:
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  TGlobal<TSpeicherManager> speicher{GlobalSpeicherManager};
  TTransactions table;
  TTransactionsImage image;
};

// The table owns the returned row. Its ID matters to the steps below, because rows are deleted and
// merged by ID.
TTransaction* AddTransaction(TTransactions& table, const std::string& messageID) {
  TTransaction* t = table.Add();
  t->SetID(NewStoredID());
  t->SetMessageID(messageID);
  return t;
}

// Each step edits the table as the service or a viewer's update does; the write that reuses
// the last one's bytes must then give exactly what a fresh write gives, and write anew only
// the rows the step touched.
TEST_F(TransactionsImageTest, AReusingWriteEqualsAFreshWriteAfterEveryKindOfEdit) {
  // Every row gets one event, and rows 0, 2 and 4 an attachment as well. Later steps reach for
  // these children by index, so they depend on this layout.
  for (int i = 0; i < 6; ++i) {
    TTransaction* t = AddTransaction(table, "M" + std::to_string(i));
    t->SetFromEmailAddress("sender" + std::to_string(i) + "@example.test");
    t->TransactionEvents().Add()->SetInfo("Auftrag");
    if (i % 2 == 0) t->Attachments().Add()->SetFileName("Anlage " + std::to_string(i) + ".pdf");
  }
  // The bytes offered for reuse. Each write replaces them with its own result, and some steps
  // replace or clear them to offer bytes the image must not use.
  std::string previous;
  // Writes with reuse and compares with a fresh write. An ASSERT that fails in here leaves only
  // the lambda, so the loop below still goes on to the next step, with the older bytes in
  // previous.
  auto write = [&](size_t expectWritten) {
    TMemoryStream stream;
    TTransactionsImage::TReuse reuse;
    ASSERT_TRUE(image.SaveToStreamReusing(table, stream, previous, &reuse));
    const std::string fresh = table.SaveToString();
    // Records hold end positions, not lengths. A row copied to another place therefore needs its
    // own end word and those of its attachments and events shifted, or this comparison fails.
    EXPECT_EQ(stream.Bytes(), fresh);
    EXPECT_EQ(reuse.RowsWritten, expectWritten);
    // Each row counts exactly once, as copied or as written; rows taken from WriteAhead's bytes
    // count as copied.
    EXPECT_EQ(reuse.RowsCopied + reuse.RowsWritten, static_cast<size_t>(table.Count()));
    // What the viewer makes of it.
    TTransactions loaded;
    EXPECT_TRUE(loaded.LoadFromString(stream.Bytes()));
    EXPECT_EQ(loaded.Count(), table.Count());
    // Comes last, since the comparisons above still need the stream's bytes.
    previous = stream.TakeBytes();
  };
  // Written is the number of rows that must be encoded anew by the write that follows Edit; the
  // other rows have to be copied.
  struct TStep {
    const char* Name;
    std::function<void()> Edit;
    size_t Written;
  };
  std::string merged;
  // The steps share one table and build on each other, so inserting or moving one shifts the row
  // indexes and counts after it. The table goes from 6 rows to 5 by the deletion, to 7 by the
  // append, then to 9, 10 and 12 by the rows written ahead. The 7 in several steps thus means
  // every row.
  const std::vector<TStep> steps = {
      {"first write", [] {}, 6},
      {"nothing changed", [] {}, 0},
      {"a longer text in the first row moves all after it",
       [&] { table.GetItem(0)->SetFromEmailAddress("a.much.longer.sender@example.test"); }, 1},
      {"an event added to a row",
       [&] { table.GetItem(2)->TransactionEvents().Add()->SetInfo("x"); }, 1},
      {"an event's text changed",
       [&] { table.GetItem(3)->TransactionEvents().GetItem(0)->SetInfo("Anfrage"); }, 1},
      {"an attachment renamed",
       [&] { table.GetItem(4)->Attachments().GetItem(0)->SetFileName("Ä.pdf"); }, 1},
      {"a state and a block",
       [&] {
         table.GetItem(1)->SetTransactionState(TransactionStateExpired);
         table.GetItem(5)->SetBlocket(true);
       },
       2},
      {"an event's colour, a row's version and spare integer (kept outside the rows)",
       [&] {
         table.GetItem(0)->TransactionEvents().GetItem(0)->SetUserColor(0x00FF00);
         table.GetItem(1)->SetVersion("2");
         table.GetItem(1)->SetIntegerA(7);
       },
       2},
      {"the same fields back to their defaults",
       [&] {
         // Going back to a default is a change like any other: the bytes of the last write still
         // hold the other values.
         table.GetItem(0)->TransactionEvents().GetItem(0)->SetUserColor(0);
         table.GetItem(1)->SetVersion("1");
       },
       2},
      {"an event deleted, another row's events cleared",
       [&] {
         // Row 2 had two events and keeps the one with the text "x", which the next step copies
         // into the row 3 emptied here.
         table.GetItem(2)->TransactionEvents().Delete(0);
         table.GetItem(3)->TransactionEvents().ClearAndChange();
       },
       2},
      {"a row's events copied from another row's",
       [&] {
         // Only the receiving row is written anew; the row copied from stays unchanged.
         table.GetItem(3)->TransactionEvents().Assign(&table.GetItem(2)->TransactionEvents());
       },
       1},
      {"a row deleted in the middle", [&] { table.DeleteItem(table.GetItem(2)->ID()); }, 0},
      {"rows appended",
       [&] {
         AddTransaction(table, "M6");
         AddTransaction(table, "M7")->TransactionEvents().Add();
       },
       2},
      {"a row merged from the wire",
       [&] {
         // The scratch row keeps the ID of row 1, so the merge overwrites that row in place and
         // adds none.
         merged = table.GetItem(1)->SaveToString();
         TTransaction scratch;
         ASSERT_TRUE(scratch.LoadFromString(merged));
         scratch.SetToEmailName("Empfänger");
         bool added = false;
         ASSERT_TRUE(table.MergeBytes(scratch.SaveToString(), added));
         EXPECT_FALSE(added);
       },
       1},
      {"a row merged from the wire without its events and attachments",
       [&] {
         TTransaction scratch;
         ASSERT_TRUE(scratch.LoadFromString(table.GetItem(0)->SaveToString()));
         // These asserts make sure there is something to lose: without children the step would
         // pass even if the merge left the old lists standing.
         ASSERT_GT(scratch.TransactionEvents().Count(), 0);
         ASSERT_GT(scratch.Attachments().Count(), 0);
         scratch.TransactionEvents().Clear();
         scratch.Attachments().Clear();
         bool added = false;
         ASSERT_TRUE(table.MergeBytes(scratch.SaveToString(), added));
         EXPECT_EQ(table.GetItem(0)->TransactionEvents().Count(), 0);
       },
       1},
      {"a row's attachments copied from an empty list",
       [&] {
         TAttachments none;
         // Row 3 is the former row 4, moved up by the deletion, and still has its renamed
         // attachment. Taking over an empty list must count as a change too.
         ASSERT_GT(table.GetItem(3)->Attachments().Count(), 0);
         table.GetItem(3)->Attachments().Assign(&none);
       },
       1},
      {"rows sorted into another order", [&] { table.Sort("FromEmailAddress"); }, 0},
      {"rows swapped in from a table with reusing writes of its own, given those bytes",
       [&] {
         // The rows swapped in have been through two writes of another image, and previous
         // receives exactly the bytes of the second. The fixture's image did not make that write,
         // so it may not take the rows as its own and has to write all 7.
         TTransactions scratch;
         TTransactionsImage scratchImage;
         ASSERT_TRUE(scratch.LoadFromString(table.SaveToString()));
         scratch.GetItem(0)->SetToEmailName("vorher");
         TMemoryStream first;
         ASSERT_TRUE(scratchImage.SaveToStreamReusing(scratch, first, {}));
         TMemoryStream second;
         ASSERT_TRUE(scratchImage.SaveToStreamReusing(scratch, second, first.Bytes()));
         table.SwapRows(scratch);
         previous = second.TakeBytes();
       },
       7},
      {"nothing changed after the swap", [] {}, 0},
      {"the whole table loaded over in place",
       [&] {
         // The loaded content is identical, yet a load counts as touching every row.
         const std::string record = table.SaveToString();
         ASSERT_TRUE(table.LoadFromString(record));
       },
       7},
      {"bytes that are not the last write's", [&] { previous = table.SaveToString() + "x"; }, 7},
      {"no bytes", [&] { previous.clear(); }, 7},
      {"rows appended and written ahead",
       [&] {
         // The rows are encoded before the write asks for them, so the write itself encodes none.
         AddTransaction(table, "M8");
         AddTransaction(table, "M9")->TransactionEvents().Add();
         image.WriteAhead(table);
       },
       0},
      {"a row written ahead behind a row that grew: moved with it",
       [&] {
         AddTransaction(table, "M10");
         image.WriteAhead(table);
         // Row 0 grows, so the row encoded ahead lands further back than where it was written for.
         // It is still copied, and only row 0 is written.
         table.GetItem(0)->SetFromEmailAddress("the.longest.sender.of.all@example.test");
       },
       1},
      {"a row written ahead behind one written ahead that changed: moved",
       [&] {
         AddTransaction(table, "M11");
         AddTransaction(table, "M12");
         image.WriteAhead(table);
         // Changes the first of the two rows written ahead. The one behind it is moved and copied;
         // the write in place, tested below, writes such a row anew.
         table.GetItem(table.Count() - 2)->SetFromEmailAddress("a.longer.one@example.test");
       },
       1},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Edit();
    write(step.Written);
  }
}

// The push made in the last one's bytes: where it applies, the table it leaves behind the
// head equals a fresh write and only the rows behind the unchanged ones were written; where
// it does not, nothing was touched and the reusing write takes over.
TEST_F(TransactionsImageTest, AWriteInTheLastOnesBytesEqualsAFreshWrite) {
  // The senders run down from sender9 to sender4, so that the later sort by address really changes
  // the order.
  for (int i = 0; i < 6; ++i) {
    TTransaction* t = AddTransaction(table, "M" + std::to_string(i));
    t->SetFromEmailAddress("sender" + std::to_string(9 - i) + "@example.test");
    t->TransactionEvents().Add()->SetInfo("Auftrag " + std::to_string(i));
  }
  const std::string head = "HEAD";
  std::string record;  // the head, the last write's table, a tail
  size_t tableBytes = 0;
  std::string scratch;
  // InPlace tells whether SaveInPlace must do the job itself. Written holds for whichever write
  // finished the step, in place or reusing.
  struct TStep {
    const char* Name;
    std::function<void()> Edit;
    bool InPlace;
    size_t Written;
    size_t Ahead = 0;  // of the rows not written, those taken from WriteAhead's bytes
  };
  // Appends rows without children, each named after the row count before it.
  const auto add = [&](int rows) {
    for (int i = 0; i < rows; ++i)
      AddTransaction(table, "A" + std::to_string(table.Count()))
          ->SetFromEmailAddress("neu@example.test");
  };
  // Counts from the end, 1 being the last row, so steps need not know how many rows earlier ones
  // left.
  const auto last = [&](int back) { return table.GetItem(table.Count() - back); };
  const std::vector<TStep> steps = {
      {"first write: no bytes to write in", [] {}, false, 6},
      {"nothing changed", [] {}, true, 0},
      {"rows appended",
       [&] {
         // The six rows in front are unchanged and stay where they are; only the two new ones are
         // written behind them.
         AddTransaction(table, "M6");
         AddTransaction(table, "M7")->TransactionEvents().Add();
       },
       true, 2},
      {"the last row changed", [&] { table.GetItem(7)->SetFromEmailAddress("neu@example.test"); },
       true, 1},
      {"the last row deleted", [&] { table.DeleteItem(table.GetItem(7)->ID()); }, true, 0},
      {"a row in the middle changed: the rows behind it are copied instead",
       [&] { table.GetItem(2)->TransactionEvents().Add()->SetInfo("x"); }, false, 1},
      {"a row deleted in the middle", [&] { table.DeleteItem(table.GetItem(3)->ID()); }, false, 0},
      {"rows sorted into another order", [&] { table.Sort("FromEmailAddress"); }, false, 0},
      {"the first row changed", [&] { table.GetItem(0)->SetToEmailName("Empfänger"); }, false, 1},
      {"the last row merged from the wire without its events",
       [&] {
         // Only the last row is touched, so no unchanged row stands behind it and the write can be
         // made in place.
         TTransaction received;
         ASSERT_TRUE(received.LoadFromString(last(1)->SaveToString()));
         ASSERT_GT(received.TransactionEvents().Count(), 0);
         received.TransactionEvents().Clear();
         bool added = false;
         ASSERT_TRUE(table.MergeBytes(received.SaveToString(), added));
       },
       true, 1},
      {"the whole table loaded over in place",
       [&] { ASSERT_TRUE(table.LoadFromString(table.SaveToString())); }, true, 6},
      {"bytes that are not the last write's",
       [&] {
         // The record ends in "TAIL" at this point, so a table length one too large takes in the T
         // as well. These are not the bytes the last write made, and all 6 rows have to be
         // written.
         ++tableBytes;
         record += "x";
       },
       false, 6},
      {"every row deleted", [&] { table.Clear(); }, true, 0},
      {"rows appended and written ahead", [&] { add(3), image.WriteAhead(table); }, true, 0, 3},
      {"rows written ahead in two goes, the last one changed since",
       [&] {
         // The rows of both goes join into one run. The change to the last row costs only that
         // row; the one before it is still taken from the bytes written ahead.
         add(1), image.WriteAhead(table);
         add(1), image.WriteAhead(table);
         last(1)->SetToEmailName("geändert");
       },
       true, 1, 1},
      {"a row written ahead changed before one behind it: both written anew",
       [&] {
         add(2), image.WriteAhead(table);
         // The write in place stops taking rows written ahead at the first one that changed, so
         // the unchanged row behind it is written too: 2 written, 0 ahead.
         last(2)->SetToEmailName("geändert");
       },
       true, 2, 0},
      {"a row written ahead deleted: the one behind it written anew",
       [&] {
         add(2), image.WriteAhead(table);
         // Deleting the first of the two leaves a gap before the second, whose bytes are then not
         // taken.
         table.DeleteItem(last(2)->ID());
       },
       true, 1, 0},
      {"rows written ahead, their bytes then dropped: nothing taken from bytes written since",
       [&] {
         add(1), image.WriteAhead(table);
         image.DropWrittenAhead();
         add(1), image.WriteAhead(table);
       },
       true, 2, 0},
      {"rows written ahead behind a row in the middle that changed: copied",
       [&] {
         add(2), image.WriteAhead(table);
         // The table has 12 rows now. The change near the front rules out a write in place, and
         // the reusing write encodes row 1 and copies the other 11, two of them from the bytes
         // written ahead.
         table.GetItem(1)->SetToEmailName("geändert");
       },
       false, 1, 2},
      {"nothing changed after that", [] {}, true, 0},
  };
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Name);
    step.Edit();
    TTransactionsImage::TReuse reuse;
    // A full copy, to show that a refused write in place left the record as it was, tail included.
    const std::string before = record;
    // Gets the whole record with the table's start and length, as the table stands between a head
    // and a tail.
    const auto made = image.SaveInPlace(table, record, head.size(), tableBytes, scratch, &reuse);
    EXPECT_EQ(made == TTransactionsImage::TInPlace::Done, step.InPlace);
    EXPECT_EQ(reuse.MadeInPlace, step.InPlace);
    if (made == TTransactionsImage::TInPlace::NotApplicable) {
      EXPECT_TRUE(record == before);
      // On the first step the record is still empty, and substr behind the head would throw; the
      // length check offers no bytes instead. The view points into record, so it must not be used
      // once record is assigned below.
      const std::string_view previous =
          record.size() >= head.size() + tableBytes
              ? std::string_view(record).substr(head.size(), tableBytes)
              : std::string_view();
      TMemoryStream stream;
      // Passes the same reuse object on, so the counts checked after this block come from the
      // write that really happened.
      ASSERT_TRUE(image.SaveToStreamReusing(table, stream, previous, &reuse));
      record = head + stream.Bytes();
      tableBytes = stream.Size();
    }
    // Holds on both ways: a write in place has to cut off the old tail behind the table, while the
    // other way builds the record without one.
    ASSERT_EQ(record.size(), head.size() + tableBytes);
    EXPECT_TRUE(record.substr(head.size()) == table.SaveToString());
    EXPECT_EQ(reuse.RowsWritten, step.Written);
    EXPECT_EQ(reuse.RowsAhead, step.Ahead);
    EXPECT_EQ(reuse.RowsCopied + reuse.RowsWritten, static_cast<size_t>(table.Count()));
    // Puts foreign bytes behind the table again, so the next write in place has a tail to deal
    // with.
    record += "TAIL";
  }
}

TEST_F(TransactionsImageTest, AStreamThatHoldsBytesAlreadyGetsAPlainWrite) {
  AddTransaction(table, "M1");
  TMemoryStream stream;
  // The stream no longer starts empty, so the table would not begin at position 0.
  WriteIntegerToStream(stream, 7);
  TTransactionsImage::TReuse reuse;
  ASSERT_TRUE(image.SaveToStreamReusing(table, stream, {}, &reuse));
  TMemoryStream plain;
  WriteIntegerToStream(plain, 7);
  ASSERT_TRUE(table.SaveToStream(plain, {}));
  EXPECT_EQ(stream.Bytes(), plain.Bytes());
  // Both counts stay 0 although one row was saved, which shows that the plain write ran and not
  // the reusing one.
  EXPECT_EQ(reuse.RowsWritten + reuse.RowsCopied, 0u);
}

}  // namespace
