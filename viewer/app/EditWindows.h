#pragma once
// The main window's registry of edit windows: at most one contact editor and one
// transaction editor per row, found by the row's ID and brought to the front when asked
// for again, and at most one colour picker, retargeted by a second request. The windows are
// built by factories the program hands in (the editors themselves live elsewhere) and
// reach their row by its ID, so a whole-table push never leaves one holding a freed row.

#include <QObject>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "MyEventHandlerUtils.h"

// What the main window's key routing hands to an active transaction editor.
class TEditWindowKeys {
 public:
  virtual ~TEditWindowKeys() = default;
  virtual void HandleKey(uint16_t& Key, Qt::KeyboardModifiers Shift) = 0;
};

// What a second request does to the open colour picker.
class TColorPickerTarget {
 public:
  virtual ~TColorPickerTarget() = default;
  virtual void SwapColor(void* Sender, uint32_t aColor,
                         TMyEventHandler::TOnClickColor OnClickColor) = 0;
};

enum class TEditWindowKind { Kontakt, Transaktion, ColorPicker };

// Each builds a top-level window (not shown yet); null when it cannot. The registry frees
// the window when it is closed.
struct TEditWindowFactories {
  std::function<QWidget*(QWidget* ParentForm, const std::string& KontaktID, bool IsNew)> Kontakt;
  std::function<QWidget*(QWidget* ParentForm, const std::string& TransactionID)> Transaktion;
  // The window may implement TColorPickerTarget to be retargeted.
  std::function<QWidget*(QWidget* ParentForm, uint32_t aColor,
                         TMyEventHandler::TOnClickColor OnClickColor)>
      ColorPicker;
};

class TEditWindows : public QObject {
  Q_OBJECT
 public:
  TEditWindows(QWidget* parentForm, TEditWindowFactories factories, QObject* parent = nullptr);
  ~TEditWindows() override;

  void SetFactories(TEditWindowFactories factories) { factories_ = std::move(factories); }

  // The open window of that row, else null.
  QWidget* FindEditKontakt(const std::string& KontaktID) const;
  QWidget* FindEditTransaktion(const std::string& TransactionID) const;
  QWidget* FindColorPicker() const;

  // Brings the row's open editor to the front, or builds and shows a new one. Answers the
  // window, null when no factory builds one.
  QWidget* EditKontakt(const std::string& KontaktID, bool IsNew);
  QWidget* EditTransaktion(const std::string& TransactionID);
  QWidget* GetColorPicker(void* Sender, uint32_t aColor,
                          TMyEventHandler::TOnClickColor OnClickColor);
  // Closes the row's open transaction editor as its own close does; false when none.
  bool CloseEditTransaktion(const std::string& TransactionID);
  // Closes every editor whose row is gone from its table (after a whole-table push or a
  // deletion from the service).
  void CloseEditorsOfMissingRows(const std::function<bool(const std::string&)>& kontaktExists,
                                 const std::function<bool(const std::string&)>& transactionExists);

  // The kind of an open registered window, for the key routing.
  bool IsEditWindow(const QWidget* window, TEditWindowKind kind) const;
  int OpenCount() const;

 private:
  struct TEntry {
    TEditWindowKind Kind;
    std::string RowID;
    QPointer<QWidget> Window;
  };
  QWidget* Find(TEditWindowKind kind, const std::string& rowID) const;
  QWidget* Register(TEditWindowKind kind, const std::string& rowID, QWidget* window);
  static void BringToFront(QWidget* window);
  void Prune();

  QPointer<QWidget> parentForm_;
  TEditWindowFactories factories_;
  std::vector<TEntry> entries_;
};
