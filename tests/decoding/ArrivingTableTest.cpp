// A whole transactions table decoded while its bytes arrive: a writer thread puts the bytes
// into the table's buffer piece by piece, as the connection does, and the differ reads each
// row as soon as its record is there. Whatever the pieces, the result is the one of the
// table decoded whole; a table that breaks off or is damaged gives nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "GlobalObject.h"
#include "ProtocolUtils.h"
#include "ServiceTableMirror.h"
#include "SocketMessagesUtils.h"
#include "SpeicherUtils.h"
#include "TransactionsTblUtils.h"

namespace {

// Rows with texts of several lengths and events, so that records, length words and texts
// lie across every piece boundary; textBytes makes the table as large as a test needs. The
// first table and the second, which has a row more and one changed.
std::pair<std::string, std::string> Tables(int rows, int changed, size_t textBytes = 0) {
  TTransactions table;
  auto add = [&](int i) {
    TTransaction* row = table.Add();
    row->SetID("T" + std::to_string(i));
    row->SetFromEmailAddress("teilnehmer" + std::to_string(i % 7) + "@velmaris.example");
    row->SetToEmailName(std::string(static_cast<size_t>(i % 5) * 3, 'x') +
                        std::string(textBytes, 'y'));
    row->TransactionEvents().Add()->SetInfo("Auftrag");
  };
  for (int i = 0; i < rows; ++i) add(i);
  std::string first = table.SaveToString();
  add(rows);
  table.Items(changed)->TransactionEvents().Items(0)->SetInfo("geändert");
  return {std::move(first), table.SaveToString()};
}

// The bytes of table given to bytes in pieces of `piece` on a thread of their own; `upTo`
// of them arrive, then the writer says no more come.
std::thread Write(const std::string& table, std::string& buffer, TArrivingBytes& bytes,
                  size_t piece, size_t upTo) {
  return std::thread([&table, &buffer, &bytes, piece, upTo] {
    for (size_t at = 0; at < upTo; at += piece) {
      const size_t n = std::min(piece, upTo - at);
      std::copy_n(table.data() + at, n, buffer.data() + at);
      bytes.Arrived(at + n);
    }
    if (upTo < table.size()) bytes.Broken();
  });
}

TDecodedTransactions DecodeArriving(TTransactionsDiffer& differ, const std::string& table,
                                    size_t piece, size_t upTo, bool giveBack = false) {
  std::string buffer(table.size(), '\0');
  TArrivingBytes bytes(buffer.data(), buffer.size());
  bytes.GiveBack = giveBack;
  std::thread writer = Write(table, buffer, bytes, piece, upTo);
  TDecodedTransactions decoded = differ.Decode(bytes);
  writer.join();
  return decoded;
}

// The table the viewer shows once the decoded rows are put in place.
std::string PutInPlace(TTransactions& shown, TDecodedTransactions& decoded) {
  if (decoded.Order.empty())
    shown.SwapRows(*decoded.Rows);
  else if (!shown.TakeNewerRows(decoded.Order, *decoded.Rows))
    return "not in place";
  return shown.SaveToString();
}

class ArrivingTable : public ::testing::Test {
 protected:
  TGlobal<TSpeicherManager> speicher{GlobalSpeicherManager};
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
};

TEST_F(ArrivingTable, PiecesOfEverySizeDecodeAsTheWholeTable) {
  const auto [first, second] = Tables(12, 4);
  // Size 1 puts a boundary inside every length word and every text; the others cut them at
  // other places, and the last takes the table in one piece.
  std::vector<size_t> pieces;
  for (size_t piece = 1; piece <= 40; ++piece) pieces.push_back(piece);
  pieces.push_back(first.size());
  for (const size_t piece : pieces) {
    TTransactionsDiffer differ;
    TTransactions shown;
    TDecodedTransactions whole = DecodeArriving(differ, first, piece, first.size());
    ASSERT_NE(whole.Rows, nullptr) << piece;
    EXPECT_TRUE(whole.Whole);
    EXPECT_EQ(PutInPlace(shown, whole), first) << piece;

    TDecodedTransactions next = DecodeArriving(differ, second, piece, second.size());
    ASSERT_NE(next.Rows, nullptr) << piece;
    EXPECT_FALSE(next.Whole);
    // Only the rows added and changed are decoded anew.
    EXPECT_EQ(next.Rows->Count(), 2) << piece;
    EXPECT_EQ(next.Changes.size(), 2u) << piece;
    EXPECT_EQ(PutInPlace(shown, next), second) << piece;
  }
}

TEST_F(ArrivingTable, ATableThatBreaksOffOrIsDamagedGivesNothing) {
  const auto [table, other] = Tables(12, 3);
  std::string damaged = table;
  damaged[7] = '\x7f';  // the first row's end word points far behind the table
  const std::string short_ = table.substr(0, table.size() - 3);
  struct TCase {
    const char* What;
    const std::string& Bytes;
    size_t Arrive;
  };
  const TCase cases[] = {
      {"broken inside the count", table, 2},
      {"broken inside an end word", table, 6},
      {"broken inside a text", table, table.size() / 2 + 1},
      {"broken before the last byte", table, table.size() - 1},
      {"end word out of the table", damaged, damaged.size()},
      {"cut short", short_, short_.size()},
  };
  for (const TCase& c : cases) {
    for (const bool held : {false, true}) {
      TTransactionsDiffer differ;
      if (held) ASSERT_NE(differ.Decode(other).Rows, nullptr);
      const TDecodedTransactions decoded = DecodeArriving(differ, c.Bytes, 5, c.Arrive);
      EXPECT_EQ(decoded.Rows, nullptr) << c.What << held;
      EXPECT_TRUE(decoded.Order.empty()) << c.What << held;
      // The digests stay those of the table before: the next table is compared with it.
      if (held) EXPECT_FALSE(differ.Decode(table).Whole) << c.What;
    }
  }
}

// A row changed here is decoded anew as its record passes, even when its record equals the
// one the table before had; one touched no longer is not.
TEST_F(ArrivingTable, ARowChangedHereIsDecodedAnewAsItPasses) {
  const std::string table = Tables(12, 0).first;
  TTransactionsDiffer differ;
  TDecodedTransactions first = differ.Decode(table);
  ASSERT_NE(first.Rows, nullptr);
  differ.Touch("T3");
  differ.Touch("T99");  // no such row: nothing
  TDecodedTransactions same = DecodeArriving(differ, table, 7, table.size());
  ASSERT_NE(same.Rows, nullptr);
  ASSERT_EQ(same.Rows->Count(), 1);
  EXPECT_EQ(same.Rows->Items(0)->ID(), "T3");
  EXPECT_EQ(same.DecodedTouched, std::vector<std::string>{"T3"});
  EXPECT_TRUE(same.Changes.empty());

  // A touch after the decode began is for the next table: it stays.
  differ.Touch("T5");
  differ.Untouch({"T3", "T5"}, same.TouchedBefore);
  TDecodedTransactions after = differ.Decode(table);
  ASSERT_EQ(after.Rows->Count(), 1);
  EXPECT_EQ(after.Rows->Items(0)->ID(), "T5");
  differ.Untouch({"T5"}, after.TouchedBefore);
  EXPECT_EQ(differ.Decode(table).Rows->Count(), 0);
}

// The head of a message whose bytes still arrive is known once the bytes up to its data's
// length word are there, and then names the same data as the head of the whole record.
TEST_F(ArrivingTable, TheHeadOfAnArrivingMessageIsKnownOnceItsBytesAreThere) {
  TSocketMessage message;
  message.SetCommand(msTakeTableData);
  message.SetParameter1("Transactions");
  message.SetData(Tables(20, 1).first);
  const std::string record = message.SaveToString();
  const TMessageHead whole = ReadMessageHead(record);
  ASSERT_TRUE(whole.Known);
  const size_t headEnd = whole.DataWordAt + 4;
  for (size_t arrived = 0; arrived <= headEnd + 8; ++arrived) {
    const TMessageHead head =
        ReadMessageHead(std::string_view(record).substr(0, arrived), record.size());
    ASSERT_EQ(head.Known, arrived >= headEnd) << arrived;
    if (!head.Known) continue;
    EXPECT_EQ(head.Command, msTakeTableData);
    EXPECT_EQ(head.Parameter1, "Transactions");
    EXPECT_EQ(head.Data.data(), whole.Data.data());
    EXPECT_EQ(head.Data.size(), whole.Data.size());
  }
  // A record whose end word is not the size announced is no message's.
  EXPECT_FALSE(ReadMessageHead(record, record.size() + 1).Known);
}

// A table larger than the steps in which the passed pages go back: every row is read before
// its page goes.
TEST_F(ArrivingTable, PagesGivenBackAsTheDecoderPassesThemLoseNoRow) {
  const auto [table, next] = Tables(1200, 600, 9000);  // about 11 MB
  for (const size_t piece : {size_t{65536}, size_t{1} << 20}) {
    TTransactionsDiffer differ;
    TTransactions shown;
    TDecodedTransactions whole = DecodeArriving(differ, table, piece, table.size(), true);
    ASSERT_NE(whole.Rows, nullptr);
    EXPECT_TRUE(PutInPlace(shown, whole) == table);
    TDecodedTransactions changed = DecodeArriving(differ, next, piece, next.size(), true);
    ASSERT_NE(changed.Rows, nullptr);
    EXPECT_EQ(changed.Rows->Count(), 2);
    EXPECT_TRUE(PutInPlace(shown, changed) == next);
  }
}

}  // namespace
