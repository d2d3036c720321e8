/*
 * Draws and runs a push button whose face holds a glyph, a caption or both, and gives it preset
 * kinds such as OK or Cancel. SetKind copies a table row into the button's caption, default flag,
 * modal result and glyph; Kind later compares them with that row again. On painting, the style
 * draws the bare bevel, then TButtonGlyph measures the caption, has CalcButtonLayout place both
 * parts and draws the picture cached for the button's state. A change to the glyph drops those
 * cached pictures and calls back to the button for an update. A click closes the window or ends
 * the dialog with the modal result.
 */
#include "ButtonsEx.h"

#include <QApplication>
#include <QDialog>
#include <QEnterEvent>
#include <QPainter>
#include <QStyleOptionButton>
#include <QStyleOptionFocusRect>
#include <QStylePainter>

#include "ImageManagerUtils.h"

namespace {

// What one kind presets on a button. SetKind writes these values and Kind checks the button
// against them, so a field added here belongs in both.
struct TKindRow {
  const char* Caption;
  int ModalResult;
  bool Default;
  bool Cancel;
  const char* Symbol;  // the kind's glyph: a sign in a colour of its own
  QRgb Colour;
};
// Indexed directly by TBitBtnKind, so the rows must stay in the order of that enum. The captions
// are read as UTF-8, and an ampersand marks the mnemonic letter.
const TKindRow KindRows[] = {
    {"", mrNone, false, false, "", 0},
    {"OK", mrOk, true, false, "\u2713", qRgb(0, 140, 0)},
    {"Abbrechen", mrCancel, false, true, "\u2717", qRgb(200, 0, 0)},
    {"&Hilfe", mrNone, false, false, "?", qRgb(0, 70, 180)},
    {"&Ja", mrYes, true, false, "\u2713", qRgb(0, 140, 0)},
    {"&Nein", mrNo, false, true, "\u2717", qRgb(200, 0, 0)},
    {"&Schließen", mrNone, false, false, "\u00D7", qRgb(60, 60, 60)},
    {"Abbrechen", mrAbort, false, false, "\u25A0", qRgb(200, 0, 0)},
    {"&Wiederholen", mrRetry, false, false, "\u21BB", qRgb(0, 70, 180)},
    {"&Ignorieren", mrIgnore, false, false, "\u2192", qRgb(90, 90, 90)},
    {"&Alle", mrAll, false, false, "\u2261", qRgb(0, 70, 180)},
};
constexpr int KindGlyphCell = 16;
// Background for glyphs drawn here. Where it reaches the bottom left pixel, TButtonGlyph::SetGlyph
// picks it up as the transparent colour.
const QColor Fuchsia(0xFF, 0x00, 0xFF);

// The kinds' glyphs, made once on first use: two cells, up and disabled, on fuchsia.
const QImage& KindGlyph(TBitBtnKind kind) {
  // Shared by all buttons and filled one kind at a time; the application font is read only when a
  // kind's glyph is first made, so a QApplication must exist by then.
  static std::array<QImage, std::size(KindRows)> glyphs;
  QImage& glyph = glyphs[kind];
  if (!glyph.isNull()) return glyph;
  glyph = QImage(2 * KindGlyphCell, KindGlyphCell, QImage::Format_RGB32);
  glyph.fill(Fuchsia);
  QPainter painter(&glyph);
  QFont font = QApplication::font();
  font.setPixelSize(14);
  font.setBold(true);
  font.setStyleStrategy(QFont::NoAntialias);  // no blend with the fuchsia background
  painter.setFont(font);
  const QString symbol = QString::fromUtf8(KindRows[kind].Symbol);
  for (int cell = 0; cell < 2; ++cell) {
    painter.setPen(cell == 0 ? QColor(KindRows[kind].Colour) : QColor(128, 128, 128));
    painter.drawText(QRect(cell * KindGlyphCell, 0, KindGlyphCell, KindGlyphCell), Qt::AlignCenter,
                     symbol);
  }
  return glyph;
}

// A picture's drawn pixels, painted light one pixel right and down, then dark in place.
QImage Embossed(const QImage& cell, const QPalette& palette) {
  QImage result(cell.size(), QImage::Format_ARGB32);
  result.fill(Qt::transparent);
  const QRgb light = palette.color(QPalette::Light).rgba();
  const QRgb dark = palette.color(QPalette::Dark).rgba();
  // The light pass has to come first: for opaque pixels (3,3) and (4,4) it paints (4,4) and (5,5),
  // then the dark pass takes (4,4) back. Light pixels that would fall beyond the right or bottom
  // edge are dropped, so the size stays that of the cell.
  for (int pass = 0; pass < 2; ++pass) {
    const int shift = pass == 0 ? 1 : 0;
    for (int y = 0; y + shift < cell.height(); ++y)
      for (int x = 0; x + shift < cell.width(); ++x)
        if (qAlpha(cell.pixel(x, y)) != 0)
          result.setPixel(x + shift, y + shift, pass == 0 ? light : dark);
  }
  return result;
}

// Shared by measuring and drawing, so that the caption is laid out by the same rules in sizeHint
// and Draw.
int TextFlags(bool wordWrap) {
  return Qt::AlignCenter | Qt::TextShowMnemonic |
         (wordWrap ? Qt::TextWordWrap : Qt::TextSingleLine);
}

}  // namespace

// Centres both parts across the layout direction and spaces them along it. A margin of -1 means
// "centre", a negative spacing means "share out the free room". With a 100 x 25 client, a 16 x 16
// glyph on the left, a 40 x 13 caption, margin -1 and spacing 4, the margin becomes 41 / 2 = 20,
// the glyph lands at (20, 5) and the text at (40, 6).
TButtonLayoutResult CalcButtonLayout(const QRect& client, const QPoint& offset, QSize glyphSize,
                                     QSize captionSize, TButtonLayout layout, int margin,
                                     int spacing, bool rightToLeft) {
  if (rightToLeft && layout == blGlyphLeft) {
    layout = blGlyphRight;
  } else if (rightToLeft && layout == blGlyphRight) {
    layout = blGlyphLeft;
  }
  const int width = client.width();
  const int height = client.height();
  const bool across = layout == blGlyphLeft || layout == blGlyphRight;
  QPoint glyph;
  QPoint text;
  if (across) {
    glyph.setY((height - glyphSize.height() + 1) / 2);
    text.setY((height - captionSize.height() + 1) / 2);
  } else {
    glyph.setX((width - glyphSize.width() + 1) / 2);
    text.setX((width - captionSize.width() + 1) / 2);
  }
  // With one part missing there is no gap to keep. Zeroing it also steers a negative spacing away
  // from the sharing branches, so a lone 16 pixel glyph in 100 with margin -1 is centred at 42.
  if (captionSize.isEmpty() || glyphSize.isEmpty()) spacing = 0;

  const int free = across ? width : height;
  const int glyphLength = across ? glyphSize.width() : glyphSize.height();
  const int textLength = across ? captionSize.width() : captionSize.height();
  // Equal thirds before, between and after: (100 - 16 - 40) / 3 = 14 for the sizes above. A fixed
  // margin of 10 instead leaves 34, halved to 17 on either side of the text. Content larger than
  // the client makes these values negative.
  if (margin == -1 && spacing < 0) {
    margin = spacing = (free - glyphLength - textLength) / 3;
  } else if (margin == -1) {
    margin = (free - glyphLength - spacing - textLength + 1) / 2;
  } else if (spacing < 0) {
    spacing = (free - margin - glyphLength - textLength) / 2;
  }

  // Along the layout direction: the glyph first (left, top) or last (right, bottom).
  const bool glyphFirst = layout == blGlyphLeft || layout == blGlyphTop;
  const int glyphAt = glyphFirst ? margin : free - margin - glyphLength;
  const int textAt = glyphFirst ? margin + glyphLength + spacing : glyphAt - spacing - textLength;
  if (across) {
    glyph.setX(glyphAt);
    text.setX(textAt);
  } else {
    glyph.setY(glyphAt);
    text.setY(textAt);
  }
  const QPoint origin = client.topLeft() + offset;
  return {glyph + origin, QRect(text + origin, captionSize)};
}

// ---- The glyph ----

void TButtonGlyph::Invalidate() {
  // The cached pictures must go before the callback, so that a repaint it causes builds them from
  // the new glyph.
  FPictures = {};
  if (OnChange) OnChange();
}

void TButtonGlyph::SetGlyph(const QImage& value) {
  FOriginal = value;
  // The bottom left pixel names the colour to mask out. An empty image has no such pixel and
  // leaves the earlier colour in place.
  if (!value.isNull()) FTransparentColor = QColor::fromRgba(value.pixel(0, value.height() - 1));
  Invalidate();
}

void TButtonGlyph::SetNumGlyphs(int value) {
  // The lower bound also keeps zero out of the division in CellSize.
  value = std::clamp(value, 1, 4);
  if (value == FNumGlyphs) return;
  FNumGlyphs = value;
  Invalidate();
}

QSize TButtonGlyph::CellSize() const {
  if (FOriginal.isNull()) return {0, 0};
  // Columns left over by the division are ignored: a 50 pixel strip of 4 cells gives 12 each, and
  // the last 2 go unused.
  return {FOriginal.width() / FNumGlyphs, FOriginal.height()};
}

// Cuts out the state's cell and masks it on first request, then answers from the cache until
// Invalidate. An empty glyph yields a null picture.
QImage TButtonGlyph::StatePicture(TButtonState state, const QPalette& palette) {
  QImage& picture = FPictures[state];
  if (!picture.isNull() || FOriginal.isNull()) return picture;
  // A state for which the strip has no cell falls back to the first one.
  int cell = state < FNumGlyphs ? state : 0;
  if (state == bsDown && FNumGlyphs < 3) cell = 0;
  const QSize size = CellSize();
  const QImage masked =
      MaskedImage(FOriginal.copy(QRect(QPoint(cell * size.width(), 0), size)), FTransparentColor);
  picture = state == bsDisabled ? Embossed(masked, palette) : masked;
  return picture;
}

QRect TButtonGlyph::Draw(QPainter& Canvas, const QRect& Client, const QPoint& Offset,
                         const QString& Caption, TButtonLayout Layout, int Margin, int Spacing,
                         TButtonState State, bool WordWrap, bool RightToLeft,
                         const TImageList* ImageList, int32_t ImageIndex, const QPalette& palette) {
  const int flags = TextFlags(WordWrap);
  // An empty caption is given no size at all, so that the layout drops the spacing. Wrapping is
  // measured against the full client width, without deducting the glyph.
  const QSize captionSize = Caption.isEmpty()
                                ? QSize(0, 0)
                                : Canvas.fontMetrics()
                                      .boundingRect(QRect(0, 0, Client.width(), 0), flags, Caption)
                                      .size();
  const TButtonLayoutResult at = CalcButtonLayout(Client, Offset, CellSize(), captionSize, Layout,
                                                  Margin, Spacing, RightToLeft);
  // The button's own glyph decides whether a picture appears and where, even when the image list
  // supplies it.
  if (!FOriginal.isNull() && !CellSize().isEmpty()) {
    if (ImageList != nullptr) {
      ImageList->Draw(Canvas, at.GlyphPos.x(), at.GlyphPos.y(), ImageIndex);
    } else {
      Canvas.drawImage(at.GlyphPos, StatePicture(State, palette));
    }
  }
  Canvas.save();
  Canvas.setPen(palette.color(State == bsDisabled ? QPalette::Disabled : QPalette::Active,
                              QPalette::ButtonText));
  Canvas.drawText(at.TextBounds, flags | Qt::TextDontClip, Caption);
  Canvas.restore();
  return at.TextBounds;
}

// ---- The button ----

TBitBtnEx::TBitBtnEx(QWidget* parent) : QPushButton(parent) {
  // An auto-default button in a dialog becomes the default one on gaining focus; isDefault() would
  // then differ from the kind's row and Kind would turn to bkCustom.
  setAutoDefault(false);
  FGlyph.OnChange = [this] { update(); };
  // Connected first, so Click runs before directly connected slots that callers add later.
  connect(this, &QAbstractButton::clicked, this, &TBitBtnEx::Click);
}

void TBitBtnEx::SetGlyph(const QImage& value) {
  FGlyph.SetGlyph(value);
  if (!value.isNull()) {
    // Square cells are assumed: 48 x 16 counts as 3, while 40 x 16 (not a multiple) and 80 x 16 (5
    // cells) are taken as one picture.
    const int cells = value.width() % value.height() == 0 ? value.width() / value.height() : 0;
    FGlyph.SetNumGlyphs(cells >= 1 && cells <= 4 ? cells : 1);
  }
  FModifiedGlyph = true;
}

// The kind holds only while the button still matches its row. After the first mismatch seen here
// it stays bkCustom until SetKind, even if the old values return. The caption is not compared.
TBitBtnKind TBitBtnEx::Kind() const {
  if (FKind != bkCustom) {
    const TKindRow& row = KindRows[FKind];
    if (row.Default != isDefault() || row.Cancel != FCancel || row.ModalResult != FModalResult ||
        FModifiedGlyph)
      FKind = bkCustom;
  }
  return FKind;
}

void TBitBtnEx::SetKind(TBitBtnKind value) {
  if (value < bkCustom || value > bkAll) return;
  if (value != bkCustom) {
    const TKindRow& row = KindRows[value];
    setDefault(row.Default);
    FCancel = row.Cancel;
    setText(QString::fromUtf8(row.Caption));
    FModalResult = row.ModalResult;
    SetGlyph(KindGlyph(value));
    FGlyph.SetNumGlyphs(2);
    // SetGlyph has just set this flag, so it must be cleared afterwards, or Kind would report
    // bkCustom at once.
    FModifiedGlyph = false;
  }
  FKind = value;
  update();
}

void TBitBtnEx::Click() {
  // Help contexts have no counterpart here, so a help button clicks as any other.
  if (FKind == bkClose && window() != this) {
    window()->close();
    return;
  }
  if (FModalResult == mrNone) return;
  if (auto* dialog = qobject_cast<QDialog*>(window())) dialog->done(FModalResult);
}

// Renders one list image on the fuchsia ground, so it can serve as a glyph and be compared with
// the present one. No list or an index out of range gives a null image.
QImage TBitBtnEx::ActionImage(const TImageList* Images, int32_t index) const {
  if (Images == nullptr || index < 0 || index >= Images->Count()) return {};
  QImage glyph(Images->Width(), Images->Height(), QImage::Format_RGB32);
  glyph.fill(Fuchsia);
  QPainter painter(&glyph);
  Images->Draw(painter, 0, 0, index);
  return glyph;
}

void TBitBtnEx::ActionChange(const TImageList* Images, int32_t ActionImageIndex,
                             bool CheckDefaults) {
  const QImage image = ActionImage(Images, ActionImageIndex);
  // A glyph other than the action's own image is kept when defaults are checked, and the stored
  // index then stays unchanged too.
  if (CheckDefaults && !Glyph().isNull() && Glyph() != image) return;
  if (ActionImageIndex != -1) FGlyph.SetGlyph(QImage());
  if (Glyph().isNull() && !image.isNull()) SetGlyph(image);
  FActionImageIndex = ActionImageIndex;
}

void TBitBtnEx::SetActionImageIndex(const TImageList* Images, int32_t ActionImageIndex) {
  // Only an empty glyph or the previous action's image is replaced. The comparison needs the old
  // index, which is why the new one is stored last.
  if (Glyph().isNull() || Glyph() == ActionImage(Images, FActionImageIndex)) {
    const QImage image = ActionImage(Images, ActionImageIndex);
    if (image.isNull()) {
      FGlyph.SetGlyph(QImage());
    } else {
      SetGlyph(image);
    }
  }
  FActionImageIndex = ActionImageIndex;
  update();
}

QSize TBitBtnEx::sizeHint() const {
  const QSize text =
      fontMetrics().boundingRect(QRect(0, 0, 400, 0), TextFlags(FWordWrap), this->text()).size();
  const QSize glyph = FGlyph.CellSize();
  const bool across = FLayout == blGlyphLeft || FLayout == blGlyphRight;
  // Keeps at least 4 pixels between the parts, also for a negative spacing. A 16 x 16 glyph beside
  // a 40 x 13 text thus asks for 60 x 16, and 68 x 20 with the extra room below.
  const int gap = glyph.isEmpty() || text.isEmpty() ? 0 : std::max(FSpacing, 4);
  const QSize content =
      across ? QSize(glyph.width() + gap + text.width(), std::max(glyph.height(), text.height()))
             : QSize(std::max(glyph.width(), text.width()), glyph.height() + gap + text.height());
  QStyleOptionButton option;
  initStyleOption(&option);
  return style()->sizeFromContents(QStyle::CT_PushButton, &option, content + QSize(8, 4), this);
}

void TBitBtnEx::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  option.text.clear();
  option.icon = QIcon();
  if (FMouseInControl) option.state |= QStyle::State_MouseOver;
  painter.drawControl(QStyle::CE_PushButtonBevel, option);
  const QRect content = style()->subElementRect(QStyle::SE_PushButtonContents, &option, this);
  // Disabled takes precedence over pressed.
  const TButtonState state = !isEnabled() ? bsDisabled : isDown() ? bsDown : bsUp;
  FGlyph.Draw(painter, content, QPoint(0, 0), text(), FLayout, FMargin, FSpacing, state, FWordWrap,
              layoutDirection() == Qt::RightToLeft, ImageList, ImageIndex, palette());
  if (hasFocus() && isDefault()) {
    QStyleOptionFocusRect focus;
    focus.initFrom(this);
    focus.rect = content;
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
  }
}

void TBitBtnEx::enterEvent(QEnterEvent* event) {
  // Set before repaint(), which paints immediately and reads the flag in paintEvent.
  FMouseInControl = true;
  repaint();
  QPushButton::enterEvent(event);
}

void TBitBtnEx::leaveEvent(QEvent* event) {
  FMouseInControl = false;
  repaint();
  QPushButton::leaveEvent(event);
}

void TBitBtnEx::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::EnabledChange) update();
  QPushButton::changeEvent(event);
}
