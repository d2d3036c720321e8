/*
 * Looks up a stored property by name or position in its class's property table, then reads or
 * writes it after checking its kind. The small helpers at the top do the shared work: one group
 * finds the table entry, the other turns values into text and back. The typed getters and setters
 * ignore a property of the wrong kind, while SetProperty and SetPropertyOfIndex convert through
 * SetValue. SetValue hands enumeration texts back to the manager's public method, so the two call
 * each other's code. The manager methods keep no state of their own; what changes is the object
 * passed in.
 */
#include "PropClass.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "AsciiText.h"
#include "DateTimeCore.h"
#include "FormatSettings.h"
#include "FormatUtils.h"
#include "StringsAndCharsUtils.h"

TPropManager* GlobalPropManager = nullptr;

namespace {

bool InFilter(TTypeKind kind, std::initializer_list<TTypeKind> filter) {
  for (TTypeKind k : filter) {
    if (k == kind) return true;
  }
  return false;
}

// A null object gives nullptr, so callers that get an entry back may dereference the object
// without a test of their own.
const TPropInfo* Stored(const TPersistent* o, std::string_view name) {
  return o ? o->Props().Find(name, true) : nullptr;
}
const TPropInfo* Any(const TPersistent* o, std::string_view name) {
  return o ? o->Props().Find(name, false) : nullptr;
}

// Positions count in the object's property list: the class's own properties first, then
// its parent's, up to the root (the record's table runs the other way).
const TPropInfo* StoredAt(const TPersistent* o, int index) {
  if (!o || index < 0) return nullptr;
  int i = 0;
  for (const TPropTable* t = &o->Props(); t; t = t->Base()) {
    for (const TPropInfo& p : t->Own()) {
      // An entry that is not stored uses up no position.
      if (!p.Stored) continue;
      if (i++ == index) return &p;
    }
  }
  return nullptr;
}

TPersistent* ChildOf(const TPropInfo& p, const TPersistent& o) {
  if (p.Kind == TPropKind::Object) return p.GetObject(o);
  if (p.Kind == TPropKind::List) return p.GetList(o);
  return nullptr;
}

// "Child.Rest": the object the path leads to and the last name, or nullptr.
TPersistent* Resolve(TPersistent* o, std::string_view& name) {
  while (o) {
    size_t dot = name.find('.');
    if (dot == std::string_view::npos) return o;
    const TPropInfo* p = Stored(o, name.substr(0, dot));
    if (!p) return nullptr;
    o = ChildOf(*p, *o);
    name = name.substr(dot + 1);
  }
  return nullptr;
}

// The general form: the shortest text of up to 15 significant digits, with the exponent
// written as "E", its sign only when negative and no leading zeros (1E20, 1,5E-7).
std::string FloatText(double value) {
  // The longest result has a sign, 15 digits, a point and an exponent such as e-308, well under 40
  // characters.
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15g", value);
  std::string text(buffer);
  for (char& c : text) {
    if (c == '.') c = GermanFormatSettings().DecimalSeparator;
  }
  const size_t e = text.find('e');
  if (e == std::string::npos) return text;
  std::string exponent = text.substr(e + 1);
  const bool negative = !exponent.empty() && exponent[0] == '-';
  if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) exponent.erase(0, 1);
  // "+20" has become "20" and "-07" becomes "7". The limit of size minus one keeps the last digit
  // when the exponent consists of zeros.
  exponent.erase(0, std::min(exponent.find_first_not_of('0'), exponent.size() - 1));
  return text.substr(0, e) + "E" + (negative ? "-" : "") + exponent;
}

std::string ValueText(const TPropInfo* p, const TPersistent& o) {
  if (!p) return {};
  switch (p->Kind) {
    case TPropKind::Integer:
    case TPropKind::Boolean:
    case TPropKind::Enumeration:
      return std::to_string(p->GetInt(o));
    case TPropKind::Set:
      // A mask with bit 31 set is negative as int32_t; the cast shows it as 2147483648 instead, a
      // form ParseInteger32 reads back for sets.
      return std::to_string(static_cast<uint32_t>(p->GetInt(o)));
    case TPropKind::Int64:
      return std::to_string(p->GetInt64(o));
    case TPropKind::Float:
      return FloatText(p->GetFloat(o));
    case TPropKind::Ansi:
    case TPropKind::Unicode:
    case TPropKind::Bytes:
      return p->Text(o);
    default:
      return {};
  }
}

// Sets and 64-bit integers are not converted here and read as 0, like a property that was not
// found.
int32_t IntValue(const TPropInfo* p, const TPersistent& o) {
  if (!p) return 0;
  if (p->Kind == TPropKind::Integer || p->Kind == TPropKind::Enumeration ||
      p->Kind == TPropKind::Boolean) {
    return p->GetInt(o);
  }
  return 0;
}

// Booleans count as enumerations with two ordinals, so the Boolean accessors also work on real
// enumerations and the name lookup also works on Booleans.
bool IsEnumeration(const TPropInfo& p) {
  return p.Kind == TPropKind::Enumeration || p.Kind == TPropKind::Boolean;
}

int64_t ParseInteger(std::string_view text) {
  int64_t value = 0;
  std::string_view digits = text;
  // from_chars accepts a leading minus but no plus, so the plus goes first.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The end test refuses trailing characters such as "12a"; the error test also catches numbers
  // beyond 64 bits.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    throw std::invalid_argument("'" + std::string(text) + "' ist kein gültiger Integerwert");
  }
  return value;
}

// A 32-bit property takes only a number that fits: cut to 32 bits, "4294967297" would
// become 1. A set also takes the unsigned form in which GetProperty gives its mask.
int32_t ParseInteger32(std::string_view text, bool unsignedToo) {
  int64_t value = ParseInteger(text);
  int64_t highest = unsignedToo ? int64_t{UINT32_MAX} : int64_t{INT32_MAX};
  if (value < INT32_MIN || value > highest) {
    throw std::out_of_range("'" + std::string(text) + "' liegt nicht im Bereich von Integer");
  }
  // Going through uint32_t keeps the bit pattern: "4294967295" for a set is stored as -1, which
  // has all 32 bits on.
  return static_cast<int32_t>(static_cast<uint32_t>(value));
}

// Non-empty text takes precedence over the numbers i and d. Conversion comes before the call of
// the property's setter, so a text that throws here never reaches it. Both callers catch what this
// throws.
void SetValue(const TPropManager& manager, TPersistent& o, const TPropInfo& p,
              std::string_view name, const std::string& s, int32_t i, double d, bool indexForm) {
  switch (p.Kind) {
    case TPropKind::Integer:
    case TPropKind::Set:
      p.SetInt(o, s.empty() ? i : ParseInteger32(s, p.Kind == TPropKind::Set));
      break;
    case TPropKind::Int64:
      p.SetInt64(o, s.empty() ? i : ParseInteger(s));
      break;
    case TPropKind::Ansi:
    case TPropKind::Unicode:
    case TPropKind::Bytes:
      // Text kinds take s even when it is empty; otherwise a text could not be cleared. The
      // numbers are not used for them.
      p.SetText(o, std::string(s));
      break;
    case TPropKind::Boolean:
    case TPropKind::Enumeration:
      if (s.empty()) {
        p.SetInt(o, i);
      } else {
        // o is already the object that owns p, so the plain property name is passed, not the path
        // the caller started from. A text that is neither a value name nor numeric throws out of
        // this call.
        manager.SetOldEnumerationMethode(&o, p.Name, s);
      }
      break;
    case TPropKind::Float: {
      if (s.empty()) {
        p.SetFloat(o, d);
        break;
      }
      double value = 0;
      // Only access by position looks for dates. A text with two points such as "24.12.2024" is
      // tried as a date and gives 0 if that fails; it is not tried as a number afterwards.
      if (indexForm && CountChar(U'.', s, false) == 2) {
        TDateTime date = 0;
        value = TryStrToDate(s, date) ? date : 0;
      } else if (indexForm && CountChar(U';', s, false) == 2) {
        TDateTime time = 0;
        value = TryStrToTime(s, time) ? time : 0;
      } else {
        value = StrToFloatTolerant(s, 0);
      }
      p.SetFloat(o, value);
      break;
    }
    // Objects and lists can't be assigned from text or numbers and stay as they are.
    default:
      break;
  }
}

}  // namespace

// A null object leaves the list empty. FList holds addresses of table entries, not copies, so the
// table must outlive the list.
TPropInfoList::TPropInfoList(const TPersistent* object, std::initializer_list<TTypeKind> filter) {
  if (object) GetPropListUnSort(object->Props(), filter, &FList);
}

const TPropInfo* TPropInfoList::Get(int index) const {
  return index >= 0 && index < Count() ? FList[index] : nullptr;
}

// Appends to out without clearing it, so the return value counts the matches of this call and may
// be less than out's size. An empty filter matches nothing.
int GetPropListUnSort(const TPropTable& table, std::initializer_list<TTypeKind> filter,
                      std::vector<const TPropInfo*>* out) {
  int count = 0;
  for (const TPropInfo& p : table.Props()) {
    if (!p.Stored || !InFilter(p.TypeKind(), filter)) continue;
    ++count;
    if (out) out->push_back(&p);
  }
  return count;
}

// tkUnknown stands for a null object as well as for an unknown name.
TTypeKind TPropManager::GetPropertyTypeKind(const TPersistent* o, std::string_view name) const {
  const TPropInfo* p = Stored(o, name);
  return p ? p->TypeKind() : tkUnknown;
}
TTypeKind TPropManager::GetPropertyTypeKindAll(const TPersistent* o, std::string_view name) const {
  const TPropInfo* p = Any(o, name);
  return p ? p->TypeKind() : tkUnknown;
}

// Gives the upper bound for the position methods: valid positions run from 0 to the count minus
// one.
int32_t TPropManager::GetPropertyCount(const TPersistent* o) const {
  if (!o) return 0;
  int32_t count = 0;
  for (const TPropInfo& p : o->Props().Props()) count += p.Stored ? 1 : 0;
  return count;
}

std::string TPropManager::GetPropertyName(const TPersistent* o, int index) const {
  const TPropInfo* p = StoredAt(o, index);
  return p ? p->Name : std::string();
}

// Lists entries without testing whether they are stored, so a line's place in this text need not
// be its position in GetPropertyName.
std::string TPropManager::GetPropertyNames(const TPersistent* o) const {
  std::string names;
  if (!o) return names;
  for (const TPropTable* t = &o->Props(); t; t = t->Base()) {
    for (const TPropInfo& p : t->Own()) {
      names += p.Name;
      names += "\r\n";
    }
  }
  return names;
}

// Empty text can mean a null object, an unknown name, a kind without a text form, an empty value
// or a getter that threw. The name is looked up directly on o, without the path step of
// SetProperty.
std::string TPropManager::GetProperty(const TPersistent* o, std::string_view name) const {
  try {
    return o ? ValueText(Stored(o, name), *o) : std::string();
  } catch (...) {
    return {};
  }
}

std::string TPropManager::GetPropertyOfIndex(const TPersistent* o, int index) const {
  try {
    return o ? ValueText(StoredAt(o, index), *o) : std::string();
  } catch (...) {
    return {};
  }
}

// The typed getters don't convert: an integer property read here gives empty text. Unlike
// GetProperty, they let an exception from the property's getter through.
std::string TPropManager::GetPropertyStr(const TPersistent* o, std::string_view name) const {
  const TPropInfo* p = Stored(o, name);
  return p && p->IsText() ? p->Text(*o) : std::string();
}
std::string TPropManager::GetPropertyStrAll(const TPersistent* o, std::string_view name) const {
  const TPropInfo* p = Any(o, name);
  return p && p->IsText() ? p->Text(*o) : std::string();
}

int32_t TPropManager::GetPropertyInt(const TPersistent* o, std::string_view name) const {
  return o ? IntValue(Stored(o, name), *o) : 0;
}
int32_t TPropManager::GetPropertyIntAll(const TPersistent* o, std::string_view name) const {
  return o ? IntValue(Any(o, name), *o) : 0;
}

double TPropManager::GetPropertyFloat(const TPersistent* o, std::string_view name) const {
  const TPropInfo* p = Stored(o, name);
  return p && p->Kind == TPropKind::Float ? p->GetFloat(*o) : 0.0;
}
double TPropManager::GetPropertyFloatAll(const TPersistent* o, std::string_view name) const {
  const TPropInfo* p = Any(o, name);
  return p && p->Kind == TPropKind::Float ? p->GetFloat(*o) : 0.0;
}

// An enumeration is true for an ordinal other than 0. An integer property gives false even when it
// holds 1.
bool TPropManager::GetPropertyBool(const TPersistent* o, std::string_view name) const {
  const TPropInfo* p = Stored(o, name);
  return p && IsEnumeration(*p) && p->GetInt(*o) != 0;
}
bool TPropManager::GetPropertyBoolAll(const TPersistent* o, std::string_view name) const {
  const TPropInfo* p = Any(o, name);
  return p && IsEnumeration(*p) && p->GetInt(*o) != 0;
}

bool TPropManager::PropertyExists(const TPersistent* o, std::string_view name) const {
  return Stored(o, name) != nullptr;
}

// Tests name and kind together, so an entry of the same name that holds no object is passed over.
// The first match decides, even if the object it holds is null.
TPersistent* TPropManager::GetClass(const TPersistent* o, std::string_view name) const {
  if (!o) return nullptr;
  for (const TPropInfo& p : o->Props().Props()) {
    if (p.Stored && SameTextAscii(p.Name, name) &&
        (p.Kind == TPropKind::Object || p.Kind == TPropKind::List)) {
      return ChildOf(p, *o);
    }
  }
  return nullptr;
}

void TPropManager::SetPropertyStr(TPersistent* o, std::string_view name,
                                  const std::string& value) const {
  if (!o || name.empty()) return;
  // Resolve shortens name to its last part, which the next lookup needs. If the path leads
  // nowhere, target is null, Stored then returns nullptr, and the call has no effect.
  TPersistent* target = Resolve(o, name);
  const TPropInfo* p = Stored(target, name);
  if (p && p->IsText()) p->SetText(*target, std::string(value));
}

void TPropManager::SetPropertyInt(TPersistent* o, std::string_view name, int32_t value) const {
  if (!o || name.empty()) return;
  TPersistent* target = Resolve(o, name);
  const TPropInfo* p = Stored(target, name);
  // Sets are left out; their masks are written by SetProperty or SetPropertySet.
  if (p && (p->Kind == TPropKind::Integer || IsEnumeration(*p))) p->SetInt(*target, value);
}

void TPropManager::SetPropertyFloat(TPersistent* o, std::string_view name, double value) const {
  if (!o || name.empty()) return;
  TPersistent* target = Resolve(o, name);
  const TPropInfo* p = Stored(target, name);
  if (p && p->Kind == TPropKind::Float) p->SetFloat(*target, value);
}

// Looks the name up on o itself, without following a path.
void TPropManager::SetPropertyBool(TPersistent* o, std::string_view name, bool value) const {
  const TPropInfo* p = o && !name.empty() ? Stored(o, name) : nullptr;
  if (p && IsEnumeration(*p)) p->SetInt(*o, value ? 1 : 0);
}

void TPropManager::SetProperty(TPersistent* o, std::string_view name,
                               const std::string& stringValue, int32_t integerValue,
                               double doubleValue) const {
  if (!o || name.empty()) return;
  try {
    TPersistent* target = Resolve(o, name);
    const TPropInfo* p = Stored(target, name);
    // The false turns off the date and time forms, so a text with two points goes to the number
    // conversion here.
    if (p) SetValue(*this, *target, *p, name, stringValue, integerValue, doubleValue, false);
  } catch (...) {
    // A value that does not convert leaves the property as it was.
  }
}

void TPropManager::SetPropertyOfIndex(TPersistent* o, int index, const std::string& stringValue,
                                      int32_t integerValue, double doubleValue) const {
  try {
    const TPropInfo* p = StoredAt(o, index);
    // A position counts within o alone, so no path is resolved and o is the target itself.
    // Object-valued properties are refused before any conversion.
    if (p && !p->IsObject()) {
      SetValue(*this, *o, *p, p->Name, stringValue, integerValue, doubleValue, true);
    }
  } catch (...) {
  }
}

// Value names are tried before numbers, so a value whose name looks like a number is found by that
// name. An unknown property, or one that is no enumeration, is ignored without an exception; only
// a value that fits neither way raises.
void TPropManager::SetOldEnumerationMethode(TPersistent* o, std::string_view name,
                                            std::string_view value) const {
  const TPropInfo* p = Stored(o, name);
  if (!p || !IsEnumeration(*p)) return;
  for (int32_t i = 0; i < p->NameCount; ++i) {
    if (SameTextAscii(p->Names[i], value)) {
      p->SetInt(*o, i);
      return;
    }
  }
  if (IsNumericText(value)) {
    p->SetInt(*o, StrToIntIgnorePoints(value, 0));
    return;
  }
  throw std::runtime_error("TPropManager.SetOldEnumerationMethode...\r\nProperty " +
                           std::string(name) + " kann in Klasse " + o->ClassName() +
                           " nicht gesetzt werden!");
}

void TPropManager::SetPropertySet(TPersistent* o, std::string_view name, std::string_view item,
                                  std::string_view value) const {
  if (!o || name.empty()) return;
  TPersistent* target = Resolve(o, name);
  const TPropInfo* p = Stored(target, name);
  if (!p || p->Kind != TPropKind::Set) return;
  // The mask is unsigned so that bit 31 can be shifted and cleared like the others. With mask 5,
  // including the item at index 1 gives 7, and excluding it again gives 5.
  uint32_t mask = static_cast<uint32_t>(p->GetInt(*target));
  // Stops at 32 because shifting a 32-bit value by 32 or more is undefined.
  for (int32_t k = 0; k < p->NameCount && k < 32; ++k) {
    if (SameTextAscii(p->Names[k], item)) {
      // Any value other than "TRUE" excludes the item, including an empty text and "1".
      if (SameTextAscii(value, "TRUE")) {
        mask |= (1u << k);
      } else {
        mask &= ~(1u << k);
      }
      break;
    }
  }
  // Runs for an unknown item too: the mask is unchanged, but the property's setter is still
  // called.
  p->SetInt(*target, static_cast<int32_t>(mask));
}
