/*
 * A TAppHandler raises the global allocation counter by one and lowers it again on destruction;
 * the baseline is taken after the manager exists.
 */
#include <gtest/gtest.h>

#include <optional>

#include "AppHandlerUtils.h"
#include "GlobalObject.h"

namespace {

TEST(AppHandlerTest, CountsItselfWhileItLives) {
  TGlobal<TSpeicherManager> manager(GlobalSpeicherManager);
  const int32_t before = CurrentGlobalAllocCounter();
  {
    TAppHandler handler;
    EXPECT_EQ(CurrentGlobalAllocCounter(), before + 1);
  }
  EXPECT_EQ(CurrentGlobalAllocCounter(), before);
}

}  // namespace
