/*
 * Tests user-defined columns, where a list of fields describes how the stored strings of a record
 * are shown, entered and saved. Values live apart from the fields in TUserColumnValues and are
 * matched to them by index. PutValue stores a text, asking OnChangeValue first, and GetValue turns
 * it into display text by the field's type and format; typed input takes the opposite way through
 * ConvertInputStringToSaveString. Numbers and dates are in German notation throughout. The last
 * tests fix the two saved forms, XML and the binary record.
 */
#include <gtest/gtest.h>

#include <QLineEdit>

#include "CustomUserFieldsClas.h"
#include "GlobalObject.h"
#include "ProtocolUtils.h"

namespace {

// A column list with a shorthand for adding a configured column. The returned pointer is for
// further settings; the tests never delete it.
struct Fields {
  TCustomUserColumnFields list;
  TCustomUserColumnField* Add(TUserColumnFieldType type, const std::string& format = {},
                              bool onlyNonZero = false) {
    TCustomUserColumnField* f = list.Add();
    f->SetUserColumnFieldType(type);
    f->SetDisplayFormat(format);
    f->SetShowOnlyNonZerro(onlyNonZero);
    return f;
  }
};

// Sends one text through column 0 and back. The values start empty, so PutValue appends the entry,
// and the list needs at least one column beforehand.
std::string Shown(TCustomUserColumnFields& list, const std::string& stored) {
  TUserColumnValues values;
  list.PutValue(0, values, 0, stored);
  return list.GetValue(values, 0);
}

TEST(CustomUserFields, DisplayTextsByTypeAndFormat) {
  struct Case {
    TUserColumnFieldType type;
    const char* format;
    bool onlyNonZero;
    const char* stored;
    const char* shown;
  };
  // Formats use the comma for grouping and the point for decimals, while the shown text has them
  // the other way round: 1234567,891 becomes 1.234.567,89. Halves round away from zero, so -2,25
  // gives -2,3, and #.## leaves out a leading zero. Only integer and float columns follow the
  // format and hide zeros; currency and string texts pass unchanged.
  const Case cases[] = {
      {uftInteger, "0", true, "0", ""},
      {uftInteger, "0", false, "0", "0"},
      {uftInteger, "", true, "0", ""},
      {uftFloat, "#,##0.00", false, "1234567,891", "1.234.567,89"},
      {uftFloat, "#,##0.00", true, "0", ""},
      {uftFloat, "0.0 kg", false, "-2,25", "-2,3 kg"},
      {uftFloat, "#.##", false, "0,5", ",5"},
      {uftInteger, "#,##0", false, "-1234", "-1.234"},
      {uftCurrency, "#,##0.00", true, "0", "0"},  // shown as stored
      {uftString, "0", true, "0", "0"},
      {uftInteger, "", false, "", ""},
  };
  for (const Case& c : cases) {
    Fields f;
    f.Add(c.type, c.format, c.onlyNonZero);
    EXPECT_EQ(Shown(f.list, c.stored), c.shown) << c.type << " " << c.format << " " << c.stored;
  }
}

TEST(CustomUserFields, AnUnreadableNumberIsReportedAndShownAsStored) {
  // The report lands in GlobalProtocolManager, so the manager has to be in place before the value
  // is read.
  TGlobal<TProtocolManager> protocol(GlobalProtocolManager);
  Fields f;
  f.Add(uftFloat, "0.00");
  EXPECT_EQ(Shown(f.list, "zwölf"), "zwölf");
  const TProtocolItems& reports = GlobalProtocolManager->ProtocolItems();
  ASSERT_EQ(reports.Count(), 1u);
  EXPECT_EQ(reports.GetItem(0).ProtocolType, ptException);
  // Tests for a prefix only; the wording after it is left open.
  EXPECT_EQ(reports.GetItem(0).Text.rfind("TUserColumnFields.GetValue... ", 0), 0u);
}

TEST(CustomUserFields, DropDownShowsTheChoiceOfTheStoredID) {
  Fields f;
  TCustomUserColumnField* field = f.Add(uftCombo);
  TUserItem* rot = field->UserItems().Add();
  rot->SetItemText("Rot");
  rot->SetImageIndex(3);
  // The value holds the choice's ID, not its text, so renaming a choice does not touch stored
  // values. An unknown ID is shown as nothing rather than as the raw ID.
  EXPECT_EQ(Shown(f.list, rot->ID()), "Rot");
  EXPECT_EQ(Shown(f.list, "KEINEID"), "");
  // IDs are compared whole: one extra character is enough to miss.
  EXPECT_EQ(field->UserItems().ItemTextOfID(rot->ID() + "x"), "");
  EXPECT_EQ(field->UserItems().ToString(), "Rot|" + rot->ID() + "|3;");
}

TEST(CustomUserFields, PutValueAppendsAndAsksTheChangeHandler) {
  Fields f;
  f.Add(uftString);
  TUserColumnValues values;
  EXPECT_EQ(f.list.GetValue(values, 0), "");  // one past the last
  // Writing to index 2 of an empty set first fills 0 and 1 with empty texts, so the count becomes
  // 3. A negative index, tried below, stores nothing.
  f.list.PutValue(7, values, 2, "c");
  ASSERT_EQ(values.Count(), 3);
  // An empty separator stands for the bar, and each value is followed by one, the last included.
  EXPECT_EQ(values.ToString(""), "||c|");
  EXPECT_EQ(values.ToString(";"), ";;c;");
  f.list.PutValue(7, values, -1, "x");
  EXPECT_EQ(values.Count(), 3);

  int seenUnknown = 0;
  // The handler gets the text by reference and may rewrite it. A refusal wins over the rewriting:
  // for "nein" the text becomes "[nein]", yet the old value stays.
  f.list.OnChangeValue = [&](int unknown, int index, std::string& value, bool& canChange) {
    seenUnknown = unknown;
    if (value == "nein") canChange = false;
    value = "[" + value + "]";
  };
  f.list.PutValue(5, values, 1, "nein");
  EXPECT_EQ(values.Items(1)->ColumnValue(), "");
  f.list.PutValue(5, values, 1, "b");
  EXPECT_EQ(values.Items(1)->ColumnValue(), "[b]");
  EXPECT_EQ(seenUnknown, 5);
  // Each piece passes through the handler, with -1 as its first argument. The empty piece counts
  // too and replaces "[b]" with "[]".
  f.list.EnterValues(values, "1;;3", ';');
  EXPECT_EQ(seenUnknown, -1);
  EXPECT_EQ(values.ToString(""), "[1]|[]|[3]|");
}

TEST(CustomUserFields, DisplayValuesAndIncDec) {
  Fields f;
  f.Add(uftInteger);
  TUserColumnValues values;
  f.list.PutValue(0, values, 0, "");
  EXPECT_EQ(f.list.DisplayValues(values, ';'), ";");
  // Index 1 has no column, so its text is shown as stored.
  f.list.PutValue(0, values, 1, "x");
  EXPECT_EQ(f.list.DisplayValues(values, ';'), ";x");
  f.list.PutValue(0, values, 0, "1.234");
  // The point is read as a thousands separator: 1.234 is 1234, and the result is stored without
  // grouping.
  f.list.IncDecInteger(values, 0, 0, nullptr, '+');
  EXPECT_EQ(values.Items(0)->ColumnValue(), "1235");
  f.list.IncDecInteger(values, 0, 1, nullptr, '-');  // not a number counts as 0
  EXPECT_EQ(values.Items(1)->ColumnValue(), "-1");
  // The ends of the 32-bit range hold.
  f.list.PutValue(0, values, 0, "2147483647");
  f.list.IncDecInteger(values, 0, 0, nullptr, '+');
  EXPECT_EQ(values.Items(0)->ColumnValue(), "2147483647");
  f.list.PutValue(0, values, 0, "-2147483648");
  f.list.IncDecInteger(values, 0, 0, nullptr, '-');
  EXPECT_EQ(values.Items(0)->ColumnValue(), "-2147483648");
  // Only a step out of the range is held back; a step inwards from the limit works as usual.
  f.list.IncDecInteger(values, 0, 0, nullptr, '+');
  EXPECT_EQ(values.Items(0)->ColumnValue(), "-2147483647");
}

TEST(CustomUserFields, TypedInputBecomesTheStoredText) {
  struct Case {
    TUserColumnFieldType type;
    const char* format;
    const char* input;
    const char* stored;
  };
  // Input that cannot be read ends differently by type: a number becomes 0, a date or time becomes
  // empty. Trailing zeros, grouping points and the euro sign (the three escaped bytes) are
  // dropped, so 1.234,50 with the sign is stored as 1234,5. Six digits are read as day, month and
  // two-digit year. A display format also shapes the stored text: hh:nn, where nn means minutes,
  // cuts 09:05:30 to 09:05.
  const Case cases[] = {
      {uftBoolean, "", "yes", "Ja"},
      {uftBoolean, "", "Y", "Ja"},
      {uftBoolean, "", "jein", "Ja"},
      {uftBoolean, "", "J", "Ja"},
      {uftBoolean, "", "1", "Ja"},
      {uftBoolean, "", "", "Nein"},
      {uftBoolean, "", "nein", "Nein"},
      {uftBoolean, "", "ä", "Nein"},
      {uftFloat, "", "3,50", "3,5"},
      {uftFloat, "", "abc", "0"},
      {uftFloat, "", "2,0", "2"},
      {uftCurrency, "", "1.234,50 \xE2\x82\xAC", "1234,5"},
      {uftDate, "", "", ""},
      {uftDate, "", "31.12.2024", "31.12.2024"},
      {uftDate, "", "311224", "31.12.2024"},
      {uftDate, "", "kein Datum", ""},
      {uftDate, "yyyy-mm-dd", "07.03.2024", "2024-03-07"},
      {uftDate, "yyyy-mm-dd", "x", ""},
      {uftTime, "", "9:05", "09:05:00"},
      {uftTime, "hh:nn", "09:05:30", "09:05"},
      {uftTime, "", "25:99", ""},
      {uftTime, "", "", ""},
      {uftString, "", " roh ", " roh "},
  };
  for (const Case& c : cases) {
    Fields f;
    f.Add(c.type, c.format);
    EXPECT_EQ(f.list.ConvertInputStringToSaveString(0, c.input), c.stored)
        << c.type << " '" << c.input << "'";
  }
}

TEST(CustomUserFields, NamesAndLookups) {
  Fields f;
  TCustomUserColumnField* a = f.Add(uftString);
  TCustomUserColumnField* b = f.Add(uftString);
  a->SetName("Straße");
  b->SetName("Ort");
  EXPECT_TRUE(f.list.CheckFieldName(a));
  EXPECT_EQ(f.list.IndexOfName("ORT"), 1);
  EXPECT_EQ(f.list.IndexOfName("Land"), -1);
  b->SetName("STRASSE");
  b->SetName("STRAßE");
  // STRAßE equals Straße when case is ignored, so the name of a is no longer unique. An empty name
  // is refused as well.
  EXPECT_FALSE(f.list.CheckFieldName(a));
  b->SetName("");
  EXPECT_FALSE(f.list.CheckFieldName(b));
  a->SetCellHelpComponent(chcAccountList);
  EXPECT_EQ(f.list.GetCellHelpComponent(0), chcAccountList);
  EXPECT_EQ(f.list.GetCellHelpComponent(5), chcNone);
  EXPECT_EQ(UserColumnFieldTypeDisplayName(uftCurrency), "W\xC3\xA4hrung");
  EXPECT_EQ(CellHelpComponentDisplayName(chcContacts), "Adressen");

  QLineEdit edit("4711");
  // Tag 0 goes with column a, which has a help component: the key is consumed, which is reported
  // by setting it to 0, and the edit is emptied. With Tag 1, the column without one, the text
  // stays. The key must be set again in between because the first call cleared it.
  edit.setProperty("Tag", 0);
  int key = 13;
  f.list.OnUserFieldsOnKeyDown(&edit, key);
  EXPECT_EQ(key, 0);
  EXPECT_EQ(edit.text(), "");
  edit.setText("4711");
  edit.setProperty("Tag", 1);
  key = 13;
  f.list.OnUserFieldsOnKeyDown(&edit, key);
  EXPECT_EQ(edit.text(), "4711");
}

TEST(CustomUserFields, DeleteFiresAroundAndDefaultsFill) {
  Fields f;
  f.Add(uftString)->SetDefaultValue("A");
  f.Add(uftString);
  f.Add(uftString)->SetDefaultValue("C");
  TUserColumnValues values;
  // A column without a default still gets an empty entry, which keeps the later values at their
  // columns' indexes.
  f.list.FillDefaultValues(0, values);
  EXPECT_EQ(values.ToString(""), "A||C|");
  std::string trail;
  f.list.OnBeforeDelete = [&](TCustomUserColumnFields* s, int i) {
    trail += "before " + std::to_string(i) + " of " + std::to_string(s->Count()) + ";";
  };
  f.list.OnAfterDelete = [&](TCustomUserColumnFields* s) {
    trail += "after " + std::to_string(s->Count());
  };
  f.list.DeleteAndFire(1);
  // The first handler runs while the column is still there, so its index is valid and the count is
  // 3; the second sees 2.
  EXPECT_EQ(trail, "before 1 of 3;after 2");
}

TEST(CustomUserFields, XmlFormOfANewAndAChangedColumn) {
  TCustomUserColumnFields list;
  // The first column stays untouched and so pins down every default that is written.
  list.Add();
  TCustomUserColumnField* f = list.Add();
  f->SetName("Gewicht <kg> & mehr");
  f->SetUserColumnFieldType(uftFloat);
  f->SetAlignment(taCenter);
  f->SetShowOnlyNonZerro(true);
  f->SetColumnWidht(120);
  TXMLLib xml;
  ASSERT_TRUE(list.ToXML(xml.Root().AddChild("Root")));
  // Compared as plain text, so element order, indentation and the spelling of names such as
  // ColumnWidht belong to the format. Types and alignments are written as numbers, uftFloat as 3
  // and taCenter as 2; reordering those enumerations would change the meaning of saved data.
  const std::string fresh =
      "    <UserField>\n"
      "      <Name V=\"\" />\n"
      "      <Description V=\"\" />\n"
      "      <FieldType V=\"0\" />\n"
      "      <ShowInList V=\"1\" />\n"
      "      <ShowInForm V=\"1\" />\n"
      "      <Alignment V=\"0\" />\n"
      "      <Disabled V=\"0\" />\n"
      "      <ReadOnly V=\"0\" />\n"
      "      <NoSort V=\"0\" />\n"
      "      <TabOrder V=\"0\" />\n"
      "      <ColumnWidht V=\"90\" />\n"
      "      <ColumnPosition V=\"0\" />\n"
      "      <DefaultValue V=\"\" />\n"
      "      <CanGrouping V=\"1\" />\n"
      "      <DisplayFormat V=\"\" />\n"
      "      <ShowIfNonZerro V=\"0\" />\n"
      "      <ShowSum V=\"0\" />\n"
      "    </UserField>\n";
  const std::string changed =
      "    <UserField>\n"
      "      <Name V=\"Gewicht &lt;kg> &amp; mehr\" />\n"
      "      <Description V=\"\" />\n"
      "      <FieldType V=\"3\" />\n"
      "      <ShowInList V=\"1\" />\n"
      "      <ShowInForm V=\"1\" />\n"
      "      <Alignment V=\"2\" />\n"
      "      <Disabled V=\"0\" />\n"
      "      <ReadOnly V=\"0\" />\n"
      "      <NoSort V=\"0\" />\n"
      "      <TabOrder V=\"0\" />\n"
      "      <ColumnWidht V=\"120\" />\n"
      "      <ColumnPosition V=\"0\" />\n"
      "      <DefaultValue V=\"\" />\n"
      "      <CanGrouping V=\"1\" />\n"
      "      <DisplayFormat V=\"\" />\n"
      "      <ShowIfNonZerro V=\"1\" />\n"
      "      <ShowSum V=\"0\" />\n"
      "    </UserField>\n";
  EXPECT_EQ(xml.SaveToString(),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Root>\n"
            "  <UserFields>\n" +
                fresh + changed + "  </UserFields>\n</Root>\n");
}

TEST(CustomUserFields, TheRecordKeepsEveryPropertyAndTheChoices) {
  TCustomUserColumnFields list;
  TCustomUserColumnField* f = list.Add();
  f->SetName("Farbe");
  f->SetUserColumnFieldType(uftCombo);
  // The help component, Width_weg and the choices have no element in the XML expected above, so
  // the record is what must carry them.
  f->SetCellHelpComponent(chcContacts);
  f->SetWidth_weg(7);
  f->UserItems().Add()->SetItemText("Blau");
  const std::string record = list.SaveToString();
  TCustomUserColumnFields copy;
  ASSERT_TRUE(copy.LoadFromString(record));
  ASSERT_EQ(copy.Count(), 1);
  const TCustomUserColumnField* c = copy.Items(0);
  EXPECT_EQ(c->Name(), "Farbe");
  EXPECT_EQ(c->UserColumnFieldType(), uftCombo);
  EXPECT_EQ(c->CellHelpComponent(), chcContacts);
  EXPECT_EQ(c->GUID(), f->GUID());
  EXPECT_EQ(c->Width_weg(), 7);
  ASSERT_EQ(c->UserItems().Count(), 1);
  EXPECT_EQ(c->UserItems().Items(0)->ItemText(), "Blau");
  // Cells store the ID of a choice, so loading must keep it and not create a new one.
  EXPECT_EQ(c->UserItems().Items(0)->ID(), f->UserItems().Items(0)->ID());
  // Saving the copy gives the same bytes, which also catches losses in properties not compared one
  // by one.
  EXPECT_EQ(copy.SaveToString(), record);
}

}  // namespace
