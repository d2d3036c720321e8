/*
 * Tests how TSocketRW cuts a byte stream into frames and builds frames for sending, together with
 * the free framing functions and the socket state texts. ReportsFixture collects what the code
 * under test reports, and Recorder turns the reader's callbacks into a list of texts, so a test
 * can compare the whole order of events. Most stream tests feed cuts through ReadString; others go
 * through ReadInPlace, which writes payload bytes straight into the reader's own space. A sized
 * frame is a decimal length, a semicolon and the payload; a block runs from 0x0B to the pair 0x1C
 * 0x0D. The random tests use fixed seeds, so a failing run can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "GlobalObject.h"
#include "ICSUtils.h"
#include "ProtocolUtils.h"

namespace {

// Checked at compile time: declval is only allowed in an unevaluated operand, so no socket is
// built. The byte totals have to stay 64 bits wide, since a 32-bit total would wrap after 4 GiB.
static_assert(std::is_same_v<decltype(std::declval<TSocketRW>().ReadBytesTotal()), uint64_t>);
static_assert(std::is_same_v<decltype(std::declval<TSocketRW>().WriteBytesTotal()), uint64_t>);

// Catches the reports of the event protocol.
class ReportsFixture : public ::testing::Test {
 protected:
  // Members are initialised before this body runs, so protocol_ exists by the time
  // GlobalProtocolManager is used. The receiver captures this, so reports land in the fixture
  // object of the running test.
  ReportsFixture() {
    GlobalProtocolManager->SetReceiver([this](std::unique_ptr<TProtocolClass> record) {
      reports.push_back({record->ProtocolType, record->Text});
    });
  }
  struct Report {
    TProtocolType type;
    std::string text;
  };
  TGlobal<TProtocolManager> protocol_{GlobalProtocolManager};
  std::vector<Report> reports;
};

// Records every event of a reader as text; "|" marks the end of one ReadString call.
struct Recorder {
  // The handlers capture this and write into this object. A Recorder must therefore stay where it
  // was built while its reader is in use; a copy would leave the handlers filling the original.
  explicit Recorder(TSocketRW& rw) {
    rw.OnReadBytesStart = [this](TSocketRW&, uint32_t& size) {
      events.push_back("start " + std::to_string(size));
    };
    rw.OnReadBytesRead = [this](TSocketRW&, uint32_t& position) {
      events.push_back("read " + std::to_string(position));
    };
    // ReadBytes is read inside the handler, so the number after the slash is the count at the
    // moment of delivery: "ready ABCDE/5" for a sized frame, and "/0" in the block mode.
    rw.OnReadSocketReady = [this](TSocketRW& sender, std::string& s) {
      events.push_back("ready " + s + "/" + std::to_string(sender.ReadBytes()));
      payloads.push_back(s);
    };
    rw.OnReadBytesEnd = [this](TSocketRW&) { events.push_back("end"); };
  }
  std::vector<std::string> events;
  std::vector<std::string> payloads;
};

// One row of a table test: the chunks go to a fresh reader one after the other, and the row holds
// the outcome of the whole sequence. The limit is the largest payload the reader accepts, and
// reports counts protocol entries for the row, not for each chunk.
struct ChunkCase {
  const char* name;
  uint32_t limit;
  std::vector<std::string> chunks;
  std::vector<std::string> events;
  size_t reports;
  bool ok;  // result of the last ReadString
  // Defaults to no error, so rows that succeed leave it out and only rows that end in a failure
  // name one.
  TFrameError error = TFrameError::None;
};

using SizeableTest = ReportsFixture;

TEST_F(SizeableTest, ChunkCases) {
  // A "read" event appears only when a chunk ends inside a payload. For "5;AB" and "CDE" the first
  // call gives "start 5" and "read 2"; the second completes the five bytes and gives "ready
  // ABCDE/5" and "end" with no further "read". A cut inside the prefix gives no event at all,
  // because the length is not known yet.
  const ChunkCase cases[] = {
      {"one frame", 100, {"5;ABCDE"}, {"start 5", "ready ABCDE/5", "end", "|"}, 0, true},
      {"payload split",
       100,
       {"5;AB", "CDE"},
       {"start 5", "read 2", "|", "ready ABCDE/5", "end", "|"},
       0,
       true},
      {"two frames in one chunk",
       100,
       {"3;abc4;wxyz"},
       {"start 3", "ready abc/3", "end", "start 4", "ready wxyz/4", "end", "|"},
       0,
       true},
      // ReadBytes counts the completed frame only, not the next frame's bytes as well.
      {"surplus starts the next frame",
       100,
       {"5;ABCD", "E3;xyz"},
       {"start 5", "read 4", "|", "ready ABCDE/5", "end", "start 3", "ready xyz/3", "end", "|"},
       0,
       true},
      {"one byte short waits", 100, {"5;ABCD"}, {"start 5", "read 4", "|"}, 0, true},
      {"prefix only, payload in the next read",
       100,
       {"3;", "abc"},
       {"start 3", "read 0", "|", "ready abc/3", "end", "|"},
       0,
       true},
      {"empty payload",
       100,
       {"0;2;ab"},
       {"start 0", "ready /0", "end", "start 2", "ready ab/2", "end", "|"},
       0,
       true},
      {"leading zeros", 100, {"005;ABCDE"}, {"start 5", "ready ABCDE/5", "end", "|"}, 0, true},
      // A greeting text inside a payload is payload like any other bytes.
      {"greeting text is payload",
       100,
       {"19;Welcome to OverByte"},
       {"start 19", "ready Welcome to OverByte/19", "end", "|"},
       0,
       true},
      // The greeting line of a peer's server at the start of the stream is dropped, also
      // when its line end comes in a later read; only there.
      {"greeting line first",
       100,
       {"Welcome to OverByte ICS TcpSrv\r\n3;abc"},
       {"start 3", "ready abc/3", "end", "|"},
       0,
       true},
      {"greeting line over two reads",
       100,
       {"Welcome to OverByte ICS", " TcpSrv\r\n", "2;ab"},
       {"|", "|", "start 2", "ready ab/2", "end", "|"},
       0,
       true},
      {"greeting text after the first frame",
       100,
       {"2;ab", "Welcome to OverByte\r\n"},
       {"start 2", "ready ab/2", "end", "|", "|"},
       1,
       false,
       TFrameError::BadLengthPrefix},
      {"greeting line without an end",
       100,
       {"Welcome to OverByte", std::string(300, 'x')},
       {"|", "|"},
       1,
       false,
       TFrameError::BadLengthPrefix},
      // A read may cut a prefix anywhere: the digits wait for the rest.
      {"prefix cut inside its digits",
       100,
       {"1", "2;abcdefghijkl"},
       {"|", "start 12", "ready abcdefghijkl/12", "end", "|"},
       0,
       true},
      {"prefix cut before its separator",
       100,
       {"3;abc1", "0", ";0123456789"},
       {"start 3", "ready abc/3", "end", "|", "|", "start 10", "ready 0123456789/10", "end", "|"},
       0,
       true},
      {"ten digits are the most",
       4000000000u,
       {"0000000004;abcd"},
       {"start 4", "ready abcd/4", "end", "|"},
       0,
       true},
      // Not a number: one report, and the owner is told to close.
      {"letter prefix", 100, {"x;abc"}, {"|"}, 1, false, TFrameError::BadLengthPrefix},
      {"empty prefix", 100, {";abc"}, {"|"}, 1, false, TFrameError::BadLengthPrefix},
      {"eleven digits",
       4000000000u,
       {"00000000004;abcd"},
       {"|"},
       1,
       false,
       TFrameError::BadLengthPrefix},
      {"eleven digits over two reads",
       4000000000u,
       {"000000", "00004;abcd"},
       {"|", "|"},
       1,
       false,
       TFrameError::BadLengthPrefix},
      {"above the signed 32-bit range",
       4000000000u,
       {"2147483648;"},
       {"|"},
       1,
       false,
       TFrameError::BadLengthPrefix},
      // The stream cannot be found again: later input is not read as a new prefix.
      {"nothing after a bad prefix",
       100,
       {"3;abcx;", "3;abc"},
       {"start 3", "ready abc/3", "end", "|", "|"},
       1,
       false,
       TFrameError::BadLengthPrefix},
      {"frame at the limit",
       16,
       {"16;0123456789abcdef"},
       {"start 16", "ready 0123456789abcdef/16", "end", "|"},
       0,
       true},
      {"frame above the limit",
       16,
       {"17;0123456789abcdefg"},
       {"|"},
       1,
       false,
       TFrameError::FrameTooLarge},
      {"limit checked before the payload arrives",
       16,
       {"2;ab1", "7;"},
       {"start 2", "ready ab/2", "end", "|", "|"},
       1,
       false,
       TFrameError::FrameTooLarge},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The reports belong to the fixture and would add up over the rows, while reader and recorder
    // are built anew for each row.
    reports.clear();
    TSocketRW rw(c.limit);
    Recorder recorder(rw);
    bool ok = true;
    for (const std::string& chunk : c.chunks) {
      // Feeding goes on after a failed call, and ok keeps the last result only. This shows that a
      // broken stream stays broken: later chunks add just their "|", the result stays false and
      // the report count stays at one.
      ok = rw.ReadString(chunk);
      recorder.events.push_back("|");
    }
    EXPECT_EQ(recorder.events, c.events);
    EXPECT_EQ(reports.size(), c.reports);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(rw.FrameError(), c.error);
  }
}

// The report joins three things: the function that failed, the conversion message and the input
// from the start of the bad frame. The number quoted in the message is empty here, although the
// prefix was "x".
TEST_F(SizeableTest, BadPrefixReportNamesTheConversionAndTheFrameStart) {
  TSocketRW rw(100);
  EXPECT_FALSE(rw.ReadString("x;abc"));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, ptException);
  EXPECT_EQ(reports[0].text, "ExtractLengthOfString... '' ist kein gültiger Integerwert x;abc");
}

// A peer can announce 200000000 bytes and send three. The length is accepted because it is within
// the default limit, but memory has to follow the bytes that arrived, so the capacity stays under
// 4096.
TEST_F(SizeableTest, AnnouncedLengthReservesNothing) {
  TSocketRW rw(DefaultMaxFrameBytes);
  ASSERT_TRUE(rw.ReadString("200000000;abc"));
  EXPECT_EQ(rw.ExpectedBytes(), 200000000u);
  EXPECT_EQ(rw.ReadBytes(), 3u);
  EXPECT_LT(rw.ReadBuffer().capacity(), 4096u);
}

TEST_F(SizeableTest, StateAndCounters) {
  TSocketRW rw(100);
  EXPECT_EQ(rw.SocketReadState(), SocketReadStateNone);
  rw.ReadString("5;AB");
  EXPECT_EQ(rw.SocketReadState(), SocketReadStateReading);
  EXPECT_EQ(rw.ReadBuffer(), "AB");
  // This chunk ends one frame and begins the next, so it counts as a block for both. The first
  // frame had two blocks and the second has one so far, which gives 3 in total and 1 for the
  // current message.
  rw.ReadString("CDE2;x");
  EXPECT_EQ(rw.SocketReadState(), SocketReadStateReading);
  EXPECT_EQ(rw.ReadBlocks(), 3u);
  EXPECT_EQ(rw.ReadBlocksProMessage(), 1u);
  rw.ReadString("y");
  EXPECT_EQ(rw.SocketReadState(), SocketReadStateReaded);
  // The total counts prefixes and separators as well as payload: 4 bytes from "5;AB", 6 from
  // "CDE2;x" and 1 from "y" make 11.
  EXPECT_EQ(rw.ReadBytesTotal(), 11u);
}

TEST_F(SizeableTest, StopReadingDropsTheRestOfTheChunkAndLaterInput) {
  TSocketRW rw(100);
  std::vector<std::string> payloads;
  // The handler stops the reader while it is still working on the chunk. The "def" frame already
  // in hand is dropped, and so is the later "3;ghi", yet both calls return true: a stop is not a
  // stream error.
  rw.OnReadSocketReady = [&](TSocketRW& sender, std::string& s) {
    payloads.push_back(s);
    sender.StopReading();
  };
  EXPECT_TRUE(rw.ReadString("3;abc3;def"));
  EXPECT_TRUE(rw.ReadString("3;ghi"));
  EXPECT_EQ(payloads, std::vector<std::string>{"abc"});
}

TEST_F(SizeableTest, FailingHandlerCostsNoLaterFrame) {
  TSocketRW rw(100);
  std::vector<std::string> payloads;
  // The exception leaves the handler in the middle of a chunk. The reader has to catch it, report
  // it once and go on with "3;def"; otherwise one faulty handler would cost the frames that
  // follow.
  rw.OnReadSocketReady = [&](TSocketRW&, std::string& s) {
    payloads.push_back(s);
    if (s == "abc") throw std::runtime_error("kaputt");
  };
  EXPECT_TRUE(rw.ReadString("3;abc3;def"));
  EXPECT_EQ(payloads, (std::vector<std::string>{"abc", "def"}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, ptException);
  // The report carries the whole chunk that was being read, not just the payload whose handler
  // threw, followed by the exception's text.
  EXPECT_EQ(reports[0].text, "TSocketRW.ReadString: 3;abc3;def / kaputt");
}

TEST_F(SizeableTest, RawBytesAndModeNone) {
  TSocketRW rw(100);
  std::string raw;
  Recorder recorder(rw);
  // The raw bytes are handed out before any framing matters: in mode None this handler still gets
  // "3;abc" with its prefix, while the recorder sees no event.
  rw.OnSaveRawBytes = [&](TSocketRW&, std::string_view bytes) { raw.append(bytes); };
  rw.SocketTransferMode = SocketTransferModeNone;
  EXPECT_TRUE(rw.ReadString("3;abc"));
  EXPECT_EQ(raw, "3;abc");
  EXPECT_TRUE(recorder.events.empty());
}

// Any cutting of a stream of frames into reads delivers the same payloads.
TEST_F(SizeableTest, RandomChunkingDeliversEveryPayloadInOrder) {
  // The standard fixes the output of mt19937 for a given seed, so the raw random numbers are the
  // same on every platform.
  std::mt19937 random(20240611);
  std::vector<std::string> sent;
  std::string stream;
  for (int i = 0; i < 300; ++i) {
    // Every 50th payload has 70000 to 70999 bytes, the others 0 to 299, so empty payloads can
    // occur and large ones span many reads. All of them stay below the reader's limit of 100000.
    size_t size = i % 50 == 0 ? 70000 + random() % 1000 : random() % 300;
    std::string payload(size, '\0');
    // Payload bytes take any value, including digits, semicolons and zero bytes. The reader can
    // find the frame ends only by counting, never by looking for a separator.
    for (char& c : payload) c = static_cast<char>(random());
    stream += AddLengthOfString(payload);
    sent.push_back(std::move(payload));
  }
  // The generator runs on from round to round, so the cuts differ each time. Round 0 uses cuts of
  // 1 to 3 bytes, which split the five-digit prefixes too; later rounds take up to 20000 bytes.
  for (int round = 0; round < 5; ++round) {
    TSocketRW rw(100000);
    Recorder recorder(rw);
    size_t pos = 0;
    while (pos < stream.size()) {
      size_t n = std::min<size_t>(stream.size() - pos, 1 + random() % (round == 0 ? 3 : 20000));
      ASSERT_TRUE(rw.ReadString(std::string_view(stream).substr(pos, n)));
      pos += n;
    }
    EXPECT_EQ(recorder.payloads, sent);
    EXPECT_EQ(rw.ReadBytesTotal(), stream.size());
  }
}

// Reads the rest of a cut the way the viewer's connection does: payload bytes straight into
// the reader's space (offered a little more than the read brings), anything else as a chunk.
bool ReadInPlace(TSocketRW& rw, std::string_view cut) {
  while (!cut.empty()) {
    // The count is above zero only inside a payload. Prefix bytes have no known destination yet,
    // so they must go through ReadString.
    if (const size_t missing = rw.PayloadBytesMissing(); missing > 0) {
      const size_t n = std::min(missing, cut.size());
      // The space offered may be larger than what is filled, and PayloadRead then gets the true
      // count. With 5 bytes missing and "ab" in hand, n is 2 and min(5, 9) = 5 bytes are offered,
      // but only 2 are confirmed. The offer never exceeds the missing bytes, so it cannot run into
      // the next frame.
      char* space = rw.PayloadSpace(std::min(missing, n + 7));
      std::copy_n(cut.data(), n, space);
      if (!rw.PayloadRead(n)) return false;
      cut.remove_prefix(n);
    } else {
      if (!rw.ReadString(cut)) return false;
      // ReadString takes the whole remainder, including further frames in it, so nothing is left
      // to loop over.
      cut = {};
    }
  }
  return true;
}

// Payload bytes read in place give the same events, payloads and counters as the same bytes
// handed over as chunks, whatever the cuts.
TEST_F(SizeableTest, InPlaceReadsActAsChunks) {
  std::mt19937 random(20261217);
  std::string stream;
  for (int i = 0; i < 200; ++i) {
    // Every 40th payload has 90000 to 90999 bytes, just under the limit of 100000. With cuts of at
    // most 30000 bytes, each of these needs several reads and so really uses the in-place path.
    std::string payload(i % 40 == 0 ? 90000 + random() % 1000 : random() % 300, '\0');
    for (char& c : payload) c = static_cast<char>(random());
    stream += AddLengthOfString(payload);
  }
  for (int round = 0; round < 3; ++round) {
    TSocketRW chunked(100000), inPlace(100000);
    Recorder chunkedEvents(chunked), inPlaceEvents(inPlace);
    size_t largestCapacity = 0;
    // The recorder's handler is copied into the capture before the assignment replaces it. The new
    // handler can then note the buffer's capacity and still pass the payload on to the recorder.
    inPlace.OnReadSocketReady = [&, record = inPlace.OnReadSocketReady](TSocketRW& rw,
                                                                        std::string& s) {
      largestCapacity = std::max(largestCapacity, s.capacity());
      record(rw, s);
    };
    for (size_t pos = 0; pos < stream.size();) {
      const size_t n =
          std::min<size_t>(stream.size() - pos, 1 + random() % (round == 0 ? 5 : 30000));
      const std::string_view cut = std::string_view(stream).substr(pos, n);
      // Both readers get the same cut before the next one is made, so their "read" events must
      // agree as well, not just the payloads.
      ASSERT_TRUE(chunked.ReadString(cut));
      ASSERT_TRUE(ReadInPlace(inPlace, cut));
      pos += n;
    }
    EXPECT_EQ(inPlaceEvents.events, chunkedEvents.events);
    EXPECT_EQ(inPlaceEvents.payloads, chunkedEvents.payloads);
    EXPECT_EQ(inPlaceEvents.payloads.size(), 200u);
    EXPECT_EQ(inPlace.ReadBytesTotal(), stream.size());
    // Grown as the bytes came, never beyond the largest announced length.
    EXPECT_LE(largestCapacity, 91000u);
  }
}

// A large payload's buffer given back is filled by the next payload that fits, in place and
// in slices; one that does not fit gets fresh memory with room for the next.
TEST_F(SizeableTest, AGivenBackBufferTakesTheNextLargePayloadThatFits) {
  constexpr size_t MiB = 1024 * 1024;
  TSocketRW rw(DefaultMaxFrameBytes);
  std::string taken;
  // Moving the string out takes its memory away from the reader. It comes back only through
  // SetSpareBuffer, which makes the reuse visible by address.
  rw.OnReadSocketReady = [&](TSocketRW&, std::string& s) { taken = std::move(s); };
  struct TCase {
    size_t Bytes;
    bool GiveBack;
    bool SameMemory;  // as the buffer given back before
  };
  const TCase cases[] = {
      {9 * MiB, true, false},         // nothing given back yet
      {9 * MiB + 100, true, false},   // larger than the one given back
      {9 * MiB + 300, true, true},    // fits the room the last one was given
      {13 * MiB, true, true},         // so does one grown by close to half (growing tables)
      {9 * MiB + 200, false, true},   // smaller fits too
      {9 * MiB + 200, false, false},  // nothing given back
      {4 * MiB, false, false},        // small payloads take no given buffer
  };
  // Address of the buffer last given back, or null if there is none. A string's data pointer is
  // never null, so with null the comparison below gives false.
  const char* spare = nullptr;
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    if (i == 6) {
      rw.SetSpareBuffer(std::string(10 * MiB, 'x'));
      spare = nullptr;
    }
    std::string payload(cases[i].Bytes, '\0');
    // One byte in each 4096 is set, counting up from the row number. Successive payloads therefore
    // differ, and contents left over in a reused buffer would show.
    for (size_t b = 0; b < payload.size(); b += 4096) payload[b] = static_cast<char>(i + b / 4096);
    const std::string frame = AddLengthOfString(payload);
    // The first slice holds the prefix and goes through ReadString; the later slices of 1 MiB are
    // written in place.
    for (size_t pos = 0; pos < frame.size(); pos += MiB)
      ASSERT_TRUE(ReadInPlace(rw, std::string_view(frame).substr(pos, MiB)));
    // Comparing inside ASSERT_TRUE keeps a failure from printing megabytes of payload, as
    // ASSERT_EQ would.
    ASSERT_TRUE(taken == payload);
    EXPECT_EQ(taken.data() == spare, cases[i].SameMemory);
    spare = nullptr;
    if (cases[i].GiveBack) {
      // The address has to be noted before the move, because afterwards taken no longer owns the
      // buffer.
      spare = taken.data();
      rw.SetSpareBuffer(std::move(taken));
    }
  }
}

// A trusted peer's payload is read into one buffer from its first bytes to its last; by
// default the buffer grows with the bytes (and moves as it grows).
TEST_F(SizeableTest, AnAnnouncedLengthIsReservedOnlyWhenAsked) {
  constexpr size_t MiB = 1024 * 1024;
  for (const bool reserve : {false, true}) {
    SCOPED_TRACE(reserve ? "reserved" : "grown");
    TSocketRW rw(DefaultMaxFrameBytes);
    rw.SetReserveAnnounced(reserve);
    std::string taken;
    rw.OnReadSocketReady = [&](TSocketRW&, std::string& s) { taken = std::move(s); };
    std::string payload(3 * MiB, '\0');
    for (size_t b = 0; b < payload.size(); b += 4096) payload[b] = static_cast<char>(b / 4096);
    const std::string frame = AddLengthOfString(payload);
    std::vector<const char*> starts;
    // The frame is 3145728 payload bytes plus the 8 bytes of "3145728;", so slices of 64 KiB give
    // 49 steps, the last one with 8 bytes.
    for (size_t pos = 0; pos < frame.size(); pos += 64 * 1024) {
      ASSERT_TRUE(ReadInPlace(rw, std::string_view(frame).substr(pos, 64 * 1024)));
      // Notes where the unfinished payload lies after each slice. An empty buffer is left out,
      // since its address says nothing about the payload's memory.
      if (!rw.ReadBuffer().empty()) starts.push_back(rw.ReadBuffer().data());
    }
    ASSERT_TRUE(taken == payload);
    ASSERT_FALSE(starts.empty());
    const bool oneBuffer =
        std::all_of(starts.begin(), starts.end(), [&](const char* p) { return p == starts[0]; });
    // With the reservation all noted addresses are equal; without it at least one differs, because
    // the buffer has moved while growing. The delivered string must also still lie at the first
    // address exactly when memory was reserved.
    EXPECT_EQ(oneBuffer, reserve);
    EXPECT_EQ(taken.data() == starts[0], reserve);
  }
}

TEST_F(SizeableTest, InPlaceSpaceFollowsTheBytesNotTheAnnouncement) {
  TSocketRW rw(DefaultMaxFrameBytes);
  EXPECT_EQ(rw.PayloadBytesMissing(), 0u);  // no frame begun
  ASSERT_TRUE(rw.ReadString("200000000;"));
  EXPECT_EQ(rw.PayloadBytesMissing(), 200000000u);
  std::copy_n("abc", 3, rw.PayloadSpace(3));
  // A read that brings less than it was offered, then one that claims more.
  ASSERT_TRUE(rw.PayloadRead(3));
  // Ten bytes are offered and one is filled. The nine unused ones must not show up in the buffer
  // or the counters, so the payload so far is "abcd" and 4 bytes are counted.
  std::copy_n("d", 1, rw.PayloadSpace(10));
  ASSERT_TRUE(rw.PayloadRead(1));
  // The previous call used up the offer, so this claim of 50 bytes has no space behind it. It
  // returns true but adds nothing.
  ASSERT_TRUE(rw.PayloadRead(50));  // nothing offered
  EXPECT_EQ(rw.ReadBuffer(), "abcd");
  EXPECT_EQ(rw.ReadBytes(), 4u);
  EXPECT_LT(rw.ReadBuffer().capacity(), 4096u);
  EXPECT_EQ(rw.PayloadBytesMissing(), 200000000u - 4u);
  // A stopped reader and the block mode take nothing in place.
  rw.StopReading();
  EXPECT_EQ(rw.PayloadBytesMissing(), 0u);
  EXPECT_EQ(rw.PayloadSpace(5), nullptr);
  TSocketRW blocks(100);
  blocks.SocketTransferMode = SocketTransferModeLowerLayer;
  // An open block: the start byte is there but no end pair. Its length is unknown until the end
  // comes, so no count of missing bytes can be given, and the in-place calls must leave the
  // buffered bytes alone.
  ASSERT_TRUE(blocks.ReadString("\013ab"));
  EXPECT_EQ(blocks.PayloadBytesMissing(), 0u);
  EXPECT_EQ(blocks.PayloadSpace(5), nullptr);
  EXPECT_TRUE(blocks.PayloadRead(5));
  EXPECT_EQ(blocks.ReadBuffer(), "\013ab");
}

using LowerLayerTest = ReportsFixture;

TEST_F(LowerLayerTest, ChunkCases) {
  // The control bytes are written in octal because such an escape ends after three digits; a hex
  // escape would swallow a following "a" or "b" as further digits. The block mode gives no
  // "start", "read" or "end" events. The last row fails before an end pair arrives, since its
  // eight payload bytes already exceed the limit of 4.
  const ChunkCase cases[] = {
      {"one block", 100, {"\013abc\034\015"}, {"ready abc/0", "|"}, 0, true},
      {"two blocks and a cut one",
       100,
       {"\013ab\034\015\013cd\034\015\013e", "f\034\015"},
       {"ready ab/0", "ready cd/0", "|", "ready ef/0", "|"},
       0,
       true},
      {"end pair cut by the read",
       100,
       {"\013abc\034", "\015"},
       {"|", "ready abc/0", "|"},
       0,
       true},
      {"lone 0x1C is payload",
       100,
       {"\013a\034b\034\034\015"},
       {"ready a\034b\034/0", "|"},
       0,
       true},
      {"missing start byte is delivered unstripped",
       100,
       {"abc\034\015"},
       {"ready abc\034\015/0", "|"},
       1,
       true},
      {"block above the limit", 4, {"\013abcdefgh"}, {"|"}, 1, false, TFrameError::FrameTooLarge},
  };
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(c.name);
    reports.clear();
    TSocketRW rw(c.limit);
    // The mode has to be set before the first read, because a new reader expects length prefixes.
    rw.SocketTransferMode = SocketTransferModeLowerLayer;
    Recorder recorder(rw);
    bool ok = true;
    for (const std::string& chunk : c.chunks) {
      ok = rw.ReadString(chunk);
      recorder.events.push_back("|");
    }
    EXPECT_EQ(recorder.events, c.events);
    EXPECT_EQ(reports.size(), c.reports);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(rw.FrameError(), c.error);
  }
}

using SendStringTest = ReportsFixture;

TEST_F(SendStringTest, FramesByModeAndRefusesWithoutConnection) {
  TSocketRW rw(100);
  std::vector<std::string> sent;
  // Stands in for the connection: it stores the frame and returns the bytes taken. SendString
  // passes this number on, so "abc" gives 5 as "3;abc" and 6 with a start byte and two end bytes.
  // Together they make the 11 of WriteBytesTotal.
  rw.OnWriteFrame = [&](TSocketRW&, std::string&& frame) -> int64_t {
    sent.push_back(frame);
    return static_cast<int64_t>(frame.size());
  };
  EXPECT_EQ(rw.SendString("abc"), 5);
  rw.SocketTransferMode = SocketTransferModeLowerLayer;
  EXPECT_EQ(rw.SendString("abc"), 6);
  EXPECT_EQ(sent, (std::vector<std::string>{"3;abc", "\013abc\034\015"}));
  EXPECT_EQ(rw.WriteBytesTotal(), 11u);
  EXPECT_TRUE(reports.empty());

  // Without a mode there is no way to frame the text: FrameString returns an empty string, and
  // SendString returns 0 without writing or reporting.
  rw.SocketTransferMode = SocketTransferModeNone;
  EXPECT_EQ(rw.SendString("abc"), 0);
  EXPECT_EQ(rw.FrameString("abc"), "");

  // Back to a mode that can send, so that the missing connection is the sole reason for the
  // refusal. Unlike mode None, this leaves an error report.
  rw.SocketTransferMode = SocketTransferModeSizeable;
  rw.Connected = false;
  EXPECT_EQ(rw.SendString("abc"), 0);
  EXPECT_EQ(sent.size(), 2u);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, ptError);
  EXPECT_EQ(reports[0].text,
            "TSocketRW.SendString... Verbindung ist getrennt, Daten können nicht gesendet "
            "werden!");
}

using FramingFunctionsTest = ReportsFixture;

TEST_F(FramingFunctionsTest, ExtractLengthOfString) {
  struct Case {
    std::string s;
    std::string rest;
    int32_t len;
    int32_t error;
  };
  // Without a separator the whole text is the number, so "12" gives 12 with nothing left over, and
  // an empty text gives 0 without an error. 2147483647 is the largest length that fits the signed
  // result; one more fails, and a failure empties the rest and sets the length to 0.
  const Case cases[] = {
      {"5;ABCDE", "ABCDE", 5, 0},         {"", "", 0, 0},      {"12", "", 12, 0},
      {"2147483647;", "", 2147483647, 0}, {"x;abc", "", 0, 1}, {";abc", "", 0, 1},
      {"2147483648;a", "", 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.s);
    reports.clear();
    // Both start at -1, a value no row expects, so an output the function did not write would be
    // noticed.
    int32_t len = -1, error = -1;
    EXPECT_EQ(ExtractLengthOfString(c.s, len, error), c.rest);
    EXPECT_EQ(len, c.len);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(reports.size(), c.error == 1 ? 1u : 0u);
  }
  EXPECT_EQ(AddLengthOfString("ABCDE"), "5;ABCDE");
  EXPECT_EQ(AddLengthOfString(""), "0;");
}

// Three bytes are the least that can hold a start byte and an end pair. "ab" is too short to be
// checked and comes back without a report, while "abc" comes back unchanged with one.
TEST_F(FramingFunctionsTest, ExcludeFrame) {
  EXPECT_EQ(ExcludeFrame("\013abc\034\015"), "abc");
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(ExcludeFrame("ab"), "ab");
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(ExcludeFrame("abc"), "abc");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].type, ptError);
  EXPECT_EQ(reports[0].text, "ExcludeFrame... Framezeichen nicht korrekt!");
}

// The known states run from 0 to 8, and values on either side give the same fallback text. No
// report is expected here, so the test does without the fixture.
TEST(DisplaySocketState, Texts) {
  EXPECT_EQ(DisplaySocketState(0), "invalide State");
  EXPECT_EQ(DisplaySocketState(5), "Connected");
  EXPECT_EQ(DisplaySocketState(8), "Closed");
  EXPECT_EQ(DisplaySocketState(9), "unknown State");
  EXPECT_EQ(DisplaySocketState(-1), "unknown State");
}

}  // namespace
