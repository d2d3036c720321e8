/*
 * Exercises a checker that moves the focus through a form on Tab and lists the widgets below a
 * root. The fixture builds one form with reachable and unreachable fields, and each Tab case sets
 * the focus, calls DoTabKey and looks where the focus went. The other tests point ParentFMX at a
 * small widget tree; GetControlsCount then fills List, and SaveControls writes the same lines to a
 * text file in SaveFolder.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include "BaseControls.h"
#include "ControlCheckerUtils.h"

namespace {

// A form of edits in this order: A, B (hidden), C (disabled), a label, an edit in a hidden
// rectangle and one in a rectangle 0 high, D, and the check box E.
class TabForm : public testing::Test {
 protected:
  // Creation order is the order Tab is expected to follow, so a new field changes the expected
  // targets. A failed assertion here keeps the test body from running.
  void SetUp() override {
    form.resize(300, 400);
    a = Add(new QLineEdit(&form), "A");
    b = Add(new QLineEdit(&form), "B");
    c = Add(new QLineEdit(&form), "C");
    new TLabelControl(&form);
    auto* hidden = new TRectangleControl(&form);
    inHidden = Add(new QLineEdit(hidden), "F");
    auto* flat = new TRectangleControl(&form);
    // With height 0 the rectangle leaves G no visible area, although neither of the two is hidden.
    flat->setGeometry(0, 0, 100, 0);
    inFlat = Add(new QLineEdit(flat), "G");
    d = Add(new QLineEdit(&form), "D");
    e = new QCheckBox("E", &form);
    form.show();
    b->hide();
    hidden->hide();
    c->setEnabled(false);
    QApplication::setActiveWindow(&form);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  }
  static QLineEdit* Add(QLineEdit* edit, const char* name) {
    edit->setObjectName(name);
    return edit;
  }
  // Sets the focus anew for each call, so the cases do not depend on one another.
  QWidget* Tab(QWidget* from, bool ctrl, bool shift) {
    from->setFocus();
    checker.DoTabKey(&form, ctrl, shift, false);
    return form.focusWidget();
  }

  TControlChecker checker;
  QWidget form;
  QLineEdit *a, *b, *c, *d, *inHidden, *inFlat;
  QCheckBox* e;
};

TEST_F(TabForm, TabSkipsHiddenDisabledAndUnreachableFields) {
  struct Case {
    const char* name;
    QWidget* from;
    bool ctrl, shift;
    QWidget* to;
  };
  // From A forwards, B, C, F and G are passed over and D is reached; Ctrl from D goes the same way
  // back to A. At either end the focus stays where it is.
  const Case cases[] = {
      {"forwards over hidden, disabled and enclosed edits", a, false, false, d},
      {"Shift alone still walks forwards", a, false, true, d},
      {"a check box takes the focus", d, false, false, e},
      {"no wrap at the end", e, false, false, e},
      {"Ctrl walks backwards", d, true, false, a},
      {"Ctrl+Shift does nothing", d, true, true, d},
      {"nothing before the first", a, true, false, a},
  };
  for (const Case& c : cases) EXPECT_EQ(Tab(c.from, c.ctrl, c.shift), c.to) << c.name;
}

TEST_F(TabForm, WithoutFocusTabDoesNothing) {
  QWidget other;
  checker.DoTabKey(&other, false, false, false);
  EXPECT_EQ(other.focusWidget(), nullptr);
}

TEST(ControlChecker, CountsEveryWidgetBelowTheRootAndListsThem) {
  TControlChecker checker;
  QWidget root;
  auto* first = new TRectangleControl(&root);
  auto* label = new TLabelControl(first);
  label->SetText("Straße");
  auto* password = new QLineEdit("geheim", first);
  password->setEchoMode(QLineEdit::Password);
  auto* line = new TLineControl(first);
  line->resize(12, 1);
  new QLineEdit("offen", &root);
  checker.ParentFMX = &root;
  // The root is not counted, but it has its own entry in List, hence 5 and 6.
  EXPECT_EQ(checker.GetControlsCount(), 5);
  ASSERT_EQ(checker.List.size(), 6u);
  // Leading spaces give the depth. The first number is the running count once the widget's own
  // children are added, the second is the number of those children: the root adds 2, the rectangle
  // 3 more, so every later line shows 5. Children come before the next sibling.
  EXPECT_EQ(checker.List[0].first, "QWidget / 2 / 2 / ");
  EXPECT_EQ(checker.List[0].second, &root);
  EXPECT_EQ(checker.List[1].first, " TRectangleControl / 5 / 3 / ");
  EXPECT_EQ(checker.List[2].first, "  TLabelControl / 5 / 0 / Straße");
  EXPECT_EQ(checker.List[3].first, "  QLineEdit / 5 / 0 / ******") << "passwords are masked";
  EXPECT_EQ(checker.List[4].first, "  TLineControl / 5 / 0 / Width = 12");
  EXPECT_EQ(checker.List[5].first, " QLineEdit / 5 / 0 / offen");
  checker.Clear();
  EXPECT_TRUE(checker.List.empty());
  checker.ParentFMX = nullptr;
  EXPECT_EQ(checker.GetControlsCount(), 0);
}

TEST(ControlChecker, DumpGoesToItsFolderAndAFailedWriteIsReported) {
  QTemporaryDir dir;
  TControlChecker checker;
  QWidget root;
  new QLineEdit("x", &root);
  checker.ParentFMX = &root;
  checker.SaveFolder = dir.filePath("Temp").toStdString();
  checker.SetActive(true);  // creates the folder
  EXPECT_TRUE(checker.Active());
  EXPECT_TRUE(checker.SaveControls());
  QFile file(dir.filePath("Temp/Controls.txt"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "QWidget / 1 / 1 / \n QLineEdit / 1 / 0 / x\n");
  checker.SetActive(false);

  // Controls.txt is a regular file, so no folder can be made below it, whatever rights the user
  // running the test has.
  checker.SaveFolder = dir.filePath("Temp/Controls.txt/inside").toStdString();
  EXPECT_FALSE(checker.SaveControls());
}

}  // namespace
