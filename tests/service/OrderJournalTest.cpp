// The journal's records survive as whole records or not at all: a torn or damaged tail ends
// the journal there, the worker applies records only after they are written, in order, and
// a record that could not be written is applied as not on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "FilesAndFoldersUtils.h"
#include "FoundationGlobals.h"
#include "OrderJournal.h"
#include "TestFolder.h"

namespace {

namespace fs = std::filesystem;

TJournalRecord Record(int n, bool viewer = false) {
  return {viewer, "70000000" + std::to_string(10 + n), "p" + std::to_string(n) + "@example.de",
          std::string("payload\0\xff", 9) + std::to_string(n)};
}

void ExpectSame(const TJournalRecord& a, const TJournalRecord& b) {
  EXPECT_EQ(a.FromViewer, b.FromViewer);
  EXPECT_EQ(a.IdentityID, b.IdentityID);
  EXPECT_EQ(a.EmailAddress, b.EmailAddress);
  EXPECT_EQ(a.Payload, b.Payload);
}

TEST(OrderJournalRecords, RoundTripAndEveryTornOrDamagedTailEndsTheJournalAtTheLastWholeRecord) {
  const std::string first = EncodeJournalRecord(Record(1));
  const std::string second = EncodeJournalRecord(Record(2, true));
  const std::string both = first + second;
  size_t valid = 0;
  auto records = DecodeJournal(both, valid);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(valid, both.size());
  ExpectSame(records[0], Record(1));
  ExpectSame(records[1], Record(2, true));

  // A crash can stop the write after any byte of the second record.
  for (size_t cut = first.size(); cut < both.size(); ++cut) {
    records = DecodeJournal(std::string_view(both).substr(0, cut), valid);
    ASSERT_EQ(records.size(), 1u) << "cut at " << cut;
    EXPECT_EQ(valid, first.size());
  }
  // A changed byte anywhere in the second record (length, checksum, body) ends it too.
  for (size_t at = first.size(); at < both.size(); ++at) {
    std::string damaged = both;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x20);
    records = DecodeJournal(damaged, valid);
    ASSERT_EQ(records.size(), 1u) << "byte " << at;
    EXPECT_EQ(valid, first.size());
  }
  // A length beyond the rest, and a body too short for its texts, with a right checksum.
  records = DecodeJournal(std::string("\xff\xff\xff\x7f\0\0\0\0", 8), valid);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(valid, 0u);
}

// The file's layout, spelt out: a journal written before must replay as it did.
std::string Spelt(const TJournalRecord& r) {
  const auto word = [](size_t v) {
    std::string w;
    for (int i = 0; i < 4; ++i) w += static_cast<char>((v >> (8 * i)) & 0xFF);
    return w;
  };
  const std::string body = std::string(1, r.FromViewer ? '\1' : '\0') + word(r.IdentityID.size()) +
                           r.IdentityID + word(r.EmailAddress.size()) + r.EmailAddress + r.Payload;
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return word(body.size()) + word(static_cast<uint32_t>(crc)) + body;
}

TEST(OrderJournalRecords, TheEncodingIsTheFilesLayout) {
  for (const TJournalRecord& r : {Record(1), Record(2, true), TJournalRecord{}}) {
    EXPECT_TRUE(EncodeJournalRecord(r) == Spelt(r));
    std::string appended = "before";
    AppendJournalRecord(r, appended);
    EXPECT_TRUE(appended == "before" + Spelt(r));
  }
}

class OrderJournalFile : public ::testing::Test {
 protected:
  std::string Path() const { return folder_.Path() + "/Journal.bin"; }

  // Runs the loop until Count records were applied (or a few seconds passed).
  void RunUntilApplied(size_t Count) {
    // The worker posts its results from its own thread: keep the loop waiting for them.
    auto work = asio::make_work_guard(io_);
    for (int i = 0; i < 500 && applied_.size() < Count; ++i) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
    }
  }

  TOrderJournal::TApply Recorder() {
    return [this](const TJournalRecord& r, uint64_t connection, bool onDisk) {
      applied_.push_back({r.Payload, connection, onDisk});
    };
  }

  struct Applied {
    std::string Payload;
    uint64_t Connection;
    bool OnDisk;
  };
  TFoundationGlobals foundation_;
  TTestFolder folder_;
  asio::io_context io_;
  std::vector<Applied> applied_;
};

TEST_F(OrderJournalFile, RecordsAreAppliedInOrderOnceWrittenAndCutKeepsOnlyThoseNotApplied) {
  {
    TOrderJournal journal(io_, Path(), Recorder());
    for (int n = 1; n <= 3; ++n) journal.Append(Record(n), 100 + n);
    // Nothing is applied before the loop hears of the write.
    EXPECT_TRUE(applied_.empty());
    RunUntilApplied(3);
    ASSERT_EQ(applied_.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
      EXPECT_EQ(applied_[n - 1].Payload, Record(n).Payload);
      EXPECT_EQ(applied_[n - 1].Connection, static_cast<uint64_t>(100 + n));
      EXPECT_TRUE(applied_[n - 1].OnDisk);
    }
    EXPECT_EQ(TOrderJournal::ReadForReplay(Path()).size(), 3u);

    // A cut while one record waits for the loop keeps just that one.
    journal.Append(Record(4), 104);
    journal.Cut();
    journal.Flush();
    ASSERT_EQ(applied_.size(), 4u);
    auto kept = TOrderJournal::ReadForReplay(Path());
    ASSERT_EQ(kept.size(), 1u);
    ExpectSame(kept[0], Record(4));
    journal.Cut();
    journal.Flush();
  }
  EXPECT_TRUE(TOrderJournal::ReadForReplay(Path()).empty());
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(OrderJournalFile, BatchesAfterBatchesLeaveTheFileAsTheRecordsInOrder) {
  // Batches of different sizes, each appended while the worker may still write the one
  // before: the file holds every record once, in order, and nothing else.
  std::string expected;
  std::vector<std::string> payloads;
  {
    TOrderJournal journal(io_, Path(), Recorder());
    for (const int batch : {1, 40, 3, 200, 2}) {
      for (int i = 0; i < batch; ++i) {
        const int n = static_cast<int>(payloads.size()) + 1;
        TJournalRecord r = Record(n, n % 7 == 0);
        r.Payload += std::string(static_cast<size_t>(n % 5) * 1000, 'x');
        expected += Spelt(r);
        payloads.push_back(r.Payload);
        journal.Append(std::move(r), 1);
      }
      RunUntilApplied(payloads.size());
    }
    ASSERT_EQ(applied_.size(), payloads.size());
    for (size_t i = 0; i < payloads.size(); ++i) EXPECT_TRUE(applied_[i].Payload == payloads[i]);
  }
  EXPECT_TRUE(File2Str(Path()) == expected);
  EXPECT_EQ(TOrderJournal::ReadForReplay(Path()).size(), payloads.size());
}

TEST_F(OrderJournalFile, ATornTailIsCutAtReplaySoLaterRecordsFollowTheLastWholeOne) {
  const std::string whole = EncodeJournalRecord(Record(1));
  const std::string torn = EncodeJournalRecord(Record(2)).substr(0, 11);
  ASSERT_TRUE(Str2File(whole + torn, Path()));
  auto records = TOrderJournal::ReadForReplay(Path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(fs::file_size(Path()), whole.size());
  {
    TOrderJournal journal(io_, Path(), Recorder());
    journal.Append(Record(3), 1);
    journal.Flush();
  }
  records = TOrderJournal::ReadForReplay(Path());
  ASSERT_EQ(records.size(), 2u);
  ExpectSame(records[1], Record(3));
}

TEST_F(OrderJournalFile, ARecordThatCannotBeWrittenIsAppliedAsNotOnDiskAndTheJournalRecovers) {
  const std::string folder = folder_.Path() + "/later";
  TOrderJournal journal(io_, folder + "/Journal.bin", Recorder());
  journal.Append(Record(1), 7);
  RunUntilApplied(1);
  ASSERT_EQ(applied_.size(), 1u);
  EXPECT_FALSE(applied_[0].OnDisk);
  EXPECT_TRUE(journal.Failing());

  // Once the file can be made, the next record is written: the journal tries again.
  fs::create_directories(folder);
  journal.Append(Record(2), 7);
  RunUntilApplied(2);
  ASSERT_EQ(applied_.size(), 2u);
  EXPECT_TRUE(applied_[1].OnDisk);
  EXPECT_FALSE(journal.Failing());
  ASSERT_EQ(TOrderJournal::ReadForReplay(folder + "/Journal.bin").size(), 1u);
}

}  // namespace
