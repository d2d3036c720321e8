/*
 * Checks that ending the global list's scope frees the objects attached to its lines, in line
 * order, and nulls the global pointer; tracked objects log their names on destruction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "GlobalObject.h"
#include "GlobalStringListUtils.h"

namespace {

struct TTracked {
  TTracked(std::vector<std::string>& freed, std::string name)
      : Freed(freed), Name(std::move(name)) {}
  ~TTracked() { Freed.push_back(Name); }
  std::vector<std::string>& Freed;
  std::string Name;
};

TEST(GlobalStringList, EndsByFreeingTheObjectsOfItsLinesThenTheList) {
  // Declared outside the block because the destructors still write to it while the list is torn
  // down.
  std::vector<std::string> freed;
  {
    TGlobal<TObjectStringList> list(GlobalStringList);
    ASSERT_NE(GlobalStringList, nullptr);
    EXPECT_EQ(GlobalStringList->Count(), 0);
    GlobalStringList->Add("a", std::make_unique<TTracked>(freed, "a"));
    // A line with a null object is kept but adds no name to freed.
    GlobalStringList->Add("leer", std::unique_ptr<TTracked>());
    GlobalStringList->Add("b", std::make_unique<TTracked>(freed, "b"));
    EXPECT_EQ((*GlobalStringList)[1], "leer");
    EXPECT_EQ(GlobalStringList->Objects(1), nullptr);
    EXPECT_TRUE(freed.empty());
  }
  EXPECT_EQ(freed, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(GlobalStringList, nullptr);
}

}  // namespace
