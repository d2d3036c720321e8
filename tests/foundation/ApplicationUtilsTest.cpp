/*
 * Pins down how TApplicationManager keeps its states as bits of one number and reads the wish to
 * shut down and the busy state out of them. The free functions ask process-wide objects instead:
 * the global manager, a message processor and the folder settings. The tests that set the
 * processor or the program folder clear it again before they end.
 */
#include <gtest/gtest.h>

#include "ApplicationUtils.h"
#include "FolderDefs.h"
#include "Folders.h"
#include "FoundationGlobals.h"

namespace {

TEST(ApplicationUtilsTest, ShutDownAndProcessingStates) {
  struct Case {
    TApplicationStates states;
    bool wantShutDown;
    bool anyProcessing;
  } cases[] = {
      {0, false, false},
      {MakeApplicationStates({asLoading, asFormCreate}), false, false},
      {MakeApplicationStates({asShutDownDisconnectClients}), false, false},
      {MakeApplicationStates({asClosing}), true, false},
      {MakeApplicationStates({asShutDownDeactivateServer}), true, false},
      {MakeApplicationStates({asShutDown}), true, false},
      {MakeApplicationStates({asRestart}), true, true},
      {MakeApplicationStates({asPollingDirectory_}), false, true},
      {MakeApplicationStates({asRunningCriticalProcess}), false, true},
  };
  // One manager serves the whole table, so SetApplicationStates must replace the old set:
  // asRestart left over would make the asPollingDirectory_ case want a shut-down.
  TApplicationManager manager;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.states);
    manager.SetApplicationStates(c.states);
    EXPECT_EQ(manager.WantShutDown(), c.wantShutDown);
    EXPECT_EQ(manager.AnyProcessing(), c.anyProcessing);
  }
}

TEST(ApplicationUtilsTest, IncludeExcludeAndHas) {
  TApplicationManager manager;
  EXPECT_EQ(manager.ApplicationStates(), 0u);
  manager.IncludeApplicationState(asExitProcess);
  EXPECT_TRUE(manager.HasApplicationState({asFormShow, asExitProcess}));
  // An empty list matches nothing, even while asExitProcess is set.
  EXPECT_FALSE(manager.HasApplicationState({}));
  manager.ExcludeApplicationState(asExitProcess);
  manager.IncludeApplicationState(asFormShow);
  EXPECT_TRUE(manager.HasApplicationState({asFormShow, asExitProcess}));
  manager.IncludeApplicationStatePolling();
  EXPECT_EQ(manager.ApplicationStates(), ApplicationStateBit(asFormShow) | (1u << 17));
  manager.ExcludeApplicationStatePolling();
  EXPECT_FALSE(manager.AnyProcessing());
}

TEST(ApplicationUtilsTest, NullSafeShutDownTest) {
  EXPECT_FALSE(ApplicationWantsShutDown());
  TFoundationGlobals globals;
  GlobalApplicationManager->IncludeApplicationState(asClosing);
  EXPECT_TRUE(ApplicationWantsShutDown());
}

TEST(ApplicationUtilsTest, WaitWithMessagesNeedsAMessageLoop) {
  int calls = 0;
  WaitWithMessages(50);  // no processor: returns at once
  SetApplicationMessageProcessor([&] { ++calls; });
  WaitWithMessages(0);
  EXPECT_EQ(calls, 0);
  ProcessApplicationMessages();
  EXPECT_EQ(calls, 1);
  WaitWithMessages(20);
  // The count stood at 1 before this wait, so more than 2 asks for at least two calls during it.
  EXPECT_GT(calls, 2) << "keeps the messages flowing while it waits";
  // The processor refers to the local counter and must be gone before the test returns.
  SetApplicationMessageProcessor(nullptr);
}

TEST(ApplicationUtilsTest, ProgramFolderAndUnsetFolderVariables) {
  platform::SetProgramFolder("/opt/X");
  EXPECT_EQ(GetApplicationFolder(), "/opt/X");
  platform::SetProgramFolder("");
  EXPECT_EQ(ProtocolFolder, ".:.");
  EXPECT_FALSE(FolderIsSet(ProtocolFolder));
  // A path built on an unset variable, here .:./log.txt, counts as unset too.
  EXPECT_FALSE(FolderIsSet(ProtocolFolder + "/log.txt"));
  EXPECT_TRUE(FolderIsSet("/var/lib/x"));
}

}  // namespace
