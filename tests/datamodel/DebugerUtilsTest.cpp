/*
 * Checks a table of 1200 numbered switches that is filled from a comma-separated list or from the
 * lines of a file. SwitchedOn reads the whole table back as a set, so a switch that is on by
 * mistake fails a test just like a missing one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "DebugerUtils.h"
#include "TestFolder.h"

namespace {

std::set<int> SwitchedOn(const TDebugManager& d) {
  std::set<int> on;
  for (int i = 0; i < TDebugManager::Count; ++i) {
    if (d.DisplayMessage(i)) on.insert(i);
  }
  return on;
}

TEST(DebugManagerTest, FreshObjectHasEverySwitchOff) {
  TDebugManager d;
  EXPECT_TRUE(SwitchedOn(d).empty());
  EXPECT_FALSE(d.DisplayMessage(-1));
  EXPECT_FALSE(d.DisplayMessage(1200));
  d.All();
  EXPECT_EQ(SwitchedOn(d).size(), 1200u);
  EXPECT_FALSE(d.DisplayMessage(1200));
  d.Clear();
  EXPECT_TRUE(SwitchedOn(d).empty());
}

TEST(DebugManagerTest, LoadIDs) {
  const struct {
    const char* ids;
    std::set<int> on;
  } cases[] = {
      {"210,205", {205, 210}},
      {"5000", {}},
      {"-1,1199,1200", {1199}},
      {"1.1.9,2.0.5", {119, 205}},  // up to two grouping points are dropped
      {"1.2.3.4", {0}},             // a third point: no number, counts as 0
      {"abc,201", {0, 201}},
      {" 200", {200}},
      {"", {}},
  };
  TDebugManager d;
  for (const auto& c : cases) {
    // Starting with all switches on shows that a list replaces the earlier state instead of adding
    // to it.
    d.All();
    d.LoadIDs(c.ids);
    EXPECT_EQ(SwitchedOn(d), c.on) << c.ids;
  }
}

class DebugFileTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    const std::string name = dir_ / "Debug.txt";
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // the file is loaded.
    std::ofstream(name, std::ios::binary) << content;
    return name;
  }
  TTestFolder dir_{"debug-test"};
};

std::set<int> AllBut(std::set<int> off) {
  std::set<int> on;
  for (int i = 0; i < TDebugManager::Count; ++i) {
    if (!off.count(i)) on.insert(i);
  }
  return on;
}

TEST_F(DebugFileTest, LinesSwitchInOrder) {
  // Later lines win: in the last case all go on, 200 goes off, all go off, and 199 alone remains.
  const struct {
    const char* content;
    std::set<int> on;
  } cases[] = {
      {"All\r\n210;-\r\n", AllBut({210})},
      {"210\r\nNothing\r\n", {}},
      {"aLL\n", AllBut({})},
      {"nothing\n201\n", {201}},
      {"205;\n210;+\n200;-\n;201\n\n", {205, 210}},
      {"5000\n-3;\n1.2.0.0\n", {0}},  // out of range ignored; no number counts as 0
      {"All\n200;-\nNothing\n199", {199}},
  };
  TDebugManager d;
  for (const auto& c : cases) {
    // Switch 7 must be gone afterwards unless the file itself says All.
    d.LoadIDs("7");
    d.LoadIDsFromFile(Write(c.content));
    EXPECT_EQ(SwitchedOn(d), c.on) << c.content;
  }
}

TEST_F(DebugFileTest, CommentLinesAndMissingFilesChangeNothing) {
  TDebugManager d;
  d.LoadIDs("5");
  d.LoadIDsFromFile(dir_ / "missing.txt");
  EXPECT_EQ(SwitchedOn(d), (std::set<int>{5}));
  d.LoadIDsFromFile(Write(";210\n"));
  EXPECT_TRUE(SwitchedOn(d).empty());  // an existing file always starts from all off
}

}  // namespace
