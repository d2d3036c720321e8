/*
 * Writes objects, collection rows and lists with published properties to an XML tree and reads
 * them back. Each object becomes an element named after its class, with one child per stored
 * property whose value sits in the attribute V. Nested objects and lists recurse through the
 * SaveToXML and LoadFromXML overloads and stand beside the property elements, so the reader pairs
 * them with properties by class name and position. That pairing needs saving and loading to walk
 * the property list in the same order. Exceptions are caught and reported here, and callers get a
 * bool.
 */
#include "StreamClassesXML.h"

#include <map>

#include "AsciiText.h"
#include "ProtocolUtils.h"
#include "SpeicherUtils.h"
#include "TextEncoding.h"

namespace {

void ReportExceptionText(const std::string& text) { SendProtocol(ptException, text); }

// The spare integers of the bases carry nothing worth reading as XML.
bool IsLeftOut(std::string_view name) {
  static const char* const names[] = {"Integer1", "Integer2", "Integer3", "Integer4",
                                      "IntegerA", "IntegerB", "IntegerC", "IntegerD"};
  for (const char* n : names) {
    if (SameTextAscii(name, n)) return true;
  }
  return false;
}

const char* TypeKindText(const TPropInfo& p) {
  switch (p.TypeKind()) {
    case tkInteger:
      return "integer";
    case tkEnumeration:
      return "enum";
    case tkSet:
      return "set";
    case tkFloat:
      return "float";
    case tkInt64:
      return "int64";
    case tkLString:
    case tkUString:
      return "string";
    default:
      return nullptr;
  }
}

// In-memory texts are UTF-8 and go into the UTF-8 document as they are; a Bytes value holds
// raw 8-bit text, which travels as Windows-1252 characters so that every byte but 0 survives.
std::string TextForXML(const TPropInfo& p, const TPersistent& object) {
  // The value is only a view and digits, which is handed to GetText, ends with this function, so
  // the text is copied into an owning string before returning.
  TStoredID::TDigits digits;
  const std::string_view value = p.GetText(object, digits);
  return p.Kind == TPropKind::Bytes ? AnsiToUtf8(value) : std::string(value);
}
std::string TextFromXML(const TPropInfo& p, const std::string& text) {
  return p.Kind == TPropKind::Bytes ? Utf8ToAnsi(text) : text;
}

// The n-th child (from 0) of that name; with an attribute name, only children carrying it count.
TXMLNode NthChild(TXMLNode parent, const std::string& name, const char* attribute, int n) {
  for (TXMLNode child = parent.FirstChild(name); child; child = child.NextSibling(name)) {
    if (attribute && !child.HasAttribute(attribute)) continue;
    // n drops only on children that pass the attribute test. With n = 1 and "count", a sequence of
    // one plain element and two with count skips the first, lowers n to 0 on the second and
    // returns the third. Too few matches give an empty node.
    if (n-- == 0) return child;
  }
  return {};
}

bool ReadList(TStreamableCollection& list, TXMLLib* xmlLib, TXMLNode listElement);

void WriteProperty(const TPropInfo& p, const TPersistent& object, TXMLNode element, TXMLLib* xmlLib,
                   bool& result) {
  TXMLNode property = element.AddChild(p.Name);
  // Kinds without a text get no TypeKind attribute. The reading code here never looks at it; the
  // property's own Kind decides how V is parsed.
  if (const char* kind = TypeKindText(p)) property.SetAttribute("TypeKind", kind);
  switch (p.Kind) {
    case TPropKind::Integer:
    case TPropKind::Boolean:
    case TPropKind::Enumeration:
    case TPropKind::Set:
      property.SetAttribute("V", p.GetInt(object));
      break;
    case TPropKind::Float:
      property.SetAttribute("V", p.GetFloat(object));
      break;
    case TPropKind::Int64:
      property.SetAttribute("V", p.GetInt64(object));
      break;
    case TPropKind::Ansi:
    case TPropKind::Unicode:
    case TPropKind::Bytes:
      property.SetAttribute("V", TextForXML(p, object));
      break;
    // Nested lists and objects follow the property's element as siblings of it.
    case TPropKind::List:
      if (const TStreamableCollection* list = p.GetList(object)) {
        // The call stands before && result so that it still runs after an earlier failure;
        // swapped, one failed nested element would keep all later ones from being written.
        result = SaveToXML(*list, xmlLib, element) && result;
      }
      break;
    case TPropKind::Object:
      if (const TStreamableClass* nested = p.GetObject(object)) {
        result = SaveToXML(*nested, xmlLib, element) && result;
      }
      break;
    // These kinds leave a property element without V, and ReadProperty ignores them in turn.
    case TPropKind::Strings:
    case TPropKind::Stream:
    case TPropKind::Callback:
      break;
  }
}

// occurrences counts the nested elements of each class name taken so far, so that two
// nested objects or lists of one class each find their own element.
void ReadProperty(const TPropInfo& p, TPersistent& object, TXMLNode node, TXMLNode property,
                  TXMLLib* xmlLib, std::map<std::string, int>& occurrences) {
  switch (p.Kind) {
    case TPropKind::Integer:
    case TPropKind::Boolean:
    case TPropKind::Enumeration:
    case TPropKind::Set:
      p.SetInt(object, property.AttributeInt("V"));
      break;
    case TPropKind::Float:
      p.SetFloat(object, property.AttributeFloat("V"));
      break;
    case TPropKind::Int64:
      p.SetInt64(object, property.AttributeInt64("V"));
      break;
    case TPropKind::Ansi:
    case TPropKind::Unicode:
    case TPropKind::Bytes:
      p.SetText(object, TextFromXML(p, property.AttributeText("V")));
      break;
    case TPropKind::List:
      if (TStreamableCollection* list = p.GetList(object)) {
        const std::string& name = list->ClassName();
        // Asking for "count" skips a property element that happens to bear the list's class name.
        // If no element is found, ReadList receives an empty node and the list ends up empty,
        // whereas a nested object without an element keeps its values.
        ReadList(*list, xmlLib, NthChild(node, name, "count", occurrences[name]++));
      }
      break;
    case TPropKind::Object:
      if (TStreamableClass* nested = p.GetObject(object)) {
        const std::string& name = nested->ClassName();
        if (TXMLNode element = NthChild(node, name, nullptr, occurrences[name]++)) {
          LoadFromXML(*nested, xmlLib, element);
        }
      }
      break;
    case TPropKind::Strings:
    case TPropKind::Stream:
    case TPropKind::Callback:
      break;
  }
}

// Rows are made only for row elements that exist: the count is not believed beyond them.
void LoadRows(TStreamableCollection& list, TXMLLib* xmlLib, TXMLNode listElement) {
  int32_t count = listElement.AttributeInt("count");
  if (count <= 0) return;
  // The first row is added before any element is looked up because the row's class name, which is
  // also its element name, is known only from a row. If no such element exists, this trial row is
  // deleted again.
  TStreamableCollectionItem* row = list.Add();
  const std::string rowClass = row->ClassName();
  TXMLNode rowElement = listElement.FirstChild(rowClass);
  if (!rowElement) {
    list.Delete(list.Count() - 1);
    return;
  }
  for (int32_t i = 1;; ++i) {
    LoadFromXML(*row, xmlLib, rowElement);
    // Both limits are tested before the next Add, so no surplus row is created. A count of 5 with
    // two row elements gives two rows; a count of 2 with five elements also gives two.
    if (i >= count) break;
    rowElement = rowElement.NextSibling(rowClass);
    if (!rowElement) break;
    row = list.Add();
  }
}

// Empties the list and reads it from its element, when there is one; the rows read before a
// failure stay.
bool ReadList(TStreamableCollection& list, TXMLLib* xmlLib, TXMLNode listElement) {
  bool result = true;
  list.BeginUpdate();
  list.Clear();
  try {
    if (listElement) LoadRows(list, xmlLib, listElement);
    // Reached only when no exception came out of LoadRows, so a broken-off read doesn't reset the
    // changed flag here.
    list.SetChanged(false);
  } catch (...) {
    ReportExceptionText(list.ClassName() + ".LoadFromXML... " + CurrentExceptionText());
    result = false;
  }
  // Stands after the catch so that BeginUpdate is balanced on failure as well.
  list.EndUpdate();
  return result;
}

}  // namespace

bool SaveStreamableClassToXML(const TPersistent& object, TXMLLib* xmlLib, TXMLNode parentNode) {
  if (!xmlLib) return false;
  try {
    bool result = true;
    TXMLNode element = parentNode.AddChild(object.ClassName());
    for (const TPropInfo& p : GetPublishedPropertyList(object)) {
      // Skipped properties get no element at all, and the loader leaves a property without an
      // element untouched.
      if (!p.Stored || IsLeftOut(p.Name)) continue;
      WriteProperty(p, object, element, xmlLib, result);
    }
    return result;
  } catch (...) {
    ReportExceptionText("SaveStreamableClassToXML... (" + object.ClassName() + ") " +
                        CurrentExceptionText());
    return false;
  }
}

bool LoadStreamableClassFromXML(TPersistent& object, TXMLLib* xmlLib, TXMLNode node) {
  if (!xmlLib || !node) return false;
  try {
    std::map<std::string, int> occurrences;
    for (const TPropInfo& p : GetPublishedPropertyList(object)) {
      if (!p.Stored) continue;
      TXMLNode property = node.FirstChild(p.Name);
      if (!property) continue;
      // The inner try confines a failure to one property: it is reported, the loop goes on, and
      // the function still returns true. False comes only from a missing library or node, or from
      // an exception outside this block.
      try {
        ReadProperty(p, object, node, property, xmlLib, occurrences);
      } catch (...) {
        ReportExceptionText("LoadStreamableClassFromXML... (ClassName = " + object.ClassName() +
                            ", Property = " + p.Name + ") " + CurrentExceptionText());
      }
    }
    return true;
  } catch (...) {
    ReportExceptionText("LoadStreamableClassFromXML... (" + object.ClassName() + ") " +
                        CurrentExceptionText());
    return false;
  }
}

bool SaveToXML(const TStreamableClass& object, TXMLLib* xmlLib, TXMLNode parentNode) {
  // Once an application error is set, nothing is added to the document.
  if (ApplicationErrorIsSet()) return false;
  return SaveStreamableClassToXML(object, xmlLib, parentNode);
}

bool LoadFromXML(TStreamableClass& object, TXMLLib* xmlLib, TXMLNode rootNode) {
  if (ApplicationErrorIsSet()) return false;
  return LoadStreamableClassFromXML(object, xmlLib, rootNode);
}

bool SaveToXML(const TStreamableCollectionItem& row, TXMLLib* xmlLib, TXMLNode parentNode) {
  if (ApplicationErrorIsSet()) return false;
  return SaveStreamableClassToXML(row, xmlLib, parentNode);
}

bool LoadFromXML(TStreamableCollectionItem& row, TXMLLib* xmlLib, TXMLNode rootNode) {
  row.BeginUpdate();
  bool result = LoadStreamableClassFromXML(row, xmlLib, rootNode);
  row.EndUpdate();
  // Comes last, so the row counts as unchanged whatever the loading or EndUpdate did to the flag,
  // even when the load failed.
  row.SetChanged(false);
  return result;
}

bool SaveToXML(const TStreamableCollection& list, TXMLLib* xmlLib, TXMLNode rootNode) {
  if (ApplicationErrorIsSet() || !xmlLib) return false;
  try {
    TXMLNode element = rootNode.AddChild(list.ClassName());
    // The count is written before the rows and is also what marks this element as a list for the
    // reader, so it must be present even when it is 0.
    element.SetAttribute("count", static_cast<int32_t>(list.Count()));
    bool result = true;
    for (const auto& row : list) result = SaveToXML(*row, xmlLib, element) && result;
    return result;
  } catch (...) {
    ReportExceptionText(list.ClassName() + ".SaveToXML... " + CurrentExceptionText());
    return false;
  }
}

bool LoadFromXML(TStreamableCollection& list, TXMLLib* xmlLib, TXMLNode rootNode) {
  if (!xmlLib) return false;
  // An empty root node clears the list and returns false, while a valid root lacking the list's
  // element clears it and returns true through ReadList. Without a library the list keeps its
  // rows.
  if (!rootNode) {
    list.BeginUpdate();
    list.Clear();
    list.EndUpdate();
    return false;
  }
  return ReadList(list, xmlLib, rootNode.ChildWithAttribute(list.ClassName(), "count"));
}
