/*
 * Reads and writes properties of a QObject by name through Qt's meta-object data. A call looks the
 * name up with FindProperty, sorts the match into a TKind with KindOf, and then converts the value
 * to or from text, number or object. Integers, enumerations and flags share ReadOrdinal and
 * WriteOrdinal, while ParseInteger and ParseFloat turn text into numbers and throw EConvertError
 * when it does not read as one. A null object or a name without a match gives an empty or zero
 * result on reading and does nothing on writing.
 */
#include "PropMannagerUtils.h"

#include <QByteArray>
#include <QLocale>
#include <QMetaObject>
#include <QMetaProperty>
#include <QObject>
#include <QString>
#include <cstring>
#include <optional>

// Starts as null, so it has to be assigned before use. TPropManager keeps no data of its own, so
// one shared instance can serve many callers.
PropMannagerUtils::TPropManager* GlobalToolkitPropManager = nullptr;

namespace PropMannagerUtils {
namespace {

// Other marks kinds that the accept filters pass over, so a property of such a type does not hide
// a usable one of the same name in an ancestor.
enum class TKind { Integer, Enumeration, Float, Set, Object, Text, Other };

// The order of the tests matters: Qt reports a flag property as an enum type too, so flags must be
// recognised first or they would count as Enumeration and become writable. Bool joins Enumeration,
// with the ordinals 0 and 1.
TKind KindOf(const QMetaProperty& p) {
  if (p.isFlagType()) return TKind::Set;
  if (p.isEnumType()) return TKind::Enumeration;
  const QMetaType type = p.metaType();
  if (type.flags() & QMetaType::PointerToQObject) return TKind::Object;
  switch (type.id()) {
    case QMetaType::Bool:
      return TKind::Enumeration;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::SChar:
    case QMetaType::UChar:
      return TKind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
      return TKind::Float;
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QChar:
    case QMetaType::Char:
      return TKind::Text;
    default:
      break;
  }
  // Fonts, brushes, palettes, icons and the like stand where other toolkits hold objects.
  if (type.id() >= QMetaType::FirstGuiType && type.id() <= QMetaType::LastGuiType)
    return TKind::Object;
  return TKind::Other;
}

// The first declared property of that name (case ignored) that accepts says yes to,
// the object's own class first.
template <class Accept>
std::optional<QMetaProperty> FindProperty(const QObject* o, std::string_view name, Accept accept) {
  // Callers pass their object unchecked and rely on this test for null.
  if (!o) return std::nullopt;
  // A string_view need not end in a zero byte, but qstricmp needs one, so the name is copied.
  const QByteArray wanted(name.data(), static_cast<qsizetype>(name.size()));
  for (const QMetaObject* mo = o->metaObject(); mo; mo = mo->superClass()) {
    // propertyOffset is the index of the first property this class declares itself. Starting there
    // visits the inherited ones only when the loop reaches their own class, which puts the most
    // derived declaration first.
    for (int i = mo->propertyOffset(); i < mo->propertyCount(); ++i) {
      const QMetaProperty p = mo->property(i);
      if (qstricmp(p.name(), wanted.constData()) == 0 && accept(KindOf(p))) return p;
    }
  }
  return std::nullopt;
}

std::optional<QMetaProperty> FindAny(const QObject* o, std::string_view name) {
  return FindProperty(o, name, [](TKind) { return true; });
}

// Enumerations and flags are read and written by their bytes, whatever their size.
int64_t ReadOrdinal(const QMetaProperty& p, const QObject* o) {
  const QVariant v = p.read(o);
  if (v.metaType().id() == QMetaType::Bool) return v.toBool() ? 1 : 0;
  // Flags pass isEnumType as well, so Set values are also read by their bytes below.
  if (!p.isEnumType()) return v.toLongLong();
  int64_t value = 0;
  switch (v.metaType().sizeOf()) {
    case 1:
      // The signed types extend the sign: a one-byte enumerator -1, stored as FF, comes back as -1
      // and not as 255.
      value = *static_cast<const int8_t*>(v.constData());
      break;
    case 2:
      value = *static_cast<const int16_t*>(v.constData());
      break;
    case 4:
      value = *static_cast<const int32_t*>(v.constData());
      break;
    case 8:
      value = *static_cast<const int64_t*>(v.constData());
      break;
    default:
      break;
  }
  return value;
}

void WriteOrdinal(const QMetaProperty& p, QObject* o, int32_t value) {
  if (p.metaType().id() == QMetaType::Bool) {
    p.write(o, QVariant(value != 0));
  } else if (p.isEnumType()) {
    // QVariant copies a value of the property's type out of this buffer, so the buffer is aligned
    // for the widest size handled, 8 bytes.
    alignas(8) unsigned char bytes[8] = {};
    // Widening first fills the upper bytes with the sign, so -1 is right in an 8-byte enum too.
    // The value 258 starts with the bytes 02 01, which is what a two-byte enum receives.
    const int64_t wide = value;
    const qsizetype size = p.metaType().sizeOf();
    // A larger type would overrun the buffer, so the property is left as it is.
    if (size <= 0 || size > 8) return;
    // Little-endian: the low bytes of the value are its first bytes.
    std::memcpy(bytes, &wide, static_cast<size_t>(size));
    p.write(o, QVariant(p.metaType(), bytes));
  } else {
    // The variant holds an int; Qt converts it to the property's own number type while writing.
    p.write(o, QVariant(value));
  }
}

// Reads decimal digits without regard to the user's locale. Empty text and values beyond 32 bits,
// such as "2147483648", throw as well.
int32_t ParseInteger(const std::string& text) {
  bool ok = false;
  const int32_t value = QString::fromStdString(text).toInt(&ok, 10);
  if (!ok) throw EConvertError("'" + text + "' ist kein gültiger Integerwert");
  return value;
}

// Uses the default locale, the same one GetProperty formats with, so text from there can be read
// back. Under a German locale "1,5" gives 1.5.
double ParseFloat(const std::string& text) {
  bool ok = false;
  const double value = QLocale().toDouble(QString::fromStdString(text).trimmed(), &ok);
  if (!ok) throw EConvertError("'" + text + "' ist kein gültiger Gleitkommawert");
  return value;
}

// For a pointer type the variant's data is the pointer itself, not the object, hence the extra
// dereference. Other types give null.
QObject* ObjectOf(const QVariant& v) {
  return v.metaType().flags() & QMetaType::PointerToQObject
             ? *static_cast<QObject* const*>(v.constData())
             : nullptr;
}

}  // namespace

// Declared properties are searched first, through the class chain; dynamic ones belong to the
// single object and are not in the meta-object, so they need their own pass.
bool TPropManager::PropertyExists(const QObject* O, std::string_view PropName) const {
  if (FindAny(O, PropName)) return true;
  if (!O) return false;
  const QByteArray wanted(PropName.data(), static_cast<qsizetype>(PropName.size()));
  for (const QByteArray& name : O->dynamicPropertyNames())
    if (qstricmp(name.constData(), wanted.constData()) == 0) return true;
  return false;
}

QVariant TPropManager::GetClass(const QObject* O, std::string_view aProperty) const {
  const auto p = FindProperty(O, aProperty, [](TKind k) { return k == TKind::Object; });
  if (!p) return {};
  const QVariant v = p->read(O);
  // Whatever QObject subclass the property declares, the caller gets a plain QObject*, which may
  // be null inside a valid variant. GUI values are handed over unchanged.
  if (v.metaType().flags() & QMetaType::PointerToQObject)
    return QVariant::fromValue<QObject*>(ObjectOf(v));
  return v;
}

std::string TPropManager::GetProperty(const QObject* O, std::string_view aProperty) const {
  const auto p = FindProperty(O, aProperty, [](TKind k) { return k != TKind::Other; });
  if (!p) return {};
  switch (KindOf(*p)) {
    case TKind::Integer:
    case TKind::Enumeration:
    case TKind::Set:
      return std::to_string(ReadOrdinal(*p, O));
    case TKind::Float:
      return QLocale().toString(p->read(O).toDouble(), 'g', 15).toStdString();
    case TKind::Text:
      return p->read(O).toString().toStdString();
    // Only a non-null QObject has an address to print; a font, a brush or a null pointer gives
    // empty text.
    case TKind::Object: {
      QObject* object = ObjectOf(p->read(O));
      return object ? std::to_string(reinterpret_cast<uintptr_t>(object)) : std::string();
    }
    case TKind::Other:
      break;
  }
  return {};
}

// Passes over a match of another kind and goes on to the ancestors, unlike GetPropertyInt and
// GetPropertyBool, which stop at the first property of that name.
std::string TPropManager::GetPropertyStr(const QObject* O, std::string_view aProperty) const {
  const auto p = FindProperty(O, aProperty, [](TKind k) { return k == TKind::Text; });
  return p ? p->read(O).toString().toStdString() : std::string();
}

int32_t TPropManager::GetPropertyInt(const QObject* O, std::string_view aProperty) const {
  const auto p = FindAny(O, aProperty);
  if (!p) return 0;
  const TKind kind = KindOf(*p);
  // The first match decides: if it is text, a set or a float, the answer is 0 even when an
  // ancestor has an integer of that name.
  if (kind != TKind::Integer && kind != TKind::Enumeration) return 0;
  return static_cast<int32_t>(ReadOrdinal(*p, O));
}

// True needs an enumeration or bool with an ordinal above 0, so enumerator 2 is true and -1 is
// false. An integer property is false whatever it holds.
bool TPropManager::GetPropertyBool(const QObject* O, std::string_view aProperty) const {
  const auto p = FindAny(O, aProperty);
  return p && KindOf(*p) == TKind::Enumeration && ReadOrdinal(*p, O) > 0;
}

void TPropManager::SetProperty(QObject* O, std::string_view aProperty,
                               const std::string& StringValue, int32_t IntegerValue,
                               double DoubleValue) const {
  const auto p = FindProperty(O, aProperty, [](TKind k) { return k != TKind::Other; });
  if (!p) return;
  switch (KindOf(*p)) {
    case TKind::Integer:
      // With StringValue "7" and IntegerValue 3 the property becomes 7. Parsing comes before the
      // write, so a text that throws leaves the old value in place.
      WriteOrdinal(*p, O, StringValue.empty() ? IntegerValue : ParseInteger(StringValue));
      break;
    case TKind::Enumeration:
      // StringValue is ignored here, even when it is not empty.
      WriteOrdinal(*p, O, IntegerValue);
      break;
    case TKind::Float:
      p->write(O, QVariant(StringValue.empty() ? DoubleValue : ParseFloat(StringValue)));
      break;
    case TKind::Text:
      // Empty text is a value like any other here and clears the property.
      p->write(O, QVariant(QString::fromStdString(StringValue)));
      break;
    case TKind::Set:
    case TKind::Object:
    case TKind::Other:
      break;
  }
}

void TPropManager::SetPropertyStr(QObject* O, std::string_view aProperty,
                                  const std::string& Value) const {
  if (const auto p = FindProperty(O, aProperty, [](TKind k) { return k == TKind::Text; }))
    p->write(O, QVariant(QString::fromStdString(Value)));
}

// Reaches bool properties too, where WriteOrdinal turns any value but 0 into true.
void TPropManager::SetPropertyInt(QObject* O, std::string_view aProperty, int32_t Value) const {
  if (const auto p = FindProperty(
          O, aProperty, [](TKind k) { return k == TKind::Integer || k == TKind::Enumeration; }))
    WriteOrdinal(*p, O, Value);
}

// On a real enum this selects the enumerator with ordinal 1 or 0. Integer properties are not
// touched.
void TPropManager::SetPropertyBool(QObject* O, std::string_view aProperty, bool Value) const {
  if (const auto p = FindProperty(O, aProperty, [](TKind k) { return k == TKind::Enumeration; }))
    WriteOrdinal(*p, O, Value ? 1 : 0);
}

}  // namespace PropMannagerUtils
