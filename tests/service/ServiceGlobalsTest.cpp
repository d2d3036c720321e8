/*
 * Checks the lifetime of the service's global objects: one TServiceGlobals fills the global
 * pointers, and the end of its scope sets them back to null.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "MyEventHandlerUtils.h"
#include "ServiceGlobals.h"

TEST(ServiceGlobalsTest, BuildsTheServiceSetOnceAndNothingOfTheViewers) {
  {
    TServiceGlobals globals;
    EXPECT_NE(GlobalProtocolManager, nullptr);
    EXPECT_NE(GlobalLangManager, nullptr);
    EXPECT_NE(GlobalOptions, nullptr);
    EXPECT_NE(GlobalTransactions, nullptr);
    EXPECT_NE(GlobalServiceEventHub, nullptr);
    EXPECT_NE(GlobalSSLManager, nullptr);
    EXPECT_NE(GlobalMessageHandler, nullptr);
    EXPECT_NE(GlobalEventHub, nullptr);  // made, never bound or fired
    EXPECT_NE(GlobalServicesManager, nullptr);
    EXPECT_EQ(GlobalBackupManager, nullptr);
    // The refused second set must leave the first one's objects alone, which the next line checks.
    EXPECT_THROW(TServiceGlobals second, std::logic_error);
    EXPECT_NE(GlobalMessageHandler, nullptr);
  }
  EXPECT_EQ(GlobalMessageHandler, nullptr);
  EXPECT_EQ(GlobalOptions, nullptr);
  EXPECT_EQ(GlobalLangManager, nullptr);
  EXPECT_EQ(GlobalEventHub, nullptr);
}
