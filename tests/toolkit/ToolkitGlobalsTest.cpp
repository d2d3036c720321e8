/*
 * Covers the toolkit's shared state and the helpers built on it: creation and release of the
 * globals, font substitution, derived colours, captions, and the hand-over of a font item to Qt. A
 * TToolkitGlobals object stands for the running toolkit, so its scope decides when the global
 * pointers are valid. Font items are followed in both directions, into a QFont or painter and back
 * from a font choice.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QPainter>

#include "DesignConstants.h"
#include "DropDownUtils.h"
#include "FontsQt.h"
#include "ToolkitGlobals.h"

namespace {

TEST(ToolkitGlobals, StartUpCreatesTheGlobalsAndTheEndFreesThem) {
  {
    TToolkitGlobals globals;
    ASSERT_NE(GlobalColorItemsFMX, nullptr);
    EXPECT_EQ(GlobalColorItemsFMX->Count(), 0);
    ASSERT_NE(GlobalApplicationFonts, nullptr);
    EXPECT_EQ(GlobalApplicationFonts->TvRowFont()->DisplayText(), "Times New Roman (8)");
    EXPECT_NE(GlobalRoundControlManager, nullptr);
    EXPECT_NE(GlobalThemeHelper, nullptr);
    EXPECT_NE(GlobalKeyState, nullptr);
    EXPECT_NE(GlobalHCHelpControl, nullptr);
    EXPECT_TRUE(GlobalUseThemes);
    // Set inside the block so that the end of the globals has a name to clear.
    ActiveViewName = "Kontakte";
  }
  EXPECT_EQ(GlobalColorItemsFMX, nullptr);
  EXPECT_EQ(GlobalApplicationFonts, nullptr);
  EXPECT_EQ(GlobalRoundControlManager, nullptr);
  EXPECT_EQ(GlobalKeyState, nullptr);
  EXPECT_EQ(GlobalHCHelpControl, nullptr);
  EXPECT_TRUE(ActiveViewName.empty());
}

TEST(ToolkitGlobals, WindowsFontNamesDrawWithTheInstalledSubstitutes) {
  TToolkitGlobals globals;
  for (const TFontSubstitution& s : FontSubstitutions) {
    EXPECT_TRUE(QFont::substitutes(QString::fromLatin1(s.Windows))
                    .contains(QString::fromLatin1(s.Installed), Qt::CaseInsensitive));
    // QFontInfo reports the font really used, not the one asked for, so this fails when the
    // substitute is not installed.
    const QFontInfo info(QFont(QString::fromLatin1(s.Windows)));
    EXPECT_EQ(info.family(), QString::fromLatin1(s.Installed)) << s.Windows;
  }
}

TEST(ToolkitGlobals, DesignConstantsDerivedValues) {
  // The hover colour is 0xFF1F497D made 30 percent lighter. Red 31 gives 40.3 and becomes 40 (28),
  // green 73 gives 94.9 and becomes 95 (5F), blue 125 gives 162.5 and goes to the even 162 (A2).
  EXPECT_EQ(ColorAccentHover, 0xFF285FA2u);
  struct Case {
    TAlphaColor color;
    int32_t percent;
    // In the second case red 255 would become 306, so the whole colour stays, green and blue
    // included.
    TAlphaColor expected;
  };
  // c + c * percent / 100, halves to even; a component leaving 0..255 keeps the colour.
  const Case cases[] = {{0xFF1F497D, 30, 0xFF285FA2}, {0xFFFF1010, 20, 0xFFFF1010},
                        {0xFF050505, 10, 0xFF060606},    // 5.5 -> 6
                        {0xFF191919, 10, 0xFF1C1C1C},    // 27.5 -> 28
                        {0xFF2D2D2D, 10, 0xFF323232},    // 49.5 -> 50
                        {0x80191919, -10, 0xFF161616}};  // 22.5 -> 22, alpha FF
  for (const Case& c : cases)
    EXPECT_EQ(ChangeColorBrightness(c.color, c.percent, true, false), c.expected)
        << std::hex << c.color;
  EXPECT_EQ(CaptionText(0), "Öffnen");
  EXPECT_EQ(CaptionText(7), "Löschen");
  EXPECT_EQ(CaptionText(36), "Visitenkarte senden");
  EXPECT_EQ(CaptionText(42), "Entwürfe");
  // 42 is the last caption; an index past it or below 0 gives an empty text.
  EXPECT_EQ(CaptionText(43), "");
  EXPECT_EQ(CaptionText(-1), "");
}

TEST(ToolkitGlobals, FontItemsBecomeQtFontsAndPainterState) {
  TFontItem item;
  item.SetWeight(600);
  item.SetItalic(1);
  item.SetSize(12);
  item.SetForeColor(0x0000FF);  // red in the old colour form
  QFont font;
  QColor color;
  ToFont(item, &font, &color);
  // No name was set on the item, so this is its default font name.
  EXPECT_EQ(font.family(), "Times New Roman");
  EXPECT_EQ(font.pointSize(), 12);
  EXPECT_FALSE(font.bold());  // bold only from weight 700 on
  EXPECT_TRUE(font.italic());
  EXPECT_EQ(color, QColor(Qt::red));
  ToFont(item, nullptr);  // a missing font is left alone

  // The choice replaces name, weight and styles, so the earlier italic is lost. The colour is not
  // part of a QFont and stays red, as the pen shows below.
  ApplyFontChoice(item, MakeQFont("Arial", 14, fsBold | fsUnderline));
  EXPECT_EQ(item.FontName(), "Arial");
  EXPECT_EQ(item.Weight(), 700);
  EXPECT_EQ(item.Italic(), 0);
  EXPECT_EQ(item.UnderLine(), 1);

  QImage image(20, 20, QImage::Format_ARGB32);
  // Declared after the image, so the painter is destroyed first; a painter must not outlive the
  // image it draws on.
  QPainter painter(&image);
  const QFont before = painter.font();
  TPainterFontContext dc(painter);
  item.MakeFont(dc, 1, 1, false, 1);
  EXPECT_EQ(painter.font().family(), "Arial");
  EXPECT_EQ(painter.pen().color(), QColor(Qt::red));
  EXPECT_EQ(painter.backgroundMode(), Qt::TransparentMode);
  // Gives the painter back the font it had before MakeFont.
  item.DestroyFont();
  EXPECT_EQ(painter.font(), before);
}

TEST(ToolkitGlobals, ResettingTheSharedDropDownHidesAndForgetsIt) {
  ResetGlobalDropDown();  // none set: nothing happens
  QWidget form;
  auto* list = new QWidget(&form);
  form.show();
  GlobalDropDown = list;
  ResetGlobalDropDown();
  // The list is hidden but not deleted: it still belongs to the form, and just the global lets go
  // of it.
  EXPECT_TRUE(list->isHidden());
  EXPECT_EQ(list->parentWidget(), &form);
  EXPECT_TRUE(GlobalDropDown.isNull());
}

}  // namespace
