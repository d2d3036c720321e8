#pragma once
// The actions of the viewer's windows: TActionEx, a QAction with the flags that decide
// whether it shows as a button in a window's bottom bar, and TActionManager, the factory of
// the standard actions of a list window (new, edit, delete, save, close ...) with their
// fixed object names and German shortcut texts.

#include <QAction>
#include <QKeySequence>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "ShortCutTexts.h"

class QAbstractButton;
class QMenuBar;
class QPushButton;
class QWidget;
class TBitBtnEx;
class TLanguages;

// The Qt key sequence of a shortcut code; empty for scNone.
QKeySequence ShortCutToKeySequence(TShortCut shortCut);
// The shortcut code of an action's first key sequence; scNone when it has none we can name.
TShortCut ShortCutOf(const QAction* action);

class TActionEx : public QAction {
  Q_OBJECT
 public:
  explicit TActionEx(QObject* owner);
  ~TActionEx() override;  // fires OnFreeAction first

  void UpdateEnableState() { setEnabled(TmpEnabled); }

  bool ShowInBottomBar = false;
  bool CanShowInBottomBar = false;
  bool DefaultShowInBottomBar = false;
  int32_t Position = 0;
  int32_t ExtraWidth = 0;
  std::function<void(TActionEx*)> OnFreeAction;
  QObject* Reference = nullptr;  // free for the owner's use, not owned
  int32_t Flag = 0;
  bool TmpEnabled = false;
  int32_t ImageIndex = -1;
};

// Links a button to an action: a click runs the action, and the button shows the action's
// caption and enabled state. A nil action removes the link.
void SetButtonAction(QAbstractButton* button, QAction* action);
QAction* ButtonAction(const QAbstractButton* button);

using TExecute = std::function<void()>;

// The standard actions.
enum class TStandardAction {
  New,
  Edit,
  Delete,
  Save,
  Cancel,
  Take,
  Refresh,
  Close,
  Copy,
  Paste,
  Duplizieren,
  Open,
  Options,
  Ansicht,
  Import,
  Export,
  Print,
  PrintReport,
  Marked,
  Color,
  Background,
  FontTv,
  SwitchRowColor
};

// Caption and hint of a standard action as the caption table holds them (empty until
// LocalisizeCaptions has filled the table).
struct TActionTexts {
  std::string Caption;
  std::string Hint;
};
const TActionTexts& StandardActionTexts(TStandardAction action);

// The standard image index of every standard action (no images in this program).
constexpr int32_t StandardImageIndex = -1;

class TActionManager {
 public:
  ~TActionManager();  // clears the caption table

  // A new action owned by Owner, its shortcut active in ActionList's window (Owner's when
  // ActionList is nil). With a MainMenu, the menu item of that caption shows the action.
  TActionEx* CreateAction(QObject* Owner, QWidget* ActionList, const QString& aCaption,
                          const QString& aHint, TShortCut aShortCut, int32_t aImageIndex,
                          TExecute aExecute, QMenuBar* MainMenu, const QString& ActionName,
                          bool CanShowInBottomBar, bool DefaultShowInBottomBar);
  void SetMenuAction(QMenuBar* MainMenu, const QString& aCaption, QAction* aAction);
  void FreeAndNilAction(TActionEx*& aAction, QMenuBar* MainMenu);
  void RefreshAction(QAction* Action, bool Enabled);
  void RefreshActionEx(QAction* Action, bool Enabled, bool Checked);
  void SetActionChecked(QAction* aAction, bool Value);
  // The first push button among the owner's children whose action has that caption
  // (ignoring case and "&" marks), or is that action; nil when none.
  QPushButton* ActionButtonOverCaption(const QObject* aOwner, const QString& aCaption);
  QPushButton* ActionButtonOverAction(const QObject* aOwner, const QAction* aAction);
  QPushButton* GetActionButtonOverAction(const QObject* Owner, const QAction* aAction);
  TBitBtnEx* GetActionBitBtnOverAction(const QObject* Owner, const QAction* aAction);
  // Fills the caption table from the language tables.
  void LocalisizeCaptions();

  // The standard actions of a list window. An empty aHint takes the caption table's hint,
  // ImageIndex -1 the standard image index.
  TActionEx* CreateNewAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute,
                             const QString& aHint = {}, bool DefaultShowInBottomBar = true,
                             int32_t ImageIndex = -1);
  TActionEx* CreateEditAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute,
                              const QString& aHint = {}, bool DefaultShowInBottomBar = true,
                              int32_t ImageIndex = -1);
  TActionEx* CreateDeleteAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute,
                                const QString& aHint = {}, bool DefaultShowInBottomBar = true,
                                int32_t ImageIndex = -1);
  TActionEx* CreateSaveAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute,
                              const QString& aHint = {}, bool DefaultShowInBottomBar = true,
                              int32_t ImageIndex = -1);
  TActionEx* CreateCancelAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute,
                                const QString& aHint = {}, bool DefaultShowInBottomBar = true,
                                int32_t ImageIndex = -1);
  TActionEx* CreateTakeAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute,
                              const QString& aHint = {}, bool DefaultShowInBottomBar = true,
                              int32_t ImageIndex = -1);
  TActionEx* CreateRefreshAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateCloseAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateCopyAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreatePasteAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateDuplizierenAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateOpenAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateOptionsAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateAnsichtAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateImportAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateExportAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreatePrintAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreatePrintReportAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateMarkedAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateColorAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateBackgroundAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateFontTvAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateSwitchRowColorAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);

  // Caption and hint looked up in the language tables at creation; unnamed, never in the
  // bottom bar.
  TActionEx* CreateFixedColumnAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateUserFieldsAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateShowIconsAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateShowDocumentsAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  TActionEx* CreateQuickHelpAction(QObject* aOwner, QWidget* aActionList, TExecute aExecute);
  void CreateToggleWindowFormStyleActions(QObject* aOwner, QWidget* aActionList,
                                          TActionEx*& actAction, int32_t iiToggleWindowFormStyle,
                                          TExecute actActionExecute);
  // The action's Reference holds the tree.
  void CreateTVBackgroundAction(QObject* aOwner, QWidget* aActionList, TActionEx*& aAction,
                                QObject* aTv, bool aEnabled, int32_t iiBackground,
                                TExecute aExecute);

 private:
  TActionEx* CreateStandard(TStandardAction which, QObject* aOwner, QWidget* aActionList,
                            TExecute aExecute, const QString& aHint, bool DefaultShowInBottomBar,
                            int32_t ImageIndex);
  TActionEx* CreateLooked(QObject* aOwner, QWidget* aActionList, TExecute aExecute,
                          int captionNumber, int hintNumber, std::string_view shortCut);
};

extern TActionManager* GlobalActionManager;

// Text Number of the language table slot, or "Language-Error" when the slot is empty.
std::string LanguageSlotText(TLanguages* slot, int Number);
