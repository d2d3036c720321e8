/*
 * Checks the conversion between German shortcut texts, numeric TShortCut codes and Qt key
 * sequences. A table lists the expected code and keys for each text. The first test takes the
 * texts of ShortCutTexts through the conversions and back, the second feeds TextToShortCut with
 * unusual and invalid input.
 */
#include <gtest/gtest.h>

#include <QKeySequence>

#include "ActionUtils.h"
#include "ShortCutTexts.h"
#include "VirtualKeys.h"

namespace {

// One expected result. Code is a key code combined with modifier bits, so Strg+N is scCtrl | 'N';
// Keys is the same shortcut as Qt sees it.
struct TShortCutCase {
  std::string_view Text;
  TShortCut Code;
  QKeySequence Keys;
};

// Every documented text, read and written back, and the keys Qt is given for it.
const TShortCutCase DocumentedTexts[] = {
    {"Strg+N", scCtrl | 'N', QKeySequence(Qt::CTRL | Qt::Key_N)},
    {"Strg+E", scCtrl | 'E', QKeySequence(Qt::CTRL | Qt::Key_E)},
    {"Strg+Entf", scCtrl | VK_DELETE, QKeySequence(Qt::CTRL | Qt::Key_Delete)},
    {"Esc", VK_ESCAPE, QKeySequence(Qt::Key_Escape)},
    {"Strg+U", scCtrl | 'U', QKeySequence(Qt::CTRL | Qt::Key_U)},
    {"Strg+Enter", scCtrl | VK_RETURN, QKeySequence(Qt::CTRL | Qt::Key_Return)},
    {"Strg+S", scCtrl | 'S', QKeySequence(Qt::CTRL | Qt::Key_S)},
    {"Umsch+Strg+S", scShift | scCtrl | 'S', QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_S)},
    {"Strg+C", scCtrl | 'C', QKeySequence(Qt::CTRL | Qt::Key_C)},
    {"Strg+V", scCtrl | 'V', QKeySequence(Qt::CTRL | Qt::Key_V)},
    {"Strg+Alt+D", scCtrl | scAlt | 'D', QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_D)},
    {"Strg+Z", scCtrl | 'Z', QKeySequence(Qt::CTRL | Qt::Key_Z)},
    {"Strg+X", scCtrl | 'X', QKeySequence(Qt::CTRL | Qt::Key_X)},
    {"Strg+O", scCtrl | 'O', QKeySequence(Qt::CTRL | Qt::Key_O)},
    {"Umsch+Strg+Z", scShift | scCtrl | 'Z', QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_Z)},
    {"Umsch+Strg+V", scShift | scCtrl | 'V', QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_V)},
    {"Umsch+Strg+I", scShift | scCtrl | 'I', QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_I)},
    {"Umsch+Strg+E", scShift | scCtrl | 'E', QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_E)},
    {"F1", VK_F1, QKeySequence(Qt::Key_F1)},
    {"F2", VK_F1 + 1, QKeySequence(Qt::Key_F2)},
    {"F3", VK_F1 + 2, QKeySequence(Qt::Key_F3)},
    {"F4", VK_F1 + 3, QKeySequence(Qt::Key_F4)},
    {"F5", VK_F1 + 4, QKeySequence(Qt::Key_F5)},
    {"F6", VK_F1 + 5, QKeySequence(Qt::Key_F6)},
    {"Strg+I", scCtrl | 'I', QKeySequence(Qt::CTRL | Qt::Key_I)},
    {"Strg+D", scCtrl | 'D', QKeySequence(Qt::CTRL | Qt::Key_D)},
    {"Umsch+Strg+D", scShift | scCtrl | 'D', QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_D)},
    {"Umsch+Strg+F", scShift | scCtrl | 'F', QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_F)},
    {"Strg+Alt+U", scCtrl | scAlt | 'U', QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_U)},
    {"Umsch+Strg+P", scShift | scCtrl | 'P', QKeySequence(Qt::SHIFT | Qt::CTRL | Qt::Key_P)},
};

// Returns a pointer into the static table, or null for a text without a row, which the caller has
// to check.
const TShortCutCase* CaseOf(std::string_view text) {
  for (const TShortCutCase& entry : DocumentedTexts)
    if (entry.Text == text) return &entry;
  return nullptr;
}

}  // namespace

TEST(ShortCutTextsTest, EveryDocumentedTextRoundTripsAndReachesQtAsItsKeys) {
  for (std::string_view text : ShortCutTexts) {
    SCOPED_TRACE(std::string(text));
    const TShortCutCase* expected = CaseOf(text);
    // Stops the test before expected is used. It fails when a text is added to ShortCutTexts
    // without a row in the table.
    ASSERT_NE(expected, nullptr);
    const TShortCut code = TextToShortCut(text);
    EXPECT_EQ(code, expected->Code);
    EXPECT_EQ(ShortCutToText(code), text);
    EXPECT_EQ(ShortCutToKeySequence(code), expected->Keys);
    // The way back from Qt: an action holding these keys must yield the same code.
    QAction action;
    action.setShortcut(expected->Keys);
    EXPECT_EQ(ShortCutOf(&action), code);
  }
  // Also covers rows whose text is not in ShortCutTexts, which the loop above would not reach.
  for (const TShortCutCase& entry : DocumentedTexts) {
    SCOPED_TRACE(std::string(entry.Text));
    EXPECT_EQ(ShortCutToText(TextToShortCut(entry.Text)), entry.Text);
  }
}

// Umschalt counts as Umsch, and in Strg++ the second plus is the key itself. The rows expecting
// scNone include an English modifier, two letters, a missing key and function keys outside F1 to
// F24, where F24 is VK_F1 + 23.
TEST(ShortCutTextsTest, ModifiersReadInAnyOrderAndCaseButOnlyKnownTextsGiveAShortcut) {
  struct {
    std::string_view Text;
    TShortCut Code;
  } cases[] = {
      {"strg+umsch+s", scShift | scCtrl | 'S'},
      {"Umschalt+Strg+S", scShift | scCtrl | 'S'},
      {"Alt+Strg+d", scCtrl | scAlt | 'D'},
      {"Strg++", scCtrl | VK_OEM_PLUS},
      {"F24", VK_F1 + 23},
      {"", scNone},
      {"Strg+", scNone},
      {"Ctrl+N", scNone},
      {"Strg+NN", scNone},
      {"F25", scNone},
      {"F0", scNone},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(std::string(entry.Text));
    EXPECT_EQ(TextToShortCut(entry.Text), entry.Code);
  }
  EXPECT_EQ(ShortCutToText(scNone), "");
  // A key code without a name gives no text at all, not a lone Strg+.
  EXPECT_EQ(ShortCutToText(scCtrl | 0xFF), "");
  EXPECT_TRUE(ShortCutToKeySequence(scNone).isEmpty());
}
