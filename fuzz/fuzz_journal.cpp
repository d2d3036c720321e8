// The journal as the service replays it at start, from a data folder of its own that every
// run empties first: either the input's raw bytes as the file (damaged anyhow), or records
// built from the input with valid lengths and checksums, each from a viewer or a
// participant with a message of any command, so that replay reaches the apply path (the
// handler acting for a stand-in without a connection), perhaps followed by a torn record
// or with one byte changed. A journal of whole records, torn tail or not, must give every
// record back. Raw bytes are read either as a journal of the keyed format (a key file
// beside it) or of the format before it.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "FuzzFolder.h"
#include "FuzzOrders.h"
#include "MailRelayUtils.h"
#include "MessageHandlerUtils.h"
#include "OrderJournal.h"

namespace {

// The start-up replay: the records of the file, each applied for a stand-in of its sender.
size_t Replay(TMessageHandler& handler, const std::string& path) {
  return ReplayOrderJournal(handler, path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::ServiceGlobals().Reset();
  fuzz::ClearScratchFolder();

  FuzzedDataProvider in(data, size);
  const bool wellFormed = in.ConsumeBool();
  const bool keyed = wellFormed || in.ConsumeBool();
  const TJournalKey key{0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull};
  std::string bytes = keyed ? std::string(JournalFileHeader) : std::string();
  size_t written = 0;
  bool damaged = false;  // then the records around the damage may or may not come back
  if (wellFormed) {
    while (in.remaining_bytes() > 0 && written < 32) {
      TJournalRecord record;
      record.FromViewer = in.ConsumeBool();
      record.IdentityID = fuzz::PickIdentity(in);
      record.EmailAddress = in.ConsumeRandomLengthString(24);
      std::string data = in.ConsumeBool()   ? fuzz::MessageData(in)
                         : in.ConsumeBool() ? fuzz::OrderList(in)
                                            : fuzz::WithdrawalList(in);
      record.Payload = fuzz::Message(in, std::move(data));
      AppendJournalRecord(key, record, bytes);
      ++written;
    }
    switch (in.ConsumeIntegralInRange<int>(0, 3)) {
      case 1: {  // a crash in the middle of writing the next record
        TJournalRecord torn{false, "2000000002", "a@example.org", "torn"};
        const std::string record = EncodeJournalRecord(key, torn);
        bytes += record.substr(0, record.size() - 1 - in.ConsumeIntegralInRange<size_t>(0, 8));
        break;
      }
      case 2:
        if (bytes.size() > JournalFileHeader.size()) {
          bytes[in.ConsumeIntegralInRange<size_t>(JournalFileHeader.size(), bytes.size() - 1)] ^=
              static_cast<char>(in.ConsumeIntegralInRange<int>(1, 255));
          damaged = true;
        }
        break;
      default:
        break;
    }
  } else {
    bytes += in.ConsumeRemainingBytesAsString();
  }

  const std::string path = fuzz::WriteScratchFile(TOrderJournal::FileName, bytes);
  if (keyed) WriteJournalKey(JournalKeyPath(path), key);
  TMessageHandler handler;
  BindOrderRelay(handler);
  const size_t replayed = Replay(handler, path);
  if (wellFormed && !damaged && replayed != written) {
    std::fprintf(stderr, "%zu whole records written, %zu replayed\n", written, replayed);
    std::abort();
  }
  return 0;
}
