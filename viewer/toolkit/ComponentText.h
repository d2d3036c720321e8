#pragma once
// The text form of a widget tree, and back. Each object is written as
//
//   object <name>: <class>
//     <property> = <value>
//     object <child name>: <class>
//     end
//   end
//
// with the properties it holds that differ from a new object of its class (readable,
// writable, stored; Booleans, numbers, texts, enumerations, colours, points, sizes and
// rectangles), then its named children (Qt's own inner children carry no name or a "qt_"
// name and are left out). Texts are quoted with ' (doubled inside); a control character
// stands outside the quotes as #<code>, so 'a'#10'b' is a, line feed, b. A name that would
// not read back as it stands (a colon, a quote, a line break, a blank at either end) is
// written as such a text too. Reading creates the objects by class name from the classes
// known to the text form; any other class, text that does not parse, or objects nested
// deeper than 256 levels raise std::runtime_error.

#include <QObject>
#include <functional>
#include <memory>
#include <string>

// Makes a class readable from the text form (the common Qt widgets and the kit's controls
// are known from the start).
void RegisterComponentClass(const char* className, std::function<QObject*()> create);
template <class T>
void RegisterComponentClass() {
  RegisterComponentClass(T::staticMetaObject.className(), [] { return new T; });
}

std::string ComponentToText(const QObject& component);
// A new object tree without parent; the caller owns it.
std::unique_ptr<QObject> TextToComponent(const std::string& text);
