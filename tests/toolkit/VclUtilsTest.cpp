/*
 * Exercises the form and widget helpers of TVCLManager on real widgets: releasing forms, paging,
 * naming, focus, finding what lies under the cursor, and turning a widget tree into text and back.
 * The text format gets the closest look, since what is written has to read back the same, and
 * malformed or too deeply nested text has to raise an error. Focus and cursor tests share a form
 * that must be shown and active first. A name clash is reported through the current prompt, which
 * a recording one replaces for that check.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QCursor>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "BaseControls.h"
#include "PromptUtils.h"
#include "VclUtils.h"

namespace {

// A shown, active form with three edits in a column.
struct TEditForm {
  TEditForm() {
    form.setGeometry(100, 100, 200, 150);
    auto* layout = new QVBoxLayout(&form);
    for (QLineEdit*& edit : edits) {
      edit = new QLineEdit(&form);
      layout->addWidget(edit);
    }
    form.show();
    form.activateWindow();
    // The outcome is kept in a member because a constructor cannot use ASSERT. Each test asserts
    // it before relying on focus or position.
    shown = QTest::qWaitForWindowActive(&form);
  }
  QWidget form;
  QLineEdit* edits[3] = {};
  bool shown = false;
};

}  // namespace

TEST(VclUtilsTest, ReleaseAndNilFreesAFormOnce) {
  TVCLManager manager;
  QDialog* none = nullptr;
  manager.ReleaseAndNil(none);
  EXPECT_EQ(none, nullptr);

  QDialog* dialog = new QDialog;
  QPointer<QDialog> watch(dialog);
  dialog->deleteLater();  // a release already queued must not free it a second time
  manager.ReleaseAndNil(dialog);
  EXPECT_EQ(dialog, nullptr);
  // Checked before any events are processed, so the form has to be freed during the call and not
  // queued for later.
  EXPECT_TRUE(watch.isNull());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

  QWidget form;
  QWidget* child = new QWidget(&form);
  // The child is no form, so it survives and the pointer keeps its value.
  manager.ReleaseAndNil(child);
  EXPECT_EQ(child->parent(), &form) << "only forms are released";
}

TEST(VclUtilsTest, PagesListsTimersAndNames) {
  TVCLManager manager;
  QTabWidget pages;
  for (const char* name : {"a", "b", "c"}) pages.addTab(new QWidget, name);
  // With three tabs, the indexes 3 and -1 fall back to page 0, while 2 is the last valid one. Page
  // 1 comes first so that the fallback has to change something.
  for (auto [index, page] : {std::pair{1, 1}, {3, 0}, {-1, 0}, {2, 2}}) {
    manager.SetPageControlActivePageIndex(&pages, index);
    EXPECT_EQ(pages.currentIndex(), page) << index;
  }
  manager.SetPageControlActivePageIndex(nullptr, 1);

  QStringList list{"x", "y"};
  manager.ChangeListItem(&list, 1, "z");
  // Index 2 is one past the end: the call neither appends nor fails, and -1 is ignored as well.
  manager.ChangeListItem(&list, 2, "w");
  manager.ChangeListItem(&list, -1, "w");
  EXPECT_EQ(list, QStringList({"x", "z"}));

  QWidget form;
  auto* timer = new QTimer(&form);
  // This timer hangs below a child widget, so switching off the timers has to go deeper than the
  // form's direct children.
  auto* inner = new QTimer(new QWidget(&form));
  timer->start(1000);
  inner->start(1000);
  manager.DisableAllTimer(&form);
  EXPECT_FALSE(timer->isActive());
  EXPECT_FALSE(inner->isActive());
  EXPECT_EQ(manager.ObjectCount(&form), 1) << "the timers are no controls";
  EXPECT_EQ(manager.ObjectCount(timer), 0);

  EXPECT_EQ(manager.MakeNewComponentIncName(nullptr, "Edit"), "Edit1");
  (new QLineEdit(&form))->setObjectName("edit1");
  (new QLineEdit(form.findChild<QWidget*>()))->setObjectName("EDIT2");
  // edit1 and EDIT2 both count as taken, because letter case is ignored and the second is found
  // inside a nested widget. The next free number is 3.
  EXPECT_EQ(manager.MakeNewComponentIncName(&form, "Edit"), "Edit3");
  EXPECT_EQ(manager.CreateObjectName(&form, "Label"), "Label1");
  EXPECT_TRUE(manager.IsNewComponentNameOk(&form, "Edit3"));
  // An empty name is accepted, and without a form there is nothing it could clash with.
  EXPECT_TRUE(manager.IsNewComponentNameOk(&form, ""));
  EXPECT_TRUE(manager.IsNewComponentNameOk(nullptr, "Edit1"));

  // A taken name (in any letter case) is said through the prompt, as a plain message.
  struct TSeenPrompt : TPrompt {
    std::vector<TPromptRequest> asked;
    TModalResult Ask(const TPromptRequest& request) override {
      asked.push_back(request);
      return mrOk;
    }
  } prompt;
  TPrompt* before = SetCurrentPrompt(&prompt);
  EXPECT_FALSE(manager.IsNewComponentNameOk(&form, "EDIT1"));
  // Put back before the ASSERT below can leave the test, since the prompt lives on this stack.
  SetCurrentPrompt(before);
  ASSERT_EQ(prompt.asked.size(), 1u);
  EXPECT_EQ(prompt.asked[0].Text, "Dieser Name ist bereits vergeben!");
  EXPECT_EQ(prompt.asked[0].Kind, TPromptKind::Information);
  EXPECT_EQ(prompt.asked[0].ButtonColor, 0u) << "the plain box";
}

TEST(VclUtilsTest, FocusMovesAndLeaves) {
  TVCLManager manager;
  TEditForm f;
  ASSERT_TRUE(f.shown);
  // The middle edit has a neighbour on both sides, so one step back and one forward can both be
  // seen.
  f.edits[1]->setFocus();
  ASSERT_TRUE(f.edits[1]->hasFocus());
  manager.NextFocusControl(&f.form, Qt::ShiftModifier);
  QCoreApplication::processEvents();
  EXPECT_TRUE(f.edits[0]->hasFocus());
  manager.NextFocusControl(&f.form, Qt::NoModifier);
  QCoreApplication::processEvents();
  EXPECT_TRUE(f.edits[1]->hasFocus());

  int focusIns = 0;
  struct TCounter : QObject {
    int& count;
    explicit TCounter(int& c) : count(c) {}
    bool eventFilter(QObject*, QEvent* e) override {
      if (e->type() == QEvent::FocusIn) ++count;
      // Returning false lets the event go on to the edit, so counting does not disturb the focus.
      return false;
    }
  } counter(focusIns);
  f.edits[1]->installEventFilter(&counter);
  manager.ReFocus(&f.form);
  // One FocusIn on an edit that already had the focus means that the focus was taken away and
  // given back once.
  EXPECT_EQ(focusIns, 1);
  EXPECT_TRUE(f.edits[1]->hasFocus());
  // Unlike ReFocus, this leaves the edit without the focus.
  manager.ReFocusEx(&f.form);
  EXPECT_FALSE(f.edits[1]->hasFocus());

  f.edits[2]->setFocus();
  manager.DeadFocus();
  EXPECT_EQ(QApplication::focusWidget(), nullptr);
}

TEST(VclUtilsTest, FormAndControlUnderTheCursor) {
  TVCLManager manager;
  TEditForm f;
  ASSERT_TRUE(f.shown);
  QWidget* form = &f.form;
  // Starts as the form itself, so the check for the edit passes only if the call replaces the
  // value.
  QWidget* control = form;

  QCursor::setPos(f.edits[2]->mapToGlobal(QPoint(5, 5)));
  ASSERT_TRUE(manager.GetDelphiFormAndControlOfPoint(form, control));
  EXPECT_EQ(form, &f.form);
  EXPECT_EQ(control, f.edits[2]);

  // The form was placed at (100, 100), so this point lies outside it. A miss clears both pointers
  // instead of leaving the earlier hit in them.
  QCursor::setPos(QPoint(1, 1));
  EXPECT_FALSE(manager.GetDelphiFormAndControlOfPoint(form, control));
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(control, nullptr);

  EXPECT_EQ(manager.GetScreenClient(f.edits[0]), f.edits[0]->pos());
}

TEST(VclUtilsTest, AWidgetTreeBecomesTextAndComesBackTheSame) {
  TVCLManager manager;
  QWidget form;
  form.setObjectName("frmKontakt");
  form.setGeometry(0, 0, 300, 200);
  auto* label = new TLabelControl(&form);
  label->setObjectName("Label1");
  label->setGeometry(5, 6, 100, 24);
  // The line break and the quote both need escaping. The break is written outside the quotes as
  // #10 and the quote is doubled, which gives 'Zeile 1'#10'It''s'.
  label->SetText("Zeile 1\nIt's");
  label->SetTextColor(QColor(0x12, 0x34, 0x56));
  auto* edit = new QLineEdit(&form);
  edit->setObjectName("Edit1");
  edit->setText("abc");
  edit->setReadOnly(true);
  edit->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  auto* check = new QCheckBox(&form);
  check->setObjectName("CheckBox1");
  check->setChecked(true);
  new QLineEdit(&form);  // no name: not part of the tree

  const std::string text = manager.ComponentToString(form);
  // Searching backwards from position 0 can match only at the start, so this tests that the text
  // begins with the root object.
  EXPECT_EQ(text.rfind("object frmKontakt: QWidget\n", 0), 0u) << text;
  for (const char* line : {"  object Label1: TLabelControl\n", "    text = 'Zeile 1'#10'It''s'\n",
                           "    textColor = '#ff123456'\n", "    geometry = (5, 6, 100, 24)\n",
                           "    readOnly = True\n", "    checked = True\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  EXPECT_EQ(text.find("object : QLineEdit"), std::string::npos);

  // The returned pointer owns the root, and the children go with it through Qt's parent link.
  const std::unique_ptr<QObject> copy = manager.StringToComponent(text);
  ASSERT_TRUE(copy && copy->isWidgetType());
  const auto* copiedLabel = copy->findChild<TLabelControl*>("Label1");
  ASSERT_NE(copiedLabel, nullptr);
  EXPECT_EQ(copiedLabel->parent(), copy.get());
  EXPECT_EQ(copiedLabel->Text(), "Zeile 1\nIt's");
  EXPECT_EQ(copiedLabel->geometry(), QRect(5, 6, 100, 24));
  const auto* copiedEdit = copy->findChild<QLineEdit*>("Edit1");
  ASSERT_NE(copiedEdit, nullptr);
  EXPECT_TRUE(copiedEdit->isReadOnly());
  EXPECT_EQ(copiedEdit->alignment(), Qt::AlignRight | Qt::AlignVCenter);
  // Writing the copy again and comparing the whole text also covers properties that are not
  // checked one by one above.
  EXPECT_EQ(manager.ComponentToString(*copy), text);

  // In turn: an unknown class, a missing end, a geometry with two numbers instead of four, an
  // unclosed quote and an unknown property. Each has to raise an error instead of giving half a
  // tree.
  for (const char* bad :
       {"object X: TUnbekannt\nend\n", "object X: QWidget\n",
        "object X: QWidget\n  geometry = (1, 2)\nend\n", "object X: QLabel\n  text = 'offen\nend\n",
        "object X: QWidget\n  gibtsnicht = 1\nend\n"})
    EXPECT_THROW(manager.StringToComponent(bad), std::runtime_error) << bad;
}

TEST(VclUtilsTest, EveryNameReadsBackAsItWasWritten) {
  TVCLManager manager;
  // These names contain what the format itself uses or could trim: colons, quotes, a number sign,
  // a line break and outer spaces. Unquoted, "a: b" would look like a name followed by a class.
  for (const char* name :
       {"Edit1", "a: b", "Zeile\nzwei", " vorne", "hinten ", "#7", "It's", "Grüße:", "a:b", ""}) {
    SCOPED_TRACE(name);
    QWidget form;
    form.setObjectName("frm");
    auto* child = new QLabel(&form);
    child->setObjectName(name);
    child->setText("x");
    QWidget root;
    root.setObjectName(name);
    // Each name is tried on a child and on the root.
    for (QObject* object : {static_cast<QObject*>(&form), static_cast<QObject*>(&root)}) {
      // An unnamed child is left out of the tree, so only the root shows an empty name.
      if (object == &form && *name == '\0') continue;
      const std::string text = manager.ComponentToString(*object);
      std::unique_ptr<QObject> copy;
      ASSERT_NO_THROW(copy = manager.StringToComponent(text)) << text;
      const QObject* named = object == &form ? copy->findChild<QLabel*>() : copy.get();
      ASSERT_NE(named, nullptr) << text;
      EXPECT_EQ(named->objectName(), QString::fromUtf8(name)) << text;
      EXPECT_EQ(manager.ComponentToString(*copy), text);
    }
  }
  // Names written before quoting still read.
  EXPECT_EQ(manager.StringToComponent("object  Alt : QWidget\nend\n")->objectName(), "Alt");
}

// Nesting beyond any form is refused with the promised error, not by running out of stack.
TEST(VclUtilsTest, DeeplyNestedTextRaises) {
  TVCLManager manager;
  // Writes as many ends as openings, so the text is well formed at any depth and the nesting alone
  // can be the reason for an error.
  const auto nested = [](int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "object o: QObject\n";
    for (int i = 0; i < depth; ++i) text += "end\n";
    return text;
  };
  // A depth of 50 has to work and 20000 has to be refused; the limit lies somewhere between.
  EXPECT_NE(manager.StringToComponent(nested(50)), nullptr);
  EXPECT_THROW(manager.StringToComponent(nested(20000)), std::runtime_error);
}

TEST(VclUtilsTest, RichTextIsTheDocumentsHtml) {
  TVCLManager manager;
  EXPECT_EQ(manager.CopyRichEditTextToString(nullptr), "");
  QTextEdit edit;
  edit.setHtml("<p>Hallo <b>fett</b> und Grüße</p>");
  const std::string html = manager.CopyRichEditTextToString(&edit);
  // The result is a complete HTML document, not the fragment that was set, and the bold part comes
  // back as a font-weight style.
  EXPECT_NE(html.find("<!DOCTYPE HTML"), std::string::npos);
  EXPECT_NE(html.find("font-weight"), std::string::npos);
  EXPECT_NE(html.find("Grüße"), std::string::npos);
  QTextEdit back;
  back.setHtml(QString::fromStdString(html));
  EXPECT_EQ(back.toPlainText(), "Hallo fett und Grüße");
}
