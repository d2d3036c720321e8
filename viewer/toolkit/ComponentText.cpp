/*
 * Turns an object tree into indented text and builds a new tree from such text, both driven by
 * Qt's property metadata. A shared table maps class names to constructors: the writer uses it to
 * make a fresh object whose property values count as defaults, the reader to create each object
 * named in the text. Writing recurses over the children; reading consumes trimmed lines through
 * one cursor and recurses at each nested object line. ValueText and ParseValue are counterparts,
 * as are Quoted and UnquotedPrefix, so a change to one side needs the same on the other.
 */
#include "ComponentText.h"

#include <QCheckBox>
#include <QColor>
#include <QComboBox>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPoint>
#include <QPushButton>
#include <QRadioButton>
#include <QRect>
#include <QSize>
#include <QSpinBox>
#include <QStringList>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include "BaseControls.h"
#include "MyControlsUtils.h"

namespace {

using TFactory = std::map<std::string, std::function<QObject*()>>;

// The table is built on first use, so a class can be registered from another file's static
// initialiser without depending on initialisation order.
TFactory& Factory() {
  static TFactory factory = [] {
    TFactory f;
    // The null pointer only carries the type into the lambda; the key is the class name Qt's
    // meta-object reports, the same one Write puts into the text.
    auto add = [&f]<class T>(T*) { f[T::staticMetaObject.className()] = [] { return new T; }; };
    add(static_cast<QObject*>(nullptr));
    add(static_cast<QWidget*>(nullptr));
    add(static_cast<QFrame*>(nullptr));
    add(static_cast<QLabel*>(nullptr));
    add(static_cast<QLineEdit*>(nullptr));
    add(static_cast<QPushButton*>(nullptr));
    add(static_cast<QCheckBox*>(nullptr));
    add(static_cast<QRadioButton*>(nullptr));
    add(static_cast<QGroupBox*>(nullptr));
    add(static_cast<QTextEdit*>(nullptr));
    add(static_cast<QPlainTextEdit*>(nullptr));
    add(static_cast<QComboBox*>(nullptr));
    add(static_cast<QSpinBox*>(nullptr));
    add(static_cast<TControlBase*>(nullptr));
    add(static_cast<TRectangleControl*>(nullptr));
    add(static_cast<TLabelControl*>(nullptr));
    add(static_cast<TImageControl*>(nullptr));
    add(static_cast<TEditEx*>(nullptr));
    add(static_cast<TMemoEx*>(nullptr));
    add(static_cast<TImageEx*>(nullptr));
    return f;
  }();
  return factory;
}

[[noreturn]] void Fail(const std::string& what) {
  throw std::runtime_error("Komponententext: " + what);
}

// A new object of the class, or of its nearest known base class; null when none is known.
std::unique_ptr<QObject> NewOfClassOrBase(const QMetaObject* meta) {
  // Walks up the inheritance chain, so an unregistered direct subclass of QLabel gets a plain
  // QLabel.
  for (; meta != nullptr; meta = meta->superClass())
    if (auto it = Factory().find(meta->className()); it != Factory().end())
      return std::unique_ptr<QObject>(it->second());
  return nullptr;
}

// ---- Writing ----

QString Quoted(const QString& text) {
  QString out;
  // Tells whether a quoted run is in progress. A control character closes it first: a tab followed
  // by x becomes #9'x', while it's becomes 'it''s'.
  bool open = false;
  for (const QChar c : text) {
    if (c.unicode() < 32) {
      if (open) out += '\'';
      open = false;
      out += '#' + QString::number(c.unicode());
    } else {
      if (!open) out += '\'';
      open = true;
      out += c == '\'' ? QStringLiteral("''") : QString(c);
    }
  }
  if (open) out += '\'';
  // Empty text becomes two quotes, so the result is never null and an empty string is still
  // written.
  return out.isEmpty() ? QStringLiteral("''") : out;
}

// The value as text, or a null text for a kind the text form does not hold.
QString ValueText(const QMetaProperty& property, const QVariant& value) {
  if (property.isEnumType()) {
    const QMetaEnum e = property.enumerator();
    // An enumeration value without a matching key yields no keys, and the null text returned makes
    // Write leave the property out.
    const QByteArray keys =
        e.isFlag() ? e.valueToKeys(value.toInt()) : QByteArray(e.valueToKey(value.toInt()));
    return keys.isEmpty() ? QString() : QString::fromLatin1(keys);
  }
  switch (value.typeId()) {
    case QMetaType::Bool:
      return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
      return value.toString();
    case QMetaType::Double:
    case QMetaType::Float:
      // Seventeen significant digits bring a finite double back to exactly the same value.
      return QString::number(value.toDouble(), 'g', 17);
    case QMetaType::QString:
      return Quoted(value.toString());
    case QMetaType::QColor:
      return Quoted(value.value<QColor>().name(QColor::HexArgb));
    case QMetaType::QPoint: {
      const QPoint p = value.toPoint();
      return QStringLiteral("(%1, %2)").arg(p.x()).arg(p.y());
    }
    case QMetaType::QSize: {
      const QSize s = value.toSize();
      return QStringLiteral("(%1, %2)").arg(s.width()).arg(s.height());
    }
    case QMetaType::QRect: {
      const QRect r = value.toRect();
      return QStringLiteral("(%1, %2, %3, %4)")
          .arg(r.x())
          .arg(r.y())
          .arg(r.width())
          .arg(r.height());
    }
    default:
      return {};
  }
}

// A name stands as it is unless reading it back would change it: one holding a colon, a
// quote or a control character, with a blank at either end, or beginning with "#", is
// written as a quoted text.
QString NameText(const QString& name) {
  const bool plain =
      !name.contains(':') && !name.contains('\'') && !name.startsWith('#') &&
      name.trimmed() == name &&
      std::none_of(name.begin(), name.end(), [](QChar c) { return c.unicode() < 32; });
  return plain ? name : Quoted(name);
}

bool PartOfTheTree(const QObject* child) {
  return !child->objectName().isEmpty() && !child->objectName().startsWith(QLatin1String("qt_"));
}

// Appends one object and recurses into its children one level deeper. The class line names the
// object's own class even when the defaults came from a base class, so reading it back needs that
// very class in the table.
void Write(const QObject& object, const QString& indent, QString& out) {
  const QMetaObject* meta = object.metaObject();
  out += indent + "object " + NameText(object.objectName()) + ": " + meta->className() + '\n';
  // Constructed for each object written and dropped on return; without one, no value counts as a
  // default and all that have a text form are written.
  const std::unique_ptr<QObject> fresh = NewOfClassOrBase(meta);
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QMetaProperty property = meta->property(i);
    if (!property.isReadable() || !property.isWritable() || !property.isStored() ||
        !property.isDesignable() || qstrcmp(property.name(), "objectName") == 0)
      continue;
    const QVariant value = property.read(&object);
    // A property that the base class lacks has no default to compare with and is written.
    if (fresh && fresh->metaObject()->indexOfProperty(property.name()) >= 0 &&
        fresh->property(property.name()) == value)
      continue;
    const QString text = ValueText(property, value);
    if (!text.isNull()) out += indent + "  " + property.name() + " = " + text + '\n';
  }
  for (const QObject* child : object.children())
    if (PartOfTheTree(child)) Write(*child, indent + "  ", out);
  out += indent + "end\n";
}

// ---- Reading ----

// Reads the quoted text that begins at `i` up to the first character outside it; `i` then
// stands on that character.
QString UnquotedPrefix(const QString& text, qsizetype& i) {
  // Joins quoted runs and # codes until something else appears: for 'a'#10'b' : QLabel it collects
  // a, line feed, b and leaves i on the blank before the colon.
  QString out;
  while (i < text.size()) {
    if (text[i] == '\'') {
      for (++i;; ++i) {
        if (i >= text.size()) Fail("Text ohne Ende: " + text.toStdString());
        if (text[i] == '\'') {
          // A doubled quote stands for one quote and keeps the run open; a single one ends it.
          if (i + 1 < text.size() && text[i + 1] == '\'') {
            out += '\'';
            ++i;
            continue;
          }
          ++i;
          break;
        }
        out += text[i];
      }
    } else if (text[i] == '#') {
      qsizetype end = i + 1;
      while (end < text.size() && text[end].isDigit()) ++end;
      bool ok = false;
      const int code = text.mid(i + 1, end - i - 1).toInt(&ok);
      if (!ok) Fail("Zeichen ohne Nummer: " + text.toStdString());
      out += QChar(code);
      i = end;
    } else {
      break;
    }
  }
  return out;
}

QString Unquoted(const QString& text) {
  qsizetype i = 0;
  QString out = UnquotedPrefix(text, i);
  if (i < text.size()) Fail("kein Text: " + text.toStdString());
  return out;
}

std::vector<int> Numbers(const QString& text, int count) {
  QString inner = text.trimmed();
  if (!inner.startsWith('(') || !inner.endsWith(')')) Fail("keine Klammer: " + text.toStdString());
  const QStringList parts = inner.mid(1, inner.size() - 2).split(',');
  // Callers index the result without checking, so the count must match exactly; (3, 4) passes for
  // 2 and fails for 4.
  if (parts.size() != count) Fail("falsche Anzahl: " + text.toStdString());
  std::vector<int> numbers;
  for (const QString& part : parts) {
    bool ok = false;
    numbers.push_back(part.trimmed().toInt(&ok));
    if (!ok) Fail("keine Zahl: " + text.toStdString());
  }
  return numbers;
}

// The property's declared type decides how the text is read, not the look of the text. A type that
// ValueText cannot write is refused here too.
QVariant ParseValue(const QMetaProperty& property, const QString& text) {
  if (property.isEnumType()) {
    bool ok = false;
    const QMetaEnum e = property.enumerator();
    const QByteArray keys = text.toLatin1();
    const int value =
        e.isFlag() ? e.keysToValue(keys.constData(), &ok) : e.keyToValue(keys.constData(), &ok);
    if (!ok) Fail("unbekannter Wert " + text.toStdString());
    return value;
  }
  bool ok = true;
  QVariant value;
  switch (property.metaType().id()) {
    case QMetaType::Bool:
      ok = text == "True" || text == "False";
      value = text == "True";
      break;
    case QMetaType::Int:
      value = text.toInt(&ok);
      break;
    case QMetaType::UInt:
      value = text.toUInt(&ok);
      break;
    case QMetaType::LongLong:
      value = text.toLongLong(&ok);
      break;
    case QMetaType::ULongLong:
      value = text.toULongLong(&ok);
      break;
    case QMetaType::Double:
    case QMetaType::Float:
      value = text.toDouble(&ok);
      break;
    case QMetaType::QString:
      value = Unquoted(text);
      break;
    case QMetaType::QColor:
      value = QColor::fromString(Unquoted(text));
      break;
    case QMetaType::QPoint: {
      const auto n = Numbers(text, 2);
      value = QPoint(n[0], n[1]);
      break;
    }
    case QMetaType::QSize: {
      const auto n = Numbers(text, 2);
      value = QSize(n[0], n[1]);
      break;
    }
    case QMetaType::QRect: {
      const auto n = Numbers(text, 4);
      value = QRect(n[0], n[1], n[2], n[3]);
      break;
    }
    default:
      Fail(std::string("Eigenschaft ohne Textform: ") + property.name());
  }
  if (!ok) Fail(std::string("falscher Wert für ") + property.name() + ": " + text.toStdString());
  return value;
}

class TReader {
 public:
  // Empty lines are dropped here, so the line numbers in messages count only the rest.
  explicit TReader(const std::string& text)
      : lines_(QString::fromStdString(text).split('\n', Qt::SkipEmptyParts)) {}

  std::unique_ptr<QObject> ReadRoot() {
    std::unique_ptr<QObject> root = ReadObject(nullptr, 0);
    if (Next()) Fail("Text nach dem Ende");
    return root;
  }

 private:
  // Moves to the next line with content and trims it, so indentation has no meaning when reading.
  // Afterwards line_ already points behind current_.
  bool Next() {
    while (line_ < lines_.size()) {
      current_ = lines_[line_++].trimmed();
      if (!current_.isEmpty()) return true;
    }
    return false;
  }

  // Deeper than any form; a text that nests further is refused before the stack runs out.
  static constexpr int MaxDepth = 256;

  // Reads from an object line to its matching end. The object stays in a unique_ptr throughout, so
  // an exception at any depth destroys the part built so far; a child destroyed that way detaches
  // itself from its parent first.
  std::unique_ptr<QObject> ReadObject(QObject* parent, int depth) {
    if (!Next() || !current_.startsWith(QLatin1String("object ")))
      Fail("\"object\" erwartet in Zeile " + std::to_string(line_));
    // The root has depth 0, so depths 0 to 255 pass and the 257th level is refused.
    if (depth >= MaxDepth)
      Fail("mehr als " + std::to_string(MaxDepth) + " Ebenen in Zeile " + std::to_string(line_));
    QString name;
    qsizetype colon = -1;
    qsizetype at = 7;
    while (at < current_.size() && current_[at] == ' ') ++at;
    // A quoted name may contain a colon itself, so it is unquoted before the separator is looked
    // for; a plain name ends at the first colon.
    if (at < current_.size() && (current_[at] == '\'' || current_[at] == '#')) {
      name = UnquotedPrefix(current_, at);
      while (at < current_.size() && current_[at] == ' ') ++at;
      if (at < current_.size() && current_[at] == ':') colon = at;
    } else {
      colon = current_.indexOf(':');
      if (colon >= 0) name = current_.mid(7, colon - 7).trimmed();
    }
    if (colon < 0) Fail("Klasse fehlt in Zeile " + std::to_string(line_));
    const std::string className = current_.mid(colon + 1).trimmed().toStdString();
    const auto it = Factory().find(className);
    if (it == Factory().end()) Fail("unbekannte Klasse " + className);
    std::unique_ptr<QObject> object(it->second());
    object->setObjectName(name);
    if (parent != nullptr) {
      // Between widgets the QWidget overload is needed: it places the child inside the parent
      // widget, which the QObject one does not do.
      if (object->isWidgetType() && parent->isWidgetType())
        static_cast<QWidget*>(object.get())->setParent(static_cast<QWidget*>(parent));
      else
        object->setParent(parent);
    }
    while (true) {
      if (!Next()) Fail("\"end\" fehlt für " + name.toStdString());
      if (current_ == QLatin1String("end")) break;
      if (current_.startsWith(QLatin1String("object "))) {
        // Puts the object line back, since the nested call fetches it again through Next.
        --line_;
        ReadObject(object.get(), depth + 1).release();  // owned by its parent now
        continue;
      }
      // The first equals sign separates name and value, so a quoted text may contain more of them.
      const qsizetype equals = current_.indexOf('=');
      if (equals < 0) Fail("Zeile ohne \"=\": " + current_.toStdString());
      const QByteArray property = current_.left(equals).trimmed().toLatin1();
      const int index = object->metaObject()->indexOfProperty(property.constData());
      if (index < 0) Fail("unbekannte Eigenschaft " + property.toStdString());
      const QMetaProperty meta = object->metaObject()->property(index);
      meta.write(object.get(), ParseValue(meta, current_.mid(equals + 1).trimmed()));
    }
    return object;
  }

  QStringList lines_;
  qsizetype line_ = 0;
  QString current_;
};

}  // namespace

// An existing entry of the same name is replaced. The class must be registered before a text
// naming it is read.
void RegisterComponentClass(const char* className, std::function<QObject*()> create) {
  Factory()[className] = std::move(create);
}

std::string ComponentToText(const QObject& component) {
  QString out;
  Write(component, QString(), out);
  return out.toStdString();
}

std::unique_ptr<QObject> TextToComponent(const std::string& text) {
  return TReader(text).ReadRoot();
}
