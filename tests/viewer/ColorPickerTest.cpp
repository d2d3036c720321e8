// The colour picker: the live preview reaches its caller, the buttons report what they
// promise, an open picker is re-targeted, and a caller that is gone gets nothing.

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QListWidget>
#include <QMouseEvent>
#include <memory>
#include <vector>

#include "ColorUtilsFMX.h"
#include "EditWindowsTestProgram.h"
#include "Editors/ColorPickerFrm.h"
#include "FileHandlerUtils.h"
#include "InfoPanelsUtils.h"
#include "Screenshot.h"

namespace {

class ColorPickerTest : public ::testing::Test {
 protected:
  ~ColorPickerTest() override {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<TfrmColorPicker*>(w)) delete w;
  }
  // Opens the picker as the main window does and builds its content at once.
  TfrmColorPicker* Open(uint32_t color, std::vector<uint32_t>& reported, QObject* guard = nullptr) {
    TfrmColorPicker* picker = OpenColorPicker(
        nullptr, color, [&reported](void*, uint32_t c) { reported.push_back(c); }, guard);
    if (picker != nullptr) picker->TimerCreateViewTimer();
    return picker;
  }

  TEditWindowsTestProgram program_;
};

TEST_F(ColorPickerTest, PreviewAndButtonsReportToTheCaller) {
  GlobalColorItemsFMX->AddColorItem(0xFF336699);
  std::vector<uint32_t> reported;
  TfrmColorPicker* picker = Open(0xFF112233, reported);
  ASSERT_NE(picker, nullptr);
  EXPECT_EQ(picker->size(), QSize(606, 490));
  EXPECT_EQ(picker->windowTitle(), "Farbauswahl");
  // Opening reports the start colour once.
  EXPECT_EQ(reported, std::vector<uint32_t>{0xFF112233});
  SaveScreenshot(*picker, "ColorPicker");

  TFireMonkeyFormColorPicker& form = *picker->FireMonkeyFormColorPicker;
  // A named colour, a saved colour and the wheel each report at once.
  const QList<QListWidgetItem*> red = form.ColorListBox1->findItems("red", Qt::MatchExactly);
  ASSERT_EQ(red.size(), 1);
  emit form.ColorListBox1->itemClicked(red.front());
  EXPECT_EQ(reported.back(), 0xFFFF0000u);
  EXPECT_EQ(form.TMSFNCColorWheel1->SelectedColor(), 0xFFFF0000u);
  form.SavedColorClicked(0xFF336699);
  EXPECT_EQ(reported.back(), 0xFF336699u);
  const QPointF centre = form.TMSFNCColorWheel1->DiscRect().center();
  QMouseEvent press(QEvent::MouseButtonPress, centre, form.TMSFNCColorWheel1->mapToGlobal(centre),
                    Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(form.TMSFNCColorWheel1, &press);
  EXPECT_EQ(reported.size(), 4u);
  // The centre of the disc is white at the colour's brightness: no saturation.
  EXPECT_EQ(QColor::fromRgba(reported.back()).hsvSaturation(), 0);

  // "Abbrechen" reports the colour of the opening and closes.
  QPointer<TfrmColorPicker> watched(picker);
  form.AbbrechenClicked();
  EXPECT_EQ(reported.back(), 0xFF112233u);
  FlushDeletes();
  EXPECT_TRUE(watched.isNull());

  // "Keine Farbe" reports 0; closing with Esc reports nothing.
  reported.clear();
  picker = Open(0xFF445566, reported);
  picker->FireMonkeyFormColorPicker->KeineFarbeClicked();
  EXPECT_EQ(reported, (std::vector<uint32_t>{0xFF445566, 0}));
  FlushDeletes();
  reported.clear();
  picker = Open(0xFF445566, reported);
  picker->FireMonkeyFormColorPicker->NamedColorClicked("blue");
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(picker, &escape);
  FlushDeletes();
  EXPECT_EQ(reported, (std::vector<uint32_t>{0xFF445566, 0xFF0000FF}));
  EXPECT_EQ(FindColorPicker(), nullptr);
}

TEST_F(ColorPickerTest, ASecondRequestRetargetsTheOpenPicker) {
  std::vector<uint32_t> first, second;
  TfrmColorPicker* picker = Open(0xFF010203, first);
  TfrmColorPicker* again =
      OpenColorPicker(nullptr, 0xFF0A0B0C, [&second](void*, uint32_t c) { second.push_back(c); });
  EXPECT_EQ(again, picker);
  // Shown, not reported; further changes reach the new caller only.
  EXPECT_EQ(picker->FireMonkeyFormColorPicker->TMSFNCColorWheel1->SelectedColor(), 0xFF0A0B0Cu);
  EXPECT_TRUE(second.empty());
  picker->FireMonkeyFormColorPicker->NamedColorClicked("lime");
  EXPECT_EQ(first, std::vector<uint32_t>{0xFF010203});
  EXPECT_EQ(second, std::vector<uint32_t>{0xFF00FF00});
  // "Abbrechen" gives the rows of the second request their own colour back, not the first
  // rows' colour.
  picker->FireMonkeyFormColorPicker->AbbrechenClicked();
  EXPECT_EQ(second.back(), 0xFF0A0B0Cu);
  EXPECT_EQ(first, std::vector<uint32_t>{0xFF010203});
}

// The picker outlives the view that opened it when the user switches views.
TEST_F(ColorPickerTest, AChangeAfterTheCallerIsGoneIsDropped) {
  struct View {
    std::vector<uint32_t> applied;
  };
  auto view = std::make_unique<View>();
  auto viewObject = std::make_unique<QObject>();
  View* raw = view.get();
  // The guard given to the picker, and a callback guarded on its own.
  TfrmColorPicker* picker = OpenColorPicker(
      nullptr, 0xFF123456, [raw](void*, uint32_t c) { raw->applied.push_back(c); },
      viewObject.get());
  picker->TimerCreateViewTimer();
  EXPECT_EQ(raw->applied.size(), 1u);
  viewObject.reset();
  view.reset();  // a call now would write into freed memory
  picker->FireMonkeyFormColorPicker->NamedColorClicked("red");
  picker->FireMonkeyFormColorPicker->KeineFarbeClicked();

  auto receiver = std::make_unique<QObject>();
  int calls = 0;
  TOnClickColor guarded =
      GuardedColorCallback(receiver.get(), [&calls](void*, uint32_t) { ++calls; });
  guarded(nullptr, 1);
  receiver.reset();
  guarded(nullptr, 2);
  EXPECT_EQ(calls, 1);
}

TEST_F(ColorPickerTest, SavedColoursAreAddedAndDeletedOneByOne) {
  GlobalColorItemsFMX->AddColorItem(0xFF000001);
  GlobalColorItemsFMX->AddColorItem(0xFF000002);
  GlobalColorItemsFMX->AddColorItem(0xFF000003);
  GlobalColorItemsFMX->SetChanged(false);
  std::vector<uint32_t> reported;
  TfrmColorPicker* picker = Open(0xFF00FF00, reported);
  TFireMonkeyFormColorPicker& form = *picker->FireMonkeyFormColorPicker;
  EXPECT_EQ(form.ListPanel->InfoItems.Count(), 3);

  form.AddWheelColor();
  ASSERT_EQ(GlobalColorItemsFMX->Count(), 4);
  EXPECT_EQ(GlobalColorItemsFMX->GetItem(3)->Color(), 0xFF00FF00u);
  EXPECT_EQ(form.ListPanel->InfoItems.Count(), 4);
  EXPECT_TRUE(GlobalColorItemsFMX->Changed());

  // The delete icon of the second entry removes exactly that colour.
  TInfoItem* second = form.ListPanel->InfoItems.Items(1);
  TImageEx* icon = second->Rectangle->findChild<TImageEx*>();
  ASSERT_NE(icon, nullptr);
  ASSERT_TRUE(icon->OnClick);
  icon->OnClick(icon);
  ASSERT_TRUE(WaitFor([&] { return GlobalColorItemsFMX->Count() == 3; }));
  std::vector<uint32_t> left;
  for (int i = 0; i < GlobalColorItemsFMX->Count(); ++i)
    left.push_back(GlobalColorItemsFMX->GetItem(i)->Color());
  EXPECT_EQ(left, (std::vector<uint32_t>{0xFF000001, 0xFF000003, 0xFF00FF00}));
  EXPECT_EQ(form.ListPanel->InfoItems.Count(), 3);
}

}  // namespace
