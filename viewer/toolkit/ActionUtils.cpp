/*
 * Creates Qt actions with their texts, shortcuts and images, and ties buttons and menu items to
 * them. LocalisizeCaptions copies the standard texts from the language tables into one static
 * table, which CreateStandard reads, so it has to run before standard actions are made; existing
 * actions keep the texts they were given. CreateLooked reads the language table directly and
 * doesn't depend on that step. Both end in CreateAction, which builds the action and registers it
 * with a window. SetButtonAction makes a button follow an action, and the button searches find
 * buttons by that tie.
 */
#include "ActionUtils.h"

#include <QAbstractButton>
#include <QMenuBar>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "ButtonsEx.h"
#include "LanguageClas.h"
#include "MenuManagerUtils.h"
#include "VirtualKeys.h"

TActionManager* GlobalActionManager = nullptr;

namespace {

QString FromUtf8(std::string_view text) {
  // A string_view need not end in a zero byte, so the length is passed along.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

struct TKeyMapping {
  int Vk;
  Qt::Key Key;
};

// Serves both directions, QtKeyOf and VkOf, so a pair added here works for setting and for reading
// a shortcut. The first match wins, so a code should appear once.
constexpr TKeyMapping SpecialKeys[] = {
    {VK_BACK, Qt::Key_Backspace},    {VK_TAB, Qt::Key_Tab},         {VK_ESCAPE, Qt::Key_Escape},
    {VK_RETURN, Qt::Key_Return},     {VK_SPACE, Qt::Key_Space},     {VK_PRIOR, Qt::Key_PageUp},
    {VK_NEXT, Qt::Key_PageDown},     {VK_END, Qt::Key_End},         {VK_HOME, Qt::Key_Home},
    {VK_LEFT, Qt::Key_Left},         {VK_UP, Qt::Key_Up},           {VK_RIGHT, Qt::Key_Right},
    {VK_DOWN, Qt::Key_Down},         {VK_INSERT, Qt::Key_Insert},   {VK_DELETE, Qt::Key_Delete},
    {VK_OEM_PLUS, Qt::Key_Plus},     {VK_OEM_COMMA, Qt::Key_Comma}, {VK_OEM_MINUS, Qt::Key_Minus},
    {VK_OEM_PERIOD, Qt::Key_Period},
};

// Letters, digits and F1 to F24 are consecutive in both numberings and are shifted by their
// offset: VK_A + 2 becomes Qt::Key_C. 0 means the key has no counterpart.
int QtKeyOf(int vk) {
  if (vk >= VK_A && vk <= VK_A + 25) return Qt::Key_A + (vk - VK_A);
  if (vk >= VK_0 && vk <= VK_0 + 9) return Qt::Key_0 + (vk - VK_0);
  if (vk >= VK_F1 && vk <= VK_F1 + 23) return Qt::Key_F1 + (vk - VK_F1);
  for (const TKeyMapping& entry : SpecialKeys)
    if (entry.Vk == vk) return entry.Key;
  return 0;
}

// The inverse of QtKeyOf over the same ranges and table. Qt tells the keypad's Key_Enter from
// Key_Return, and only the latter is mapped, so Key_Enter gives 0.
int VkOf(int qtKey) {
  if (qtKey >= Qt::Key_A && qtKey <= Qt::Key_Z) return VK_A + (qtKey - Qt::Key_A);
  if (qtKey >= Qt::Key_0 && qtKey <= Qt::Key_9) return VK_0 + (qtKey - Qt::Key_0);
  if (qtKey >= Qt::Key_F1 && qtKey <= Qt::Key_F24) return VK_F1 + (qtKey - Qt::Key_F1);
  for (const TKeyMapping& entry : SpecialKeys)
    if (entry.Key == qtKey) return entry.Vk;
  return 0;
}

// One row per standard action: its object name, shortcut text, whether it may show in the
// bottom bar and whether the caller decides its default there, and the caption and hint
// numbers of the language tables with the slot each is read from.
struct TStandardRow {
  TStandardAction Which;
  const char* Name;
  std::string_view ShortCut;
  bool CanShow;
  int CaptionNumber;
  int HintNumber;
  // The address of the global pointer, not its value: the table can be built before the languages
  // are loaded, and LocalisizeCaptions sees whatever the pointer holds at that time.
  TLanguages** CaptionSlot;
  TLanguages** HintSlot;
};

// RowOf uses the enum value as an index, so the rows must stand in the order of TStandardAction
// without gaps; Which isn't checked there. A row out of place would give an action another one's
// name and shortcut. Caption and hint may come from different tables: Print takes its caption from
// GlobalLanguages2 and its hint from GlobalLanguages1.
const TStandardRow StandardRows[] = {
    {TStandardAction::New, "actNew", "Strg+N", true, 289, 289, &GlobalLanguages2,
     &GlobalLanguages2},
    {TStandardAction::Edit, "actEdit", "Strg+E", true, 233, 233, &GlobalLanguages2,
     &GlobalLanguages2},
    {TStandardAction::Delete, "actDelete", "Strg+Entf", true, 293, 293, &GlobalLanguages2,
     &GlobalLanguages2},
    {TStandardAction::Save, "actSave", "Strg+S", true, 480, 480, &GlobalLanguages2,
     &GlobalLanguages2},
    {TStandardAction::Cancel, "actCancel", "Esc", true, 1015, 1015, &GlobalLanguages2,
     &GlobalLanguages2},
    {TStandardAction::Take, "actTake", "Strg+U", true, 1016, 1016, &GlobalLanguages2,
     &GlobalLanguages2},
    {TStandardAction::Refresh, "actRefresh", "F5", true, 708, 708, &GlobalLanguages2,
     &GlobalLanguages2},
    {TStandardAction::Close, "actClose", "Esc", true, 45, 45, &GlobalLanguages2, &GlobalLanguages2},
    {TStandardAction::Copy, "actCopy", "", true, 512, 1065, &GlobalLanguages2, &GlobalLanguages2},
    {TStandardAction::Paste, "actPaste", "", true, 482, 1025, &GlobalLanguages2, &GlobalLanguages2},
    {TStandardAction::Duplizieren, "actDuplizieren", "Strg+Alt+D", true, 1102, 1103,
     &GlobalLanguages2, &GlobalLanguages2},
    {TStandardAction::Open, "", "Strg+O", false, 366, 366, &GlobalLanguages2, &GlobalLanguages2},
    {TStandardAction::Options, "", "Strg+X", false, 302, 663, &GlobalLanguages2, &GlobalLanguages2},
    {TStandardAction::Ansicht, "actAnsicht", "", true, 0, 0, nullptr, nullptr},
    {TStandardAction::Import, "actImport", "Umsch+Strg+I", true, 481, 481, &GlobalLanguages2,
     &GlobalLanguages2},
    {TStandardAction::Export, "actExport", "Umsch+Strg+E", true, 421, 421, &GlobalLanguages2,
     &GlobalLanguages2},
    {TStandardAction::Print, "actPrint", "Strg+D", true, 658, 275, &GlobalLanguages2,
     &GlobalLanguages1},
    {TStandardAction::PrintReport, "actPrintReport", "Umsch+Strg+D", true, 105, 106,
     &GlobalLanguages4, &GlobalLanguages4},
    {TStandardAction::Marked, "actMarked", "F6", true, 95, 95, &GlobalLanguages2,
     &GlobalLanguages2},
    {TStandardAction::Color, "actColor", "Umsch+Strg+F", true, 96, 97, &GlobalLanguages2,
     &GlobalLanguages2},
    {TStandardAction::Background, "", "", false, 1033, 1034, &GlobalLanguages2, &GlobalLanguages2},
    {TStandardAction::FontTv, "", "", false, 243, 455, &GlobalLanguages2, &GlobalLanguages2},
    {TStandardAction::SwitchRowColor, "", "", false, 762, 763, &GlobalLanguages2,
     &GlobalLanguages2},
};

// Also sizes the caption table, so a new row gets its place for texts automatically.
constexpr size_t StandardCount = sizeof StandardRows / sizeof StandardRows[0];

const TStandardRow& RowOf(TStandardAction which) {
  return StandardRows[static_cast<size_t>(which)];
}

// The caption table: empty until LocalisizeCaptions, cleared again at the unit's end.
std::array<TActionTexts, StandardCount>& CaptionTable() {
  // Built on the first call and shared by the whole program, not held per TActionManager.
  static std::array<TActionTexts, StandardCount> table;
  return table;
}

// The link of a button to its action lives in a child of the button, so it goes with it.
class TButtonActionLink : public QObject {
 public:
  explicit TButtonActionLink(QAbstractButton* button, QAction* action)
      : QObject(button), Action(action) {}
  // Becomes null by itself when the action is deleted before the button.
  QPointer<QAction> Action;
};

TButtonActionLink* LinkOf(const QAbstractButton* button) {
  return button == nullptr
             ? nullptr
             : button->findChild<TButtonActionLink*>(QString(), Qt::FindDirectChildrenOnly);
}

// Drops each "&", so "&Neu" and "Neu" compare as equal; a doubled "&&", which Qt shows as a
// literal ampersand, disappears as well.
QString WithoutHotkeys(const QString& caption) {
  QString result = caption;
  return result.remove('&');
}

template <class TButton>
TButton* FirstButtonOf(const QObject* owner, const std::function<bool(QAction*)>& matches) {
  if (owner == nullptr) return nullptr;
  // Searches children at every depth. Buttons without an action are skipped, so matches is never
  // called with null.
  for (TButton* button : owner->findChildren<TButton*>())
    if (QAction* action = ButtonAction(button); action != nullptr && matches(action)) return button;
  return nullptr;
}

}  // namespace

// The low byte of a TShortCut is the key code, and the modifiers are flags beside it. An unknown
// key yields an empty sequence, even if modifiers are set, so the action simply has no shortcut.
QKeySequence ShortCutToKeySequence(TShortCut shortCut) {
  const int key = QtKeyOf(shortCut & 0xFF);
  if (key == 0) return {};
  int modifiers = 0;
  if (shortCut & scShift) modifiers |= Qt::SHIFT;
  if (shortCut & scCtrl) modifiers |= Qt::CTRL;
  if (shortCut & scAlt) modifiers |= Qt::ALT;
  return QKeySequence(key | modifiers);
}

TShortCut ShortCutOf(const QAction* action) {
  if (action == nullptr || action->shortcut().isEmpty()) return scNone;
  // Only the first combination of the first shortcut is read: "Ctrl+K, Ctrl+C" comes back as
  // Ctrl+K.
  const QKeyCombination combination = action->shortcut()[0];
  const int vk = VkOf(combination.key());
  if (vk == 0) return scNone;
  TShortCut result = static_cast<TShortCut>(vk);
  const Qt::KeyboardModifiers modifiers = combination.keyboardModifiers();
  if (modifiers & Qt::ShiftModifier) result |= scShift;
  if (modifiers & Qt::ControlModifier) result |= scCtrl;
  if (modifiers & Qt::AltModifier) result |= scAlt;
  return result;
}

TActionEx::TActionEx(QObject* owner) : QAction(owner) {}

TActionEx::~TActionEx() {
  // Runs while the object is still a complete TActionEx, so the handler may read its fields. It
  // must not delete the action, whose destruction is already under way.
  if (OnFreeAction) OnFreeAction(this);
}

void SetButtonAction(QAbstractButton* button, QAction* action) {
  if (button == nullptr) return;
  delete LinkOf(button);
  // A null action only detaches: the button keeps the text, hint and enabled state it had last.
  if (action == nullptr) return;
  auto* link = new TButtonActionLink(button, action);
  auto follow = [button, action] {
    button->setText(action->text());
    button->setToolTip(action->toolTip());
    button->setEnabled(action->isEnabled());
  };
  // changed reports later changes only, so the present state is copied once by hand.
  follow();
  // link is the context object of both connections, so they end when it is deleted, be it with the
  // button or by a later call that sets another action. Without that, one click could trigger the
  // old action as well as the new one.
  QObject::connect(action, &QAction::changed, link, follow);
  QObject::connect(button, &QAbstractButton::clicked, link, [link] {
    // Goes through trigger(), so a disabled action doesn't run. If the action has been deleted,
    // the click does nothing.
    if (link->Action) link->Action->trigger();
  });
}

// Null covers two cases: the button has no link, or its action no longer exists.
QAction* ButtonAction(const QAbstractButton* button) {
  TButtonActionLink* link = LinkOf(button);
  return link == nullptr ? nullptr : link->Action.data();
}

std::string LanguageSlotText(TLanguages* slot, int Number) {
  // A language table that isn't loaded gives a visible marker text instead of a null access.
  return slot == nullptr ? std::string("Language-Error") : slot->Gw(Number);
}

const TActionTexts& StandardActionTexts(TStandardAction action) {
  // Refers into the shared table: the texts are empty before LocalisizeCaptions and change with
  // its next run, so copy them if they must last.
  return CaptionTable()[static_cast<size_t>(action)];
}

TActionManager::~TActionManager() {
  // The table is shared, so the end of any one manager empties the texts for all; actions already
  // made hold their own copies.
  for (TActionTexts& texts : CaptionTable()) texts = {};
}

TActionEx* TActionManager::CreateAction(QObject* Owner, QWidget* ActionList,
                                        const QString& aCaption, const QString& aHint,
                                        TShortCut aShortCut, int32_t aImageIndex, TExecute aExecute,
                                        QMenuBar* MainMenu, const QString& ActionName,
                                        bool CanShowInBottomBar, bool DefaultShowInBottomBar) {
  auto* action = new TActionEx(Owner);
  action->setObjectName(ActionName);
  // A shortcut only works through a widget the action was added to. Without an ActionList the
  // owner takes that part if it is a widget; otherwise the action exists but its shortcut can't
  // fire.
  QWidget* window = ActionList != nullptr ? ActionList : qobject_cast<QWidget*>(Owner);
  if (window != nullptr) window->addAction(action);
  action->setText(aCaption);
  action->setToolTip(aHint);
  action->setStatusTip(aHint);
  action->setShortcut(ShortCutToKeySequence(aShortCut));
  action->ImageIndex = aImageIndex;
  action->setEnabled(true);
  action->CanShowInBottomBar = CanShowInBottomBar;
  action->DefaultShowInBottomBar = DefaultShowInBottomBar;
  // An empty TExecute isn't connected, so triggering such an action is harmless. The handler is
  // copied into the connection and lives as long as the action.
  if (aExecute) QObject::connect(action, &QAction::triggered, action, [aExecute] { aExecute(); });
  if (MainMenu != nullptr) SetMenuAction(MainMenu, aCaption, action);
  return action;
}

// The menu item is found by its caption, so aCaption must be the text the menu was built with.
// Without a menu manager or a matching item, the menu stays as it is.
void TActionManager::SetMenuAction(QMenuBar* MainMenu, const QString& aCaption, QAction* aAction) {
  if (GlobalMenuManager == nullptr || aAction == nullptr) return;
  QAction* item = GlobalMenuManager->FindMenuItem(MainMenu, aCaption);
  if (item == nullptr) return;
  // A Qt menu shows actions, so the action takes the item's place in its menu.
  for (QObject* object : item->associatedObjects()) {
    if (auto* menu = qobject_cast<QWidget*>(object)) {
      // Inserted before the old item is removed, because the item marks the position; the other
      // way round, the action would land at the end of the menu. The loop runs over a returned
      // list, so the removal doesn't disturb it.
      menu->insertAction(item, aAction);
      menu->removeAction(item);
    }
  }
  // The replaced item isn't deleted here, only emptied, so pointers to it stay valid.
  item->setText({});
  item->setIcon({});
  if (auto* ex = qobject_cast<TMenuItemEx*>(item)) ex->ImageIndex = -1;
}

void TActionManager::FreeAndNilAction(TActionEx*& aAction, QMenuBar* MainMenu) {
  if (aAction == nullptr) return;
  TActionEx* action = aAction;
  // Cleared before the delete, so an OnFreeAction handler that looks at the caller's variable
  // already finds null and not a half-destroyed action.
  aAction = nullptr;
  delete action;
}

void TActionManager::RefreshAction(QAction* Action, bool Enabled) {
  if (Action != nullptr) Action->setEnabled(Enabled);
}

void TActionManager::RefreshActionEx(QAction* Action, bool Enabled, bool Checked) {
  if (Action == nullptr) return;
  Action->setEnabled(Enabled);
  // Made checkable first, since Qt lets only checkable actions be checked. The action stays
  // checkable afterwards, also with Checked false, so a later trigger toggles it.
  Action->setCheckable(true);
  Action->setChecked(Checked);
}

void TActionManager::SetActionChecked(QAction* aAction, bool Value) {
  if (aAction == nullptr) return;
  aAction->setCheckable(true);
  aAction->setChecked(Value);
}

// Ignores case and "&". If several buttons carry the same caption, the first one found is
// returned; use the search by action where captions may repeat.
QPushButton* TActionManager::ActionButtonOverCaption(const QObject* aOwner,
                                                     const QString& aCaption) {
  const QString wanted = WithoutHotkeys(aCaption);
  return FirstButtonOf<QPushButton>(aOwner, [&](QAction* action) {
    return WithoutHotkeys(action->text()).compare(wanted, Qt::CaseInsensitive) == 0;
  });
}

QPushButton* TActionManager::ActionButtonOverAction(const QObject* aOwner, const QAction* aAction) {
  return FirstButtonOf<QPushButton>(aOwner, [&](QAction* action) { return action == aAction; });
}

QPushButton* TActionManager::GetActionButtonOverAction(const QObject* Owner,
                                                       const QAction* aAction) {
  return ActionButtonOverAction(Owner, aAction);
}

TBitBtnEx* TActionManager::GetActionBitBtnOverAction(const QObject* Owner, const QAction* aAction) {
  return FirstButtonOf<TBitBtnEx>(Owner, [&](QAction* action) { return action == aAction; });
}

void TActionManager::LocalisizeCaptions() {
  for (const TStandardRow& row : StandardRows) {
    // Stored by Which, while CreateStandard reads by enum value; both reach the same entry.
    TActionTexts& texts = CaptionTable()[static_cast<size_t>(row.Which)];
    // Ansicht has no slots; its entry stays empty and CreateStandard supplies the text.
    if (row.CaptionSlot == nullptr) continue;
    texts.Caption = LanguageSlotText(*row.CaptionSlot, row.CaptionNumber);
    texts.Hint = LanguageSlotText(*row.HintSlot, row.HintNumber);
  }
}

TActionEx* TActionManager::CreateStandard(TStandardAction which, QObject* aOwner,
                                          QWidget* aActionList, TExecute aExecute,
                                          const QString& aHint, bool DefaultShowInBottomBar,
                                          int32_t ImageIndex) {
  const TStandardRow& row = RowOf(which);
  const TActionTexts& texts = StandardActionTexts(which);
  QString caption = FromUtf8(texts.Caption);
  // A hint from the caller replaces the table's; only an empty one falls back to it.
  QString hint = aHint.isEmpty() ? FromUtf8(texts.Hint) : aHint;
  // Replaces the hint as well, so for this action one passed by the caller has no effect.
  if (which == TStandardAction::Ansicht) caption = hint = QStringLiteral("Ansicht");
  // An image index of -1 selects StandardImageIndex. The row's CanShow overrules the caller's
  // default: Open is requested with true, but its row says false, so it is neither allowed nor
  // preset in the bottom bar.
  return CreateAction(aOwner, aActionList, caption, hint, TextToShortCut(row.ShortCut),
                      ImageIndex == -1 ? StandardImageIndex : ImageIndex, std::move(aExecute),
                      nullptr, QString::fromLatin1(row.Name), row.CanShow,
                      row.CanShow && DefaultShowInBottomBar);
}

// Two forms of the same forwarding method. This one lets the caller choose hint, bottom bar
// default and image; the other passes an empty hint, true and -1, which means the table's hint and
// the standard image.
#define VELMARIS_STANDARD_WITH_ARGS(Method, Which)                                                 \
  TActionEx* TActionManager::Method(QObject* aOwner, QWidget* aActionList, TExecute aExecute,      \
                                    const QString& aHint, bool DefaultShowInBottomBar,             \
                                    int32_t ImageIndex) {                                          \
    return CreateStandard(TStandardAction::Which, aOwner, aActionList, std::move(aExecute), aHint, \
                          DefaultShowInBottomBar, ImageIndex);                                     \
  }
#define VELMARIS_STANDARD(Method, Which)                                                        \
  TActionEx* TActionManager::Method(QObject* aOwner, QWidget* aActionList, TExecute aExecute) { \
    return CreateStandard(TStandardAction::Which, aOwner, aActionList, std::move(aExecute), {}, \
                          true, -1);                                                            \
  }

// Each line defines one member function, so its signature in the class must fit the macro used.
// Moving an action to the other macro changes the parameters its callers pass.
VELMARIS_STANDARD_WITH_ARGS(CreateNewAction, New)
VELMARIS_STANDARD_WITH_ARGS(CreateEditAction, Edit)
VELMARIS_STANDARD_WITH_ARGS(CreateDeleteAction, Delete)
VELMARIS_STANDARD_WITH_ARGS(CreateSaveAction, Save)
VELMARIS_STANDARD_WITH_ARGS(CreateCancelAction, Cancel)
VELMARIS_STANDARD_WITH_ARGS(CreateTakeAction, Take)
VELMARIS_STANDARD(CreateRefreshAction, Refresh)
VELMARIS_STANDARD(CreateCloseAction, Close)
VELMARIS_STANDARD(CreateCopyAction, Copy)
VELMARIS_STANDARD(CreatePasteAction, Paste)
VELMARIS_STANDARD(CreateDuplizierenAction, Duplizieren)
VELMARIS_STANDARD(CreateOpenAction, Open)
VELMARIS_STANDARD(CreateOptionsAction, Options)
VELMARIS_STANDARD(CreateAnsichtAction, Ansicht)
VELMARIS_STANDARD(CreateImportAction, Import)
VELMARIS_STANDARD(CreateExportAction, Export)
VELMARIS_STANDARD(CreatePrintAction, Print)
VELMARIS_STANDARD(CreatePrintReportAction, PrintReport)
VELMARIS_STANDARD(CreateMarkedAction, Marked)
VELMARIS_STANDARD(CreateColorAction, Color)
VELMARIS_STANDARD(CreateBackgroundAction, Background)
VELMARIS_STANDARD(CreateFontTvAction, FontTv)
VELMARIS_STANDARD(CreateSwitchRowColorAction, SwitchRowColor)

#undef VELMARIS_STANDARD_WITH_ARGS
#undef VELMARIS_STANDARD

TActionEx* TActionManager::CreateLooked(QObject* aOwner, QWidget* aActionList, TExecute aExecute,
                                        int captionNumber, int hintNumber,
                                        std::string_view shortCut) {
  // A negative number means no caption at all, as the quick help action uses it; the hint is still
  // looked up.
  const QString caption =
      captionNumber < 0 ? QString() : FromUtf8(LanguageSlotText(GlobalLanguages2, captionNumber));
  // These actions get no object name and are barred from the bottom bar.
  return CreateAction(
      aOwner, aActionList, caption, FromUtf8(LanguageSlotText(GlobalLanguages2, hintNumber)),
      TextToShortCut(shortCut), StandardImageIndex, std::move(aExecute), nullptr, {}, false, false);
}

TActionEx* TActionManager::CreateFixedColumnAction(QObject* aOwner, QWidget* aActionList,
                                                   TExecute aExecute) {
  return CreateLooked(aOwner, aActionList, std::move(aExecute), 190, 191, "");
}

TActionEx* TActionManager::CreateUserFieldsAction(QObject* aOwner, QWidget* aActionList,
                                                  TExecute aExecute) {
  return CreateLooked(aOwner, aActionList, std::move(aExecute), 188, 189, "Strg+Alt+U");
}

TActionEx* TActionManager::CreateShowIconsAction(QObject* aOwner, QWidget* aActionList,
                                                 TExecute aExecute) {
  return CreateLooked(aOwner, aActionList, std::move(aExecute), 68, 137, "");
}

TActionEx* TActionManager::CreateShowDocumentsAction(QObject* aOwner, QWidget* aActionList,
                                                     TExecute aExecute) {
  return CreateLooked(aOwner, aActionList, std::move(aExecute), 74, 587, "");
}

TActionEx* TActionManager::CreateQuickHelpAction(QObject* aOwner, QWidget* aActionList,
                                                 TExecute aExecute) {
  return CreateLooked(aOwner, aActionList, std::move(aExecute), -1, 760, "");
}

void TActionManager::CreateToggleWindowFormStyleActions(QObject* aOwner, QWidget* aActionList,
                                                        TActionEx*& actAction,
                                                        int32_t iiToggleWindowFormStyle,
                                                        TExecute actActionExecute) {
  actAction =
      CreateLooked(aOwner, aActionList, std::move(actActionExecute), 186, 187, "Umsch+Strg+P");
  // CreateLooked has already set StandardImageIndex, so the caller's image must be assigned
  // afterwards.
  actAction->ImageIndex = iiToggleWindowFormStyle;
}

void TActionManager::CreateTVBackgroundAction(QObject* aOwner, QWidget* aActionList,
                                              TActionEx*& aAction, QObject* aTv, bool aEnabled,
                                              int32_t iiBackground, TExecute aExecute) {
  // Uses the same texts as the standard Background action, but reads them now from the language
  // table. The parameter is only overwritten: an action it held before isn't deleted here.
  aAction = CreateLooked(aOwner, aActionList, std::move(aExecute), 1033, 1034, "");
  aAction->ImageIndex = iiBackground;
  aAction->Reference = aTv;
  // CreateAction enables each new action, so the wanted state has to be set after it.
  aAction->setEnabled(aEnabled);
}
