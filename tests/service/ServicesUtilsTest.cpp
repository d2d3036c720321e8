/*
 * Covers the parts of the services code that need no bus: the German texts for state and type
 * numbers, the item list, and the packing of a version into one integer. Numbers without a text
 * give an empty string, and files without a readable version give 0.
 */
#include <gtest/gtest.h>

#include "Folders.h"
#include "ServicesUtils.h"

namespace {

TEST(ServicesUtilsTest, StateAndTypeTexts) {
  // 6 lies inside the range and still has no text; 0 and 8 are the values just outside it.
  const std::pair<uint32_t, const char*> states[] = {{1, "gestoppt"},
                                                     {2, "wird gestartet"},
                                                     {3, "wird gestoppt"},
                                                     {4, "gestartet"},
                                                     {5, "wird fortgesetzt"},
                                                     {6, ""},
                                                     {7, "pausiert"},
                                                     {0, ""},
                                                     {8, ""}};
  for (const auto& [state, text] : states) {
    TServiceItem item;
    item.Status = state;
    EXPECT_EQ(item.DisplayState(), text) << state;
  }
  const std::pair<uint32_t, const char*> types[] = {{1, "Gerätetreiber"},
                                                    {2, "Dateitreiber"},
                                                    {16, "eigener Prozess"},
                                                    {32, "teilt Prozess"},
                                                    {4, ""},
                                                    {0, ""}};
  for (const auto& [type, text] : types) {
    TServiceItem item;
    item.ServiceType = type;
    EXPECT_EQ(item.DisplayType(), text) << type;
  }
}

TEST(ServicesUtilsTest, ItemsKeepNamesInOrder) {
  TServiceItems items;
  items.AddItem("Velmaris-Mail Server Service", "VelmarisMailServerService");
  // Appends a blank item, which SetItem fills below by its index.
  items.Add();
  ASSERT_EQ(items.Count(), 2);
  EXPECT_EQ(items.Items(0)->ServiceName, "VelmarisMailServerService");
  EXPECT_EQ(items.Items(1)->DisplayName, "");
  TServiceItem replacement;
  replacement.DisplayName = "B";
  replacement.Status = 4;
  items.SetItem(1, replacement);
  EXPECT_EQ(items.Items(1)->DisplayName, "B");
  EXPECT_EQ(items.Items(1)->DisplayState(), "gestartet");
}

TEST(ServicesUtilsTest, VersionPacksFourBytes) {
  // Each part takes one byte, the major version the highest: 2*16777216 + 1*65536 + 3*256 + 7 =
  // 33620743.
  EXPECT_EQ(PackFileVersion(2, 1, 3, 7), 33620743);
  // 300 does not fit into a byte and becomes 300 - 256 = 44, so the sum is 16777216 + 131072 +
  // 11264 + 4. The major and minor parts stay untouched.
  EXPECT_EQ(PackFileVersion(1, 2, 300, 4), 16919556);  // release 300 keeps its low byte
  EXPECT_EQ(GetFileVersionAsInteger("/etc/hostname"), 0);
  EXPECT_EQ(GetFileVersionAsInteger("/no/such/file"), 0);
  EXPECT_EQ(
      GetFileVersionAsInteger(platform::ExecutablePath()),
      PackFileVersion(VELMARIS_VERSION_MAJOR, VELMARIS_VERSION_MINOR, VELMARIS_VERSION_PATCH, 0));
}

}  // namespace
