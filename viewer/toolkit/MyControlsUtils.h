#pragma once
// The controls every view and editor is assembled from, and the builders that create one
// of them placed on a parent, styled with the kit's fonts, colours, frames, hover fades and
// icons. A builder's control belongs to its Qt parent (which frees it); AOwner is taken for
// the callers' symmetry and owns nothing. Handlers receive the control as sender; their
// context travels in the controls' Tag fields.

#include <QColor>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "BaseControls.h"
#include "ColorUtilsFMX.h"
#include "ToolkitTypes.h"

class QListWidgetItem;
class QMouseEvent;
class QVariantAnimation;

using TControlEvent = std::function<void(QObject* sender)>;
using TControlMouseEvent = std::function<void(QObject* sender, QMouseEvent* event)>;

// The folder of the kit's icons; empty until the main form first shows.
extern std::string GlobalImageFolder;
// GlobalImageFolder + "/16x16/" + name + ".png".
QString IconFileName(const QString& name);

// The kit's colours of frames and covers.
constexpr TAlphaColor ColorFrameBorder = 0xFFC0C0C0;
constexpr TAlphaColor ColorFrameFill = 0xFFFFFFFF;
constexpr TAlphaColor ColorSearchText = 0xFF000000;

// How fast a scroll box's kinetic glide slows down (Qt's factor; its default 0.125 glides
// far, this one stops after a short way).
constexpr qreal ScrollBoxDeceleration = 0.6;

// Presentation names an edit can be given.
constexpr char EditStyleFrameless[] = "Edit2Style1";
constexpr char EditStyleSuggest[] = "SuggestEditStyle";

class TRectangleN;
class TNonBorderRectangle;
class TStyledSuggestEdit;

// A suggestion as chosen by the user; Data is not owned.
struct TSelectedItem {
  QString Text;
  QObject* Data = nullptr;
};

// The suggestions of a suggest edit: the lines and, beside each, an object (not owned).
struct TSuggestionList {
  QStringList Lines;
  std::vector<QObject*> Objects;  // as many as Lines, or empty
};

class TEditEx : public QLineEdit {
  Q_OBJECT

 public:
  explicit TEditEx(QWidget* parent = nullptr);
  ~TEditEx() override;

  TAlphaColor Color() const { return FColor; }
  void SetColor(TAlphaColor color);
  // Hides or shows the frame built around the edit as well.
  void setVisible(bool visible) override;
  // "Edit2Style1": no frame of its own; "SuggestEditStyle": the suggestion drop-down.
  void SetStyleLookup(const QString& name);
  QString StyleLookup() const { return FStyleLookup; }

  // The suggest edit's operations; without the suggest presentation they do nothing.
  void AssignItems(const TSuggestionList& items);
  void ForceDropDown();
  void PressEnter();
  TSelectedItem SelectedItem() const;
  TStyledSuggestEdit* Presentation() const { return FPresentation.get(); }

  QPointer<TRectangleControl> ParentRectangle;
  QPointer<TRectangleControl> BorderRectangle;
  QPointer<TRectangleControl> NonBorderRectangle;
  QPointer<QWidget> TagControl;
  QPointer<QWidget> TagControl2;
  QObject* TagObject = nullptr;
  QString TagString2;
  // Change: on Enter or leaving the edit after an edit; change tracking: on every change.
  TControlEvent OnChange;
  TControlEvent OnChangeTracking;

 protected:
  void keyPressEvent(QKeyEvent* e) override;
  // The colour survives every change of style.
  void changeEvent(QEvent* e) override;

 private:
  void ApplyColor();

  TAlphaColor FColor = 0;
  QString FStyleLookup;
  std::unique_ptr<TStyledSuggestEdit> FPresentation;
};

class TMemoEx : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TMemoEx(QWidget* parent = nullptr);

  TAlphaColor Color() const { return FColor; }
  // Also paints the rounded and the padding frame of CreateMemo.
  void SetColor(TAlphaColor color);

  QPointer<QWidget> TagControl;
  bool Changed = false;
  QPointer<TRectangleControl> RoundedRectangle;
  QPointer<TRectangleControl> PaddingRectange;
  TControlEvent OnChange;
  TControlEvent OnChangeTracking;

 protected:
  void focusOutEvent(QFocusEvent* e) override;
  void changeEvent(QEvent* e) override;  // the colour survives every change of style

 private:
  TAlphaColor FColor = 0;
  bool FEditedSinceChange = false;
};

class TImageEx : public TImageControl {
  Q_OBJECT

 public:
  explicit TImageEx(QWidget* parent = nullptr);

  QPointer<QWidget> TagControl;
  QPointer<QWidget> TagControl2;
  QObject* TagObject = nullptr;
  QObject* TagObject2 = nullptr;
  QString TagString;
  std::string TagString2;
  int32_t Tag = 0;
  TControlEvent OnClick;
};

// A rectangle that tells when it is being destroyed.
class TRectangleN : public TRectangleControl {
  Q_OBJECT

 public:
  explicit TRectangleN(QWidget* parent = nullptr) : TRectangleControl(parent) {}
  ~TRectangleN() override;

  TControlEvent OnFree;
  void* TagObject = nullptr;
};

// The borderless inner layer of the framed edits.
class TNonBorderRectangle : public TRectangleControl {
  Q_OBJECT

 public:
  explicit TNonBorderRectangle(QWidget* parent = nullptr) : TRectangleControl(parent) {}
};

// An on/off switch, drawn by us.
class TToggleSwitch : public TControlBase {
  Q_OBJECT

 public:
  static constexpr int DefaultWidth = 56;
  static constexpr int DefaultHeight = 24;
  explicit TToggleSwitch(QWidget* parent = nullptr);

  bool IsOn() const { return FOn; }
  // Fires OnStateChanged when the state changes.
  void SetOn(bool on);
  QObject* TagObject = nullptr;
  TControlEvent OnStateChanged;

 protected:
  void PaintControl(QPainter& painter) override;

 private:
  bool FOn = false;
};

// A button drawn on a rounded rectangle. The rectangle belongs to its parent; the button
// object to whoever creates it. After the parent freed the rectangle nothing happens.
// Handlers get the button as sender; the rectangle's TagObject leads back to it too.
class TButtonControl : public QObject {
  Q_OBJECT
 public:
  TButtonControl(QObject* aOwner, QWidget* aParent, qreal aLeft, qreal aTop, qreal aWidth,
                 qreal aHeight, const QString& aCaption, TAlphaColor aFillColor,
                 TAlphaColor aFillOverColor, TAlphaColor aTextColor, const QString& aFamily,
                 int32_t aSize, TFontStyles aStyle, TTextAlign aHorzAlign, TControlEvent aOnClick,
                 bool WithFocusedEdit, const QString& aHint);
  ~TButtonControl() override;

  void CreateButton();
  // Draws the button as a tab (true: open to the bottom) or as a plain line below it.
  void TabEffect(bool Value, TAlphaColor LineColor, TStrokeDash StrokeDash);
  bool Enabled() const;
  void SetEnabled(bool value);

  TControlEvent OnClick, OnDblClick, OnRightClick;
  QObject* Owner = nullptr;
  QPointer<QWidget> Parent;
  qreal Left = 0, Top = 0, Width = 0, Height = 0;
  qreal XOffset = 0, YOffset = 0;
  QPointer<TRectangleN> Rectangle;
  QPointer<QLineEdit> FocusedEdit;
  TAlphaColor FillColor = 0, FillOverColor = 0, TextColor = 0;
  QString Caption, Hint, Family;
  int32_t Size = 0;
  TFontStyles Style = 0;
  TTextAlign HorzAlign = TTextAlign::Center;
  TTextAlign EchtesHorzAlign = TTextAlign::Center;
  QPointer<TLineControl> LeftLine, TopLine, RightLine, BottomLine;
  bool DoFocusedEdit = false;
  bool MousePressed = false;
  QObject* TagObject = nullptr;
  std::string TagString;
  int32_t Tag = 0;

 private:
  class TEvents;
  void Paint(QPainter& painter, const QRectF& rect);
  void MouseDown(Qt::MouseButton button);
  void MouseUp();
  void MouseLeave();
  void Click();
  void DblClick();
  void MoveBy(qreal dx, qreal dy);
  std::unique_ptr<TEvents> events_;
};

// A caption, a framed edit holding a folder, and a button that picks the folder.
class TFolderEdit {
 public:
  TFolderEdit(QObject* aOwner, QWidget* aParent, qreal aX, qreal aY, qreal aWidth, qreal aHeight,
              const QString& aCaption, const QString& aFolderName, TAlphaColor aLabelColor,
              TControlEvent aOnChange);
  // The controls stay with their parent; the picker button stops calling this object.
  ~TFolderEdit();
  TFolderEdit(const TFolderEdit&) = delete;
  TFolderEdit& operator=(const TFolderEdit&) = delete;
  // Takes a picked folder over as the picker does; an empty name (cancelled) changes nothing.
  void TakeFolder(const QString& folder);
  // The picker; a seam for tests, by default the platform's folder dialog.
  std::function<QString(const QString& title, const QString& start)> PickFolder;

  QObject* Owner = nullptr;
  QPointer<QWidget> Parent;
  QPointer<TLabelControl> aLabel;
  QPointer<TEditEx> EditEx;
  QPointer<TImageEx> Image;
  QString FolderName;
};

enum class TDartDirection : uint8_t {
  DartDirectionLeft,
  DartDirectionTop,
  DartDirectionRight,
  DartDirectionBottom
};

// A picture in a rectangle that turns by 90 degrees when clicked: open or collapsed.
// OnClick gets the dart object as sender.
class TDartControlEx : public QObject {
  Q_OBJECT

 public:
  TDartControlEx(QObject* aOwner, QWidget* aParent, qreal aLeft, qreal aTop, qreal aWidth,
                 qreal aHeight, const QString& aFileName, TDartDirection aDirection,
                 TAlphaColor aDartColor, TAlphaColor aDartOverColor, TControlEvent aOnClick);
  ~TDartControlEx() override;

  void CreateDart();
  void UpdateDart();
  qreal Left() const { return FLeft; }
  qreal Top() const { return FTop; }
  qreal Width() const { return FWidth; }
  qreal Height() const { return FHeight; }
  void SetLeft(qreal value);
  void SetTop(qreal value);
  void SetWidth(qreal value);
  void SetHeight(qreal value);
  bool Visible() const { return FVisible; }
  void SetVisible(bool value);
  bool Collapsed() const { return FCollapsed; }
  void SetCollapsed(bool value);
  // Turns the dart as a click does and fires OnClick.
  void Toggle();

  TControlEvent OnClick;
  QObject* Owner = nullptr;
  QPointer<QWidget> Parent;
  QPointer<TRectangleControl> DartRectangle;  // takes the clicks; the picture in it turns
  QPointer<TImageControl> Image;
  QString FileName;
  TDartDirection OpenDirection = TDartDirection::DartDirectionRight;

 private:
  void PlaceRectangle();
  qreal FLeft, FTop, FWidth, FHeight;
  bool FVisible = true;
  bool FCollapsed = false;
};

class TCaptionRectangle : public TRectangleControl {
  Q_OBJECT

 public:
  TCaptionRectangle(QObject* AOwner, QWidget* aParent, qreal X, qreal Y, qreal aWidth,
                    qreal aHeight, TAlphaColor FillColor, const QString& aCaption,
                    const QString& Family, qreal Size, TAlphaColor TextColor, TFontStyles Style,
                    TTextAlign aHorzAlign);
  QPointer<TLabelControl> aLabel;
};

// A collapsible section: a caption bar with a dart, and a content area below it that
// grows to ContentHeight when expanded.
class TFloatRectangle : public TRectangleControl {
  Q_OBJECT
  Q_PROPERTY(qreal shownContentHeight READ ShownContentHeight WRITE SetShownContentHeight)

 public:
  TFloatRectangle(QObject* AOwner, QWidget* aParent, qreal X, qreal Y, qreal aWidth, qreal aHeight,
                  qreal aContentHeight, TAlphaColor FillColor, TAlphaColor aContentColor,
                  const QString& aCaption, const QString& Family, int32_t Size,
                  TAlphaColor TextColor, TFontStyles Style, TTextAlign aHorzAlign,
                  const QString& DartFileName);
  ~TFloatRectangle() override;

  QString Caption() const { return FCaption; }
  void SetCaption(const QString& caption);
  bool Expanded() const { return FExpanded; }
  // Writing in code fires no OnChangeExpand; the user's toggles do.
  void SetExpanded(bool value);
  void Toggle();
  // The content area's height now (animated between 0 and ContentHeight).
  qreal ShownContentHeight() const;
  void SetShownContentHeight(qreal height);

  TControlEvent OnChangeExpand;
  QString FontName;
  qreal FontSize = 0;
  TAlphaColor FontColor = 0;
  TFontStyles FontStyle = 0;
  TTextAlign VertAlign = TTextAlign::Center, HorzAlign = TTextAlign::Leading;
  std::unique_ptr<TDartControlEx> DartControlEx;
  qreal ContentHeight = 0;
  QPointer<TRectangleControl> ContentRectangle;

 private:
  void PaintCaption(QPainter* painter, const QRectF& rect);
  QString FCaption;
  bool FExpanded = false;
};

// The suggestion drop-down of an edit with the presentation "SuggestEditStyle": a list
// below the edit of the suggestions that begin with the typed text.
class TStyledSuggestEdit : public QObject {
  Q_OBJECT

 public:
  explicit TStyledSuggestEdit(TEditEx* edit);
  ~TStyledSuggestEdit() override;

  void SetItems(const TSuggestionList& items);  // resets the index to -1
  const TSuggestionList& Items() const { return FItems; }
  int ItemIndex() const { return FItemIndex; }
  void SetItemIndex(int value);
  TSelectedItem SelectedItem() const;
  void DropDown();  // all suggestions
  void PressEnter();
  bool IsDroppedDown() const;
  QListWidget* ListBox() const { return FListBox; }
  int DropDownCount = 5;
  TControlEvent OnItemChange;
  // Called after the suggest edit handled a key.
  std::function<void(QObject* sender, int key)> OnKeyDown;

  // From the edit: a key pressed (true when it was taken) and the text changed by typing.
  bool HandleKey(int key);
  void TextTracking();

 private:
  void Rebuild(const QString& text);
  void SetPopupHeight();
  void Recalculate(const QString& text);
  void AutoComplete();
  void ItemClick(QListWidgetItem* item, bool fromListBox);
  void PlacePopup();

  TEditEx* FEdit;
  TSuggestionList FItems;
  QPointer<QWidget> FPopup;
  QPointer<QListWidget> FListBox;
  int FItemIndex = -1;
  bool FDontTrack = false;
  int FLastClickedIndex = -1;
};

// ---- Builders ----

TLabelControl* CreateLabel(QObject* AOwner, QWidget* Parent, const QString& Text, qreal X, qreal Y,
                           qreal Width, const QString& FontFamily, qreal FontSize,
                           TAlphaColor FontColor, TFontStyles FontStyle, TTextAlign HorzAlign,
                           bool WordWrap, qreal Height, TAlphaColor HoverColor);
// Column is not owned; it is kept as the label's "column" property.
TLabelControl* CreateColumnCaptionLabel(QObject* AOwner, QWidget* Parent, const QString& Text,
                                        qreal X, qreal Y, qreal Width, const QString& FontFamily,
                                        qreal FontSize, TAlphaColor FontColor,
                                        TFontStyles FontStyle, TTextAlign HorzAlign, bool WordWrap,
                                        qreal Height, TAlphaColor HoverColor, TControlEvent OnClick,
                                        TControlEvent OnDblClick, QObject* Column,
                                        const QString& Hint);

TEditEx* CreateEdit(QObject* AOwner, QWidget* Parent, const QString& Text, qreal X, qreal Y,
                    qreal Width, qreal Height, const QString& FontFamily, qreal FontSize,
                    TAlphaColor FontColor, TFontStyles FontStyle, TTextAlign HorzAlign,
                    TControlEvent OnChange, TControlEvent OnChangeTracking, bool Framed,
                    TControlEvent OnCalendarClick, QObject* TagObject, QWidget* CalendarTagControl2,
                    int CalendarMode);
TEditEx* CreateFramedEdit(QObject* AOwner, QWidget* Parent, const QString& Text, qreal X, qreal Y,
                          qreal Width, qreal Height, const QString& FontFamily, qreal FontSize,
                          TAlphaColor FontColor, TFontStyles FontStyle, TTextAlign HorzAlign,
                          TControlEvent OnChange, TControlEvent OnChangeTracking, bool NoBorder,
                          QObject* TagObject, QWidget* TagControl, QWidget* TagControl2,
                          bool ReadOnly, bool WithShadow, bool Framed, TAlphaColor BorderColor);
TEditEx* CreateSearchEdit(QObject* AOwner, QWidget* Parent, TAlphaColor LabelColor, qreal X,
                          qreal Y, qreal Width, TControlEvent OnChange, TControlEvent OnClear,
                          bool NoBorder);

TMemoEx* CreateMemo(QObject* AOwner, QWidget* Parent, const QString& Text, qreal X, qreal Y,
                    qreal Width, qreal Height, const QString& FontFamily, qreal FontSize,
                    TAlphaColor FontColor, TFontStyles FontStyle, bool CoverBorder,
                    TControlEvent OnChange, TControlEvent OnChangeTracking, bool Rounded,
                    int32_t Padding, bool WithShadow, bool NoBorder);
TLineControl* CreateLine(QObject* AOwner, QWidget* Parent, TAlphaColor Color, qreal X, qreal Y,
                         qreal Width, qreal Height, TStrokeDash Dash, qreal Thickness);
QScrollArea* CreateScrollBox(QObject* AOwner, QWidget* Parent, qreal X, qreal Y, qreal Width,
                             qreal Height, TControlMouseEvent OnMouseDown);
// The scroll boxes' touch scrolling for any scrolled viewport: a glide that stops soon
// (ScrollBoxDeceleration) and never springs past the ends.
void EnableKineticScrolling(QWidget* viewport);
// OnPaint may be empty; it draws after the fill.
TRectangleControl* CreateRectangle(
    QObject* AOwner, QWidget* Parent, TAlphaColor FillColor, qreal X, qreal Y, qreal Width,
    qreal Height, std::function<void(QObject*, QPainter*, const QRectF&)> OnPaint = {});
TRectangleControl* CreateClickRectangle(QObject* AOwner, QWidget* Parent, TAlphaColor FillColor,
                                        qreal X, qreal Y, qreal Width, qreal Height,
                                        TAlphaColor StrokeColor, TBrushKind StrokeKind,
                                        bool WithShadow, TControlEvent OnClick);
TImageControl* CreateImage(QObject* AOwner, QWidget* Parent, const QString& FileName, qreal X,
                           qreal Y, qreal Width, qreal Height, qreal Opacity);
TImageEx* CreateImageEx(QObject* AOwner, QWidget* Parent, const QString& FileName, qreal X, qreal Y,
                        qreal Width, qreal Height, qreal Opacity);
TImageEx* CreateImageButton(QObject* AOwner, QWidget* Parent, const QString& FileName, qreal X,
                            qreal Y, qreal Width, qreal Height, QObject* TagObject,
                            TControlEvent OnClick, bool UseOpacity, const QString& Hint,
                            qreal Opacity);
TImageEx* CreateDeleteButton(QObject* AOwner, QWidget* Parent, QObject* TagObject, qreal X, qreal Y,
                             qreal Width, qreal Height, TControlEvent OnClick, const QString& Hint,
                             const std::string& TagString, int32_t Tag);
TImageEx* CreateMenuButton(QObject* AOwner, QWidget* Parent, QObject* TagObject, qreal X, qreal Y,
                           qreal Width, qreal Height, TControlEvent OnClick, const QString& Hint);
TImageEx* CreateDartUpButton(QObject* AOwner, QWidget* Parent, qreal X, qreal Y, qreal Width,
                             qreal Height);
TImageEx* CreateDartDownButton(QObject* AOwner, QWidget* Parent, qreal X, qreal Y, qreal Width,
                               qreal Height);
TToggleSwitch* CreateSlider(QObject* AOwner, QWidget* Parent, QObject* TagObject, qreal X, qreal Y,
                            TControlEvent OnStateChanged, bool IsOn, qreal SizeDivisor);
void SetSliderState(TToggleSwitch* Slider, bool IsOn);
bool IsSliderOn(const TToggleSwitch* Slider);

void RemoveFocus(QObject* AOwner, QWidget* Parent);
void SetEditTextSilent(TEditEx* Edit, const QString& Text, bool Enabled);
// Invisible at FromOpacity... under the mouse ToOpacity; rests at RestingOpacity.
void AddOpacityHover(QObject* AOwner, TImageControl* Control, qreal FromOpacity, qreal ToOpacity,
                     qreal RestingOpacity);
// The control's position in its window.
QPointF PositionInForm(const QWidget* Control);
