#pragma once
// The Qt side of the toolkit's fonts: the substitutes for the Windows font names, QFonts
// from family, size and styles, and the font item's adapters (a QFont, a painter to select
// it into, the font dialog).

#include <QColor>
#include <QFont>
#include <QPainter>
#include <QString>
#include <QTransform>

#include "FontsUtils.h"
#include "ToolkitTypes.h"

class QWidget;

// Windows font names that do not exist here, and the installed font drawn in their place.
struct TFontSubstitution {
  const char* Windows;
  const char* Installed;
};
extern const TFontSubstitution FontSubstitutions[6];
// Registers every substitution with Qt; called once at toolkit start-up.
void RegisterFontSubstitutions();

// The toolkit's default family when none is given.
constexpr char DefaultToolkitFontFamily[] = "Calibri";
// A font of the family (empty: "Calibri"), size in pixels and styles.
QFont MakeQFont(const QString& family, qreal pixelSize, TFontStyles styles);
void ApplyFontStyles(QFont& font, TFontStyles styles);

// Fills a font and its colour from the item: name, point size, colour, italic, underline,
// strike-out, and bold only from weight 700 on. Nothing happens for a missing font; a
// missing colour is left out.
void ToFont(const TFontItem& item, QFont* font, QColor* color = nullptr);
QColor ForeColorOf(const TFontItem& item);

// A painter as a font item's device context: selecting saves the painter's font, pen,
// background and transform; restoring puts back what the last selection replaced.
class TPainterFontContext : public TFontDeviceContext {
 public:
  explicit TPainterFontContext(QPainter& painter) : painter_(painter) {}
  void SelectFont(const TFontSelection& font) override;
  void RestoreFont() override;

 private:
  QPainter& painter_;
  bool saved_ = false;
  QFont font_;
  QPen pen_;
  QBrush background_;
  Qt::BGMode mode_ = Qt::TransparentMode;
  QTransform transform_;
};

// Takes a confirmed font-dialog choice over: name, size, italic, underline, strike-out,
// weight 700 for bold and 50 otherwise; then notifies once.
void ApplyFontChoice(TFontItem& item, const QFont& chosen);
// The platform font dialog, started from the item; true when the user confirmed.
bool OpenDialog(TFontItem& item, QWidget* parent = nullptr);
