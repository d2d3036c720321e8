/*
 * Holds user-defined columns, a row's values for them as text, and the choices of combo columns. A
 * value belongs to the column at the same index, so the order of the definitions gives the values
 * their meaning. ConvertInputStringToSaveString brings typed input into the stored form, PutValue
 * stores a text after asking OnChangeValue, and GetValue turns it into display text by field type
 * and display format. Number formatting uses the German separators. ToXML writes a smaller set of
 * properties than the stored table lists.
 */
#include "CustomUserFieldsClas.h"

#include <QLineEdit>
#include <QWidget>
#include <cmath>
#include <cstdint>
#include <stdexcept>

#include "DateHelpers.h"
#include "DateTimeCore.h"
#include "FormatSettings.h"
#include "FormatUtils.h"
#include "ProtocolUtils.h"
#include "StringsAndCharsUtils.h"

namespace {

const char* const FieldTypeNames[] = {"uftNone",     "uftString",  "uftInteger", "uftFloat",
                                      "uftCurrency", "uftBoolean", "uftDate",    "uftTime",
                                      "uftCombo",    "uftBitmap"};
// Read with the field type's value as index, so the order must follow the enumeration. The \x
// escapes are UTF-8 bytes; a digit or a letter from a to f straight after one would be read as
// part of it.
const char* const FieldTypeDisplayNames[] = {
    "(nicht definiert)", "Text",  "Ganzzahl", "Dezimalzahl", "W\xC3\xA4hrung",
    "Ja-Nein",           "Datum", "Uhrzeit",  "Auflistung",  "Bild"};
const char* const CellHelpNames[] = {"chcNone",        "chcDate",     "chcNumber",
                                     "chcAccountList", "chcInterRun", "chcContacts"};
const char* const CellHelpDisplayNames[] = {"keine",  "Datum",   "Zahl",
                                            "Konten", "Manuell", "Adressen"};
const char* const AlignmentNames[] = {"taLeftJustify", "taRightJustify", "taCenter"};

constexpr int EnterKey = 13;

// A number as the German settings write it: optional sign, digits, optional "," and
// digits, optional exponent. Thousands points are not accepted, as in a typed number.
bool TryReadGermanNumber(std::string_view text, double& value) {
  std::string c;
  // strtod gets a point for the comma: "12,5" is read as 12.5. "1.234,5" then holds two points and
  // is refused.
  for (char ch : text) c += ch == GermanFormatSettings().DecimalSeparator ? '.' : ch;
  if (c.empty() || c.find_first_of(" \t") != std::string::npos || c.find('.') != c.rfind('.'))
    return false;
  char* end = nullptr;
  value = std::strtod(c.c_str(), &end);
  // The whole text must be used up, and "1e999" is refused because it overflows to infinity. value
  // may have changed even when the answer is false.
  return end == c.c_str() + c.size() && std::isfinite(value) &&
         c.find_first_of("xXnN") == std::string::npos;  // no hexadecimal, inf or nan forms
}

double ReadGermanNumber(std::string_view text) {
  double value = 0;
  if (!TryReadGermanNumber(text, value))
    throw std::invalid_argument("'" + std::string(text) +
                                "' ist kein g\xC3\xBCltiger Gleitkommawert");
  return value;
}

std::string GroupThousands(const std::string& digits) {
  std::string out;
  const int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    // "1234567" has 7 digits, so points go in before index 1 and index 4: "1.234.567". A sign
    // would be counted as a digit, which is why the caller adds the minus separately.
    if (i > 0 && (n - i) % 3 == 0) out += GermanFormatSettings().ThousandSeparator;
    out += digits[i];
  }
  return out;
}

bool IsPlaceholder(char ch) { return ch == '0' || ch == '#'; }

}  // namespace

// Splits the pattern's first section into prefix, number and suffix and fills the number. With
// "#,##0.00 kg" and -1234.56, whole is "#,##0", fraction "00" and suffix " kg"; the digits "1234"
// and "56" give "-1.234,56 kg". In the pattern the point marks the decimals and the comma asks for
// grouping, whereas the result has the German separators.
std::string FormatFloatPattern(std::string_view pattern, double value) {
  const std::string_view section = pattern.substr(0, pattern.find(';'));
  const size_t first = section.find_first_of("0#");
  // Without a placeholder the section is plain text and the value does not appear.
  if (first == std::string_view::npos) return std::string(section);
  size_t last = section.find_last_of("0#");
  // A separator between the placeholders belongs to the number.
  const std::string_view prefix = section.substr(0, first);
  const std::string_view number = section.substr(first, last - first + 1);
  const std::string_view suffix = section.substr(last + 1);
  const size_t point = number.find('.');
  const std::string_view whole = number.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : number.substr(point + 1);
  int minWhole = 0;
  for (char ch : whole) minWhole += ch == '0';
  int minDecimals = 0, maxDecimals = 0;
  for (char ch : fraction) {
    if (!IsPlaceholder(ch)) continue;
    ++maxDecimals;
    // The last 0 sets the least number of decimals, even after a #: "0.0##" gives 1 to 3 decimals,
    // "0.#0" gives 2.
    if (ch == '0') minDecimals = maxDecimals;
  }
  const bool grouped = whole.find(',') != std::string_view::npos;

  // The foundation's rounding: half away from zero on the shortest exact decimal text.
  const std::string text = FormatFloatDecimals(std::fabs(value), maxDecimals, false);
  const size_t separator = text.find(GermanFormatSettings().DecimalSeparator);
  std::string intPart = text.substr(0, separator);
  std::string fracPart = separator == std::string::npos ? "" : text.substr(separator + 1);
  while (static_cast<int>(fracPart.size()) > minDecimals && fracPart.back() == '0')
    fracPart.pop_back();
  // Without a 0 before the point a zero whole part vanishes: 0.5 under "#.##" gives ",5". Under
  // "000", 7 is filled up to "007".
  if (intPart == "0" && minWhole == 0) intPart.clear();
  while (static_cast<int>(intPart.size()) < minWhole) intPart.insert(0, "0");
  // The sign follows the rounded digits, so -0.001 under "0.00" gives "0,00" and not "-0,00".
  const bool negative = value < 0 && (intPart.find_first_not_of('0') != std::string::npos ||
                                      fracPart.find_first_not_of('0') != std::string::npos);
  std::string out(prefix);
  if (negative) out += '-';
  out += grouped ? GroupThousands(intPart) : intPart;
  if (!fracPart.empty()) out += GermanFormatSettings().DecimalSeparator + fracPart;
  out += suffix;
  return out;
}

std::string UserColumnFieldTypeDisplayName(TUserColumnFieldType type) {
  return type < std::size(FieldTypeDisplayNames) ? FieldTypeDisplayNames[type] : "";
}

std::string CellHelpComponentDisplayName(TCellHelpComponent help) {
  return help < std::size(CellHelpDisplayNames) ? CellHelpDisplayNames[help] : "";
}

// ---- Values ----

STORED_TABLE(TUserColumnValue, TStreamableCollectionItem, STORED(Ansi, ColumnValue))
STORED_TABLE(TUserColumnValues, TStreamableCollection)

TUserColumnValues* TUserColumnValue::Parent() const {
  return static_cast<TUserColumnValues*>(Collection());
}

// The last value is followed by the delimiter too: "A" and "B" give "A|B|".
std::string TUserColumnValues::ToString(std::string_view Delimiter) const {
  const std::string_view d = Delimiter.empty() ? std::string_view("|") : Delimiter;
  std::string out;
  for (int i = 0; i < Count(); ++i) (out += Items(i)->ColumnValue()) += d;
  return out;
}

// ---- Choices ----

STORED_TABLE(TUserItem, TVisibleCollectionItem, STORED(Ansi, ItemText))
STORED_TABLE(TUserItems, TVisibleCollection)

TUserItems* TUserItem::Parent() const { return static_cast<TUserItems*>(Collection()); }

TUserItem* TUserItems::Add() {
  TUserItem* item = TCollectionOf<TUserItem>::Add();
  Change();
  return item;
}

// Compares IDs exactly and takes the first match; an unknown ID gives an empty text, which
// GetValue then returns for a combo column.
std::string TUserItems::ItemTextOfID(std::string_view aID) const {
  for (int i = 0; i < Count(); ++i)
    if (Items(i)->ID() == aID) return Items(i)->ItemText();
  return {};
}

std::string TUserItems::ToString() const {
  std::string out;
  for (int i = 0; i < Count(); ++i) {
    const TUserItem* item = Items(i);
    out += item->ItemText() + "|" + item->ID() + "|" + std::to_string(item->ImageIndex()) + ";";
  }
  return out;
}

// ---- Column definitions ----

STORED_TABLE(TCustomUserColumnField, TStreamableCollectionItem, STORED(Ansi, Name),
             STORED(Ansi, Description),
             STORED_ENUM(Enumeration, UserColumnFieldType, FieldTypeNames),
             STORED(Boolean, ShowInList), STORED(Boolean, ShowInForm),
             STORED_ENUM(Enumeration, Alignment, AlignmentNames), STORED(Boolean, Disabled),
             STORED(Boolean, ReadOnly), STORED(Boolean, NoSort), STORED(Integer, TabOrder),
             STORED(Ansi, GUID), STORED(Integer, ColumnWidht), STORED(Integer, ColumnPosition),
             STORED(Ansi, DefaultValue), STORED_ENUM(Enumeration, CellHelpComponent, CellHelpNames),
             STORED(Boolean, CanGrouping), STORED(Ansi, DisplayFormat),
             STORED(Boolean, ShowOnlyNonZerro), STORED(Boolean, ShowSum), STORED(List, UserItems),
             STORED(Integer, Width_weg))

TCustomUserColumnField::TCustomUserColumnField(TStreamableCollection* collection)
    : TStreamableCollectionItem(collection),
      FGUID(NewStoredID()),
      FUserItems(std::make_unique<TUserItems>()) {
  FUserItems->Parent = this;
  Watch(*FUserItems);
}

TCustomUserColumnFields* TCustomUserColumnField::Parent() const {
  return static_cast<TCustomUserColumnFields*>(Collection());
}

// Enumerations are written as numbers, so renumbering them changes the meaning of existing XML.
// The element names are part of the format as they are spelled. GUID, cell help and choices are
// not written.
bool TCustomUserColumnField::ToXML(TXMLNode XMLParentNode) const {
  TXMLNode node = XMLParentNode.AddChild("UserField");
  node.AddChild("Name", FName);
  node.AddChild("Description", FDescription);
  node.AddChild("FieldType", static_cast<int32_t>(FUserColumnFieldType));
  node.AddChild("ShowInList", FShowInList);
  node.AddChild("ShowInForm", FShowInForm);
  node.AddChild("Alignment", static_cast<int32_t>(FAlignment));
  node.AddChild("Disabled", FDisabled);
  node.AddChild("ReadOnly", FReadOnly);
  node.AddChild("NoSort", FNoSort);
  node.AddChild("TabOrder", FTabOrder);
  node.AddChild("ColumnWidht", FColumnWidht);
  node.AddChild("ColumnPosition", FColumnPosition);
  node.AddChild("DefaultValue", FDefaultValue);
  node.AddChild("CanGrouping", FCanGrouping);
  node.AddChild("DisplayFormat", FDisplayFormat);
  node.AddChild("ShowIfNonZerro", FShowOnlyNonZerro);
  node.AddChild("ShowSum", FShowSum);
  return true;
}

STORED_TABLE(TCustomUserColumnFields, TStreamableCollection)

TCustomUserColumnField* TCustomUserColumnFields::Add() {
  TCustomUserColumnField* field = TCollectionOf::Add();
  Change();
  return field;
}

// Removes only the definition: values in the rows are not moved, so the value at Index then meets
// the column that followed.
void TCustomUserColumnFields::Delete(int Index) {
  TStreamableCollection::Delete(Index);
  Change();
}

void TCustomUserColumnFields::DeleteAndFire(int Index) {
  // Index still names the field during OnBeforeDelete; by OnAfterDelete the field is gone, so that
  // event gets no index.
  if (OnBeforeDelete) OnBeforeDelete(this, Index);
  Delete(Index);
  if (OnAfterDelete) OnAfterDelete(this);
}

int TCustomUserColumnFields::IndexOfName(std::string_view aName) const {
  for (int i = 0; i < Count(); ++i)
    if (SameAnsiText(Items(i)->Name(), aName)) return i;
  return -1;
}

bool TCustomUserColumnFields::CheckFieldName(const TCustomUserColumnField* aUserColumnField) const {
  if (aUserColumnField == nullptr || aUserColumnField->Name().empty()) return false;
  // A field in this collection counts itself, so 1 means its name is unique. A field with a new
  // name that has not been added yet counts 0 and fails.
  int bearers = 0;
  for (int i = 0; i < Count(); ++i)
    bearers += SameAnsiText(Items(i)->Name(), aUserColumnField->Name());
  return bearers == 1;
}

bool TCustomUserColumnFields::CheckRange(const TUserColumnValues& UserColumnValues, int Index) {
  return Index >= 0 && Index < UserColumnValues.Count();
}

TCellHelpComponent TCustomUserColumnFields::GetCellHelpComponent(int aCol) const {
  const TCustomUserColumnField* field = Items(aCol);
  return field == nullptr ? chcNone : field->CellHelpComponent();
}

// Only integer, float and combo values are changed; the other types come back as stored. A row too
// short for Index gives an empty text, and a value without a definition is returned as it is.
std::string TCustomUserColumnFields::GetValue(const TUserColumnValues& UserColumnValues,
                                              int Index) const {
  if (!CheckRange(UserColumnValues, Index)) return {};
  std::string result = UserColumnValues.Items(Index)->ColumnValue();
  const TCustomUserColumnField* field = Items(Index);
  if (field == nullptr || result.empty()) return result;
  try {
    switch (field->UserColumnFieldType()) {
      case uftInteger:
      case uftFloat: {
        // If the stored text is no number, ReadGermanNumber throws before result is assigned, so
        // the stored text is what gets returned.
        if (!field->DisplayFormat().empty())
          result = FormatFloatPattern(field->DisplayFormat(), ReadGermanNumber(result));
        // Zero is judged on the formatted text: "0,004" under "0.00" has become "0,00" and is
        // cleared. Text that no longer reads as a plain number, for instance with a unit, stays.
        double shown = 0;
        if (field->ShowOnlyNonZerro() && TryReadGermanNumber(result, shown) && shown == 0)
          result.clear();
        break;
      }
      case uftCombo:
        result = field->UserItems().ItemTextOfID(result);
        break;
      default:
        break;
    }
  } catch (const std::exception& e) {
    if (GlobalProtocolManager != nullptr)
      GlobalProtocolManager->SendToMainThread(
          ptException, std::string("TUserColumnFields.GetValue... ") + e.what());
  }
  return result;
}

// Fills a short row up to Index first: with 2 values and Index 4, three are added, and they stay
// even if OnChangeValue refuses the new value. UnknownIndex is only handed on to that event, which
// may also rewrite the text. A failure gives a beep and no exception.
void TCustomUserColumnFields::PutValue(int UnknownIndex, TUserColumnValues& UserColumnValues,
                                       int Index, const std::string& Value) const {
  if (Index < 0) return;
  try {
    while (UserColumnValues.Count() <= Index) UserColumnValues.Add();
    std::string newValue = Value;
    bool canChange = true;
    if (OnChangeValue) OnChangeValue(UnknownIndex, Index, newValue, canChange);
    if (canChange) UserColumnValues.Items(Index)->SetColumnValue(newValue);
  } catch (...) {
    PlayMessageBeep();
  }
}

// Joins display texts, so a combo column contributes its choice's text and not the stored ID;
// EnterValues does not turn that back.
std::string TCustomUserColumnFields::DisplayValues(const TUserColumnValues& UserColumnValues,
                                                   char Delimiter) const {
  std::string out;
  for (int i = 0; i < UserColumnValues.Count(); ++i)
    (out += GetValue(UserColumnValues, i)) += Delimiter;
  if (out.size() > 1) out.pop_back();
  return out;
}

void TCustomUserColumnFields::EnterValues(TUserColumnValues& UserColumnValues,
                                          std::string_view Values, char Delimiter) const {
  int index = 0;
  size_t start = 0;
  // "A;;B" split at ";" puts three values, the middle one empty, and an empty text puts one empty
  // value into column 0. Columns behind the last part keep their values.
  while (true) {
    const size_t end = Values.find(Delimiter, start);
    PutValue(-1, UserColumnValues, index++, std::string(Values.substr(start, end - start)));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
}

// Starts from the display text, which may hold thousands points, hence the reading that ignores
// them; 0 is the fallback for unreadable text. Any key other than '+' counts down.
void TCustomUserColumnFields::IncDecInteger(TUserColumnValues& UserColumnValues, int UnknownIndex,
                                            int Index, QWidget* aTv, char Key) const {
  // Stops at the ends of the 32-bit range instead of wrapping over.
  int32_t value = StrToIntIgnorePoints(GetValue(UserColumnValues, Index), 0);
  if (Key == '+')
    value = value == INT32_MAX ? value : value + 1;
  else
    value = value == INT32_MIN ? value : value - 1;
  PutValue(UnknownIndex, UserColumnValues, Index, std::to_string(value));
  if (aTv != nullptr) aTv->update();
}

namespace {

// Ten decimals are asked for, so finer digits of the input are not kept.
std::string FloatToSaveString(double value) { return FormatFloatDecimals(value, 10, true); }

// The first character alone decides: "ja", "Yes" and "1" give word 2; everything else, empty input
// included, gives word 3.
std::string BooleanSaveString(std::string_view input) {
  char first = input.empty() ? 0 : input.front();
  if (first >= 'a' && first <= 'z') first = static_cast<char>(first - 'a' + 'A');
  return first == '1' || first == 'J' || first == 'Y' ? YesNoAndOrWords[2] : YesNoAndOrWords[3];
}

// Only without a display format does CompleteDateInput get to fill up the input before it is read.
// The date is stored already formatted, because GetValue returns dates unchanged. Unreadable input
// gives an empty text.
std::string DateSaveString(std::string_view input, const std::string& displayFormat) {
  if (input.empty()) return {};
  TDateTime date = 0;
  if (!displayFormat.empty())
    return TryStrToDate(input, date) ? FormatDateTime(displayFormat, date) : std::string();
  return TryStrToDate(CompleteDateInput(input), date) ? DateToStr(date) : std::string();
}

std::string TimeSaveString(std::string_view input, const std::string& displayFormat) {
  if (input.empty()) return {};
  TDateTime time = 0;
  if (!TryStrToTime(input, time)) return {};
  return displayFormat.empty() ? TimeToStr(time) : FormatDateTime(displayFormat, time);
}

}  // namespace

// PutValue does not call this, so typed text has to be converted before it is stored. Floats and
// amounts have 0 as their fallback; integers and combo IDs pass unchanged.
std::string TCustomUserColumnFields::ConvertInputStringToSaveString(
    int Index, std::string_view InputString) const {
  const TCustomUserColumnField* field = Items(Index);
  if (field == nullptr) return std::string(InputString);
  switch (field->UserColumnFieldType()) {
    case uftFloat:
      return FloatToSaveString(StrToFloatTolerant(InputString, 0));
    case uftCurrency:
      return FloatToSaveString(MoneyStringToFloat(InputString, 0));
    case uftBoolean:
      return BooleanSaveString(InputString);
    case uftDate:
      return DateSaveString(InputString, field->DisplayFormat());
    case uftTime:
      return TimeSaveString(InputString, field->DisplayFormat());
    default:
      return std::string(InputString);
  }
}

// Defaults go straight to PutValue, so they must already be in the stored form, for a combo column
// the ID. They overwrite values the row has; an empty default leaves the value alone.
void TCustomUserColumnFields::FillDefaultValues(int UnknownIndex,
                                                TUserColumnValues& UserColumnValues) const {
  for (int i = 0; i < Count(); ++i)
    if (!Items(i)->DefaultValue().empty())
      PutValue(UnknownIndex, UserColumnValues, i, Items(i)->DefaultValue());
}

void TCustomUserColumnFields::OnUserFieldsOnMouseDown(QObject* Sender) const {
  if (auto* widget = qobject_cast<QWidget*>(Sender)) widget->setFocus(Qt::MouseFocusReason);
}

void TCustomUserColumnFields::OnUserFieldsOnKeyDown(QObject* Sender, int& Key) const {
  if (Key != EnterKey) return;
  // Clearing Key tells the caller that Enter is used up, whichever control sent it.
  Key = 0;
  auto* edit = qobject_cast<QLineEdit*>(Sender);
  if (edit == nullptr) return;
  bool ok = false;
  // The property holds the column index. When it is not set, toInt gives 0, and only ok keeps that
  // from being taken for the first column.
  const int column = edit->property("Tag").toInt(&ok);
  if (ok && GetCellHelpComponent(column) == chcAccountList) edit->clear();
}

bool TCustomUserColumnFields::ToXML(TXMLNode XMLParentNode) const {
  TXMLNode node = XMLParentNode.AddChild("UserFields");
  for (int i = 0; i < Count(); ++i) Items(i)->ToXML(node);
  return true;
}
