/*
 * Keeps a scrolling column of entries in which a click selects one and then calls its handler.
 * Entries are first added, then given labels and images, and ArangeItems must follow to stack
 * them, show them and size the column. The entry records belong to the panel, while their widgets
 * hang in the Qt parent tree and may vanish with it, so the methods check the guarded pointers
 * before use.
 */
#include "PopupListPanel.h"

#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>

#include "Animations.h"
#include "ColorConversion.h"
#include "StringsAndCharsUtils.h"

namespace {

constexpr TAlphaColor Silver = 0xFFC0C0C0;
constexpr TAlphaColor LightGrey = 0xFFF0F0F0;
constexpr int HoverMs = 200;

// Deletion waits for the event loop because the widget may be the sender of the signal being
// handled, as when a click handler clears the list. Hiding takes it off the screen at once.
void Release(QWidget* w) {
  if (!w) return;
  w->hide();
  w->deleteLater();
}

}  // namespace

TPopupListPanel::TPopupListPanel(QWidget* aParent, qreal aLeft, qreal aTop, qreal aWidth,
                                 qreal aHeight, TAlphaColor aStartColor, TAlphaColor aStopColor,
                                 TAlphaColor aSelectedColor)
    : FWidth(aWidth),
      FStartColor(aStartColor),
      FStopColor(aStopColor),
      FSelectedColor(aSelectedColor == Silver ? LightGrey : aSelectedColor) {
  FFrame = new TRectangleControl(aParent);
  FFrame->SetFillColor(Qt::white);
  FFrame->SetStroke({TBrushKind::Solid, ToQColor(Silver), 0.5, TStrokeDash::Solid});
  FFrame->SetRadii(5, 5);
  FFrame->setGeometry(QRectF(aLeft, aTop, aWidth, aHeight).toRect());
  FScroll = new QScrollArea(FFrame);
  FScroll->setFrameShape(QFrame::NoFrame);
  FScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The column keeps the size that ArangeItems gives it instead of being stretched to the
  // viewport.
  FScroll->setWidgetResizable(false);
  // A click into the list must not take the focus from the combo's edit, which would close it.
  FScroll->setFocusPolicy(Qt::NoFocus);
  SetAlign(FScroll, TAlignLayout::Client);
  SetMargins(FScroll, QMarginsF(4, 4, 4, 4));
  // The frame is white; so are the scroll area and the column inside it.
  QPalette white = FScroll->palette();
  white.setColor(QPalette::Window, Qt::white);
  white.setColor(QPalette::Base, Qt::white);
  FScroll->setPalette(white);
  FContent = new QWidget;
  FContent->setPalette(white);
  FContent->setAutoFillBackground(true);
  FScroll->setWidget(FContent);
  FFrame->Realign();
}

TPopupListPanel::~TPopupListPanel() {
  Clear();
  Release(FFrame);
}

// Only the frame changes at once; the entries take the new width at the next ArangeItems.
void TPopupListPanel::SetWidth(qreal value) {
  FWidth = value;
  if (FFrame) FFrame->resize(qRound(value), FFrame->height());
}

// The returned pointer stays valid while more entries are added, since the vector holds owning
// pointers and not the records themselves. It ends with Clear or the panel. Handlers may be
// assigned after this call because the lambdas look them up when the signal arrives.
TPopupEntry* TPopupListPanel::AddEntry(qreal aHeight, const std::string& aID) {
  auto entry = std::make_unique<TPopupEntry>();
  entry->ID = aID;
  entry->Height = aHeight;
  TPopupEntry* e = entry.get();
  if (FContent) {
    auto* rect = new TRectangleControl(FContent);
    rect->SetStrokeKind(TBrushKind::None);
    rect->SetFillColor(ToQColor(FStartColor));
    rect->SetHoverFill(ToQColor(FStopColor), HoverMs);
    // The 10 covers the scroll area's margin of 4 and a gap of 1 on each side: a panel 300 wide
    // has entries 290 wide.
    rect->setGeometry(1, 1, qRound(FWidth - 10), qRound(aHeight));
    // Each handler runs from a copy: it may clear the list, and with it the entry.
    QObject::connect(rect, &TControlBase::clicked, rect, [this, e] {
      // Hit testing follows Enabled only when ArangeItems runs, so an entry disabled since then is
      // stopped here.
      if (!e->Enabled) return;
      // Selecting comes first, so a handler that asks GetID already gets the clicked entry.
      SetSelected(e);
      if (auto handler = e->OnClick) handler(e);
    });
    QObject::connect(rect, &TControlBase::mouseEntered, rect, [e] {
      if (auto handler = e->OnMouseEnter) handler(e);
    });
    QObject::connect(rect, &TControlBase::mouseLeft, rect, [e] {
      if (auto handler = e->OnMouseLeave) handler(e);
    });
    e->Rectangle = rect;
  }
  FEntries.push_back(std::move(entry));
  return e;
}

TLabelControl* TPopupListPanel::AddLabel(TPopupEntry* entry, qreal x, qreal y, qreal width,
                                         const std::string& caption, const QString& family,
                                         qreal size) {
  if (!entry || !entry->Rectangle) return nullptr;
  auto* label = new TLabelControl(entry->Rectangle);
  label->SetFont(family, size, 0);
  label->SetText(QString::fromStdString(caption));
  label->SetHitTest(false);
  // The height is 1.4 times the font size but at least 17: size 12 gives 16.8 and so 17, size 20
  // gives 28.
  label->setGeometry(QRectF(x, y, width, std::max<qreal>(size * 1.4, 17)).toRect());
  label->show();  // the entry may be on screen already
  return label;
}

TImageControl* TPopupListPanel::AddImage(TPopupEntry* entry, qreal x, qreal y, qreal w, qreal h,
                                         const QString& fileName) {
  if (!entry || !entry->Rectangle) return nullptr;
  auto* image = new TImageControl(entry->Rectangle);
  image->LoadFromFile(fileName);
  image->SetHitTest(false);
  image->setGeometry(QRectF(x, y, w, h).toRect());
  image->show();
  return image;
}

// The running top is summed unrounded, so rounding errors do not pile up: heights of 20.4 put the
// tops at 0, 20 and 41. An entry without a rectangle still takes up its height.
qreal TPopupListPanel::ArangeItems() {
  FRunTop = 0;
  const int width = qRound(FWidth - 10);
  for (const auto& e : FEntries) {
    if (TRectangleControl* r = e->Rectangle) {
      StopAnimation(r, "fillColor");
      r->setGeometry(1, qRound(FRunTop), width, qRound(e->Height));
      r->SetHitTest(e->Enabled);
      // Qt leaves a child hidden when it is added to a parent already on screen, so late entries
      // need this call.
      r->show();
    }
    FRunTop += e->Height;
  }
  if (FContent) FContent->resize(width + 2, qRound(FRunTop));
  return FRunTop;
}

// Every entry pointer handed out earlier is invalid afterwards. The rectangles are released first,
// as they are reached through the entries.
void TPopupListPanel::Clear() {
  for (const auto& e : FEntries) Release(e->Rectangle);
  FEntries.clear();
  FRunTop = 0;
}

// Compares addresses without reading the entry, so null or a pointer from elsewhere just gives -1.
int TPopupListPanel::IndexOf(const TPopupEntry* entry) const {
  for (size_t i = 0; i < FEntries.size(); ++i)
    if (FEntries[i].get() == entry) return static_cast<int>(i);
  return -1;
}

TPopupEntry* TPopupListPanel::Selected() const {
  for (const auto& e : FEntries)
    if (e->Selected) return e.get();
  return nullptr;
}

void TPopupListPanel::Paint(TPopupEntry& e) {
  if (!e.Rectangle) return;
  // A hover fade still running could otherwise overwrite the fill set below.
  StopAnimation(e.Rectangle, "fillColor");
  if (e.Selected) {
    e.Rectangle->SetFillColor(ToQColor(FSelectedColor));
    e.Rectangle->SetHoverFill(QColor(), HoverMs);
  } else {
    e.Rectangle->SetFillColor(ToQColor(FStartColor));
    // A colour passed to SetStopColor reaches existing entries only here, at the next change of
    // selection.
    e.Rectangle->SetHoverFill(ToQColor(FStopColor), HoverMs);
  }
}

// No OnClick runs from here. A pointer that is not in the list acts like null and deselects
// everything.
void TPopupListPanel::SetSelected(TPopupEntry* entry) {
  for (const auto& e : FEntries) {
    e->Selected = e.get() == entry;
    Paint(*e);
  }
}

std::string TPopupListPanel::GetID() const {
  const TPopupEntry* e = Selected();
  return e ? e->ID : std::string();
}

// With duplicate IDs the first match wins, and a disabled entry can be selected this way too. An
// empty ID leaves the selection as it is.
TPopupEntry* TPopupListPanel::SetID(std::string_view aID) {
  if (aID.empty()) return nullptr;
  for (const auto& e : FEntries)
    if (SameAnsiText(e->ID, aID)) {
      SetSelected(e.get());
      return e.get();
    }
  return nullptr;
}

// Relies on the positions set by ArangeItems, so call it after the layout.
void TPopupListPanel::ScrollIntoView(const TPopupEntry* entry) {
  if (FScroll && entry && entry->Rectangle) FScroll->ensureWidgetVisible(entry->Rectangle, 0, 0);
}

// Tests the frame's own hidden flag, so the answer does not depend on whether its parent is on
// screen.
bool TPopupListPanel::Visible() const { return FFrame && !FFrame->isHidden(); }

void TPopupListPanel::SetVisible(bool value) {
  if (FFrame) FFrame->setVisible(value);
}
