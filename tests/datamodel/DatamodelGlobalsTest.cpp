#include <gtest/gtest.h>

#include <stdexcept>

#include "DatamodelGlobals.h"
#include "FoundationGlobals.h"
#include "MyEventHandlerUtils.h"

TEST(DatamodelGlobalsTest, PublishesEveryObjectAndClearsItAgain) {
  {
    TFoundationGlobals foundation;
    TDatamodelGlobals datamodel;
    EXPECT_NE(GlobalOptions, nullptr);
    EXPECT_NE(GlobalTransactions, nullptr);
    EXPECT_NE(GlobalKontakte, nullptr);
    EXPECT_NE(GlobalFileHandler, nullptr);
    EXPECT_FALSE(GlobalOptions->ServicePasswort().empty());
    // Only what both programs build: the viewer's own objects stay with the viewer's set.
    EXPECT_EQ(GlobalEventHub, nullptr);
    EXPECT_EQ(GlobalBackupManager, nullptr);
    EXPECT_EQ(GlobalViewKontakteProps, nullptr);
  }
  EXPECT_EQ(GlobalOptions, nullptr);
  EXPECT_EQ(GlobalFileHandler, nullptr);
  EXPECT_EQ(GlobalProtocolManager, nullptr);
}

// A second set, or a single object built over one of the set's, must not take the slot
// over: it fails, and the first object stays published.
TEST(DatamodelGlobalsTest, SecondObjectForAnOccupiedSlotFails) {
  TFoundationGlobals foundation;
  TDatamodelGlobals datamodel;
  TOptions* options = GlobalOptions;
  EXPECT_THROW(TDatamodelGlobals second, std::logic_error);
  EXPECT_THROW(TGlobal<TOptions> again(GlobalOptions), std::logic_error);
  EXPECT_THROW(TFoundationGlobals again, std::logic_error);
  EXPECT_EQ(GlobalOptions, options);
  EXPECT_NE(GlobalSecurityManager, nullptr);
  EXPECT_NE(GlobalProtocolManager, nullptr);
}
