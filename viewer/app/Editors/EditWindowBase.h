#pragma once
// What the edit windows of table rows share: a window of its own, freed when closed, that
// keeps its placement in its per-form settings file (the size is always its own), builds its
// content 500 ms after the first show, and closes once its row has left the table.

#include <QSize>
#include <QString>
#include <QWidget>
#include <memory>
#include <string>

class QTimer;
class TEventHubSignals;
class TFileRegistry;

// The editors' texts: a caption through the translation table, a row's text as it stands.
QString EditorCaption(const std::string& text);
QString EditorText(const std::string& text);

class TEditWindowBase : public QWidget {
  Q_OBJECT
 public:
  // formName names the settings file; hubSignals: nullptr, the window does not follow the
  // table.
  TEditWindowBase(QWidget* aParentForm, const char* formName, QSize size,
                  TEventHubSignals* hubSignals);
  ~TEditWindowBase() override;

  // Builds the content (500 ms after the first show).
  virtual void TimerCreateViewTimer() = 0;

  QTimer* TimerCreateView = nullptr;
  std::unique_ptr<TFileRegistry> FileRegistry;
  QWidget* ParentForm = nullptr;
  int32_t FormShowCounter = 0;

 protected:
  // Whether the window's row is still in its table.
  virtual bool RowExists() const = 0;
  // Before the placement is saved; rowGone: the window closes because its row left.
  virtual void FormCloseQuery(bool rowGone) = 0;
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void FollowTable();
  QSize size_;
  bool rowGone_ = false;
  bool closed_ = false;
};
