#pragma once
// A push button with a glyph picture beside its caption and predefined kinds (OK, Cancel,
// Yes, No ...). A button may carry an image list entry of its own, which is drawn in place
// of its glyph strip's cached pictures.

#include <QImage>
#include <QPushButton>
#include <QRect>
#include <array>
#include <cstdint>
#include <functional>

#include "PromptUtils.h"  // the modal results of the kinds

class TImageList;

enum TButtonStyle : int32_t { bsAutoDetect, bsWin31, bsNew };
enum TBitBtnKind : int32_t {
  bkCustom,
  bkOK,
  bkCancel,
  bkHelp,
  bkYes,
  bkNo,
  bkClose,
  bkAbort,
  bkRetry,
  bkIgnore,
  bkAll
};
enum TButtonLayout : int32_t { blGlyphLeft, blGlyphRight, blGlyphTop, blGlyphBottom };
// The cells of a glyph strip, in strip order.
enum TButtonState : int32_t { bsUp, bsDisabled, bsDown, bsExclusive };

struct TButtonLayoutResult {
  QPoint GlyphPos;
  QRect TextBounds;
};
// Where glyph and caption stand in the client rectangle. Margin -1 centres; spacing -1 is
// computed. rightToLeft swaps glyph left and right.
TButtonLayoutResult CalcButtonLayout(const QRect& client, const QPoint& offset, QSize glyphSize,
                                     QSize captionSize, TButtonLayout layout, int margin,
                                     int spacing, bool rightToLeft);

// The glyph strip and its pictures per state, built once per state until the strip changes.
class TButtonGlyph {
 public:
  std::function<void()> OnChange;  // the button's repaint

  const QImage& Glyph() const { return FOriginal; }
  void SetGlyph(const QImage& value);
  int NumGlyphs() const { return FNumGlyphs; }
  void SetNumGlyphs(int value);
  QColor TransparentColor() const { return FTransparentColor; }
  QSize CellSize() const;
  // The picture of a state; disabled ones are embossed in the palette's light and dark.
  QImage StatePicture(TButtonState state, const QPalette& palette);

  // Lays out, draws the picture (the image-list entry when there is one) and the caption;
  // returns the caption rectangle.
  QRect Draw(QPainter& Canvas, const QRect& Client, const QPoint& Offset, const QString& Caption,
             TButtonLayout Layout, int Margin, int Spacing, TButtonState State, bool WordWrap,
             bool RightToLeft, const TImageList* ImageList, int32_t ImageIndex,
             const QPalette& palette);

 private:
  void Invalidate();
  QImage FOriginal;
  std::array<QImage, 4> FPictures;
  QColor FTransparentColor{0x80, 0x80, 0x00};  // olive
  int FNumGlyphs = 1;
};

class TBitBtnEx : public QPushButton {
  Q_OBJECT
 public:
  explicit TBitBtnEx(QWidget* parent = nullptr);

  // Picture source drawn in place of the glyph's cached pictures (not owned).
  const TImageList* ImageList = nullptr;
  int32_t ImageIndex = -1;

  const QImage& Glyph() const { return FGlyph.Glyph(); }
  void SetGlyph(const QImage& value);
  int NumGlyphs() const { return FGlyph.NumGlyphs(); }
  void SetNumGlyphs(int value) { FGlyph.SetNumGlyphs(value); }
  // Falls back to bkCustom for good once Default, Cancel, ModalResult or the glyph no longer
  // match the kind.
  TBitBtnKind Kind() const;
  void SetKind(TBitBtnKind value);
  TButtonLayout Layout() const { return FLayout; }
  void SetLayout(TButtonLayout value) { Store(FLayout, value); }
  int Margin() const { return FMargin; }
  void SetMargin(int value) {
    if (value >= -1) Store(FMargin, value);
  }
  int Spacing() const { return FSpacing; }
  void SetSpacing(int value) { Store(FSpacing, value); }
  TButtonStyle Style() const { return FStyle; }
  void SetStyle(TButtonStyle value) { Store(FStyle, value); }
  int ModalResult() const { return FModalResult; }
  void SetModalResult(int value) { FModalResult = value; }
  bool Cancel() const { return FCancel; }
  void SetCancel(bool value) { FCancel = value; }
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool value) { Store(FWordWrap, value); }
  bool MouseInControl() const { return FMouseInControl; }

  // Takes the glyph from an action's image: the entry on fuchsia in a glyph of the list's
  // image size. While the action's defaults are checked, a hand-set glyph stays.
  void ActionChange(const TImageList* Images, int32_t ActionImageIndex, bool CheckDefaults);
  bool IsImageIndexLinked(int32_t ActionImageIndex) const {
    return ActionImageIndex == FActionImageIndex;
  }
  // A new action image replaces the glyph only while it is empty or still the old image.
  void SetActionImageIndex(const TImageList* Images, int32_t ActionImageIndex);

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  template <class V>
  void Store(V& field, V value) {
    if (field == value) return;
    field = value;
    update();
  }
  void Click();
  QImage ActionImage(const TImageList* Images, int32_t index) const;

  TButtonGlyph FGlyph;
  TButtonStyle FStyle = bsAutoDetect;
  mutable TBitBtnKind FKind = bkCustom;
  TButtonLayout FLayout = blGlyphLeft;
  int FSpacing = 4;
  int FMargin = -1;
  int FModalResult = mrNone;
  bool FCancel = false;
  bool FWordWrap = false;
  bool FModifiedGlyph = false;
  bool FMouseInControl = false;
  int32_t FActionImageIndex = -1;
};
