/*
 * Checks that raising a service event with no handler bound throws nothing, and that a bound
 * handler runs once per call, the restart one receiving the hub as sender.
 */
#include <gtest/gtest.h>

#include "MyEventHandlerServiceUtils.h"

namespace {

TEST(MyEventHandlerServiceUtils, UnboundEventsDoNothingAndBoundOnesGetTheirSender) {
  TMyEventHandlerService hub;
  EXPECT_NO_THROW(hub.Checkbombardement());
  EXPECT_NO_THROW(hub.RestartService());
  void* restartSender = nullptr;
  int floodChecks = 0;
  hub.OnRestartService = [&](void* sender) { restartSender = sender; };
  hub.OnCheckbombardement = [&](void*) { ++floodChecks; };
  hub.RestartService();
  hub.Checkbombardement();
  EXPECT_EQ(restartSender, &hub);
  EXPECT_EQ(floodChecks, 1);
}

}  // namespace
