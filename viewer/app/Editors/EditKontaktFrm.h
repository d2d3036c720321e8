#pragma once
// The contact editor: one window per contact for its address data, note, block switch and
// its rights towards the other contacts. There is no save step: every change is written into
// the row and sent to the service through the hub at once.
//
// The window keeps its row's ID, never the row: it looks the row up for every change, closes
// when the row leaves the table (the service pushed its deletion, or a whole-table load no
// longer holds it) and otherwise works on the row with that ID in the table as it now is.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "EditWindowBase.h"

class QScrollArea;
class QTimer;
class TActionEx;
class TButtonControl;
class TEditEx;
class TToolBarEx;
class TEventHubSignals;
class TFileRegistry;
class TKontakt;
class TKontakte;
class TMyEventHandler;
class TRectangleControl;
class TToggleSwitch;

class TFireMonkeyFormEditKontakt : public QWidget {
  Q_OBJECT
 public:
  TFireMonkeyFormEditKontakt(TKontakte& kontakte, TMyEventHandler& hub, QWidget* parent = nullptr);
  ~TFireMonkeyFormEditKontakt() override;

  void CreateView();
  void CreateToolBar();
  void FillKontakte();
  void UpdateView();
  void SwapKontakt(const std::string& aKontaktID);
  void OnClose();

  // The contact being edited, looked up by its ID; nullptr once it left the table.
  TKontakt* Kontakt() const;
  std::string KontaktID;
  // Set by the first change sent for the contact.
  bool Touched = false;
  std::function<void(QObject* Sender)> OnCloseMe;

  std::unique_ptr<TToolBarEx> ToolBarEx;
  TButtonControl* ButtonSchließen = nullptr;
  QPointer<TRectangleControl> ToolBarRectangle;
  QPointer<TEditEx> EditAnzeigename, EditEmailAdresse, EditStrasse, EditPlz, EditOrt, EditTelefon,
      EditVermerk, EditVorname, EditNachname, EditMobile;
  QPointer<TToggleSwitch> SliderBlocked, SliderKeineEinschränkungen, SliderDarfSenden,
      SliderDarfEmpfangen;
  QPointer<QScrollArea> ScrollBox;
  // The partner switches of the rights list as now shown.
  std::vector<QPointer<TToggleSwitch>> PartnerSwitches() const;

  // The one handler behind every edit and switch.
  void OnChange(QObject* Sender);

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  struct TField;
  const TField* FieldOf(const QObject* edit) const;
  void CreateRightsBox();
  TKontakte& kontakte_;
  TMyEventHandler& hub_;
  std::vector<TField> fields_;
};

class TfrmEditKontakt : public TEditWindowBase {
  Q_OBJECT
 public:
  TfrmEditKontakt(QWidget* aParentForm, TKontakte& kontakte, TMyEventHandler& hub,
                  TEventHubSignals* hubSignals, const std::string& aKontaktID, bool aIsNew);
  ~TfrmEditKontakt() override;

  const std::string& KontaktID() const { return FireMonkeyFormEditKontakt->KontaktID; }
  void TimerCreateViewTimer() override;
  void SwapKontakt(const std::string& aKontaktID);

  TFireMonkeyFormEditKontakt* FireMonkeyFormEditKontakt = nullptr;
  // The window's close action (Esc), a standard action of the toolkit's action manager.
  TActionEx* actClose = nullptr;
  bool IsNew = false;

 protected:
  bool RowExists() const override;
  void FormCloseQuery(bool rowGone) override;

 private:
  TKontakte& kontakte_;
  TMyEventHandler& hub_;
};

// The edit-window registry's factory for a contact: a new editor of the row, shown, not
// modal, freed when closed. Reads the viewer's global tables and hub.
TfrmEditKontakt* CreateEditKontakt(QWidget* parentForm, TEventHubSignals* hubSignals,
                                   const std::string& kontaktID, bool isNew);
// The open editor of the contact with that ID, or nullptr.
TfrmEditKontakt* FindEditKontakt(const std::string& kontaktID);
