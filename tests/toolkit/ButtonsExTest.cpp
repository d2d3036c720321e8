/*
 * Tests the bitmap button from its layout arithmetic up to its finished look. Glyphs are strips of
 * equal cells, one per button state, which the tests build in solid colours so that a single pixel
 * tells which cell was drawn. A kind sets caption, result and glyph together, and changing one of
 * these by hand turns it into a custom button. Glyphs can also come from an action's image list,
 * where the button must tell a linked picture from a hand-set one.
 */
#include <gtest/gtest.h>

#include <QDialog>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include "ButtonsEx.h"
#include "ImageManagerUtils.h"
#include "Screenshot.h"

namespace {

// A glyph strip of solid cells on an olive background, one colour per cell.
QImage Strip(int cells, int size, std::initializer_list<QRgb> colours) {
  QImage strip(cells * size, size, QImage::Format_RGB32);
  strip.fill(QColor(0x80, 0x80, 0x00));
  QPainter painter(&strip);
  int cell = 0;
  // Each cell keeps a border of 3 background pixels: at size 16 the square covers 3 to 12. Cells
  // without a colour stay plain olive.
  for (QRgb colour : colours)
    painter.fillRect(cell++ * size + 3, 3, size - 6, size - 6, QColor(colour));
  return strip;
}

TEST(ButtonsExTest, LayoutArithmetic) {
  struct Case {
    TButtonLayout layout;
    int margin, spacing;
    bool rtl;
    QPoint glyph, text;
  };
  // Margin and spacing of -1 mean "work it out". Across the layout direction glyph and caption are
  // centred: (30 - 16 + 1) div 2 = 7 and (30 - 14 + 1) div 2 = 8. For blGlyphRight with 5 and 4
  // the glyph starts at 100 - 5 - 16 = 79 and the text at 79 - 4 - 40 = 35. Nothing is clamped:
  // the last case puts the text at 13 - 2 - 14 = -3.
  const QRect client(0, 0, 100, 30);
  const QSize glyph(16, 16), caption(40, 14);
  const Case cases[] = {
      {blGlyphLeft, -1, -1, false, {14, 7}, {44, 8}},  // (100 - 16 - 40) div 3 = 14
      {blGlyphLeft, -1, 4, false, {20, 7}, {40, 8}},   // (100 - 16 - 4 - 40 + 1) div 2 = 20
      {blGlyphLeft, 2, -1, false, {2, 7}, {39, 8}},    // spacing (100 - 2 - 16 - 40) div 2 = 21
      {blGlyphRight, 5, 4, false, {79, 7}, {35, 8}},
      {blGlyphLeft, 5, 4, true, {79, 7}, {35, 8}},     // right to left swaps the sides
      {blGlyphTop, -1, -1, false, {42, 0}, {30, 16}},  // (30 - 16 - 14) div 3 = 0
      {blGlyphBottom, 1, 2, false, {42, 13}, {30, -3}},
  };
  for (const Case& c : cases) {
    const TButtonLayoutResult r =
        CalcButtonLayout(client, {0, 0}, glyph, caption, c.layout, c.margin, c.spacing, c.rtl);
    EXPECT_EQ(r.GlyphPos, c.glyph) << c.layout << " " << c.margin << " " << c.spacing;
    EXPECT_EQ(r.TextBounds.topLeft(), c.text) << c.layout << " " << c.margin << " " << c.spacing;
  }
  // Without a caption there is no spacing; origin and offset move both.
  const TButtonLayoutResult alone =
      CalcButtonLayout(QRect(10, 20, 100, 30), {1, 1}, glyph, {0, 0}, blGlyphLeft, -1, 4, false);
  EXPECT_EQ(alone.GlyphPos, QPoint(10 + 1 + 42, 20 + 1 + 7));  // (100 - 16 + 1) div 2
}

TEST(ButtonsExTest, GlyphCellsAndStatePictures) {
  TBitBtnEx button;
  // The cell count follows from width by height: 64 / 16 = 4. Anything but a whole number from 1
  // to 4 counts as a single cell.
  button.SetGlyph(QImage(64, 16, QImage::Format_RGB32));
  EXPECT_EQ(button.NumGlyphs(), 4);
  button.SetGlyph(QImage(50, 16, QImage::Format_RGB32));
  EXPECT_EQ(button.NumGlyphs(), 1);  // not a whole number of cells
  button.SetGlyph(QImage(80, 16, QImage::Format_RGB32));
  EXPECT_EQ(button.NumGlyphs(), 1);  // five cells are too many
  // An explicit count is limited to 4 rather than refused.
  button.SetNumGlyphs(7);
  EXPECT_EQ(button.NumGlyphs(), 4);

  TButtonGlyph glyph;
  const QPalette palette;
  glyph.SetGlyph(Strip(2, 16, {qRgb(255, 0, 0), qRgb(0, 0, 255)}));
  // Unlike the button above, TButtonGlyph is told its cell count here.
  glyph.SetNumGlyphs(2);
  EXPECT_EQ(glyph.CellSize(), QSize(16, 16));
  const QImage up = glyph.StatePicture(bsUp, palette);
  EXPECT_EQ(up.pixel(8, 8), qRgb(255, 0, 0));
  EXPECT_EQ(qAlpha(up.pixel(0, 0)), 0);  // the strip's transparent colour
  // With two cells the down state falls back to the first one.
  EXPECT_EQ(glyph.StatePicture(bsDown, palette).pixel(8, 8), qRgb(255, 0, 0));  // no down cell
  const QImage disabled = glyph.StatePicture(bsDisabled, palette);
  // The disabled picture does not show the blue of the second cell but a shape in the palette's
  // colours. The square ends at pixel 12, so 13 belongs only to the light copy shifted by one.
  EXPECT_EQ(disabled.pixel(8, 8), palette.color(QPalette::Dark).rgba());
  EXPECT_EQ(disabled.pixel(13, 13), palette.color(QPalette::Light).rgba());  // shifted edge
  EXPECT_EQ(qAlpha(disabled.pixel(1, 1)), 0);
}

TEST(ButtonsExTest, KindsAndTheirFallBack) {
  struct Case {
    TBitBtnKind kind;
    const char* caption;
    int modalResult;
    bool isDefault, cancel;
  };
  // Yes and OK become the default button, No and Cancel answer to cancel. bkClose has no modal
  // result, as it closes its window instead.
  const Case cases[] = {
      {bkOK, "OK", mrOk, true, false},
      {bkCancel, "Abbrechen", mrCancel, false, true},
      {bkYes, "&Ja", mrYes, true, false},
      {bkNo, "&Nein", mrNo, false, true},
      {bkClose, "&Schließen", mrNone, false, false},
      {bkAll, "&Alle", mrAll, false, false},
  };
  for (const Case& c : cases) {
    TBitBtnEx button;
    button.SetKind(c.kind);
    EXPECT_EQ(button.Kind(), c.kind);
    EXPECT_EQ(button.text().toStdString(), c.caption);
    EXPECT_EQ(button.ModalResult(), c.modalResult);
    EXPECT_EQ(button.isDefault(), c.isDefault);
    EXPECT_EQ(button.Cancel(), c.cancel);
    // The built-in pictures bring two cells each.
    EXPECT_EQ(button.NumGlyphs(), 2);
  }
  TBitBtnEx no;
  no.SetKind(bkNo);
  // A result that doesn't fit the kind makes the button custom; the matching result set next does
  // not bring bkNo back.
  no.SetModalResult(mrOk);
  EXPECT_EQ(no.Kind(), bkCustom);
  no.SetModalResult(mrNo);
  EXPECT_EQ(no.Kind(), bkCustom);  // and stays there
  TBitBtnEx ok;
  ok.SetKind(bkOK);
  // A glyph of one's own has the same effect as a foreign result.
  ok.SetGlyph(QImage(16, 16, QImage::Format_RGB32));
  EXPECT_EQ(ok.Kind(), bkCustom);
  TBitBtnEx custom;
  custom.setText("Eigen");
  custom.SetModalResult(mrRetry);
  // Choosing bkCustom leaves caption and result as they were set.
  custom.SetKind(bkCustom);
  EXPECT_EQ(custom.text(), "Eigen");
  EXPECT_EQ(custom.ModalResult(), mrRetry);
}

TEST(ButtonsExTest, ClicksCloseTheWindowOrEndTheDialog) {
  // The button has no parent, so it is its own window.
  TBitBtnEx alone;
  alone.SetKind(bkClose);
  QSignalSpy clicks(&alone, &QAbstractButton::clicked);
  alone.show();
  alone.click();  // no window of its own to close: a normal click
  EXPECT_EQ(clicks.count(), 1);
  EXPECT_TRUE(alone.isVisible());

  QWidget window;
  auto* close = new TBitBtnEx(&window);
  close->SetKind(bkClose);
  window.show();
  close->click();
  EXPECT_FALSE(window.isVisible());

  QDialog dialog;
  auto* yes = new TBitBtnEx(&dialog);
  yes->SetKind(bkYes);
  dialog.show();
  yes->click();
  // The modal result becomes the dialog's result, and the dialog ends by the click alone.
  EXPECT_EQ(dialog.result(), mrYes);
  EXPECT_FALSE(dialog.isVisible());
}

TEST(ButtonsExTest, GlyphFromTheActionImage) {
  TPngImageList images(16, 16);
  images.Add(Strip(1, 16, {qRgb(0, 200, 0)}));
  images.Add(Strip(1, 16, {qRgb(0, 0, 200)}));
  TBitBtnEx button;
  // The last argument tells whether to check for defaults: false takes the action's image in any
  // case, true spares a glyph set by hand.
  button.ActionChange(&images, 0, false);
  ASSERT_EQ(button.Glyph().size(), QSize(16, 16));
  EXPECT_EQ(button.Glyph().pixel(8, 8), qRgb(0, 200, 0));
  EXPECT_TRUE(button.IsImageIndexLinked(0));
  button.SetActionImageIndex(&images, 1);  // still the old image: replaced
  EXPECT_EQ(button.Glyph().pixel(8, 8), qRgb(0, 0, 200));

  const QImage own = Strip(1, 16, {qRgb(200, 0, 0)});
  // Setting a glyph directly breaks the link to the image list, so neither of the next two calls
  // may replace it.
  button.SetGlyph(own);
  button.ActionChange(&images, 0, true);  // a hand-set glyph stays while defaults are checked
  EXPECT_EQ(button.Glyph(), own);
  button.SetActionImageIndex(&images, 0);
  EXPECT_EQ(button.Glyph(), own);
  button.SetActionImageIndex(&images, 0);
  // Without the check for defaults even the hand-set glyph is replaced, and the button shows the
  // list's image again.
  button.ActionChange(&images, 1, false);
  EXPECT_EQ(button.Glyph().pixel(8, 8), qRgb(0, 0, 200));
  button.SetActionImageIndex(&images, 9);  // outside the list: the glyph goes
  EXPECT_TRUE(button.Glyph().isNull());
}

TEST(ButtonsExTest, ScreenshotOfTheStates) {
  QWidget row;
  auto* layout = new QHBoxLayout(&row);
  TPngImageList images(16, 16);
  images.AddMasked(Strip(1, 16, {qRgb(230, 120, 0)}), QColor(0x80, 0x80, 0x00));
  TImageManager manager;
  QImage strip;
  manager.DrawImageListBitmapToBitBtn(&strip, &images, 0);

  // Returns the button, so that a caller can put it into its state in the same statement. The
  // strip has two cells, blue for normal and grey as the second.
  auto add = [&](const QString& caption) {
    auto* button = new TBitBtnEx(&row);
    button->setText(caption);
    button->SetGlyph(Strip(2, 16, {qRgb(0, 120, 200), qRgb(150, 150, 150)}));
    layout->addWidget(button);
    return button;
  };
  add("Normal");
  add("Gesperrt")->setEnabled(false);
  add("Gedrückt")->setDown(true);
  TBitBtnEx* hover = add("Maus darüber");
  TBitBtnEx* top = add("Oben");
  top->SetLayout(blGlyphTop);
  top->setMinimumHeight(48);
  TBitBtnEx* fromList = add("Aus der Liste");
  // This strip was drawn by the image manager from the list; the check further down expects four
  // cells in it.
  fromList->SetGlyph(strip);
  fromList->ImageList = &images;
  fromList->ImageIndex = 0;
  for (TBitBtnKind kind : {bkOK, bkCancel, bkNo, bkRetry}) {
    auto* button = new TBitBtnEx(&row);
    button->SetKind(kind);
    layout->addWidget(button);
  }
  row.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&row));
  // The enter event is sent by hand to get the hover look without moving the real pointer.
  QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
  QApplication::sendEvent(hover, &enter);
  EXPECT_TRUE(hover->MouseInControl());
  EXPECT_EQ(fromList->NumGlyphs(), 4);
  // The children include the layout as well, hence the cast.
  for (QObject* child : row.children()) {
    if (auto* button = qobject_cast<TBitBtnEx*>(child)) {
      // No button may be squeezed below the width its caption and glyph ask for; one pixel less is
      // tolerated.
      EXPECT_GE(button->width(), button->sizeHint().width() - 1) << button->text().toStdString();
    }
  }
  EXPECT_TRUE(SaveScreenshot(row, "BitBtnExStates"));
}

}  // namespace
