/*
 * Carries the kit's font descriptions over to Qt: substitutes for Windows families, QFont
 * construction, fonts selected into a painter and undone again, and the font dialog. OpenDialog
 * builds its starting font with ToFont and writes a confirmed choice back through ApplyFontChoice,
 * so a cancelled dialog leaves the item untouched.
 */
#include "FontsQt.h"

#include <QFontDialog>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "ColorConversion.h"

const TFontSubstitution FontSubstitutions[6] = {{"Calibri", "Carlito"},
                                                {"Arial", "Liberation Sans"},
                                                {"Times New Roman", "Liberation Serif"},
                                                {"Verdana", "DejaVu Sans"},
                                                {"Tahoma", "DejaVu Sans"},
                                                {"Segoe UI", "DejaVu Sans"}};

// Qt turns to a substitute only when the requested family is not available, so an installed
// Calibri still wins over Carlito.
void RegisterFontSubstitutions() {
  for (const TFontSubstitution& s : FontSubstitutions)
    QFont::insertSubstitution(QString::fromLatin1(s.Windows), QString::fromLatin1(s.Installed));
}

void ApplyFontStyles(QFont& font, TFontStyles styles) {
  font.setBold(HasFontStyle(styles, fsBold));
  font.setItalic(HasFontStyle(styles, fsItalic));
  font.setUnderline(HasFontStyle(styles, fsUnderline));
  font.setStrikeOut(HasFontStyle(styles, fsStrikeOut));
}

QFont MakeQFont(const QString& family, qreal pixelSize, TFontStyles styles) {
  QFont font(family.isEmpty() ? QString::fromLatin1(DefaultToolkitFontFamily) : family);
  // Sizes are rounded to whole pixels, 14.5 to 15. A result of 0 or less, as from 0.4, keeps Qt's
  // default size, since Qt rejects such pixel sizes.
  const int pixels = qRound(pixelSize);
  if (pixels > 0) font.setPixelSize(pixels);
  ApplyFontStyles(font, styles);
  return font;
}

QColor ForeColorOf(const TFontItem& item) { return VclColorToQColor(item.ForeColor()); }

// A null font ends the call before color is written. Weights from 700 up count as bold, so 600
// gives a plain font.
void ToFont(const TFontItem& item, QFont* font, QColor* color) {
  if (font == nullptr) return;
  font->setFamily(QString::fromStdString(item.FontName()));
  if (item.Size() > 0) font->setPointSize(item.Size());
  if (color != nullptr) *color = ForeColorOf(item);
  font->setItalic(item.Italic() != 0);
  font->setUnderline(item.UnderLine() != 0);
  font->setStrikeOut(item.StrikeOut() != 0);
  font->setBold(item.Weight() >= 700);
}

// Saves the painter state that RestoreFont puts back. Calls must not nest: a second one before
// RestoreFont would save the already changed state. QPainter rotates clockwise for positive
// angles, hence the minus sign: an Escapement of 900 becomes rotate(-90), text running upwards.
void TPainterFontContext::SelectFont(const TFontSelection& selection) {
  font_ = painter_.font();
  pen_ = painter_.pen();
  background_ = painter_.background();
  mode_ = painter_.backgroundMode();
  transform_ = painter_.transform();
  saved_ = true;

  QFont font(QString::fromStdString(selection.FaceName));
  if (selection.Height > 0) font.setPointSize(selection.Height);
  // The font API's weights run 1 to 1000; Qt's run 1 to 1000 as well.
  font.setWeight(static_cast<QFont::Weight>(std::clamp(selection.Weight, 1, 1000)));
  font.setItalic(selection.Italic);
  font.setUnderline(selection.UnderLine);
  font.setStrikeOut(selection.StrikeOut);
  painter_.setFont(font);
  painter_.setPen(VclColorToQColor(selection.ForeColor));
  painter_.setBackground(VclColorToQColor(selection.BackColor));
  painter_.setBackgroundMode(selection.Transparent ? Qt::TransparentMode : Qt::OpaqueMode);
  // Escapement turns the text (tenths of a degree, counter-clockwise).
  if (selection.Escapement != 0) painter_.rotate(-selection.Escapement / 10.0);
}

// Does nothing without a preceding SelectFont. It resets the whole transform, so transformations
// made in between are undone too.
void TPainterFontContext::RestoreFont() {
  if (!saved_) return;
  painter_.setFont(font_);
  painter_.setPen(pen_);
  painter_.setBackground(background_);
  painter_.setBackgroundMode(mode_);
  painter_.setTransform(transform_);
  saved_ = false;
}

void ApplyFontChoice(TFontItem& item, const QFont& chosen) {
  // One notification for the whole choice, as the dialog's confirmation gives.
  const TNotifyEvent onChange = item.OnChange;
  // The handler is detached because the setters below could each notify; it is put back before the
  // single Change().
  item.OnChange = nullptr;
  item.SetFontName(chosen.family().toStdString());
  // pointSize() is -1 for a font sized in pixels, and the item then keeps its size.
  if (chosen.pointSize() > 0) item.SetSize(chosen.pointSize());
  item.SetItalic(chosen.italic() ? 1 : 0);
  item.SetUnderLine(chosen.underline() ? 1 : 0);
  item.SetStrikeOut(chosen.strikeOut() ? 1 : 0);
  // Only two weights are written back, so a chosen weight of 600, which Qt counts as bold, is
  // stored as 700.
  item.SetWeight(chosen.bold() ? 700 : 50);
  item.OnChange = onChange;
  item.Change();
}

bool OpenDialog(TFontItem& item, QWidget* parent) {
  QFont start;
  ToFont(item, &start);
  start.setBold(item.Weight() > 50);
  bool confirmed = false;
  const QFont chosen = QFontDialog::getFont(&confirmed, start, parent);
  if (confirmed) ApplyFontChoice(item, chosen);
  return confirmed;
}
