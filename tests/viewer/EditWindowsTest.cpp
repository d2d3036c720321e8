/*
 * Checks the registry of edit windows, TEditWindows, with stub editors in place of the real ones.
 * The fixture gives it factories that log each build in `built` and return a TStubEditor, so a
 * test can tell a window built anew from one brought back. The tests ask for editors by row ID,
 * close them by hand or with their rows, and compare the pointers, the log and OpenCount().
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "EditWindows.h"

namespace {

// An editor that knows its row and counts how often it was closed.
class TStubEditor : public QWidget, public TColorPickerTarget {
 public:
  explicit TStubEditor(std::string rowID) : RowID(std::move(rowID)) {}
  // Only stores what it is given, so that the test can read back which colour and handler the
  // picker was last pointed at.
  void SwapColor(void*, uint32_t aColor, TMyEventHandler::TOnClickColor OnClickColor) override {
    Color = aColor;
    OnClick = std::move(OnClickColor);
  }
  std::string RowID;
  uint32_t Color = 0;
  TMyEventHandler::TOnClickColor OnClick;
};

class EditWindowsTest : public ::testing::Test {
 protected:
  EditWindowsTest() {
    TEditWindowFactories factories;
    factories.Kontakt = [this](QWidget*, const std::string& id, bool isNew) {
      // The flag shows only in the log text: K1 opened with true logs "Kontakt K1 neu", with false
      // "Kontakt K1".
      built.push_back("Kontakt " + id + (isNew ? " neu" : ""));
      return new TStubEditor(id);
    };
    factories.Transaktion = [this](QWidget*, const std::string& id) {
      built.push_back("Transaktion " + id);
      return new TStubEditor(id);
    };
    // The click handler is dropped here, so a stub's OnClick stays empty until SwapColor fills it.
    factories.ColorPicker = [this](QWidget*, uint32_t color, TMyEventHandler::TOnClickColor) {
      built.push_back("Farbe");
      auto* picker = new TStubEditor("");
      picker->Color = color;
      return picker;
    };
    registry = std::make_unique<TEditWindows>(&mainWindow, factories);
  }

  // Declared before the registry and so destroyed after it; the same holds for `built`, which the
  // factories write to.
  QWidget mainWindow;
  std::vector<std::string> built;
  std::unique_ptr<TEditWindows> registry;
};

TEST_F(EditWindowsTest, OneEditorPerRowBroughtBackWhenAskedAgain) {
  QWidget* first = registry->EditKontakt("K1", true);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->isVisible());
  first->showMinimized();
  // `isNew` is false this time, but no second build is logged: for an open row only the ID counts.
  EXPECT_EQ(registry->EditKontakt("K1", false), first);
  EXPECT_FALSE(first->isMinimized());
  QWidget* second = registry->EditKontakt("K2", false);
  QWidget* transaction = registry->EditTransaktion("K1");  // another table, another editor
  EXPECT_NE(second, first);
  EXPECT_NE(transaction, first);
  EXPECT_EQ(built, (std::vector<std::string>{"Kontakt K1 neu", "Kontakt K2", "Transaktion K1"}));
  EXPECT_EQ(registry->OpenCount(), 3);
  EXPECT_TRUE(registry->IsEditWindow(transaction, TEditWindowKind::Transaktion));
  EXPECT_FALSE(registry->IsEditWindow(transaction, TEditWindowKind::Kontakt));
  // The editors are windows of their own above the main window.
  EXPECT_TRUE(first->isWindow());
  // The stub factories ignore the parent they are handed, so the registry has to set it.
  EXPECT_EQ(first->parentWidget(), &mainWindow);
}

TEST_F(EditWindowsTest, AClosedEditorIsGoneAtOnceAndFreedLater) {
  QPointer<QWidget> editor = registry->EditTransaktion("T1");
  editor->close();
  // Not found even before the event loop has freed it.
  EXPECT_EQ(registry->FindEditTransaktion("T1"), nullptr);
  EXPECT_EQ(registry->OpenCount(), 0);
  // close() only queues the delete, and no event loop runs in the test, so the queued deletes are
  // sent by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(editor.isNull());
  QWidget* again = registry->EditTransaktion("T1");
  EXPECT_NE(again, nullptr);
  EXPECT_EQ(built.size(), 2u);
}

TEST_F(EditWindowsTest, EditorsCloseWithTheirRow) {
  QPointer<QWidget> t1 = registry->EditTransaktion("T1");
  QPointer<QWidget> t2 = registry->EditTransaktion("T2");
  QPointer<QWidget> k1 = registry->EditKontakt("K1", false);
  EXPECT_TRUE(registry->CloseEditTransaktion("T1"));
  EXPECT_FALSE(registry->CloseEditTransaktion("T9"));
  // The deferred delete has not run yet, so the pointer still leads to a hidden widget.
  EXPECT_TRUE(t1->isHidden());

  // A table push without T2 and K1.
  registry->CloseEditorsOfMissingRows([](const std::string&) { return false; },
                                      [](const std::string& id) { return id != "T2"; });
  // The first predicate answers for contacts and denies every ID, which closes K1; the second
  // answers for transactions and denies only T2.
  EXPECT_TRUE(t2->isHidden());
  EXPECT_TRUE(k1->isHidden());
  EXPECT_EQ(registry->OpenCount(), 0);
}

TEST_F(EditWindowsTest, ASecondColourRequestRetargetsTheOpenPicker) {
  int clicked = 0;
  QWidget* picker = registry->GetColorPicker(nullptr, 0xFF112233, nullptr);
  ASSERT_NE(picker, nullptr);
  QWidget* again =
      registry->GetColorPicker(nullptr, 0xFF445566, [&](void*, uint32_t) { ++clicked; });
  EXPECT_EQ(again, picker);
  auto* stub = dynamic_cast<TStubEditor*>(picker);
  EXPECT_EQ(stub->Color, 0xFF445566u);
  // The factory kept no handler, so this one can only have come through SwapColor.
  ASSERT_TRUE(stub->OnClick);
  stub->OnClick(nullptr, 1);
  EXPECT_EQ(clicked, 1);
  EXPECT_EQ(built, std::vector<std::string>{"Farbe"});
}

TEST_F(EditWindowsTest, WithoutFactoriesNothingOpens) {
  TEditWindows empty(&mainWindow, {});
  EXPECT_EQ(empty.EditKontakt("K1", false), nullptr);
  EXPECT_EQ(empty.EditTransaktion("T1"), nullptr);
  EXPECT_EQ(empty.GetColorPicker(nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(empty.OpenCount(), 0);
}

}  // namespace
