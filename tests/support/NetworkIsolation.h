#pragma once
// Whether this test process runs where no other machine can be reached: no interface holds an
// address outside 127.0.0.0/8 and ::1 (scripts/test runs the suite in such a network
// namespace). Tests whose subject would otherwise leave the machine run only then.

#include <gtest/gtest.h>

bool NetworkIsIsolated();

#define SKIP_UNLESS_NETWORK_ISOLATED()                                                        \
  if (!NetworkIsIsolated())                                                                   \
  GTEST_SKIP() << "this machine's network is reachable here; scripts/test runs this test in " \
                  "a private network namespace"
