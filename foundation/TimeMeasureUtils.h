#pragma once
// A high-resolution stopwatch on the monotonic clock, counted in GlobalAllocCounter.

#include <cstdint>
#include <functional>
#include <string>

#include "SpeicherUtils.h"

class TTimeMeasure {
 public:
  using TCounter = std::function<int64_t()>;

  TTimeMeasure();  // starts now
  // A stopwatch on a counter of its own (ticks at the given frequency per second).
  TTimeMeasure(TCounter counter, int64_t frequency);

  void Start();
  double Time();          // elapsed seconds
  int64_t Seconds();      // elapsed seconds rounded to the nearest whole, halves to even
  std::string TimeStr();  // elapsed seconds, two decimals, "," as decimal separator
  std::string GetTimeStr() { return TimeStr(); }
  int64_t StartTime() const { return startTime_; }
  int64_t Now() const;
  int64_t Frequency() const { return frequency_; }

 private:
  TAllocCount allocCount_{this};
  TCounter counter_;
  int64_t frequency_;
  int64_t startTime_ = 0;
  int64_t endTime_ = 0;
};

// Seconds as the stopwatch shows them: two decimals with a decimal comma ("1,50").
std::string FormatSecondsText(double seconds);
