#pragma once
// The main of the viewer's Google Benchmark programs: the offscreen platform unless another
// is asked for, one application, the kit's animations off (no fade runs while measuring).

#include <benchmark/benchmark.h>

#include <QApplication>
#include <functional>

#include "Animations.h"

// atEnd runs after the benchmarks, while the application still exists (for what must go
// before it).
inline int RunQtBenchmarks(int argc, char** argv, const std::function<void()>& atEnd = {}) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SetAnimationsEnabled(false);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (atEnd) atEnd();
  return 0;
}
