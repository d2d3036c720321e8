/*
 * Tests TPropManager, which reads and writes the fields of streamable objects by property name, by
 * position or by a dotted path. The two classes below declare their properties in STORED tables,
 * and the manager finds type, name and field through these. Texts use a decimal comma, and input
 * that does not fit a property mostly leaves it unchanged. The expected positions depend on the
 * order of the tables.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "PropClass.h"

namespace {

enum TLevel : int32_t { Low, Mid, High };
const char* const LevelNames[] = {"Low", "Mid", "High"};
const char* const MemberNames[] = {"Alpha", "Beta", "Gamma"};

class TVersionInfo : public TStreamableClass {
  STORED_CLASS(TVersionInfo)
 public:
  int32_t FUBR = 0;
};
// The table gives the property name without the leading F of the field, so FUBR is reached as
// "UBR".
STORED_TABLE(TVersionInfo, TStreamableClass, STORED(Integer, UBR))

class TThing : public TVisibleCollectionItem {
  STORED_CLASS(TThing)
 public:
  // Creates the inner object at once, so that a path such as "WindowsVersion.UBR" has something to
  // lead to.
  TThing() : FWindowsVersion(std::make_unique<TVersionInfo>()) {}
  std::string FName;
  int32_t FCount = 0;
  double FAmount = 0;
  TLevel FLevel = Low;
  // A bit mask over MemberNames: Alpha is 1, Beta 2 and Gamma 4, so the value 5 used below means
  // Alpha and Gamma.
  uint32_t FMembers = 0;
  int64_t FBig = 0;
  std::unique_ptr<TVersionInfo> FWindowsVersion;
};
// The order here sets the positions: Name is 0, Count 1, Amount 2, and so on to WindowsVersion at
// 6. The inherited Marked follows at 7, so inserting an entry shifts the positions the tests use.
STORED_TABLE(TThing, TVisibleCollectionItem, STORED(Ansi, Name), STORED(Integer, Count),
             STORED(Float, Amount), STORED_ENUM(Enumeration, Level, LevelNames),
             STORED_ENUM(Set, Members, MemberNames), STORED(Int64, Big),
             STORED(Object, WindowsVersion))

TEST(PropClassTest, ReadingByName) {
  TPropManager pm;
  TThing t;
  t.SetMarked(true);
  t.FLevel = High;
  t.FAmount = 2.5;
  t.FCount = -3;
  t.FMembers = 5;
  t.FName = "x";
  EXPECT_EQ(pm.GetProperty(&t, "marked"), "1");
  // An enumeration reads as its number, not its name, while SetProperty also accepts the name in
  // any case.
  EXPECT_EQ(pm.GetProperty(&t, "Level"), "2");
  EXPECT_EQ(pm.GetProperty(&t, "Amount"), "2,5");
  // The general form: shortest text, 15 digits at most, exponents as "E".
  for (const auto& [value, text] :
       std::vector<std::pair<double, const char*>>{{0.1, "0,1"},
                                                   {1.0 / 3, "0,333333333333333"},
                                                   {1e20, "1E20"},
                                                   {-1.5e-7, "-1,5E-7"},
                                                   {1e15, "1E15"},
                                                   {123456789012345.0, "123456789012345"},
                                                   {0.0001, "0,0001"}}) {
    t.FAmount = value;
    EXPECT_EQ(pm.GetProperty(&t, "Amount"), text) << value;
  }
  t.FAmount = 2.5;
  EXPECT_EQ(pm.GetProperty(&t, "Count"), "-3");
  EXPECT_EQ(pm.GetProperty(&t, "Members"), "5");
  EXPECT_EQ(pm.GetProperty(&t, "Nothing"), "");
  // The typed getters do not convert between kinds: a float read as an integer gives 0, and an
  // integer read as a string gives an empty text. An enumeration does count as an integer.
  EXPECT_EQ(pm.GetPropertyInt(&t, "Amount"), 0);
  EXPECT_EQ(pm.GetPropertyInt(&t, "Level"), 2);
  EXPECT_EQ(pm.GetPropertyFloat(&t, "Amount"), 2.5);
  EXPECT_TRUE(pm.GetPropertyBool(&t, "Marked"));
  EXPECT_EQ(pm.GetPropertyStr(&t, "Count"), "");
  EXPECT_EQ(pm.GetPropertyTypeKind(&t, "Name"), tkLString);
  // "Changed" is no stored property, so its kind is found only by the variant that also looks at
  // the public accessors.
  EXPECT_EQ(pm.GetPropertyTypeKind(&t, "Changed"), tkUnknown);
  EXPECT_EQ(pm.GetPropertyTypeKindAll(&t, "Changed"), tkEnumeration);
  // Positions run through the class's own properties first, then up to the root.
  EXPECT_EQ(pm.GetPropertyName(&t, 0), "Name");
  EXPECT_EQ(pm.GetPropertyOfIndex(&t, 1), "-3");
  EXPECT_EQ(pm.GetPropertyName(&t, 7), "Marked");
  EXPECT_EQ(pm.GetPropertyName(&t, pm.GetPropertyCount(&t) - 1), "IntegerA");
  EXPECT_EQ(pm.GetPropertyName(&t, 99), "");
  EXPECT_EQ(pm.GetClass(&t, "WindowsVersion"), t.FWindowsVersion.get());
  EXPECT_EQ(pm.GetPropertyCount(nullptr), 0);
  int lines = 0;
  for (char c : pm.GetPropertyNames(&t)) lines += c == '\n';
  EXPECT_GT(lines, pm.GetPropertyCount(&t));                    // public accessors are listed too
  EXPECT_EQ(pm.GetPropertyNames(&t).substr(0, 6), "Name\r\n");  // own class first
  TPropInfoList texts(&t, {tkLString});
  ASSERT_EQ(texts.Count(), 4);
  // The first text property is the inherited Version and not Name, so this list does not start
  // with the object's own class as the positions above do.
  EXPECT_STREQ(texts.Get(0)->Name, "Version");
}

TEST(PropClassTest, WritingByNameAndPath) {
  TPropManager pm;
  TThing t;
  pm.SetProperty(&t, "Marked", "True");
  EXPECT_TRUE(t.Marked());
  pm.SetProperty(&t, "Marked", "0");
  EXPECT_FALSE(t.Marked());
  pm.SetProperty(&t, "Marked", "1");
  EXPECT_TRUE(t.Marked());
  // A word that is neither a truth value nor a number leaves the old value in place.
  pm.SetProperty(&t, "Marked", "vielleicht");
  EXPECT_TRUE(t.Marked());
  pm.SetProperty(&t, "Level", "mid");
  EXPECT_EQ(t.FLevel, Mid);
  pm.SetProperty(&t, "Count", "12");
  EXPECT_EQ(t.FCount, 12);
  pm.SetProperty(&t, "Count", "12x");
  EXPECT_EQ(t.FCount, 12);
  pm.SetProperty(&t, "Count", "4294967308");  // beyond 32 bits: unchanged, not cut to 12
  EXPECT_EQ(t.FCount, 12);
  pm.SetProperty(&t, "Count", "-2147483648");
  EXPECT_EQ(t.FCount, INT32_MIN);
  pm.SetProperty(&t, "Members", "4294967295");  // the mask as GetProperty gives it
  EXPECT_EQ(t.FMembers, 0xFFFFFFFFu);
  EXPECT_EQ(pm.GetProperty(&t, "Members"), "4294967295");
  pm.SetProperty(&t, "Members", "0");
  // An empty text makes the numeric fourth argument the new value.
  pm.SetProperty(&t, "Count", "", 7);
  EXPECT_EQ(t.FCount, 7);
  // The single point separates thousands and is dropped, and the comma starts the decimals, which
  // gives 1000.5.
  pm.SetProperty(&t, "Amount", "1.000,5");
  EXPECT_EQ(t.FAmount, 1000.5);
  pm.SetProperty(&t, "Big", "-9");
  EXPECT_EQ(t.FBig, -9);
  pm.SetProperty(&t, "Name", "");
  EXPECT_EQ(t.FName, "");

  pm.SetPropertyInt(&t, "WindowsVersion.UBR", 19045);
  EXPECT_EQ(t.FWindowsVersion->FUBR, 19045);
  pm.SetPropertyInt(&t, "Name.UBR", 1);  // a path through a text does nothing
  pm.SetPropertyStr(&t, "Name", "abc");
  EXPECT_EQ(t.FName, "abc");
  pm.SetPropertyFloat(&t, "Amount", 3.25);
  EXPECT_EQ(t.FAmount, 3.25);
  pm.SetPropertyBool(&t, "Marked", false);
  EXPECT_FALSE(t.Marked());

  // Unlike the setters above, this one throws when the name is not in the enumeration, and the
  // message names both property and class.
  EXPECT_THROW(pm.SetOldEnumerationMethode(&t, "Level", "Huge"), std::runtime_error);
  try {
    pm.SetOldEnumerationMethode(&t, "Level", "Huge");
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(),
                 "TPropManager.SetOldEnumerationMethode...\r\nProperty Level kann in Klasse "
                 "TThing nicht gesetzt werden!");
  }

  // Switches one member by name and leaves the rest of the mask alone. Gamma is bit 2, hence 4.
  // "true" in any case sets the bit, "no" clears it, and the unknown Delta changes nothing.
  pm.SetPropertySet(&t, "Members", "gamma", "true");
  EXPECT_EQ(t.FMembers, 4u);
  pm.SetPropertySet(&t, "Members", "Delta", "TRUE");
  EXPECT_EQ(t.FMembers, 4u);
  pm.SetPropertySet(&t, "Members", "Gamma", "no");
  EXPECT_EQ(t.FMembers, 0u);

  pm.SetPropertyOfIndex(&t, 1, "", 42);
  EXPECT_EQ(t.FCount, 42);
  pm.SetPropertyOfIndex(&t, 2, "31.12.1899");  // two points: a date
  // Dates are stored as a count of days with 30.12.1899 as day 0, so the day after it is 1.0.
  EXPECT_EQ(t.FAmount, 1.0);
}

}  // namespace
