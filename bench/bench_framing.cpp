// Throughput of the frame reader for small and large payloads, beside a plain memcpy of the
// same bytes. Arguments: payload size, read size (what one socket read hands over).

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "ICSUtils.h"

namespace {

// Repeats one framed payload and hands the number of copies back in frames. Only whole frames go
// in, and at least one: a frame even a byte over 1 MiB fits 15 times into 16 MiB, not 16.
std::string FrameStream(size_t payloadSize, size_t totalBytes, size_t& frames) {
  std::string payload(payloadSize, '\0');
  for (size_t i = 0; i < payloadSize; ++i) payload[i] = static_cast<char>(i * 131 + 7);
  const std::string frame = AddLengthOfString(payload);
  frames = std::max<size_t>(1, totalBytes / frame.size());
  std::string stream;
  stream.reserve(frames * frame.size());
  for (size_t i = 0; i < frames; ++i) stream += frame;
  return stream;
}

void BM_ReadFrames(benchmark::State& state) {
  const size_t payloadSize = static_cast<size_t>(state.range(0));
  const size_t readSize = static_cast<size_t>(state.range(1));
  size_t frames = 0;
  const std::string stream = FrameStream(payloadSize, 16u << 20, frames);
  size_t delivered = 0;
  for (auto _ : state) {
    // A new reader for each pass, so nothing buffered is carried over; its construction is part of
    // the measured time.
    TSocketRW rw(DefaultMaxFrameBytes);
    rw.OnReadSocketReady = [&](TSocketRW&, std::string& s) {
      delivered += s.size();
      benchmark::DoNotOptimize(s.data());
    };
    // The cuts ignore frame borders, so a frame may be spread over several reads or share one with
    // others. substr shortens the last piece by itself.
    for (size_t pos = 0; pos < stream.size(); pos += readSize) {
      rw.ReadString(std::string_view(stream).substr(pos, readSize));
    }
  }
  // Checks the payload bytes of all passes together, so a reader that drops or repeats data
  // reports an error instead of a good speed.
  if (delivered != frames * payloadSize * state.iterations()) state.SkipWithError("lost frames");
  state.SetItemsProcessed(static_cast<int64_t>(frames * state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(stream.size() * state.iterations()));
  state.counters["frames"] = static_cast<double>(frames);
}

void BM_Memcpy(benchmark::State& state) {
  const size_t payloadSize = static_cast<size_t>(state.range(0));
  const size_t readSize = static_cast<size_t>(state.range(1));
  size_t frames = 0;
  const std::string stream = FrameStream(payloadSize, 16u << 20, frames);
  std::vector<char> target(stream.size());
  for (auto _ : state) {
    for (size_t pos = 0; pos < stream.size(); pos += readSize) {
      // The last piece may be shorter than readSize; without the min the copy would run past both
      // buffers.
      std::memcpy(target.data() + pos, stream.data() + pos,
                  std::min(readSize, stream.size() - pos));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(frames * state.iterations()));
  state.SetBytesProcessed(static_cast<int64_t>(stream.size() * state.iterations()));
}

// 16 KiB is one TLS record; 400000 bytes the largest read the peers' reader takes at once.
#define FRAMING_ARGS            \
  ->Args({200, 16384})          \
      ->Args({200, 400000})     \
      ->Args({1 << 20, 16384})  \
      ->Args({1 << 20, 400000}) \
      ->Unit(benchmark::kMillisecond)

// Both take the same argument pairs, so each reader result has a memcpy result to stand beside.
BENCHMARK(BM_ReadFrames) FRAMING_ARGS;
BENCHMARK(BM_Memcpy) FRAMING_ARGS;

}  // namespace
