#pragma once
// The kit's transient popups and small controls: the popup menu drawn as a list, the combo
// with its sliding drop-down list, the hint bubble, the help control whose handlers close
// every popup, the flat progress bar and the context menus in a popup window. At most one
// popup is open at a time: each one closes the others (CloseAllPopups) before it opens.

#include <QLineEdit>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "BaseControls.h"
#include "ColorUtilsFMX.h"
#include "InfoPanelsUtils.h"
#include "MyControlsUtils.h"
#include "ToolkitTypes.h"

class QImage;

// Font settings and the caller's slots shared by the controls below.
class TBaseControl : public QObject {
  Q_OBJECT

 public:
  // An empty family is "Calibri", a size of 0 is 14, a colour of 0 is black.
  TBaseControl(QObject* aOwner, QWidget* aParent, const std::string& aFamily, qreal aSize,
               TAlphaColor aColor, TFontStyles aStyle);

  QWidget* Parent() const { return FParent; }
  std::string Family;
  qreal Size;
  TAlphaColor Color;
  TAlphaColor ColorOver = 0;
  TFontStyles Style;
  int Tag = 0;
  QPointer<QObject> TagObject, TagObject2;
  QPointer<QWidget> TagControl, TagControl2;
  std::string TagString, TagString2;
  QPointer<QLineEdit> ForeignEdit;

 protected:
  QPointer<QWidget> FParent;
};

// Answers the main window's left and top on the screen.
using TOnMainformPosition = std::function<QPoint(QObject* sender)>;

class TFMXPopupMenu : public TBaseControl {
  Q_OBJECT

 public:
  TFMXPopupMenu(QObject* aOwner, QWidget* aParent, bool aWithShadow);
  ~TFMXPopupMenu() override;

  TOnMainformPosition OnMainformPosition;  // the parent's own mapping places the menu
  qreal ItemHeight = 30;
  int MaxItems = 16;
  qreal OffsetX = 0, OffsetY = 0;
  const bool WithShadow;
  TListPanel& ListPanel() { return *FListPanel; }

  void Clear();
  // The entry's click reports the entry; its TagString and Tag carry aID and aTag.
  TInfoItem* AddItem(qreal X, qreal Y, const std::string& Caption, const std::string& aID, int aTag,
                     std::function<void(TInfoItem*)> OnClick, const QString& aImageFileName = {});
  TInfoItem* AddItemSmall(const std::string& Caption, const std::string& aID, int aTag,
                          std::function<void(TInfoItem*)> OnClick);
  void ArangeItems() { FListPanel->ArangeItems(); }
  // Opens at the mouse; nothing without a parent to place it in.
  void Popup();
  // Opens at the mouse with its left edge at X (in the parent's coordinates).
  void ChildPopup(qreal X, qreal Y);
  qreal Left() const;
  qreal Top() const;
  bool Visible() const { return FListPanel->Visible(); }
  void SetVisible(bool value);

 private:
  void Open(qreal left, qreal top, qreal frame);

  std::unique_ptr<TListPanel> FListPanel;
};

// What every drop-down control has: the place of its edit frame, the height of its open
// list and the widget the list is laid over (so that it can overlap other controls).
class TBaseCombo : public TBaseControl {
  Q_OBJECT

 public:
  TBaseCombo(QObject* aOwner, QWidget* aParent, const std::string& aFamily, qreal aSize,
             TAlphaColor aColor, TFontStyles aStyle, qreal aLeft, qreal aTop, qreal aWidth,
             qreal aHeight, qreal aEditHeight, QWidget* aGlobalParent, bool aOhneRahmen,
             bool aWithShaddow, bool aRounded);

  const qreal Left, Top, Width, Height, EditHeight;
  qreal ItemHeight = 0;
  // Kept; it changes nothing in the kit.
  const bool OhneRahmen, WithShaddow, Rounded;
  QWidget* GlobalParent() const { return FGlobalParent; }
  TEditEx* Edit() const { return FEdit; }

 protected:
  QPointer<QWidget> FGlobalParent;
  QPointer<TEditEx> FEdit;
};

class TComboPanel : public TBaseCombo {
  Q_OBJECT

 public:
  using TOnClickInfoItem = std::function<void(TComboPanel* sender, TInfoItem* entry)>;

  TComboPanel(QObject* aOwner, QWidget* aParent, QWidget* aGlobalParent, qreal aLeft, qreal aTop,
              qreal aWidth, qreal aHeight, qreal aEditHeight, const std::string& aFamily,
              qreal aSize, TAlphaColor aColor, TFontStyles aStyle,
              TOnClickInfoItem aOnClickInfoItem, std::function<void(TComboPanel*)> aOnChangeEdit,
              bool aOhneRahmen, bool aWithShaddow, TAlphaColor aStartColor, TAlphaColor aStopColor,
              TAlphaColor aSelectedColor, bool aRoundBorder, bool aAddTabControl);
  ~TComboPanel() override;

  TOnClickInfoItem OnClickInfoItem;
  std::function<void(TComboPanel*)> OnChangeEdit;
  std::function<void(TComboPanel*)> OnExpand;
  std::function<void(TComboPanel*)> OnEnter;
  bool ExpandOnlyBottom = false, HasCheckBoxes = false, NoSVNEBeiClick = false;

  TRectangleControl* RectangleEdit() const { return FRectangleEdit; }
  QWidget* NonBorderRectangle() const { return FNonBorderRectangle; }
  TDartControlEx* DartControlEx() const { return FDartControlEx.get(); }
  TListPanel& ListPanel() { return *FListPanel; }

  TInfoItem* AddItem(qreal aHeight, bool TopLine, bool BottomLine, const std::string& aID);
  TInfoItem* AddItemEx(qreal aHeight, qreal aLabelX, qreal aLabelY, qreal aLabelWidth,
                       bool aSelected, const std::string& aCaption,
                       const std::string& aSelectedValue, const std::string& aID, int aTag);
  std::string GetID() const { return FListPanel->GetID(); }
  void SetID(const std::string& aID, bool aEnabled);
  void SetText(const std::string& aText);
  void SelectedItemInView();

  bool Expanded() const { return FExpanded; }
  void SetExpanded(bool value);
  TInfoItem* Selected() const { return FListPanel->Selected(); }
  void SetSelected(TInfoItem* entry);
  bool Enabled() const;
  void SetEnabled(bool value);
  bool Visible_() const;
  void SetVisible_(bool value);
  // Hides the list at once, whatever state it is in; used when every popup closes.
  void HideList();
  bool ListShown() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Choose(TInfoItem* entry);
  void PlaceList(bool onlyBelow);
  void HandleEnter();
  void MoveSelection(int step);
  void SetEditTextSilent(const std::string& text);

  QPointer<TRectangleControl> FRectangleEdit;
  QPointer<QWidget> FNonBorderRectangle;
  std::unique_ptr<TDartControlEx> FDartControlEx;
  std::unique_ptr<TListPanel> FListPanel;
  bool FExpanded = false;
  bool FSilent = false;
};

class THintControl : public TBaseControl {
  Q_OBJECT

 public:
  THintControl(QObject* aOwner, QWidget* aParent, bool aWithRectangle,
               const std::string& FontFamily, TAlphaColor FontColor, qreal FontSize);

  TOnMainformPosition OnMainformPosition;  // the parent's own mapping places the hint
  qreal XOffset = 0, YOffset = 0;
  const bool WithRectangle;
  TLabelControl* Label() const { return FLabel; }
  TRectangleControl* Rectangle() const { return FRectangle; }
  QTimer* Timer() { return &FTimer; }

  void SetColor(TAlphaColor value);
  void SetText(const std::string& aText);
  // (Re)starts the half-second wait after which the hint shows at the mouse.
  void Popup();
  bool Visible() const;
  void SetVisible(bool value);

 private:
  void ShowAtMouse();
  QWidget* Shown() const;

  QPointer<TLabelControl> FLabel;
  QPointer<TRectangleControl> FRectangle;
  QTimer FTimer;
};

// Its handlers close every popup; the views bind their background's clicks to them.
class THCHelpControl {
 public:
  void Click(QObject* Sender);
  void MouseDown(QObject* Sender);
};

class TProgressPanel {
 public:
  TProgressPanel(QObject* aOwner, QWidget* aParent, qreal aLeft, qreal aTop, qreal aWidth,
                 qreal aHeight, TAlphaColor RectangleColor, TAlphaColor ProgressColor);

  uint32_t Min() const { return FMin; }
  uint32_t Max() const { return FMax; }
  uint32_t Progress() const { return FProgress; }
  // Each setter recomputes the bar, even for an unchanged value.
  void SetMin(uint32_t value);
  void SetMax(uint32_t value);
  void SetProgress(uint32_t value);
  void CalcProgress();
  bool Visible() const;
  void SetVisible(bool value);
  TRectangleControl* Rectangle() const { return FRectangle; }
  TRectangleControl* ProgressRectangle() const { return FProgressRectangle; }
  QPointer<QObject> TagObject;

 private:
  uint32_t FMin = 0, FMax = 0, FProgress = 0;
  QPointer<TRectangleControl> FRectangle;
  QPointer<TRectangleControl> FProgressRectangle;
};

// Context menus in a popup window of their own, with separators, icons and sub-menus that
// open when the pointer rests on their entry. A click closes the whole chain of menus and
// then reports the entry; the entry carries its row's ID, never the row, because a
// whole-table push may replace the table while the menu is open.
class TPopupHelper : public QObject {
  Q_OBJECT

 public:
  using TOnPopupHelperOnClick = std::function<void(TPopupHelper* sender, TInfoItem* entry)>;
  using TOnEnterSubMenu =
      std::function<void(TPopupHelper* sender, TPopupHelper* subMenu, TInfoItem* entry)>;

  TPopupHelper(QObject* aOwner, QWidget* aParent, qreal aPopupWidth,
               TPopupHelper* aParentPopupHelper, TOnPopupHelperOnClick aOnPopupHelperOnClick);
  ~TPopupHelper() override;

  TOnPopupHelperOnClick OnPopupHelperOnClick;
  TOnEnterSubMenu OnEnterSubMenu;
  // When set, a click on an entry whose row ID it no longer knows is not reported.
  std::function<bool(const std::string& rowID)> RowExists;
  int Tag = 0;
  QPointer<QObject> TagObject;
  std::string TagString;
  const qreal PopupWidth;

  QWidget* PopupForm() const { return FPopupForm; }
  TListPanel* ListPanel() const { return FListPanel; }
  TPopupHelper* SubPopupHelper() const { return FSubPopupHelper.get(); }
  TInfoItem* SubInfoItem() const { return FSubInfoItem; }
  bool IsClosing() const { return FIsClosing; }

  // Builds a new popup window at the mouse position (X, Y) in Sender (an edit, a
  // rectangle or a button; for the HTML editor, at AlternateControl). For any other sender
  // it beeps and leaves the menu without window and list.
  void CreatePopupForm(QWidget* Sender, qreal X, qreal Y, QWidget* AlternateControl = nullptr);
  // "-" is a separator. Null while there is no window.
  TInfoItem* CreateMenuItem(const std::string& Text, const std::string& ID,
                            const std::string& MenuID, const QString& ImageFileName,
                            const QImage* OrImage, bool HasSubMenu, bool Einrücken);
  void Show();
  void ClosePopupForm();

 private:
  void OnHoverTimer();
  void OnClickTimer();
  void OpenSubMenu(TInfoItem* entry);
  void CloseSubMenu();
  void EntryClicked(TInfoItem* entry);

  QPointer<QObject> FOwner;
  QPointer<QWidget> FParent;
  TPopupHelper* FParentPopupHelper;
  QPointer<QWidget> FPopupForm;
  TListPanel* FListPanel = nullptr;  // lives with the popup window
  std::unique_ptr<TPopupHelper> FSubPopupHelper;
  TInfoItem* FSubInfoItem = nullptr;
  bool FIsClosing = false;
  QTimer FTimerOnClick;
  QTimer FTimerOnMouseEnterLeave;
  TInfoItem* FClickEntry = nullptr;
  TInfoItem* FHoverEntry = nullptr;
  bool FHoverEnter = false;
};

// The popups that close each other; null when not made yet or gone.
extern QPointer<TFMXPopupMenu> GlobalMainPopupMenu;
extern QPointer<TFMXPopupMenu> GlobalMainPopupMenuShadow;
extern QPointer<THintControl> GlobalHintControl;
extern QPointer<TComboPanel> GlobalOpenComboPanel;
extern THCHelpControl* GlobalHCHelpControl;

// Closes every popup above; true when at least one was open. The sender changes nothing.
bool CloseAllPopups(QObject* Sender);

// The icon file of the kit's image folder: <images>/16x16/<name>.png.
QString KitIconFile(const QString& name);
