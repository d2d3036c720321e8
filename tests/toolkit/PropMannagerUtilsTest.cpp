/*
 * Reads and writes widget properties by name through one const TPropManager, with the German
 * locale as default so that decimals carry a comma. Reading a missing property or one of the wrong
 * kind yields an empty text, 0, false or an invalid variant. Writing converts the text to the
 * property's kind; number text that can't be converted throws EConvertError, while unsuitable
 * kinds, unknown names and a null object are passed over silently.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSpinBox>

#include "PropMannagerUtils.h"

using PropMannagerUtils::EConvertError;
using PropMannagerUtils::TPropManager;

namespace {

class PropMannagerUtilsTest : public testing::Test {
 protected:
  // The default locale is process-wide, so TearDown has to switch it back or later tests would
  // read and write numbers the German way.
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany)); }
  void TearDown() override { QLocale::setDefault(QLocale::system()); }
  const TPropManager props{};
};

}  // namespace

TEST_F(PropMannagerUtilsTest, ReadsByNameIgnoringCase) {
  QLabel label;
  label.setFont(QFont("Carlito", 17));
  label.setAlignment(Qt::AlignRight | Qt::AlignTop);
  const QVariant font = props.GetClass(&label, "FONT");
  // Stops here on failure, since value() on an invalid variant would quietly give a default font.
  ASSERT_TRUE(font.isValid());
  EXPECT_EQ(font.value<QFont>(), label.font());
  EXPECT_FALSE(props.GetClass(&label, "text").isValid()) << "a text is no object";
  EXPECT_EQ(props.GetProperty(&label, "text"), "");
  // AlignRight is 2 and AlignTop is 32, so the text read is "34".
  EXPECT_EQ(props.GetProperty(&label, "Alignment"),
            std::to_string(int(Qt::AlignRight | Qt::AlignTop)))
      << "a set reads as its bits";
  EXPECT_EQ(props.GetProperty(&label, "nothing"), "");

  QCheckBox box("Grüße");
  box.setChecked(false);
  EXPECT_EQ(props.GetProperty(&box, "checked"), "0");
  EXPECT_FALSE(props.GetPropertyBool(&box, "Checked"));
  box.setChecked(true);
  EXPECT_EQ(props.GetPropertyInt(&box, "CHECKED"), 1);
  EXPECT_TRUE(props.GetPropertyBool(&box, "checked"));
  EXPECT_EQ(props.GetPropertyInt(&box, "text"), 0) << "a text has no number";
  EXPECT_FALSE(props.GetPropertyBool(&box, "text"));
  EXPECT_EQ(props.GetPropertyStr(&box, "Text"), "Grüße");
  // GetPropertyStr accepts text properties only, whereas GetProperty above turned this same flag
  // into "0".
  EXPECT_EQ(props.GetPropertyStr(&box, "checked"), "");

  QLineEdit edit;
  edit.setEchoMode(QLineEdit::Password);
  EXPECT_EQ(props.GetPropertyInt(&edit, "echoMode"), int(QLineEdit::Password));
  QDoubleSpinBox spin;
  spin.setValue(2.5);
  EXPECT_EQ(props.GetProperty(&spin, "value"), "2,5") << "in the user's locale";

  EXPECT_TRUE(props.PropertyExists(&edit, "OBJECTNAME"));
  EXPECT_FALSE(props.PropertyExists(&edit, "nothing"));
  edit.setProperty("Dynamisch", 1);
  // A dynamic property counts as existing, again whatever its case, yet reading it below gives 0
  // although 1 is stored.
  EXPECT_TRUE(props.PropertyExists(&edit, "dynamisch"));
  EXPECT_EQ(props.GetPropertyInt(&edit, "Dynamisch"), 0) << "only declared properties take part";
  EXPECT_FALSE(props.PropertyExists(nullptr, "text"));
}

TEST_F(PropMannagerUtilsTest, WritesByKind) {
  QSpinBox spin;
  spin.setRange(0, 100);
  // The two numbers are defaults for an empty text: an integer property takes the first, a
  // floating one the second. Here "12" wins over 5, the empty text below gives 5, and the empty
  // text for the double spin box further down gives 7.5.
  props.SetProperty(&spin, "Value", "12", 5, 0);
  EXPECT_EQ(spin.value(), 12);
  props.SetProperty(&spin, "value", "", 5, 0);
  EXPECT_EQ(spin.value(), 5);
  EXPECT_THROW(props.SetProperty(&spin, "value", "zwölf", 5, 0), EConvertError);
  // The conversion fails before anything is written, so the former value stays.
  EXPECT_EQ(spin.value(), 5);
  props.SetPropertyInt(&spin, "value", 42);
  EXPECT_EQ(spin.value(), 42);

  QDoubleSpinBox real;
  props.SetProperty(&real, "value", "3,25", 0, 0);
  EXPECT_DOUBLE_EQ(real.value(), 3.25);
  props.SetProperty(&real, "value", "", 0, 7.5);
  EXPECT_DOUBLE_EQ(real.value(), 7.5);
  EXPECT_THROW(props.SetProperty(&real, "value", "x", 0, 0), EConvertError);

  QLineEdit edit;
  // A text property takes the string as it is and ignores both defaults.
  props.SetProperty(&edit, "TEXT", "Grüße", 9, 9);
  EXPECT_EQ(edit.text(), QString("Grüße"));
  props.SetPropertyStr(&edit, "text", "neu");
  EXPECT_EQ(edit.text(), QString("neu"));
  props.SetPropertyStr(&edit, "maxLength", "3");
  // 32767 is the length limit a line edit starts with, so the write had no effect.
  EXPECT_EQ(edit.maxLength(), 32767) << "a number is no text";
  // An enumeration takes the integer default when the text is empty, just as a plain integer does.
  props.SetProperty(&edit, "echoMode", "", int(QLineEdit::Password), 0);
  EXPECT_EQ(edit.echoMode(), QLineEdit::Password);
  props.SetPropertyBool(&edit, "readOnly", true);
  EXPECT_TRUE(edit.isReadOnly());
  props.SetPropertyBool(&edit, "maxLength", true);
  EXPECT_EQ(edit.maxLength(), 32767) << "a number is no enumeration";

  QLabel label;
  label.setAlignment(Qt::AlignLeft);
  props.SetProperty(&label, "alignment", "", int(Qt::AlignRight), 0);
  // Neither the integer default nor the named element gets through, and neither call throws.
  props.SetPropertySet(&label, "alignment", "AlignRight", "TRUE");
  EXPECT_EQ(label.alignment(), Qt::AlignLeft) << "sets are not written";
  const QFont font = label.font();
  props.SetProperty(&label, "font", "Carlito", 30, 30);
  EXPECT_EQ(label.font(), font) << "objects are not written";

  QComboBox combo;
  combo.addItems({"a", "b", "c"});
  props.SetPropertyInt(&combo, "currentIndex", 2);
  EXPECT_EQ(combo.currentText(), QString("c"));
  // These two calls have no expectation of their own: the test passes if an unknown name and a
  // null object are tolerated without an exception or a crash.
  props.SetProperty(&combo, "nothing", "1", 1, 1);
  props.SetProperty(nullptr, "text", "1", 1, 1);
}
