#pragma once
// The transaction editor: one read-only window per transaction with its date, sender,
// recipient, attachments and its event log as a sortable list, and "Drucken" and
// "Schließen". The content is built from the row's values 500 ms after the first show and
// refilled when the list is resized.
//
// The window keeps its row's ID, never the row: it closes when the row leaves the table (the
// view's delete, or the service pushing the deletion or a table without it) and otherwise
// shows the row with that ID in the table as it now is.

#include <QPointer>
#include <QWidget>
#include <memory>
#include <string>

#include "EditWindowBase.h"
#include "EditWindows.h"
#include "FilterRecordsUtils.h"

class QTimer;
class TButtonControl;
class TToolBarEx;
class TEventHubSignals;
class TFileRegistry;
class TMultiList;
class TMyEventHandler;
class TRectangleControl;
class TTransaction;
class TTransactions;

class TFireMonkeyFormEditTransaktion : public QWidget {
  Q_OBJECT
 public:
  explicit TFireMonkeyFormEditTransaktion(TTransactions& transactions, QWidget* parent = nullptr);
  ~TFireMonkeyFormEditTransaktion() override;

  void CreateView();
  void CreateToolBar();
  void FillView();
  void Drucken();
  // Closes the open popups; true when one was open.
  bool CheckUnvisibleFleyingControls();
  void HandleKey(uint16_t& Key, Qt::KeyboardModifiers Shift);
  void OnClose();
  // A click on the form's free area or the tool bar: closes every popup.
  void MainRectangleClick();
  // Lays out the tool bar and the event list for the form's size.
  void MainRectangleResize();
  // A click on the caption of a column.
  void SortByColumn(int column);

  TTransaction* Transaction() const;
  std::string TransactionID;
  std::function<void(QObject* Sender)> OnCloseMe;

  // The events in display order.
  TFilterRecords FilterRecords;
  QTimer* TimerUpdateView = nullptr;
  std::unique_ptr<TToolBarEx> ToolBarEx;
  QPointer<TRectangleControl> ToolBarRectangle;
  TButtonControl* ButtonDrucken = nullptr;
  TButtonControl* ButtonSchließen = nullptr;
  QPointer<TMultiList> MultiList;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  TTransactions& transactions_;
};

// Its keys come from the main window's key routing while it is the active window.
class TfrmEditTransaktion : public TEditWindowBase, public TEditWindowKeys {
  Q_OBJECT
 public:
  TfrmEditTransaktion(QWidget* aParentForm, TTransactions& transactions, TMyEventHandler& hub,
                      TEventHubSignals* hubSignals, const std::string& aTransactionID);
  ~TfrmEditTransaktion() override;

  const std::string& TransactionID() const { return FireMonkeyFormEditTransaktion->TransactionID; }
  void TimerCreateViewTimer() override;
  // Keys while this window is active (virtual-key codes): Esc closes it unless a popup or
  // a modal box is open, everything else goes to the list.
  void HandleKey(uint16_t& Key, Qt::KeyboardModifiers Shift) override;

  TFireMonkeyFormEditTransaktion* FireMonkeyFormEditTransaktion = nullptr;

 protected:
  bool RowExists() const override;
  void FormCloseQuery(bool rowGone) override;

 private:
  TTransactions& transactions_;
  TMyEventHandler& hub_;
};

// The edit-window registry's factory for a transaction: a new editor of the row, shown, not
// modal, freed when closed. Reads the viewer's global tables and hub.
TfrmEditTransaktion* CreateEditTransaktion(QWidget* parentForm, TEventHubSignals* hubSignals,
                                           const std::string& transactionID);
// The open editor of the transaction with that ID, or nullptr.
TfrmEditTransaktion* FindEditTransaktion(const std::string& transactionID);
