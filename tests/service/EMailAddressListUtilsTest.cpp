/*
 * Feeds recipient texts to an address list and checks the items and the joined display texts that
 * come back. A table covers splitting and parsing; the other tests follow one list through a
 * series of calls, so each expectation there depends on the calls before it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EMailAddressListUtils.h"

namespace {

struct TParseCase {
  std::string Raw;
  std::vector<std::pair<std::string, std::string>> Expected;  // name, address
};

TEST(EMailAddressListTest, SplitsAndParsesRecipientTexts) {
  const std::vector<TParseCase> cases = {
      {"", {}},
      {"  ", {}},
      {"a@x.de", {{"", "a@x.de"}}},
      {"\"Anna Alt\" <a@x.de>, Bert <b@x.de>", {{"Anna Alt", "a@x.de"}, {"Bert", "b@x.de"}}},
      {"a@x.de; b@x.de,,c@x.de", {{"", "a@x.de"}, {"", "b@x.de"}, {"", "c@x.de"}}},
      {"<a@x.de>", {{"", "a@x.de"}}},
      {"'Anna Alt' <a@x.de>", {{"'Anna Alt'", "a@x.de"}}},
      // Separators inside quotes, brackets and comments do not split.
      {"\"Alt, Anna\" <a@x.de>", {{"Alt, Anna", "a@x.de"}}},
      {"\"Alt \\\" ; Anna\" <a@x.de>", {{"Alt \\ ; Anna", "a@x.de"}}},
      {"Anna (Büro, Nord) <a@x.de>", {{"Anna (Büro, Nord)", "a@x.de"}}},
      {"<a,b@x.de>", {{"", "a,b@x.de"}}},
  };
  for (const auto& c : cases) {
    TEMailAddressList list;
    // AddAddresses() must replace what the list holds: for an empty text the count has to be 0,
    // not 1.
    list.AddAddress("stale@x.de");
    list.AddAddresses(c.Raw);
    // Stops the test on a wrong count, before GetItem() is asked for an index that is not there.
    ASSERT_EQ(list.Count(), static_cast<int>(c.Expected.size())) << c.Raw;
    for (size_t i = 0; i < c.Expected.size(); ++i) {
      EXPECT_EQ(list.GetItem(static_cast<int>(i))->Name(), c.Expected[i].first) << c.Raw;
      EXPECT_EQ(list.GetItem(static_cast<int>(i))->EmailAddress(), c.Expected[i].second) << c.Raw;
    }
  }
}

TEST(EMailAddressListTest, SingleAddressKeepsItsRawTextAndCleansUp) {
  TEMailAddressList list;
  TEMailAddressItem* item = list.AddAddress("'Anna Alt' < a@x.de >");
  EXPECT_EQ(item->RawText(), "'Anna Alt' < a@x.de >");
  EXPECT_EQ(item->Name(), "'Anna Alt'");
  EXPECT_EQ(item->EmailAddress(), "a@x.de");
  // The clean name loses the quotes and the blank between the words, while Name() keeps both.
  EXPECT_EQ(item->CleanEmailName(), "AnnaAlt");
  EXPECT_EQ(item->CleanEmailAddress(), "a@x.de");
  EXPECT_EQ(item->DisplayNameAndEmailAddress(), "'Anna Alt' <a@x.de>");
  // Without a name the blank before the bracket remains.
  EXPECT_EQ(list.AddAddress("b@x.de")->DisplayNameAndEmailAddress(), " <b@x.de>");
  // A lone ">" is an address of one character and stays.
  EXPECT_EQ(list.AddAddress("x <>")->EmailAddress(), ">");
}

TEST(EMailAddressListTest, LookupDeletionAndDoubles) {
  TEMailAddressList list;
  list.AddAddresses("Ärger@x.de, b@x.de, ärger@X.DE, b@x.de");
  // The comparison ignores case beyond ASCII too, so "Ä" matches "ä".
  EXPECT_EQ(list.IndexOfEmailAddress("ÄRGER@x.de"), 0);
  EXPECT_EQ(list.IndexOfEmailAddress("none@x.de"), -1);

  list.DeleteDoubles();  // the first double found is the third item: its earlier twin goes
  ASSERT_EQ(list.Count(), 3);
  EXPECT_EQ(list.DisplayAddresses(","), "b@x.de,ärger@X.DE,b@x.de");
  list.DeleteDoubles();
  EXPECT_EQ(list.DisplayAddresses(","), "ärger@X.DE,b@x.de");

  // The text is parsed first and only its address counts, without regard to case; the item removed
  // has no name at all.
  list.DeleteAddress("\"B\" <B@X.DE>");
  EXPECT_EQ(list.DisplayAddresses(","), "ärger@X.DE");
  list.DeleteAddress("");
  EXPECT_EQ(list.Count(), 1);
}

TEST(EMailAddressListTest, DisplayForms) {
  TEMailAddressList list;
  // The forms for the first item give an empty text on an empty list.
  EXPECT_EQ(list.DisplayFirstNameAndAddress(false), "");
  EXPECT_EQ(list.DisplayFirstAddress(), "");
  list.AddAddresses("'Anna Alt' <a@x.de>, b@x.de");
  // The second item has no name, so the text ends with a bare separator.
  EXPECT_EQ(list.DisplayNames(";"), "'Anna Alt';");
  EXPECT_EQ(list.DisplayNamesAndAddresses(", ", false), "Anna Alt <a@x.de>, <b@x.de>");
  // The flag turns the angle brackets into HTML entities.
  EXPECT_EQ(list.DisplayNamesAndAddresses(", ", true), "Anna Alt &lt;a@x.de&gt;, &lt;b@x.de&gt;");
  // This form puts two blanks before the bracket, where the list form above puts one.
  EXPECT_EQ(list.DisplayFirstNameAndAddress(false), "Anna Alt  <a@x.de>");
  EXPECT_EQ(list.DisplayFirstName(), "AnnaAlt");
  EXPECT_EQ(list.DisplayFirstAddress(), "a@x.de");
  EXPECT_EQ(list.NamesAndAddressesRaw(), "Anna Alt <a@x.de> <b@x.de>");
}

}  // namespace
