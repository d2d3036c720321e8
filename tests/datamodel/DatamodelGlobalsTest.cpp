#include "DatamodelGlobals.h"

#include <gtest/gtest.h>

#include "FoundationGlobals.h"

TEST(DatamodelGlobalsTest, PublishesEveryObjectAndClearsItAgain) {
  {
    TFoundationGlobals foundation;
    TDatamodelGlobals datamodel;
    EXPECT_NE(GlobalOptions, nullptr);
    EXPECT_NE(GlobalTransactions, nullptr);
    EXPECT_NE(GlobalKontakte, nullptr);
    EXPECT_NE(GlobalFileHandler, nullptr);
    EXPECT_FALSE(GlobalOptions->ServicePasswort().empty());
  }
  EXPECT_EQ(GlobalOptions, nullptr);
  EXPECT_EQ(GlobalFileHandler, nullptr);
  EXPECT_EQ(GlobalProtocolManager, nullptr);
}
