#pragma once
// A view's handler for the mouse moving over its list rows. The handler runs on every move,
// so whatever it throws is reported to the event protocol under the view's own name
// ("<where>... <message>") and the list goes on with the next move.

#include <QPointF>
#include <string>
#include <string_view>
#include <utility>

#include "InfoPanelsUtils.h"
#include "ToolkitGuard.h"

template <class F>
void BindRowMouseMove(TMultiList& list, std::string where, F handler) {
  list.OnRowMouseMove = [where = std::move(where), handler = std::move(handler)](
                            std::string_view id, Qt::KeyboardModifiers shift, QPointF pos) {
    Guarded(where.c_str(), [&] { handler(id, shift, pos); });
  };
}

// What the views' handlers do: the list has moved its delete icon onto the row under the
// mouse; a row whose record has left the table meanwhile (still listed until the next
// refresh) keeps none, so the icon never offers to act on a row that is gone.
template <class Exists>
void KeepDeleteIconOnLiveRow(TMultiList& list, std::string_view rowID, Exists&& exists) {
  const TMultiListModel& model = list.Model();
  const int at = model.DeleteItem();
  if (at < 0 || model.Row(at).ID() != rowID) return;
  if (!exists(rowID)) list.NilDeleteImageParent();
}
