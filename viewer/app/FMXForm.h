#pragma once
// The visible face of the viewer, the main window's whole content: the dark navigation bar
// on the left, a title strip with the shown view's name and the main-menu button, the area
// in which exactly one view is shown, and a bottom strip with the download progress bar and
// the service status bullet. A view exists only while it is shown: each switch frees the
// old one and builds the new one from its factory.

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "MyEventHandlerUtils.h"
#include "ViewBase.h"

class QStackedWidget;
class TImageControl;
class TImageEx;
class TKontakt;
class TLabelControl;
class TLineControl;
class TMainBar;
class TMainButton;
class TMainDart;
class TProgressPanel;
class TRectangleControl;
class TInfoItem;
struct TProtocolItem;

class TFireMonkeyForm : public QWidget {
  Q_OBJECT

 public:
  using TOnMainformPositionFMX = std::function<QPoint(QObject* Sender)>;
  using TOnMainformRectFMX = std::function<QRect(QObject* Sender)>;

  explicit TFireMonkeyForm(TViewFactories factories = {}, QWidget* parent = nullptr);
  ~TFireMonkeyForm() override;

  // The main window's left and top, and its bounds (the popups place themselves by them).
  TOnMainformPositionFMX OnMainformPositionFMX;
  TOnMainformRectFMX OnMainformRectFMX;

  void SetViewFactories(TViewFactories factories) { factories_ = std::move(factories); }

  // Start-up: the popup menus, the hint's placement, the progress bar and the bullet.
  void Initialisize();
  // Builds the navigation bar anew.
  void UpdateMainBar();
  // Shows the named view ("Transaktionen", "Kontakte", ...); the same view again changes
  // nothing. aParameter is not used. While a question is open (its asker may be the view
  // shown, still on the stack below it) the view is kept, and the switch follows once the
  // question has ended; a later switch or reset asked meanwhile replaces it.
  void SwitchToView(const std::string& View, const std::string& aParameter = {});
  // Rebuilds the transactions view, whatever was shown; as a switch, it waits for an open
  // question to end.
  void ResetView();
  void RefreshViews();
  // One pushed row changed (an empty ID: a whole table was replaced): a view that follows
  // its table by row takes it, any other view refreshes as for a changed table.
  void RowChanged(TTableKind table, const std::string& id, TRowChange change);
  void RepaintMainView();
  void UpdateMainView();

  // The keys the main window's key hook hands over (virtual-key codes).
  void WM_KEYDOWN(uint16_t Key, Qt::KeyboardModifiers Shift);
  // Tab in the active window: moves the focus by the kit's rules; true when consumed.
  bool TabIsPressed(bool bVK_CONTROL, bool bVK_SHIFT, bool bVK_MENU);

  void FillAndOpenMainMenu();
  void PopupMenuAktualisierenOnClick(TInfoItem* Sender);
  void PopupMenuDruckenOnClick(TInfoItem* Sender);
  void TopRectangleOnClick();
  // The main-menu button: closes every popup, then opens the main menu.
  void MainImageMenuOnClick();

  void AddProtocol(const TProtocolItem& ProtocolItem);
  void OnTablesAreLoaded();
  void OnServiceOptionsIsLoaded();
  void OnServiceValuesIsLoaded();
  void OnClientListIsLoaded();
  void OnTagesProtokollIsLoaded();
  void OnReadySMTP(void* Sender, TKontakt* Kontakt);

  void UpdateServiceConnected(bool Connected);
  bool ServiceConnectedShown() const { return serviceConnected_; }

  // The download progress of the online update.
  void OnReadBytesStart(uint32_t BufferSize);
  void OnReadBytesRead(uint32_t Position);
  void OnReadBytesEnd();
  void ShowProgressBar();
  // A long report being written: rows done of all; total 0 when it ended.
  void ShowReportProgress(int done, int total);

  void ShowInfo(const std::string& Text);
  void ShowMessageEx(const std::string& Text);
  bool CanInstallUpdate(const std::string& Version);
  bool IsModalFormOpen() const;
  void CheckFMXModal();
  // Empty when the user cancels; the chosen file is also written into aEdit (a QLineEdit).
  std::string OnGetFileName(const std::string& ExistFileName, QWidget* aEdit,
                            const std::string& DefaultDirectory);
  int32_t GetControlsCount();
  void ProtokollControls();

  void MainBarOnExecute(TMainBar* Sender, TMainButton* MainButton);
  void MainDartOnExecute(TMainBar* Sender, TMainDart* Dart);

  // The view shown now, null when none; its name in ActiveViewName (DesignConstants.h).
  TViewBase* ActiveView() const { return view_.get(); }

  bool IsInitialisize = false;
  TRectangleControl* BaseRectangle = nullptr;
  TRectangleControl* BottomRectangle = nullptr;
  TRectangleControl* ContentRectangle = nullptr;
  TRectangleControl* TopRectangle = nullptr;
  QStackedWidget* ViewArea = nullptr;
  TLabelControl* ViewCaptionLabel = nullptr;
  TLabelControl* CountLabel = nullptr;
  TImageEx* MainMenuButton = nullptr;
  TMainBar* MainBar = nullptr;  // child of this form; made by UpdateMainBar
  std::unique_ptr<TProgressPanel> ProgressPanel;
  TImageControl* ImageServiceConnected = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FormShow();
  void FormResize();
  void BuildLayout();
  void UnvisibleAllViews();
  void FreeAllViews();
  QPoint MainformPosition();
  // Keeps the last switch asked while a question is open; true when it has to wait.
  bool DeferWhileQuestionOpen(const std::string& view, bool reset);

  struct TDeferredSwitch {
    std::string View;
    bool Reset = false;
  };
  std::optional<TDeferredSwitch> deferredSwitch_;

  TViewFactories factories_;
  std::unique_ptr<TViewBase> view_;
  std::string viewKind_;  // the canonical name of the shown view's kind, empty for none
  bool serviceConnected_ = false;
};

// The one main form, null while there is none.
extern QPointer<TFireMonkeyForm> FireMonkeyForm;
