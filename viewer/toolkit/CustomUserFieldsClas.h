#pragma once
// Columns an application adds to a record list of its own: the column definitions
// (TCustomUserColumnFields), the choices of a drop-down column (TUserItems) and the values
// one record holds for them, one text per column in column order (TUserColumnValues). The
// definitions turn typed input into the stored text and stored texts into display texts,
// always in the fixed German number and date forms. Qt-free except for the two handlers of
// edit controls, which only forward-declare the widget.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "StreamClasses.h"
#include "XMLLib.h"

class QObject;
class QWidget;

class TUserColumnValues;

class TUserColumnValue : public TStreamableCollectionItem {
  STORED_CLASS(TUserColumnValue)
 public:
  using TStreamableCollectionItem::TStreamableCollectionItem;
  TUserColumnValues* Parent() const;

  const std::string& ColumnValue() const { return FColumnValue; }
  void SetColumnValue(const std::string& v) { SetField(FColumnValue, v); }

 private:
  std::string FColumnValue;
};

// Position i holds the value of column i.
class TUserColumnValues : public TCollectionOf<TUserColumnValue, TStreamableCollection> {
  STORED_CLASS(TUserColumnValues)
 public:
  // Every value followed by Delimiter ("|" when empty); the last delimiter stays.
  std::string ToString(std::string_view Delimiter) const;
};

class TUserItems;
class TCustomUserColumnField;

// One choice of a drop-down column; the column stores the choice's ID, not its text.
class TUserItem : public TVisibleCollectionItem {
  STORED_CLASS(TUserItem)
 public:
  using TVisibleCollectionItem::TVisibleCollectionItem;
  TUserItems* Parent() const;

  const std::string& ItemText() const { return FItemText; }
  void SetItemText(const std::string& v) { SetField(FItemText, v); }

 private:
  std::string FItemText;
};

class TUserItems : public TCollectionOf<TUserItem> {
  STORED_CLASS(TUserItems)
 public:
  TCustomUserColumnField* Parent = nullptr;  // the owning column

  TUserItem* Add();
  // The text of the first choice whose ID equals aID exactly; empty when none.
  std::string ItemTextOfID(std::string_view aID) const;
  // "<text>|<ID>|<image index>;" for every choice.
  std::string ToString() const;
};

enum TUserColumnFieldType : uint8_t {
  uftNone,
  uftString,
  uftInteger,
  uftFloat,
  uftCurrency,
  uftBoolean,
  uftDate,
  uftTime,
  uftCombo,
  uftBitmap
};
enum TCellHelpComponent : uint8_t {
  chcNone,
  chcDate,
  chcNumber,
  chcAccountList,
  chcInterRun,
  chcContacts
};
enum TAlignment : uint8_t { taLeftJustify, taRightJustify, taCenter };

// "(nicht definiert)", "Text" ... "Bild"; "keine" ... "Adressen". Empty out of range.
std::string UserColumnFieldTypeDisplayName(TUserColumnFieldType type);
std::string CellHelpComponentDisplayName(TCellHelpComponent help);

class TCustomUserColumnFields;

class TCustomUserColumnField : public TStreamableCollectionItem {
  STORED_CLASS(TCustomUserColumnField)
 public:
  explicit TCustomUserColumnField(TStreamableCollection* collection = nullptr);
  TCustomUserColumnFields* Parent() const;

  const std::string& Name() const { return FName; }
  void SetName(const std::string& v) { SetField(FName, v); }
  const std::string& Description() const { return FDescription; }
  void SetDescription(const std::string& v) { SetField(FDescription, v); }
  TUserColumnFieldType UserColumnFieldType() const { return FUserColumnFieldType; }
  void SetUserColumnFieldType(TUserColumnFieldType v) { SetField(FUserColumnFieldType, v); }
  bool ShowInList() const { return FShowInList; }
  void SetShowInList(bool v) { SetField(FShowInList, v); }
  bool ShowInForm() const { return FShowInForm; }
  void SetShowInForm(bool v) { SetField(FShowInForm, v); }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment v) { SetField(FAlignment, v); }
  bool Disabled() const { return FDisabled; }
  void SetDisabled(bool v) { SetField(FDisabled, v); }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool v) { SetField(FReadOnly, v); }
  bool NoSort() const { return FNoSort; }
  void SetNoSort(bool v) { SetField(FNoSort, v); }
  int32_t TabOrder() const { return FTabOrder; }
  void SetTabOrder(int32_t v) { SetField(FTabOrder, v); }
  const std::string& GUID() const { return FGUID; }
  void SetGUID(const std::string& v) { SetField(FGUID, v); }
  int32_t ColumnWidht() const { return FColumnWidht; }
  void SetColumnWidht(int32_t v) { SetField(FColumnWidht, v); }
  int32_t ColumnPosition() const { return FColumnPosition; }
  void SetColumnPosition(int32_t v) { SetField(FColumnPosition, v); }
  const std::string& DefaultValue() const { return FDefaultValue; }
  void SetDefaultValue(const std::string& v) { SetField(FDefaultValue, v); }
  TCellHelpComponent CellHelpComponent() const { return FCellHelpComponent; }
  void SetCellHelpComponent(TCellHelpComponent v) { SetField(FCellHelpComponent, v); }
  bool CanGrouping() const { return FCanGrouping; }
  void SetCanGrouping(bool v) { SetField(FCanGrouping, v); }
  const std::string& DisplayFormat() const { return FDisplayFormat; }
  void SetDisplayFormat(const std::string& v) { SetField(FDisplayFormat, v); }
  bool ShowOnlyNonZerro() const { return FShowOnlyNonZerro; }
  void SetShowOnlyNonZerro(bool v) { SetField(FShowOnlyNonZerro, v); }
  bool ShowSum() const { return FShowSum; }
  void SetShowSum(bool v) { SetField(FShowSum, v); }
  TUserItems& UserItems() const { return *FUserItems; }
  int32_t Width_weg() const { return FWidth_weg; }
  void SetWidth_weg(int32_t v) { SetField(FWidth_weg, v); }

  // Appends one "UserField" element under XMLParentNode.
  bool ToXML(TXMLNode XMLParentNode) const;

 private:
  std::string FName;
  std::string FDescription;
  TUserColumnFieldType FUserColumnFieldType = uftNone;
  bool FShowInList = true;
  bool FShowInForm = true;
  TAlignment FAlignment = taLeftJustify;
  bool FDisabled = false;
  bool FReadOnly = false;
  bool FNoSort = false;
  int32_t FTabOrder = 0;
  std::string FGUID;
  int32_t FColumnWidht = 90;
  int32_t FColumnPosition = 0;
  std::string FDefaultValue;
  TCellHelpComponent FCellHelpComponent = chcNone;
  bool FCanGrouping = true;
  std::string FDisplayFormat;
  bool FShowOnlyNonZerro = false;
  bool FShowSum = false;
  std::unique_ptr<TUserItems> FUserItems;
  int32_t FWidth_weg = 90;
};

using TOnChangeUserFieldValue =
    std::function<void(int UnknownIndex, int Index, std::string& NewValue, bool& CanChange)>;
using TOnBeforeDeleteUserField =
    std::function<void(TCustomUserColumnFields* Sender, int DeleteIndex)>;
using TOnAfterDeleteUserField = std::function<void(TCustomUserColumnFields* Sender)>;

class TCustomUserColumnFields
    : public TCollectionOf<TCustomUserColumnField, TStreamableCollection> {
  STORED_CLASS(TCustomUserColumnFields)
 public:
  TOnChangeUserFieldValue OnChangeValue;
  TOnBeforeDeleteUserField OnBeforeDelete;
  TOnAfterDeleteUserField OnAfterDelete;

  TCustomUserColumnField* Add();
  void Delete(int Index);
  void DeleteAndFire(int Index);

  // Ignoring case; -1 when none.
  int IndexOfName(std::string_view aName) const;
  // False for an empty name; otherwise true exactly when one column of the list (the
  // column itself included) bears that name, ignoring case.
  bool CheckFieldName(const TCustomUserColumnField* aUserColumnField) const;
  static bool CheckRange(const TUserColumnValues& UserColumnValues, int Index);
  TCellHelpComponent GetCellHelpComponent(int aCol) const;

  // The display text of value Index; empty when there is no such value. A number that
  // does not read is reported and shown as stored.
  std::string GetValue(const TUserColumnValues& UserColumnValues, int Index) const;
  // Appends empty values up to Index, then stores Value unless OnChangeValue refuses. A
  // negative Index stores nothing; an error beeps.
  void PutValue(int UnknownIndex, TUserColumnValues& UserColumnValues, int Index,
                const std::string& Value) const;
  std::string DisplayValues(const TUserColumnValues& UserColumnValues, char Delimiter) const;
  void EnterValues(TUserColumnValues& UserColumnValues, std::string_view Values,
                   char Delimiter) const;
  // Adds 1 for "+", subtracts 1 for any other key; repaints aTv when given.
  void IncDecInteger(TUserColumnValues& UserColumnValues, int UnknownIndex, int Index, QWidget* aTv,
                     char Key) const;
  // The text to store for typed input in column Index (which must be a column index).
  std::string ConvertInputStringToSaveString(int Index, std::string_view InputString) const;
  void FillDefaultValues(int UnknownIndex, TUserColumnValues& UserColumnValues) const;

  // Edit-control handlers. The column an edit stands for is its "Tag" property.
  void OnUserFieldsOnMouseDown(QObject* Sender) const;
  void OnUserFieldsOnKeyDown(QObject* Sender, int& Key) const;

  // Appends "UserFields" with one "UserField" per column under XMLParentNode.
  bool ToXML(TXMLNode XMLParentNode) const;
};

// A number written with a number-format pattern ("0", "#,##0.00", "0.0 kg"): "0" a digit
// always shown, "#" one shown when needed, "," in the whole part groups thousands, "." the
// decimal separator; the German separators are written. Text around the digits is kept.
std::string FormatFloatPattern(std::string_view pattern, double value);
