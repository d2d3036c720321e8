/*
 * Runs one handler object through three states: no handler set, one that stores its argument and
 * answers true, and one that throws, which must come out as false.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "SameEventHandlerUtils.h"

namespace {

TEST(SameEventHandlerTest, AnswersThroughItsHandler) {
  TSameEventHandler h;
  EXPECT_FALSE(h.ServiceConnected(nullptr));

  int sender = 0;
  void* seen = nullptr;
  h.OnServiceConnected = [&](void* s) {
    seen = s;
    return true;
  };
  EXPECT_TRUE(h.ServiceConnected(&sender));
  EXPECT_EQ(seen, &sender);

  h.OnServiceConnected = [](void*) -> bool { throw std::runtime_error("kaputt"); };
  EXPECT_FALSE(h.ServiceConnected(nullptr));
}

}  // namespace
