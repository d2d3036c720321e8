#pragma once
// Reading and writing any widget's (any QObject's) properties by name through the
// meta-object system, so toolkit code can treat controls of different classes alike.
// Distinct from the foundation's TPropManager, which works on stored objects.
//
// Names match ignoring case; the first match counts, the object's own class first, then
// its ancestors. Kinds: integer (int, uint, short, char-sized numbers), enumeration (Qt
// enums and bool), float (double, float), set (Qt flags), object (a QObject pointer, or
// one of Qt's GUI value classes such as QFont, QPalette, QBrush, QIcon), text (QString,
// QByteArray, QChar, char). Other kinds are never read or written here.

#include <QVariant>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class QObject;

namespace PropMannagerUtils {

// A text that does not read as the number a property needs.
class EConvertError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class TPropManager {
 public:
  // Any declared property of that name, and also a dynamic property.
  bool PropertyExists(const QObject* O, std::string_view PropName) const;
  // The value of the first object-kind property: a QObject pointer or a GUI value (such
  // as the widget's QFont); an invalid QVariant when there is none.
  QVariant GetClass(const QObject* O, std::string_view aProperty) const;
  // The first property of a handled kind as text: integer, enumeration (its value) and set
  // (its bits) in decimal, float in the user's locale, a QObject by its address, text as
  // it is. Empty when nothing matches.
  std::string GetProperty(const QObject* O, std::string_view aProperty) const;
  std::string GetPropertyStr(const QObject* O, std::string_view aProperty) const;
  // Integer or enumeration value of the first property of that name; 0 otherwise.
  int32_t GetPropertyInt(const QObject* O, std::string_view aProperty) const;
  bool GetPropertyBool(const QObject* O, std::string_view aProperty) const;

  // Sets the first property of that name by its kind: integer and float from StringValue
  // when it is not empty (else from IntegerValue or DoubleValue), text from StringValue,
  // enumeration from IntegerValue; set and object properties stay unchanged. A StringValue
  // that is not a number raises EConvertError.
  void SetProperty(QObject* O, std::string_view aProperty, const std::string& StringValue,
                   int32_t IntegerValue, double DoubleValue) const;
  void SetPropertyStr(QObject* O, std::string_view aProperty, const std::string& Value) const;
  void SetPropertyInt(QObject* O, std::string_view aProperty, int32_t Value) const;
  void SetPropertyBool(QObject* O, std::string_view aProperty, bool Value) const;
  // Kept for the callers; changes nothing.
  void SetPropertySet(QObject* O, std::string_view aProperty, std::string_view Item,
                      std::string_view Value) const {}
};

}  // namespace PropMannagerUtils

extern PropMannagerUtils::TPropManager* GlobalToolkitPropManager;
