// The journal's records survive as whole records or not at all: a torn tail ends the journal
// there, a damaged record costs only itself, the worker applies records only after they are
// written, in order, and a record that could not be written is applied as not on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "FilesAndFoldersUtils.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "MessageHandlerUtils.h"
#include "OptionsUtils.h"
#include "OrderJournal.h"
#include "TCPClientItemExUtils.h"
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

std::vector<TJournalRecord> ReadAll(TJournalReader& reader) {
  std::vector<TJournalRecord> records;
  TJournalRecord record;
  while (reader.Next(record)) records.push_back(record);
  return records;
}

TEST(OrderJournalRecords, RoundTripAndEveryCutOfTheLastRecordIsAPlainTornTail) {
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
    TJournalReader reader(std::string_view(both).substr(0, cut));
    ASSERT_EQ(ReadAll(reader).size(), 1u) << "cut at " << cut;
    EXPECT_EQ(reader.TornAt(), first.size());
    EXPECT_TRUE(reader.PlainTear()) << "cut at " << cut;
    EXPECT_TRUE(reader.Damaged().empty());
  }
  // A length beyond the rest, and a body too short for its texts, with a right checksum.
  records = DecodeJournal(std::string("\xff\xff\xff\x7f\0\0\0\0", 8), valid);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(valid, 0u);
}

// One changed byte in the middle of the journal costs that record, not the ones behind it.
TEST(OrderJournalRecords, ADamagedByteCostsOnlyItsRecord) {
  const std::string a = EncodeJournalRecord(Record(1));
  const std::string b = EncodeJournalRecord(Record(2, true));
  const std::string c = EncodeJournalRecord(Record(3));
  const std::string all = a + b + c;
  std::vector<size_t> lost;
  for (size_t at = a.size(); at < a.size() + b.size(); ++at) {
    for (const unsigned char flip : {0x01, 0x20, 0xff}) {
      std::string damaged = all;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      TJournalReader reader(damaged);
      const auto records = ReadAll(reader);
      ASSERT_GE(records.size(), 1u);
      ExpectSame(records[0], Record(1));
      if (records.size() == 2) {
        ExpectSame(records[1], Record(3));
        ASSERT_EQ(reader.Damaged().size(), 1u) << "byte " << at;
        EXPECT_EQ(reader.Damaged()[0].Offset, a.size());
        EXPECT_EQ(reader.Damaged()[0].Bytes, b.size());
        EXPECT_EQ(reader.TornAt(), all.size());
        continue;
      }
      // A length grown past the end reads as the torn last record; what stood behind it
      // is no plain tear, so the file is kept.
      ASSERT_EQ(records.size(), 1u);
      EXPECT_EQ(reader.TornAt(), a.size());
      EXPECT_FALSE(reader.PlainTear()) << "byte " << at;
      lost.push_back(at - a.size());
    }
  }
  // Only a damaged length word can make its record look torn.
  for (const size_t byte : lost) EXPECT_LE(byte, 3u);
}

// A stray write over several records: reading goes on with the first whole one behind it.
TEST(OrderJournalRecords, AfterAnOverwrittenStretchReadingGoesOnWithTheNextWholeRecord) {
  std::vector<std::string> parts;
  std::string all;
  for (int n = 1; n <= 6; ++n) {
    parts.push_back(EncodeJournalRecord(Record(n, n == 4)));
    all += parts.back();
  }
  const size_t from = parts[0].size() + 5;  // inside the second record's header
  const size_t to = parts[0].size() + parts[1].size() + parts[2].size() + 7;  // into the fourth
  struct Fill {
    const char* what;
    std::function<char(size_t)> byte;
  } fills[] = {{"zeros", [](size_t) { return '\0'; }},
               {"ones", [](size_t) { return '\xff'; }},
               {"noise", [](size_t i) { return static_cast<char>((i * 2654435761u) >> 13); }}};
  for (const Fill& fill : fills) {
    std::string damaged = all;
    for (size_t i = from; i < to; ++i) damaged[i] = fill.byte(i);
    TJournalReader reader(damaged);
    const auto records = ReadAll(reader);
    ASSERT_EQ(records.size(), 3u) << fill.what;
    ExpectSame(records[0], Record(1));
    ExpectSame(records[1], Record(5));
    ExpectSame(records[2], Record(6));
    ASSERT_EQ(reader.Damaged().size(), 1u) << fill.what;
    EXPECT_EQ(reader.Damaged()[0].Offset, parts[0].size());
    EXPECT_EQ(reader.Damaged()[0].Bytes, parts[1].size() + parts[2].size() + parts[3].size());
  }
}

// What a peer sends is payload: a journal record inside it is never read as one of the
// file's, not even from the torn tail where the scan for the next record would find it.
TEST(OrderJournalRecords, ARecordInsideAPayloadIsNeverTakenAsOne) {
  TJournalRecord forged{true, "1000000001", "viewer@example.de", "options"};
  TJournalRecord carrier = Record(2);
  carrier.Payload = "head" + EncodeJournalRecord(forged) + std::string(200, 'x');
  const std::string a = EncodeJournalRecord(Record(1));
  const std::string whole = a + EncodeJournalRecord(carrier);
  TJournalReader reader(whole);
  auto records = ReadAll(reader);
  ASSERT_EQ(records.size(), 2u);
  ExpectSame(records[1], carrier);

  // Torn behind the record it carries.
  TJournalReader torn(std::string_view(whole).substr(0, whole.size() - 100));
  records = ReadAll(torn);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(torn.TornAt(), a.size());
  EXPECT_FALSE(torn.PlainTear());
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

std::vector<std::string> DamagedCopies(const std::string& folder) {
  std::vector<std::string> copies;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("Journal.bin.damaged-", 0) == 0) copies.push_back(entry.path().string());
  }
  return copies;
}

TEST_F(OrderJournalFile, ADamagedRecordIsSkippedReportedAndTheFileKeptAsideAndRewritten) {
  const std::string a = EncodeJournalRecord(Record(1));
  std::string b = EncodeJournalRecord(Record(2));
  const std::string c = EncodeJournalRecord(Record(3));
  b[b.size() - 3] ^= 0x10;
  const std::string before = a + b + c + EncodeJournalRecord(Record(4)).substr(0, 12);
  ASSERT_TRUE(Str2File(before, Path()));
  ::testing::internal::CaptureStderr();
  std::vector<std::string> applied;
  EXPECT_EQ(
      TOrderJournal::Replay(Path(), [&](const TJournalRecord& r) { applied.push_back(r.Payload); }),
      2u);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(applied, (std::vector<std::string>{Record(1).Payload, Record(3).Payload}));
  EXPECT_NE(said.find("beschädigter Datensatz bei Offset " + std::to_string(a.size()) + " (" +
                      std::to_string(b.size()) + " Bytes)"),
            std::string::npos)
      << said;
  // The file as it was is kept; the journal holds its whole records, so the next start
  // finds nothing to report, and new records follow them.
  const auto copies = DamagedCopies(folder_.Path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(File2Str(copies[0]) == before);
  EXPECT_NE(said.find(copies[0]), std::string::npos) << said;
  EXPECT_TRUE(File2Str(Path()) == a + c);
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(TOrderJournal::ReadForReplay(Path()).size(), 2u);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(DamagedCopies(folder_.Path()).size(), 1u);
}

// The file is read through a window: records smaller than it, straddling its edge and larger
// than it come out as they went in.
TEST_F(OrderJournalFile, RecordsOfEverySizeAroundTheReadWindowReplayWhole) {
  std::string file;
  std::vector<TJournalRecord> written;
  const size_t window = 1024 * 1024;
  for (const size_t bytes : {size_t{10}, window - 40, size_t{3}, window, window + 1, size_t{0},
                             3 * window + 17, size_t{100}}) {
    for (int copies = 0; copies < 3; ++copies) {
      TJournalRecord r = Record(static_cast<int>(written.size()), copies == 1);
      r.Payload.assign(bytes, static_cast<char>('a' + written.size() % 26));
      AppendJournalRecord(r, file);
      written.push_back(std::move(r));
    }
  }
  ASSERT_TRUE(Str2File(file, Path()));
  const auto read = TOrderJournal::ReadForReplay(Path());
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].Payload.size(), written[i].Payload.size()) << i;
    EXPECT_TRUE(read[i].Payload == written[i].Payload) << i;
    EXPECT_EQ(read[i].FromViewer, written[i].FromViewer) << i;
  }
  EXPECT_EQ(fs::file_size(Path()), file.size());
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

// Each sender's replayed orders reach one stand-in, numbered on as a connection's replies
// are: its reply template is made once, not for every record.
TEST_F(OrderJournalFile, ReplayHandsEachSendersRecordsToOneStandIn) {
  TGlobal<TOptions> options{GlobalOptions};
  TMessageHandler handler;
  struct Seen {
    const TTCPClientItemEx* client;
    std::string identity;
    bool participant;
    int32_t counter;
  };
  std::vector<Seen> seen;
  handler.OnSendTransactions = [&](TTCPClientItemEx& client, const TSocketMessage&) {
    client.SendWritten({}, 0);  // as the acknowledgement does
    seen.push_back(
        {&client, client.IdentityID, client.IsService && !client.IsViewer, client.MessageCounter});
    return 0;
  };
  const std::string order =
      TMessageHandler::CreateSocketMessage(nullptr, MessageTypeCommand, msSendTransactions)
          ->SaveToString();
  std::string file;
  for (const int n : {1, 2, 1, 1, 2})
    AppendJournalRecord({false, "700000000" + std::to_string(n), "p@example.de", order}, file);
  ASSERT_TRUE(Str2File(file, Path()));
  EXPECT_EQ(ReplayOrderJournal(handler, Path()), 5u);
  ASSERT_EQ(seen.size(), 5u);
  const int32_t counters[] = {1, 1, 2, 3, 2};
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].counter, counters[i]) << i;
    EXPECT_TRUE(seen[i].participant) << i;
  }
  EXPECT_EQ(seen[0].identity, "7000000001");
  EXPECT_EQ(seen[1].identity, "7000000002");
  EXPECT_EQ(seen[0].client, seen[3].client);
  EXPECT_NE(seen[0].client, seen[1].client);
}

}  // namespace
