// Feeds frame streams, cut into reads at random places, through the framing and loads every
// payload as a socket message. Streams are either the raw input (any bytes, any mode) or
// well-formed frames built from the input, which must come out exactly as they went in.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "ICSUtils.h"
#include "SocketMessagesUtils.h"

namespace {

void LoadAsMessage(const std::string& payload) {
  TSocketMessage message;
  if (message.LoadFromString(payload)) (void)message.SaveToString();
}

// A payload: raw bytes, or a message record (sometimes with one byte changed).
std::string MakePayload(FuzzedDataProvider& in) {
  std::string bytes = in.ConsumeRandomLengthString(4096);
  if (!in.ConsumeBool()) return bytes;
  TSocketMessage message;
  message.SetCommand(static_cast<TMessageCommand>(in.ConsumeIntegralInRange<int32_t>(0, 90)));
  message.SetParameter1(in.ConsumeRandomLengthString(64));
  message.SetData(bytes);
  std::string record = message.SaveToString();
  if (!record.empty() && in.ConsumeBool()) {
    record[in.ConsumeIntegralInRange<size_t>(0, record.size() - 1)] = in.ConsumeIntegral<char>();
  }
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const bool wellFormed = in.ConsumeBool();
  const uint32_t seed = in.ConsumeIntegral<uint32_t>();
  const size_t maxChunk = in.ConsumeIntegralInRange<size_t>(1, 70000);

  TSocketRW rw(wellFormed ? DefaultMaxFrameBytes
                          : in.ConsumeIntegralInRange<uint32_t>(0, 1u << 20));
  std::vector<std::string> sent;
  std::string stream;
  if (wellFormed) {
    while (in.remaining_bytes() > 0 && sent.size() < 64) {
      sent.push_back(MakePayload(in));
      stream += AddLengthOfString(sent.back());
    }
  } else {
    rw.SocketTransferMode = static_cast<TSocketTransferMode>(in.ConsumeIntegralInRange(0, 2));
    stream = in.ConsumeRemainingBytesAsString();
  }

  std::vector<std::string> received;
  rw.OnReadSocketReady = [&](TSocketRW& sender, std::string& payload) {
    if (sender.SocketTransferMode == SocketTransferModeSizeable &&
        sender.ReadBytes() != payload.size()) {
      std::fprintf(stderr, "ReadBytes %u for a payload of %zu bytes\n", sender.ReadBytes(),
                   payload.size());
      std::abort();
    }
    LoadAsMessage(payload);
    if (wellFormed) received.push_back(payload);
  };

  std::minstd_rand random(seed);
  size_t pos = 0;
  bool ok = true;
  while (pos < stream.size()) {
    size_t n = std::min<size_t>(stream.size() - pos, 1 + random() % maxChunk);
    ok = rw.ReadString(std::string_view(stream).substr(pos, n)) && ok;
    pos += n;
  }
  if (wellFormed && (!ok || received != sent)) {
    std::fprintf(stderr, "well-formed stream: %zu payloads sent, %zu received, ok %d\n",
                 sent.size(), received.size(), ok);
    std::abort();
  }
  return 0;
}
