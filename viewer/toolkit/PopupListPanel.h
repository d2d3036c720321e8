#pragma once
// The small list inside the kit's popups (popup menu, combo drop-down, popup-form menus): a
// white frame with a silver stroke and a scrolling column of entry rectangles, one entry
// selectable, disabled entries inert. The popups use only the few operations below, so
// the kit's general list panel can stand in its place.

#include <QColor>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BaseControls.h"
#include "ColorUtilsFMX.h"

class QScrollArea;

// One entry: its rectangle and the caller's slots.
struct TPopupEntry {
  std::string ID;
  std::string Caption;
  std::string TagString;
  std::string TagString2;
  int Tag = 0;
  qreal Height = 0;
  bool Enabled = true;
  bool Selected = false;
  bool HasSubMenu = false;
  QPointer<TRectangleControl> Rectangle;
  std::function<void(TPopupEntry*)> OnClick;
  std::function<void(TPopupEntry*)> OnMouseEnter;
  std::function<void(TPopupEntry*)> OnMouseLeave;
};

class TPopupListPanel {
 public:
  // A selection colour of exactly FFC0C0C0 shows as the lighter FFF0F0F0.
  TPopupListPanel(QWidget* aParent, qreal aLeft, qreal aTop, qreal aWidth, qreal aHeight,
                  TAlphaColor aStartColor, TAlphaColor aStopColor, TAlphaColor aSelectedColor);
  ~TPopupListPanel();
  TPopupListPanel(const TPopupListPanel&) = delete;
  TPopupListPanel& operator=(const TPopupListPanel&) = delete;

  TRectangleControl* Frame() const { return FFrame; }
  qreal Width() const { return FWidth; }
  void SetWidth(qreal value);
  void SetStopColor(TAlphaColor value) { FStopColor = value; }

  TPopupEntry* AddEntry(qreal aHeight, const std::string& aID);
  // Adds a label to the entry; mouse hits go through it to the entry.
  TLabelControl* AddLabel(TPopupEntry* entry, qreal x, qreal y, qreal width,
                          const std::string& caption, const QString& family, qreal size);
  // A missing file gives an empty image.
  TImageControl* AddImage(TPopupEntry* entry, qreal x, qreal y, qreal w, qreal h,
                          const QString& fileName);
  // Lays the entries out top to bottom; returns their total height.
  qreal ArangeItems();
  qreal ItemsHeight() const { return FRunTop; }
  void Clear();
  int Count() const { return static_cast<int>(FEntries.size()); }
  TPopupEntry* Items(int index) const { return FEntries.at(static_cast<size_t>(index)).get(); }
  int IndexOf(const TPopupEntry* entry) const;
  TPopupEntry* Selected() const;
  // Selecting an entry deselects the others; null deselects all.
  void SetSelected(TPopupEntry* entry);
  std::string GetID() const;
  // Case ignored; an unknown ID changes nothing. Returns the entry selected.
  TPopupEntry* SetID(std::string_view aID);
  void ScrollIntoView(const TPopupEntry* entry);
  bool Visible() const;
  void SetVisible(bool value);

 private:
  void Paint(TPopupEntry& entry);

  QPointer<TRectangleControl> FFrame;
  QPointer<QScrollArea> FScroll;
  QPointer<QWidget> FContent;
  qreal FWidth;
  TAlphaColor FStartColor, FStopColor, FSelectedColor;
  qreal FRunTop = 0;
  std::vector<std::unique_ptr<TPopupEntry>> FEntries;
};
