// The journal's records survive as whole records or not at all: a torn tail ends the journal
// there, a damaged record costs only itself and nothing a peer sent passes as a record, the
// worker applies records only after they are written, in order, and a record that could not
// be written is applied as not on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "FilesAndFoldersUtils.h"
#include "FoundationGlobals.h"
#include "GlobalObject.h"
#include "LoggerUtils.h"
#include "MessageHandlerUtils.h"
#include "OptionsUtils.h"
#include "OrderJournal.h"
#include "ProtocolUtils.h"
#include "TCPClientItemExUtils.h"
#include "TestFolder.h"

namespace {

namespace fs = std::filesystem;

const TJournalKey Key{0x0123456789ABCDEFull, 0x0FEDCBA987654321ull};

TJournalRecord Record(int n, bool viewer = false) {
  return {viewer, "70000000" + std::to_string(10 + n), "p" + std::to_string(n) + "@example.de",
          std::string("payload\0\xff", 9) + std::to_string(n)};
}

std::string Encode(const TJournalRecord& r) { return EncodeJournalRecord(Key, r); }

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

std::string Word(uint64_t v, int bytes = 4) {
  std::string w;
  for (int i = 0; i < bytes; ++i) w += static_cast<char>((v >> (8 * i)) & 0xFF);
  return w;
}

std::string Body(const TJournalRecord& r) {
  return std::string(1, r.FromViewer ? '\1' : '\0') + Word(r.IdentityID.size()) + r.IdentityID +
         Word(r.EmailAddress.size()) + r.EmailAddress + r.Payload;
}

// A record of the format before the keyed check, spelt out: such journals must replay as
// they did.
std::string Legacy(const TJournalRecord& r) {
  const std::string body = Body(r);
  const uLong crc =
      crc32(0L, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return Word(body.size()) + Word(static_cast<uint32_t>(crc)) + body;
}

// The keyed record, spelt out: length, the header's check, the tag of length and body.
std::string Keyed(const TJournalKey& key, const TJournalRecord& r) {
  const std::string body = Body(r);
  const std::string length = Word(body.size());
  const uint64_t tag = SipHash24(key, length + body);
  const uint32_t head = static_cast<uint32_t>(SipHash24(key, length + Word(tag, 8)));
  return length + Word(head) + Word(tag, 8) + body;
}

TEST(OrderJournalRecords, TheKeyedCheckIsSipHashAndTheEncodingIsTheFilesLayout) {
  // The reference vector of SipHash-2-4: key 00..0f, message 00..0e.
  const TJournalKey reference{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
  std::string message;
  for (char c = 0; c < 15; ++c) message += c;
  EXPECT_EQ(SipHash24(reference, message), 0xa129ca6149be45e5ull);
  // Fed in parts of any size, the same.
  const std::string longer = message + message + message;
  for (size_t split = 0; split <= longer.size(); ++split) {
    TSipHash hash(reference);
    hash.Update(std::string_view(longer).substr(0, split));
    hash.Update(std::string_view(longer).substr(split));
    EXPECT_EQ(hash.Final(), SipHash24(reference, longer)) << split;
  }

  for (const TJournalRecord& r : {Record(1), Record(2, true), TJournalRecord{}}) {
    EXPECT_TRUE(Encode(r) == Keyed(Key, r));
    std::string appended = "before";
    AppendJournalRecord(Key, r, appended);
    EXPECT_TRUE(appended == "before" + Keyed(Key, r));
  }
  TJournalKey parsed;
  ASSERT_TRUE(TJournalKey::FromText(Key.Text() + "\n", parsed));
  EXPECT_EQ(parsed.K0, Key.K0);
  EXPECT_EQ(parsed.K1, Key.K1);
  for (const char* bad : {"", "0123", "0123456789ABCDEF0FEDCBA98765432X"})
    EXPECT_FALSE(TJournalKey::FromText(bad, parsed)) << bad;
}

TEST(OrderJournalRecords, RoundTripAndEveryCutOfTheLastRecordIsAPlainTornTail) {
  const std::string first = Encode(Record(1));
  const std::string second = Encode(Record(2, true));
  const std::string both = first + second;
  size_t valid = 0;
  auto records = DecodeJournal(&Key, both, valid);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(valid, both.size());
  ExpectSame(records[0], Record(1));
  ExpectSame(records[1], Record(2, true));

  // A crash can stop the write after any byte of the second record.
  for (size_t cut = first.size(); cut < both.size(); ++cut) {
    TJournalReader reader(std::string_view(both).substr(0, cut), &Key);
    ASSERT_EQ(ReadAll(reader).size(), 1u) << "cut at " << cut;
    EXPECT_EQ(reader.TornAt(), first.size());
    EXPECT_TRUE(reader.PlainTear()) << "cut at " << cut;
    EXPECT_TRUE(reader.Damaged().empty());
  }
  // Under another key nothing is a record.
  const TJournalKey other{Key.K0, Key.K1 ^ 1};
  records = DecodeJournal(&other, both, valid);
  EXPECT_TRUE(records.empty());
  EXPECT_EQ(valid, 0u);
}

// Any changed byte in the middle of the journal, its length word's too, costs that record,
// not the ones behind it.
TEST(OrderJournalRecords, ADamagedByteCostsOnlyItsRecord) {
  const std::string a = Encode(Record(1));
  const std::string b = Encode(Record(2, true));
  const std::string c = Encode(Record(3));
  const std::string all = a + b + c;
  for (size_t at = a.size(); at < a.size() + b.size(); ++at) {
    for (const unsigned char flip : {0x01, 0x20, 0xff}) {
      std::string damaged = all;
      damaged[at] = static_cast<char>(damaged[at] ^ flip);
      TJournalReader reader(damaged, &Key);
      const auto records = ReadAll(reader);
      ASSERT_EQ(records.size(), 2u) << "byte " << at;
      ExpectSame(records[0], Record(1));
      ExpectSame(records[1], Record(3));
      ASSERT_EQ(reader.Damaged().size(), 1u) << "byte " << at;
      EXPECT_EQ(reader.Damaged()[0].Offset, a.size());
      EXPECT_EQ(reader.Damaged()[0].Bytes, b.size());
      EXPECT_EQ(reader.TornAt(), all.size());
    }
  }
}

// A stray write over several records: reading goes on with the first whole one behind it.
TEST(OrderJournalRecords, AfterAnOverwrittenStretchReadingGoesOnWithTheNextWholeRecord) {
  std::vector<std::string> parts;
  std::string all;
  for (int n = 1; n <= 6; ++n) {
    parts.push_back(Encode(Record(n, n == 4)));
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
    TJournalReader reader(damaged, &Key);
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

// What a peer sends is payload: a record it plants there, in either format and from either
// kind of sender, is never read as one of the file's, whatever happens to the record that
// carries it. Each damage costs the records it hit and nothing else.
TEST(OrderJournalRecords, ARecordPlantedInAPayloadIsNeverTakenWhateverTheDamage) {
  const TJournalKey guessed{0, 0};
  struct Damage {
    const char* what;
    std::function<void(std::string&, size_t carrierAt, size_t carrierBytes)> apply;
    bool page;  // the zeroed page may hit the records around the carrier's start
  } damages[] = {
      {"length 0", [](std::string& f, size_t at, size_t) { f.replace(at, 4, Word(0)); }, false},
      {"length + 1",
       [](std::string& f, size_t at, size_t bytes) { f.replace(at, 4, Word(bytes - 16 + 1)); },
       false},
      {"length 0x7FFFFFF0",
       [](std::string& f, size_t at, size_t) { f.replace(at, 4, Word(0x7FFFFFF0)); }, false},
      {"zeroed page",
       [](std::string& f, size_t at, size_t) {
         const size_t page = at / 4096 * 4096;
         std::fill(f.begin() + page, f.begin() + std::min(f.size(), page + 4096), '\0');
       },
       true},
      {"none", [](std::string&, size_t, size_t) {}, false},
  };
  for (const bool viewer : {false, true}) {
    for (const bool legacyForm : {false, true}) {
      const TJournalRecord forged{viewer, "1000000001", "viewer@example.de", "FORGED"};
      const std::string plant = legacyForm ? Legacy(forged) : Keyed(guessed, forged);
      TJournalRecord carrier = Record(50);
      // Planted at its start and again behind padding that puts it past the carrier's page.
      carrier.Payload = plant + std::string(64, '\0') + plant + std::string(9000, '\0') + plant;
      std::vector<TJournalRecord> written;
      for (int n = 1; n <= 5; ++n) written.push_back(Record(n, n % 2 == 0));
      written.push_back(carrier);
      for (int n = 6; n <= 9; ++n) written.push_back(Record(n));
      std::string file;
      std::vector<std::pair<size_t, size_t>> places;
      for (const TJournalRecord& r : written) {
        places.emplace_back(file.size(), Encode(r).size());
        file += Encode(r);
      }
      const size_t carrierIndex = 5;
      for (const Damage& damage : damages) {
        std::string damaged = file;
        const auto [at, bytes] = places[carrierIndex];
        damage.apply(damaged, at, bytes);
        TJournalReader reader(damaged, &Key);
        const auto records = ReadAll(reader);
        std::vector<std::string> expected;
        for (size_t i = 0; i < written.size(); ++i) {
          const size_t page = at / 4096 * 4096;
          const bool hit = std::string(damage.what) == "none" ? false
                           : damage.page                      ? places[i].first < page + 4096 &&
                                               places[i].first + places[i].second > page
                                         : i == carrierIndex;
          if (!hit) expected.push_back(written[i].Payload);
        }
        std::vector<std::string> read;
        for (const TJournalRecord& r : records) {
          EXPECT_EQ(r.Payload.find("FORGED") == 0, false) << damage.what;
          read.push_back(r.Payload);
        }
        EXPECT_TRUE(read == expected) << damage.what << " viewer " << viewer << " legacy "
                                      << legacyForm << ": " << read.size() << " records";
        EXPECT_EQ(reader.TornAt(), damaged.size()) << damage.what;
        if (!damage.page && std::string(damage.what) != "none") {
          ASSERT_EQ(reader.Damaged().size(), 1u) << damage.what;
          EXPECT_EQ(reader.Damaged()[0].Offset, at);
          EXPECT_EQ(reader.Damaged()[0].Bytes, bytes);
        }
      }
      // The carrier as the last record, damaged: nothing whole follows, so the rest is a
      // tail that is reported (no plain tear), and still nothing planted is taken.
      std::string last = file.substr(0, places[carrierIndex].first + places[carrierIndex].second);
      last.replace(places[carrierIndex].first, 4, Word(0x7FFFFFF0));
      TJournalReader reader(last, &Key);
      EXPECT_EQ(ReadAll(reader).size(), carrierIndex);
      EXPECT_EQ(reader.TornAt(), places[carrierIndex].first);
      EXPECT_FALSE(reader.PlainTear());
    }
  }
}

class OrderJournalFile : public ::testing::Test {
 protected:
  std::string Path() const { return folder_.Path() + "/Journal.bin"; }
  // A journal file of these records, with its key beside it.
  void WriteJournal(const std::string& Records) {
    ASSERT_TRUE(WriteJournalKey(JournalKeyPath(Path()), Key));
    ASSERT_TRUE(Str2File(std::string(JournalFileHeader) + Records, Path()));
  }

  // Runs the loop until Count records were applied (or a few seconds passed).
  void RunUntilApplied(size_t Count) {
    // The worker posts its results from its own thread: keep the loop waiting for them.
    auto work = asio::make_work_guard(io_);
    for (int i = 0; i < 500 && applied_.size() < Count; ++i) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(10));
    }
  }

  // Runs the handlers that are due, the posted wake of the workers among them.
  void Poll() {
    io_.restart();
    io_.poll();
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
  std::vector<TJournalRecord> records_;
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
  std::string expected(JournalFileHeader);
  std::vector<std::string> payloads;
  ASSERT_TRUE(WriteJournalKey(JournalKeyPath(Path()), Key));
  {
    TOrderJournal journal(io_, Path(), Recorder());
    for (const int batch : {1, 40, 3, 200, 2}) {
      for (int i = 0; i < batch; ++i) {
        const int n = static_cast<int>(payloads.size()) + 1;
        TJournalRecord r = Record(n, n % 7 == 0);
        r.Payload += std::string(static_cast<size_t>(n % 5) * 1000, 'x');
        expected += Keyed(Key, r);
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
  const std::string whole = Encode(Record(1));
  const std::string torn = Encode(Record(2)).substr(0, 11);
  WriteJournal(whole + torn);
  auto records = TOrderJournal::ReadForReplay(Path());
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(fs::file_size(Path()), JournalFileHeader.size() + whole.size());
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
  const std::string a = Encode(Record(1));
  std::string b = Encode(Record(2));
  const std::string c = Encode(Record(3));
  b[b.size() - 3] ^= 0x10;
  WriteJournal(a + b + c + Encode(Record(4)).substr(0, 12));
  const std::string before = File2Str(Path());
  const size_t header = JournalFileHeader.size();
  ::testing::internal::CaptureStderr();
  std::vector<std::string> applied;
  EXPECT_EQ(
      TOrderJournal::Replay(Path(), [&](const TJournalRecord& r) { applied.push_back(r.Payload); }),
      2u);
  const std::string said = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(applied, (std::vector<std::string>{Record(1).Payload, Record(3).Payload}));
  EXPECT_NE(said.find("beschädigter Datensatz bei Offset " + std::to_string(header + a.size()) +
                      " (" + std::to_string(b.size()) + " Bytes)"),
            std::string::npos)
      << said;
  // The file as it was is kept; the journal holds its whole records, so the next start
  // finds nothing to report, and new records follow them.
  const auto copies = DamagedCopies(folder_.Path());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(File2Str(copies[0]) == before);
  EXPECT_NE(said.find(copies[0]), std::string::npos) << said;
  EXPECT_TRUE(File2Str(Path()) == std::string(JournalFileHeader) + a + c);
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
      AppendJournalRecord(Key, r, file);
      written.push_back(std::move(r));
    }
  }
  WriteJournal(file);
  const auto read = TOrderJournal::ReadForReplay(Path());
  ASSERT_EQ(read.size(), written.size());
  for (size_t i = 0; i < read.size(); ++i) {
    EXPECT_EQ(read[i].Payload.size(), written[i].Payload.size()) << i;
    EXPECT_TRUE(read[i].Payload == written[i].Payload) << i;
    EXPECT_EQ(read[i].FromViewer, written[i].FromViewer) << i;
  }
  EXPECT_EQ(fs::file_size(Path()), JournalFileHeader.size() + file.size());
}

// A journal written before records had a keyed check replays as it always did, once before
// the keyed journal that takes over from it, and goes with the first cut.
TEST_F(OrderJournalFile, AJournalOfTheEarlierFormatIsReplayedAndReplacedByAKeyedOne) {
  ASSERT_TRUE(Str2File(Legacy(Record(1)) + Legacy(Record(2, true)), Path()));
  auto records = TOrderJournal::ReadForReplay(Path());
  ASSERT_EQ(records.size(), 2u);
  ExpectSame(records[1], Record(2, true));
  EXPECT_FALSE(fs::exists(Path()));
  ASSERT_TRUE(fs::exists(LegacyJournalPath(Path())));
  {
    TOrderJournal journal(io_, Path(), Recorder());
    journal.Append(Record(3), 1);
    journal.Flush();
    // A start before the cut replays both, the earlier first.
    records = TOrderJournal::ReadForReplay(Path());
    ASSERT_EQ(records.size(), 3u);
    ExpectSame(records[0], Record(1));
    ExpectSame(records[2], Record(3));
    journal.Cut();
    journal.Flush();
  }
  EXPECT_FALSE(fs::exists(LegacyJournalPath(Path())));
  EXPECT_TRUE(TOrderJournal::ReadForReplay(Path()).empty());
  TJournalKey key;
  ASSERT_TRUE(ReadJournalKey(JournalKeyPath(Path()), key));
  EXPECT_TRUE(File2Str(Path()).rfind(std::string(JournalFileHeader), 0) == 0);
  struct stat st {};
  ASSERT_EQ(::stat(JournalKeyPath(Path()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Without its key a keyed journal cannot be told from a peer's bytes: nothing of it is
// replayed; it is kept aside, and the journal begins anew with a new key.
TEST_F(OrderJournalFile, AJournalWhoseKeyIsGoneOrDamagedIsKeptAsideNotReplayed) {
  for (const bool damagedKey : {false, true}) {
    WriteJournal(Encode(Record(1)));
    if (damagedKey)
      ASSERT_TRUE(Str2File("not a key\n", JournalKeyPath(Path())));
    else
      fs::remove(JournalKeyPath(Path()));
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(TOrderJournal::ReadForReplay(Path()).empty());
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(damagedKey ? "ist beschädigt" : "fehlt"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(Path()));
    EXPECT_FALSE(fs::exists(JournalKeyPath(Path())));
    {
      TOrderJournal journal(io_, Path(), Recorder());
      journal.Append(Record(2), 1);
      journal.Flush();
    }
    TJournalKey key;
    ASSERT_TRUE(ReadJournalKey(JournalKeyPath(Path()), key));
    EXPECT_NE(key.K0, Key.K0);
    records_ = TOrderJournal::ReadForReplay(Path());
    ASSERT_EQ(records_.size(), 1u);
    ExpectSame(records_[0], Record(2));
    for (const auto& entry : fs::directory_iterator(folder_.Path())) fs::remove(entry.path());
  }
}

// Past its bound the journal asks for a save once, and again only after as much more or a cut.
TEST_F(OrderJournalFile, AJournalPastItsBoundAsksForASaveOncePerBound) {
  TOrderJournal journal(io_, Path(), Recorder());
  int asked = 0;
  journal.OnFull = [&] { ++asked; };
  const size_t recordBytes = Encode(Record(1)).size();
  journal.CutBytes = 10 * recordBytes;
  for (int n = 0; n < 9; ++n) journal.Append(Record(1), 1);
  RunUntilApplied(9);
  EXPECT_EQ(asked, 0);
  journal.Append(Record(1), 1);
  for (int n = 0; n < 5; ++n) journal.Append(Record(1), 1);
  RunUntilApplied(15);
  EXPECT_EQ(asked, 1);
  journal.Cut();
  for (int n = 0; n < 10; ++n) journal.Append(Record(1), 1);
  RunUntilApplied(25);
  EXPECT_EQ(asked, 2);
  journal.Flush();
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

// Syncs that each wait until the test lets them go, with the result it gives them (0 or an
// errno value); once opened, every sync passes at once.
class TSyncGate {
 public:
  TOrderJournal::TSync Sync() {
    return [this](int) {
      std::unique_lock<std::mutex> lock(mutex_);
      const size_t n = entered_++;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_ || results_.count(n) != 0; });
      return results_.count(n) != 0 ? results_[n] : 0;
    };
  }
  bool WaitEntered(size_t Count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return entered_ >= Count; });
  }
  size_t Entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }
  void Release(size_t Sync, int Result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_[Sync] = Result;
    changed_.notify_all();
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  struct TOpenAtEnd {
    TSyncGate& Gate;
    ~TOpenAtEnd() { Gate.Open(); }
  };

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t entered_ = 0;
  std::map<size_t, int> results_;
  bool open_ = false;
};

// Appends the records (connection: the first record's number) as one batch and waits until
// Syncs syncs have begun.
bool AppendBatch(TOrderJournal& Journal, TSyncGate& Gate, std::vector<int> Records, size_t Syncs,
                 std::function<void()> Poll) {
  for (const int n : Records) Journal.Append(Record(n), static_cast<uint64_t>(Records.front()));
  Poll();
  return Gate.WaitEntered(Syncs);
}

// Two batches on their way at once: the second is written and synced while the first still
// syncs, but nothing of the second is applied before the first is on disk; a failed sync of
// either costs that batch, and a failed first one the second as well (the file is cut back
// behind the last good batch, which the second stood behind). The journal goes on after it.
TEST_F(OrderJournalFile, TwoBatchesOnTheirWayAreAppliedInOrderOnlyOnceBothAreOnDisk) {
  struct TCase {
    int FirstSync, SecondSync;
    bool FirstOnDisk, SecondOnDisk;
  };
  for (const TCase c : {TCase{0, 0, true, true}, TCase{EIO, 0, false, false},
                        TCase{0, EIO, true, false}, TCase{EIO, EIO, false, false}}) {
    SCOPED_TRACE(std::to_string(c.FirstSync) + " " + std::to_string(c.SecondSync));
    fs::remove(Path());
    ASSERT_TRUE(WriteJournalKey(JournalKeyPath(Path()), Key));
    applied_.clear();
    TSyncGate gate;
    TOrderJournal journal(io_, Path(), Recorder(), gate.Sync());
    // Declared after the journal: opened before the journal's workers are joined.
    TSyncGate::TOpenAtEnd openAtEnd{gate};
    const auto poll = [this] { Poll(); };
    ASSERT_TRUE(AppendBatch(journal, gate, {1}, 1, poll));
    ASSERT_TRUE(AppendBatch(journal, gate, {2, 3}, 2, poll));
    // Both batches are in the file, in order, before either is synced.
    EXPECT_EQ(File2Str(Path()), std::string(JournalFileHeader) + Encode(Record(1)) +
                                    Encode(Record(2)) + Encode(Record(3)));

    // The second batch's sync ends first: nothing is applied yet.
    gate.Release(1, c.SecondSync);
    for (int i = 0; i < 5; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Poll();
    }
    EXPECT_TRUE(applied_.empty());
    gate.Release(0, c.FirstSync);
    RunUntilApplied(3);
    ASSERT_EQ(applied_.size(), 3u);
    for (int n = 1; n <= 3; ++n) EXPECT_EQ(applied_[n - 1].Payload, Record(n).Payload);
    EXPECT_EQ(applied_[0].OnDisk, c.FirstOnDisk);
    EXPECT_EQ(applied_[1].OnDisk, c.SecondOnDisk);
    EXPECT_EQ(applied_[2].OnDisk, c.SecondOnDisk);
    EXPECT_EQ(journal.Failing(), !c.SecondOnDisk);

    // The next batch follows the last good one, and the journal is well again.
    gate.Open();
    journal.Append(Record(4), 1);
    RunUntilApplied(4);
    ASSERT_EQ(applied_.size(), 4u);
    EXPECT_TRUE(applied_[3].OnDisk);
    EXPECT_FALSE(journal.Failing());
    std::vector<std::string> kept;
    for (const TJournalRecord& r : TOrderJournal::ReadForReplay(Path())) kept.push_back(r.Payload);
    std::vector<std::string> expected;
    if (c.FirstOnDisk) expected.push_back(Record(1).Payload);
    if (c.SecondOnDisk) expected.insert(expected.end(), {Record(2).Payload, Record(3).Payload});
    expected.push_back(Record(4).Payload);
    EXPECT_EQ(kept, expected);
  }
}

// A batch that arrives while two are on their way waits for a free worker and goes with
// whatever arrived after it: no record is lost or written twice under a stream of small
// batches, and a cut in the middle of them keeps what was not applied.
TEST_F(OrderJournalFile, ACutWhileBatchesAreOnTheirWayKeepsWhatIsNotApplied) {
  TSyncGate gate;
  TOrderJournal journal(io_, Path(), Recorder(), gate.Sync());
  TSyncGate::TOpenAtEnd openAtEnd{gate};
  const auto poll = [this] { Poll(); };
  ASSERT_TRUE(AppendBatch(journal, gate, {1}, 1, poll));
  ASSERT_TRUE(AppendBatch(journal, gate, {2}, 2, poll));
  // A third batch waits: two are on their way.
  journal.Append(Record(3), 1);
  Poll();
  journal.Cut();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(gate.Entered(), 2u);
  gate.Open();
  journal.Flush();
  ASSERT_EQ(applied_.size(), 3u);
  for (int n = 1; n <= 3; ++n) EXPECT_TRUE(applied_[n - 1].OnDisk);
  // The cut came while all three were queued: the file holds them once each.
  auto kept = TOrderJournal::ReadForReplay(Path());
  ASSERT_EQ(kept.size(), 3u);
  for (int n = 1; n <= 3; ++n) ExpectSame(kept[n - 1], Record(n));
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
    AppendJournalRecord(Key, {false, "700000000" + std::to_string(n), "p@example.de", order}, file);
  WriteJournal(file);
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

// Replayed changes were traced when they arrived: with the trace log on, the replay writes no
// line per record, and what it quietens is back once it is done.
TEST_F(OrderJournalFile, ReplayWritesNoTraceLinePerRecord) {
  const fs::path marker = fs::path(folder_.Path()) / "Trace.log";
  std::ofstream(marker.string());
  GlobalLogger->SetWithProcessMemorySize(false);
  GlobalLogger->SetWithClassAllocatedCounter(false);
  GlobalLogger->CheckActive(marker.string(), folder_.Path() + "/trace.txt");
  ASSERT_TRUE(GlobalLogger->Active());
  TGlobal<TOptions> options{GlobalOptions};
  TMessageHandler handler;
  int handled = 0;
  handler.OnSendTransactions = [&](TTCPClientItemEx&, const TSocketMessage&) {
    ++handled;
    SendProtocol(ptError, "TMessageHandler.ImortTransactionTransfer... bestätige Auftragseingang");
    SendProtocol(ptInfo, "ImortTransactionTransfer... Count = 1");
    return 0;
  };
  const std::string order =
      TMessageHandler::CreateSocketMessage(nullptr, MessageTypeCommand, msSendTransactions)
          ->SaveToString();
  std::string file;
  for (int n = 0; n < 50; ++n)
    AppendJournalRecord(Key, {false, "7000000001", "p@example.de", order}, file);
  WriteJournal(file);
  const TProtocolTypes logged = ProtocolLogTypes;
  const size_t rows = GlobalLogger->RowCount();
  EXPECT_EQ(ReplayOrderJournal(handler, Path()), 50u);
  EXPECT_EQ(handled, 50);
  EXPECT_LT(GlobalLogger->RowCount() - rows, 5u);
  EXPECT_EQ(ProtocolLogTypes, logged);
  const size_t before = GlobalLogger->RowCount();
  SendProtocol(ptError, "after the replay");
  EXPECT_EQ(GlobalLogger->RowCount(), before + 1);
}

}  // namespace
