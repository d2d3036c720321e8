// The viewer's whole-table decoding on its threads, without Qt: the connection thread's framed
// reader hands each payload to the taking thread (the GUI thread in the viewer), which has a
// worker decode a whole transactions table with the table differ, takes the rows once the
// worker marked them ready, swaps them into the table it shows and gives the old rows back to
// the worker to free, and the payload's bytes back to the reader, as TServiceConnector does
// (there the hand-overs between the threads are Qt's queued calls, here queues of our own).
// The threads share the differ, the rows' shared texts, the object counters and the event
// protocol; the ThreadSanitizer build runs these tests.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "ICSUtils.h"
#include "ProtocolUtils.h"
#include "ServiceTableMirror.h"
#include "SpeicherUtils.h"
#include "Threads.h"
#include "TransactionsTblUtils.h"

namespace {

// One thread's values for another, in order; Take waits.
template <class T>
class THandOver {
 public:
  void Give(T value) {
    {
      std::lock_guard<std::mutex> guard(lock_);
      values_.push_back(std::move(value));
    }
    ready_.notify_one();
  }
  T Take() {
    std::unique_lock<std::mutex> guard(lock_);
    ready_.wait(guard, [&] { return !values_.empty(); });
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }
  std::optional<T> TryTake() {
    std::lock_guard<std::mutex> guard(lock_);
    if (values_.empty()) return std::nullopt;
    T value = std::move(values_.front());
    values_.pop_front();
    return value;
  }

 private:
  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<T> values_;
};

// A payload waiting for the worker, as the connector keeps it: the worker fills it in and
// then marks it ready; the taking thread reads it only once it is.
struct TEntry {
  std::string Payload;
  TDecodedTransactions Decoded;
  std::atomic<bool> Ready{false};
};

// The service's pushes of one table: every round adds a row and changes one (and gives the
// one changed last time its text back); the texts repeat from row to row (they are kept once
// for all rows of both threads).
std::vector<std::string> PushedTables(int rounds) {
  TTransactions table;
  std::vector<std::string> pushes;
  for (int round = 0; round < rounds; ++round) {
    for (int i = table.Count(); i < 40 + round; ++i) {
      TTransaction* row = table.Add();
      row->SetID("T" + std::to_string(i));
      row->SetFromEmailAddress("teilnehmer" + std::to_string(i % 7) + "@velmaris.example");
      row->SetToEmailAddress("empfang@velmaris.example");
      row->TransactionEvents().Add()->SetInfo("Auftrag");
    }
    if (round > 0) table.Items(round - 1)->TransactionEvents().Items(0)->SetInfo("Auftrag");
    table.Items(round)->TransactionEvents().Items(0)->SetInfo("geändert");
    pushes.push_back(table.SaveToString());
  }
  return pushes;
}

// Waits until the worker has run every job posted before (a queue that goes drops its jobs).
void Drain(platform::TJobQueue& worker) {
  std::promise<void> done;
  worker.Post([&] { done.set_value(); });
  done.get_future().wait();
}

class TableDecodingThreads : public ::testing::Test {
 protected:
  TableDecodingThreads() {
    GlobalProtocolManager->SetReceiver([this](std::unique_ptr<TProtocolClass> record) {
      std::lock_guard<std::mutex> guard(reportsLock);
      reports.push_back(record->Text);
    });
  }
  TGlobal<TSpeicherManager> speicher{GlobalSpeicherManager};
  TGlobal<TProtocolManager> protocol{GlobalProtocolManager};
  std::mutex reportsLock;
  std::vector<std::string> reports;
};

TEST_F(TableDecodingThreads, TablesDecodedOnTheWorkerReachTheTakerWholeAndInOrder) {
  constexpr int Rounds = 12;
  // Round 5 is a damaged table: the worker's reader reports it, the rows shown stay.
  constexpr int Damaged = 5;
  THandOver<std::string> payloads;  // reader -> taker
  THandOver<std::string> spares;    // worker -> reader
  THandOver<std::shared_ptr<TEntry>> ready;
  TTransactionsDiffer differ;
  const std::vector<std::string> tables = PushedTables(Rounds);
  const int32_t counted = CurrentGlobalAllocCounter();
  {
    platform::TJobQueue worker("test-decode", platform::TThreadPriority::Lower(5));
    platform::TNamedThread reader("test-reader", platform::TThreadPriority::Lower(5), [&] {
      TSocketRW framing(64u << 20);
      framing.OnReadSocketReady = [&](TSocketRW&, std::string& payload) {
        payloads.Give(std::move(payload));
      };
      TSocketRW writer(64u << 20);
      for (int round = 0; round < Rounds; ++round) {
        std::string table = tables[round];
        if (round == Damaged) table.resize(table.size() / 2);
        const std::string frame = writer.FrameString(table);
        // As a socket delivers it: in pieces.
        for (size_t at = 0; at < frame.size(); at += 4096)
          ASSERT_TRUE(framing.ReadString(std::string_view(frame).substr(at, 4096)));
        while (auto spare = spares.TryTake()) framing.SetSpareBuffer(std::move(*spare));
      }
    });

    TTransactions shown;
    for (int round = 0; round < Rounds; ++round) {
      auto entry = std::make_shared<TEntry>();
      entry->Payload = payloads.Take();
      worker.Post([&, entry] {
        entry->Decoded = differ.Decode(entry->Payload);
        entry->Ready = true;
        ready.Give(entry);
      });
      // Meanwhile the taker reads and edits the rows it shows, with the texts the worker's
      // rows share, and reports through the same protocol.
      // (The rows a table leaves unchanged stay the objects shown, so the edit is undone.)
      for (int i = 0; i < shown.Count(); ++i) {
        TTransaction* row = shown.Items(i);
        row->SetToEmailName(row->FromEmailAddress());
        row->SetToEmailName("");
      }
      SendProtocol(ptInfo, "Tabelle " + std::to_string(round));

      const std::shared_ptr<TEntry> taken = ready.Take();
      ASSERT_TRUE(taken->Ready.load());
      TDecodedTransactions& decoded = taken->Decoded;
      if (round == Damaged) {
        EXPECT_EQ(decoded.Rows, nullptr);
        EXPECT_EQ(shown.Count(), 40 + round - 1);
        continue;
      }
      ASSERT_NE(decoded.Rows, nullptr) << round;
      if (round == 0) {
        EXPECT_TRUE(decoded.Whole);
      } else if (round != Damaged + 1) {
        // The row added and the rows changed since the last table: this round's and the
        // last round's; the differ forgot nothing in between.
        EXPECT_FALSE(decoded.Whole);
        EXPECT_EQ(decoded.Changes.size(), 3u) << round;
      }
      // A table compared with the last one brings only its new and changed rows, and
      // where each row stands; the rows it leaves unchanged stay the ones shown.
      if (decoded.Order.empty())
        shown.SwapRows(*decoded.Rows);
      else
        ASSERT_TRUE(shown.TakeNewerRows(decoded.Order, *decoded.Rows)) << round;
      EXPECT_TRUE(shown.SaveToString() == tables[round]) << round;
      // Its bytes go back to the reader once the rows are in place.
      spares.Give(std::move(taken->Payload));
      // The rows shown until now are freed on the worker, ahead of the next table.
      worker.PostFirst([old = std::shared_ptr<TTransactions>(std::move(decoded.Rows))] {});
      EXPECT_EQ(shown.Count(), 40 + round);
      EXPECT_NE(shown.ItemOfID("T" + std::to_string(39 + round)), nullptr);
    }
    Drain(worker);
  }
  // Every row of either thread is freed and uncounted.
  EXPECT_EQ(CurrentGlobalAllocCounter(), counted);
  std::lock_guard<std::mutex> guard(reportsLock);
  EXPECT_GE(reports.size(), static_cast<size_t>(Rounds + 1));
}

// The taking thread may tell the differ to forget the table it holds (a table loaded another
// way) while the worker decodes: each table then counts whole or against the one before it,
// never against a table half forgotten.
TEST_F(TableDecodingThreads, AForgetWhileTheWorkerDecodesLeavesWholeOrComparedTables) {
  TTransactionsDiffer differ;
  const std::vector<std::string> tables = PushedTables(2);
  ASSERT_TRUE(differ.Decode(tables[0]).Whole);
  std::vector<TDecodedTransactions> results(24);
  std::atomic<size_t> decoded{0};
  size_t forgets = 0;
  {
    platform::TJobQueue worker("test-decode", platform::TThreadPriority::Same());
    for (size_t i = 0; i < results.size(); ++i)
      worker.Post([&, i] {
        results[i] = differ.Decode(tables[(i + 1) % 2]);
        ++decoded;
      });
    while (decoded.load() < results.size()) {
      differ.Forget();
      ++forgets;
    }
    Drain(worker);
  }
  EXPECT_GT(forgets, 0u);
  for (const TDecodedTransactions& result : results) {
    ASSERT_NE(result.Rows, nullptr);
    // Two rows changed and one added or gone (a row gone is named by its old position).
    if (!result.Whole) EXPECT_EQ(result.Changes.size() + result.DeletedAt.size(), 3u);
  }
  differ.Forget();
  EXPECT_TRUE(differ.Decode(tables[1]).Whole);
}

}  // namespace
