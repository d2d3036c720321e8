#pragma once
// The contacts view ("Teilnehmer"): the contacts table as a searchable, sortable list with
// the tool bar "Neu", "Bearbeiten", "Visitenkarte senden", "Löschen", "Drucken", a delete
// button on the row under the mouse and a context popup. Editing happens in the contact
// editor, which the view opens through the hub; deletions go to the service through the hub.
// "Visitenkarte senden" leaves one business-card file per selected contact for the mailer.
//
// The view keeps row IDs only: the main form's refresh rebuilds the list from the table.

#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "FilterRecordsUtils.h"
#include "ViewBase.h"

class QTimer;
class TButtonControl;
class TEditEx;
class TKontakt;
class TKontakte;
class TMultiList;
class TMyEventHandler;
class TOptions;
class TInfoItem;
class TPopupHelper;
class TRectangleControl;
class TToolBarEx;
class TViewKontakteProps;

class TViewKontakte : public TViewBase {
  Q_OBJECT
 public:
  // visitenkartenFolder: where the business cards are left for the mailer.
  TViewKontakte(QWidget* parent, TKontakte& kontakte, TViewKontakteProps& props,
                TMyEventHandler& hub, const TOptions& options, std::string visitenkartenFolder);
  ~TViewKontakte() override;

  // The main form's calls.
  void UpdateListe() override;
  void RefreshView(void* sender) override;
  void RepaintList() override;
  void HandleKey(uint16_t& key, Qt::KeyboardModifiers shift) override;
  void OnResize() override;
  void Drucken() override;

  void FillListe();
  void EnableToolButtons();
  void ShowItem(const std::string& id);
  bool ApplyRowChange(TTableKind table, std::string_view id, TRowChange change) override;

  // Ask, then act on the rows selected now (tool buttons, keys) or on the given ones (the
  // rows a context menu was opened for); a row gone meanwhile is skipped.
  void DeleteAllSelectedItems() { DeleteKontakteAsked(SelectedIDs()); }
  void DeleteKontakteAsked(const std::vector<std::string>& ids);
  void SendVisitenkarte() { SendVisitenkartenAsked(SelectedIDs()); }
  void SendVisitenkartenAsked(const std::vector<std::string>& ids);
  // The IDs of the selected rows, in list order.
  std::vector<std::string> SelectedIDs() const;
  void ActivatePopupForm(const std::string& id, QPointF pos);
  // The tool buttons and the popup entries, by their caption.
  void Neu();
  void Bearbeiten();
  // A click on a column caption.
  void SortByColumn(int column);
  // The delete button of a row.
  void DeleteButtonClick(const std::string& id);

  // The contact the tool buttons act on; empty when none.
  std::string ActiveKontaktID;
  TFilterRecords FilterRecords;
  QPointer<TMultiList> MultiList;
  QPointer<TEditEx> EditSuchen;
  std::unique_ptr<TToolBarEx> ToolBarEx;
  TButtonControl *ButtonNeu = nullptr, *ButtonBearbeiten = nullptr,
                 *ButtonVisitenkarteSenden = nullptr, *ButtonLöschen = nullptr,
                 *ButtonDrucken = nullptr;
  QTimer* TimerUpdateView = nullptr;
  QTimer* TimerDeleteKontakt = nullptr;
  QTimer* TimerArangeItems = nullptr;
  std::unique_ptr<TPopupHelper> PopupHelper;

 protected:
  // The mouse over a row; failures are reported as "TViewKontakte.KontaktOnMouseMove".
  virtual void KontaktOnMouseMove(std::string_view id, Qt::KeyboardModifiers shift, QPointF pos);
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void CreateView();
  void CreateToolButtons();
  void ToolButtonClick(TButtonControl* button);
  void RowClick(const std::string& id);
  void RowMouseDown(const std::string& id, Qt::MouseButton button, QPointF pos);
  void PopupClick(TInfoItem* entry);
  void RemoveDeletedRows();
  void UpdateCountLabel();
  void PaintRow(QPainter& p, const QRectF& rect, const std::string& id) const;
  std::string SearchText() const;

  TKontakte& kontakte_;
  TViewKontakteProps& props_;
  TMyEventHandler& hub_;
  const TOptions& options_;
  std::string visitenkartenFolder_;
  // The selection when the context menu was opened.
  std::vector<std::string> menuRows_;
  QPointer<TRectangleControl> popupAnchor_;
};
