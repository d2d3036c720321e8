#pragma once
// The service view: the service's address and port, public address, free disk space and
// memory, the folders, the connection limit, the connected workstations, and the day's log
// followed by the connected clients. Read-only but for "Dienst neu starten". Creating it asks
// the service for fresh data; each reply shows it. The content is built once and then only
// its values change, so the log keeps its scroll position and the restart button lives as
// long as the view (its question may be open while replies arrive).

#include <QPointer>
#include <QScrollArea>
#include <memory>
#include <string>

#include "MyControlsUtils.h"
#include "SettingsViews.h"
#include "ViewBase.h"

class TOptions;
class TServiceValues;
class TTagesProtokoll;
class TMyEventHandler;

class TViewService : public TViewBase {
  Q_OBJECT

 public:
  // What the view shows; the folders are the viewer's own.
  struct TSources {
    const TOptions& Options;
    const TServiceValues& ServiceValues;
    const TTagesProtokoll& TagesProtokoll;
    std::string ProgramFolder;
    std::string DatabaseFolder;
  };

  // The memo's widest and the restart button's place right above its right end.
  static constexpr int MemoWidth = 1500;
  static constexpr int MemoTop = 186;
  static constexpr int MemoHeight = 600;

  // Raises the three requests (options, service values, day's log); builds no content yet.
  TViewService(QWidget* parent, TSources sources, TMyEventHandler& hub,
               TSettingsViewBindings bindings = {});
  ~TViewService() override;

  // Shows what the viewer holds now: builds the content the first time, later sets the
  // values in place.
  void UpdateView() override;
  void Refresh() override { UpdateView(); }
  // A pushed row changes nothing shown here but the values read with it: all rows of one push
  // are shown by a single update.
  bool ApplyRowChange(TTableKind table, std::string_view id, TRowChange change) override;

  // The value label beside a caption, or nullptr (tests and the report read them).
  TLabelControl* ValueOf(const QString& caption) const;

  TRectangleControl* Frame = nullptr;
  QScrollArea* ScrollBox = nullptr;
  QPointer<TMemoEx> MemoProtokoll;
  std::unique_ptr<TButtonControl> ButtonServiceNeuStarten;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void Build();
  void ShowValues();
  void AddRow(QWidget* parent, qreal x, qreal y, const char* caption, qreal valueWidth);
  void SetValue(const char* caption, const std::string& value);
  void PlaceLogArea();
  void AskRestart();

  TSources sources_;
  TMyEventHandler& hub_;
  QPointer<TScrollContent> content_;
  TIsServiceConnected isConnected_;
  bool updateQueued_ = false;
};
