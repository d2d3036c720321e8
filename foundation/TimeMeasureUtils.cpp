/*
 * Measures elapsed time as the difference between two readings of a counter, divided by its ticks
 * per second. Start takes the first reading, and Time takes a new one on each call that Seconds
 * and TimeStr then round or format. Reading does not restart the measurement, so successive
 * results all count from the last Start.
 */
#include "TimeMeasureUtils.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

int64_t MonotonicNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TTimeMeasure::TTimeMeasure() : TTimeMeasure(MonotonicNanoseconds, 1'000'000'000) {}

// A frequency of zero or less becomes 1, which keeps the division in Time defined. The counter
// must be callable, since Start already reads it here.
TTimeMeasure::TTimeMeasure(TCounter counter, int64_t frequency)
    : counter_(std::move(counter)), frequency_(frequency > 0 ? frequency : 1) {
  Start();
}

void TTimeMeasure::Start() {
  startTime_ = Now();
  endTime_ = startTime_;
}

int64_t TTimeMeasure::Now() const { return counter_(); }

double TTimeMeasure::Time() {
  endTime_ = Now();
  return static_cast<double>(endTime_ - startTime_) / static_cast<double>(frequency_);
}

int64_t TTimeMeasure::Seconds() {
  // nearbyint rounds with the default mode: to nearest, halves to even.
  return static_cast<int64_t>(std::nearbyint(Time()));
}

std::string TTimeMeasure::TimeStr() { return FormatSecondsText(Time()); }

std::string FormatSecondsText(double seconds) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2f", seconds);
  std::string text = buffer;
  // snprintf follows the C locale's point; the system writes the German comma.
  for (char& c : text)
    if (c == '.') c = ',';
  return text;
}
