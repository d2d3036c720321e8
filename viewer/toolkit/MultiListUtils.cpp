// The multi-column list's widget: the frame, the caption row and the painted rows.
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextEdit>
#include <QToolTip>
#include <cmath>
#include <utility>

#include "ColorConversion.h"
#include "InfoPanelsUtils.h"
#include "KeyStateQt.h"
#include "MyControlsUtils.h"
#include "ToolkitGuard.h"

namespace {

// The viewport starts 34 below the widget's top: resizeEvent puts the caption row at y 1 with
// height 30, and 3 more stay free under it. A change of the caption row's height has to be made in
// both places.
constexpr int FrameLeft = 4, FrameTop = 1 + 30 + 3, FrameRight = 4, FrameBottom = 4;
const QColor LightLine = QColor(240, 240, 240);
constexpr float DeleteButtonSize = 16;
// Painting and CaptionAt share these two values, so a caption reacts to the mouse exactly where
// its text is drawn.
constexpr float CaptionTop = 6;
constexpr float CaptionHeight = 18;

// Shift with Ctrl gives 3. Modifiers the model has no flag for, such as Meta, are dropped.
TMultiShiftState ShiftOf(Qt::KeyboardModifiers m) {
  TMultiShiftState s = 0;
  if (m & Qt::ShiftModifier) s |= MultiShift;
  if (m & Qt::ControlModifier) s |= MultiCtrl;
  if (m & Qt::AltModifier) s |= MultiAlt;
  return s;
}

// The length is passed along because a string_view need not end in a NUL. The result is a copy, so
// it stays valid when the row's text changes.
QString ToQString(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

Qt::Alignment CellAlignment(TTextAlign align) { return ToQtAlignment(align, TTextAlign::Center); }

}  // namespace

// ---- Caption row ----

// Paints the captions, their separators and the sort arrow, and turns the mouse into
// caption clicks, column moves (drag a caption onto another) and resizes (drag a separator).
class TMultiCaptionRow : public QWidget {
 public:
  // Tracking is on because the hover colour and the resize cursor must follow a mouse with no
  // button held.
  explicit TMultiCaptionRow(TMultiList* list) : QWidget(list), FList(list) {
    setMouseTracking(true);
  }

  QColor Color = Qt::black;
  QColor EnterColor;
  // Also the font of the painted cells, and the one UpdateSortImages measures captions with.
  QFont Font;
  std::function<void(int)> OnClick;
  // Set by CreateCaptions; until then no caption or separator is painted.
  bool Created = false;

  // A point of the row in the columns' coordinates: the row shows them scrolled sideways.
  QPointF ContentPoint(QPointF p) const { return p + QPointF(FList->Model().ScrollX(), 0); }

  // The column whose caption text holds the point (columns' coordinates), -1 for none.
  int CaptionAt(QPointF p) const {
    const TMultiColumns& columns = FList->MultiColumns();
    const QFontMetricsF metrics(Font);
    for (int i = 0; i < columns.Count(); ++i) {
      const TMultiColumn* c = columns.Items(i);
      // Only the text plus 2 counts, not the whole column. Where a long caption runs over its
      // neighbour, the column further left wins.
      const QRectF r(c->LabelX, CaptionTop,
                     metrics.horizontalAdvance(QString::fromStdString(c->Caption())) + 2,
                     CaptionHeight);
      if (r.contains(p)) return i;
    }
    return -1;
  }

 protected:
  // A caption with a hint shows it while the mouse rests on the caption's text.
  bool event(QEvent* e) override {
    if (e->type() != QEvent::ToolTip) return QWidget::event(e);
    Guarded("TMultiColumns.Hint", [&] {
      const auto* help = static_cast<QHelpEvent*>(e);
      const int column = CaptionAt(ContentPoint(help->pos()));
      const std::string hint = column >= 0 ? FList->MultiColumns().Items(column)->Hint() : "";
      // Without a hint the tip is hidden explicitly, or that of the caption visited before could
      // stay up.
      if (hint.empty())
        QToolTip::hideText();
      else
        QToolTip::showText(help->globalPos(), QString::fromStdString(hint), this);
    });
    return true;
  }

  void paintEvent(QPaintEvent*) override {
    Guarded("TMultiColumns.Paint", [&] {
      QPainter p(this);
      p.setRenderHint(QPainter::Antialiasing);
      const TMultiColumns& columns = FList->MultiColumns();
      p.setFont(Font);
      // From here to restore() everything is drawn in the columns' coordinates, which the sort
      // arrow and the dragged caption rely on as well. The bottom line comes after restore(), so
      // it does not scroll.
      p.save();
      p.translate(-FList->Model().ScrollX(), 0);
      for (int i = 0; Created && i < columns.Count(); ++i) {
        const TMultiColumn* c = columns.Items(i);
        p.setPen(i == FHover && EnterColor.isValid() ? EnterColor : Color);
        // The rectangle is far wider than a column on purpose: a caption is neither cut nor
        // wrapped at its column's width.
        p.drawText(QRectF(c->LabelX, CaptionTop, 1000, CaptionHeight),
                   Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(c->Caption()));
        if (c->UseSeparator()) {
          p.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 1));
          // A one pixel pen is sharp only when centred on a pixel: a SeparatorX of 100 gives 108
          // and so 108.5, where a whole number would smear the line over two pixels.
          const qreal x = std::floor(c->SeparatorX + SeparatorSize / 2) + 0.5;
          p.drawLine(QPointF(x, SeparatorTop + 1), QPointF(x, SeparatorTop + SeparatorSize - 1));
        }
      }
      PaintSortArrow(p);
      if (FDragging >= 0) {
        p.setPen(QColor(0, 0, 0, 110));
        p.drawText(QRectF(FDragPos.x(), CaptionTop, 1000, CaptionHeight),
                   Qt::AlignLeft | Qt::AlignVCenter,
                   QString::fromStdString(columns.Items(FDragging)->Caption()));
      }
      p.restore();
      p.setPen(QPen(LightLine, 1));
      p.drawLine(QPointF(3, height() - 0.5), QPointF(width() - 2, height() - 0.5));
    });
  }

  void mousePressEvent(QMouseEvent* e) override {
    Guarded("TMultiColumns.MouseDown", [&] {
      if (e->button() != Qt::LeftButton) return;
      TMultiColumns& columns = FList->MultiColumns();
      const QPointF pos = ContentPoint(e->position());
      // Separators are asked before captions, so a press where both lie starts a resize and never
      // a click or a move.
      const int separator = columns.SeparatorAt(pos.x(), pos.y());
      if (separator >= 0) {
        FResizing = separator;
        // Resizing measures in screen coordinates, because the sideways scroll may change along
        // with the width and would shift the row's own coordinates under a resting mouse.
        FMemX = e->globalPosition().x();
        FMemWidth = columns.Items(separator)->Width();
        FMemPositionX = columns.Items(separator)->SeparatorX;
        return;
      }
      // May be -1, when the press hit no caption; then neither a move nor a click can follow from
      // it.
      FPressed = CaptionAt(pos);
      FMemX = pos.x();
    });
  }

  void mouseMoveEvent(QMouseEvent* e) override {
    Guarded("TMultiColumns.MouseMove", [&] {
      TMultiColumns& columns = FList->MultiColumns();
      const QPointF pos = ContentPoint(e->position());
      if (FResizing >= 0) {
        TMultiColumn* column = columns.Items(FResizing);
        // Counted from the width at the press, not from the last move, so clamping does not add
        // up: width 100 pressed at 500 is 130 at 530, whatever lay between.
        column->SetWidth(FMemWidth + static_cast<float>(e->globalPosition().x() - FMemX));
        // The separator follows the width it got, so a clamped column holds it back too.
        column->SeparatorX = FMemPositionX + (column->Width() - FMemWidth);
        // This column is named as the exception so that its separator, placed just above, is not
        // put elsewhere during the drag. The release arranges once more without an exception.
        FList->ArrangeCaptions(column);
        return;
      }
      // Up to 5 pixels of movement still count as a click. Beyond that the press becomes a drag,
      // and clearing FPressed keeps the release from clicking as well.
      if (FPressed >= 0 && std::abs(pos.x() - FMemX) > 5) {
        FDragging = FPressed;
        FPressed = -1;
      }
      if (FDragging >= 0) {
        FDragPos = pos;
        update();
        return;
      }
      const bool onSeparator = columns.SeparatorAt(pos.x(), pos.y()) >= 0;
      setCursor(onSeparator ? Qt::SizeHorCursor : Qt::ArrowCursor);
      const int hover = onSeparator ? -1 : CaptionAt(pos);
      // Repaints only when the caption under the mouse changes, not at every move.
      if (hover != FHover) FHover = hover, update();
    });
  }

  void mouseReleaseEvent(QMouseEvent* e) override {
    Guarded("TMultiColumns.MouseUp", [&] {
      if (e->button() != Qt::LeftButton) return;
      if (FResizing >= 0) {
        FResizing = -1;
        FList->ArrangeCaptions(nullptr);
        return;
      }
      const int target = CaptionAt(ContentPoint(e->position()));
      // The state is copied and reset before anything is called: DropOn and OnClick run the
      // owner's code, which must find the row at rest.
      const int pressed = FPressed, dragged = FDragging;
      FPressed = FDragging = -1;
      update();
      // After a drag there is no click, even when the caption is dropped on itself. A click needs
      // press and release on the same caption.
      if (dragged >= 0) {
        DropOn(dragged, target);
      } else if (pressed >= 0 && pressed == target && OnClick) {
        OnClick(pressed);
      }
    });
  }

  void leaveEvent(QEvent*) override {
    if (FHover >= 0) FHover = -1, update();
  }

 private:
  void DropOn(int dragged, int target) {
    TMultiColumns& columns = FList->MultiColumns();
    // A drop beside all caption texts or on the column's own caption ends here, so OnChangeColumns
    // hears of real moves only.
    if (target < 0 || !columns.MoveColumn(dragged, target)) return;
    // The order matters: arranging may change the auto-size column's width, and the arrow's stored
    // position is computed from the widths. The owner is told last, when everything fits together.
    FList->ArrangeCaptions(nullptr);
    FList->UpdateSortImages();
    FList->Draw();
    if (FList->OnChangeColumns) FList->OnChangeColumns(columns);
  }

  // Expects the painter to be shifted by the sideways scroll already, as SortArrowX is in the
  // columns' coordinates. The triangle is 8 wide and 5 high and starts 4 right of that position.
  void PaintSortArrow(QPainter& p) const {
    if (FList->SortArrow() == TMultiList::TSortArrow::Hidden) return;
    const qreal x = FList->SortArrowX(), y = 9;
    QPainterPath arrow;
    if (FList->SortArrow() == TMultiList::TSortArrow::Down) {
      arrow.moveTo(x + 4, y + 6);
      arrow.lineTo(x + 12, y + 6);
      arrow.lineTo(x + 8, y + 11);
    } else {
      arrow.moveTo(x + 4, y + 11);
      arrow.lineTo(x + 12, y + 11);
      arrow.lineTo(x + 8, y + 6);
    }
    arrow.closeSubpath();
    p.fillPath(arrow, Color);
  }

  TMultiList* FList;
  // Column positions, -1 for none. A press sets either FResizing or FPressed; a long enough move
  // turns FPressed into FDragging; the release of the left button ends them.
  int FHover = -1;
  int FPressed = -1;
  int FDragging = -1;
  int FResizing = -1;
  QPointF FDragPos;
  // The mouse's x at the press: in screen coordinates for a resize, in the columns' coordinates
  // for a caption.
  qreal FMemX = 0;
  float FMemWidth = 0;
  float FMemPositionX = 0;
};

// ---- The list ----

TMultiList::TMultiList(QWidget* aForm, QWidget* aParent, float aLeft, float aTop, float aWidth,
                       float aHeight, TAlphaColor aStartColor, TAlphaColor aStopColor,
                       TAlphaColor aSelectedColor)
    : QAbstractScrollArea(aParent),
      Form(aForm),
      FModel(aStartColor, aStopColor, aSelectedColor),
      FCaptionRow(new TMultiCaptionRow(this)) {
  // No frame from Qt, since event() paints the rounded one itself.
  setFrameShape(QFrame::NoFrame);
  // Columns wider than the list scroll sideways, captions and rows together.
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setViewportMargins(FrameLeft, FrameTop, FrameRight, FrameBottom);
  setFocusPolicy(Qt::StrongFocus);
  viewport()->setMouseTracking(true);
  // paintEvent fills the whole viewport with white, so a background painted before it would be
  // wasted.
  viewport()->setAutoFillBackground(false);
  // Touch scrolling as the kit's scroll boxes have it.
  EnableKineticScrolling(viewport());
  verticalScrollBar()->setSingleStep(30);
  SetBounds(aLeft, aTop, aWidth, aHeight);
}

TMultiList::~TMultiList() = default;

// Defined here because the conversion to QWidget needs the complete caption row class, which only
// this file has.
QWidget* TMultiList::CaptionRow() const { return FCaptionRow; }

void TMultiList::SetBounds(float aLeft, float aTop, float aWidth, float aHeight) {
  setGeometry(QRectF(aLeft, aTop, aWidth, aHeight).toRect());
}

// Changes the model only. The new row gets its place, and the scroll bar its range, at the next
// ArangeItems, so a fill adds all its rows and lays out once.
TMultiRow& TMultiList::AddItem(float aHeight, bool TopLine, bool BottomLine, std::string_view aID) {
  return FModel.AddItem(aHeight, TopLine, BottomLine, aID);
}

TMultiRow& TMultiList::InsertItem(int aIndex, float aHeight, bool TopLine, bool BottomLine,
                                  std::string_view aID) {
  return FModel.InsertItem(aIndex, aHeight, TopLine, BottomLine, aID);
}

void TMultiList::ArangeItems() {
  Guarded("TMultiList.ArangeItems", [&] {
    // The layout comes first: SyncScrollBar takes its range from the content height computed here.
    FModel.ArangeItems();
    SyncScrollBar();
    viewport()->update();
  });
}

void TMultiList::RestorePlace(const TMultiListPlace& place) {
  FModel.RestorePlace(place);
  SyncScrollBar();
  viewport()->update();
}

void TMultiList::RestoreScroll(const TMultiListPlace& place) {
  FModel.RestoreScroll(place);
  SyncScrollBar();
  viewport()->update();
}

void TMultiList::Draw() {
  SyncScrollBar();
  update();
  viewport()->update();
  FCaptionRow->update();
}

void TMultiList::Clear() {
  FModel.Clear();
  // Besides the bars this updates the delete button, which hides once its row's position is no
  // longer below the row count.
  SyncScrollBar();
  viewport()->update();
}

void TMultiList::SetFocusedItem(int index) {
  // The scroll bars are left alone here; FocusedItemInView is the call that brings the row into
  // sight.
  FModel.SetFocusedItem(index);
  viewport()->update();
}

void TMultiList::FocusedItemInView() {
  FModel.FocusedItemInView();
  SyncScrollBar();
  viewport()->update();
}

void TMultiList::ScrollPageDown() {
  FModel.ScrollPageDown();
  SyncScrollBar();
  viewport()->update();
}

void TMultiList::ScrollPageUp() {
  FModel.ScrollPageUp();
  SyncScrollBar();
  viewport()->update();
}

// Carries the model's sizes and scroll position to the bars; scrollContentsBy is the way back. To
// be called after whatever changes the content, the viewport or the position in the model.
void TMultiList::SyncScrollBar() {
  // Setting a range or value makes Qt call scrollContentsBy. Without the flag that would write the
  // bar's whole number back, turning a position of 12.4 into 12, or a value clamped by a
  // half-updated range.
  FSyncing = true;
  QScrollBar* bar = verticalScrollBar();
  const double most = std::max(0.0, FModel.ContentHeight() - FModel.ViewportHeight());
  // Rounded up so that the last fraction of a pixel can be reached: 950.4 of content in a viewport
  // of 400 gives a range of 551.
  bar->setRange(0, static_cast<int>(std::ceil(most)));
  bar->setPageStep(std::max(1, viewport()->height()));
  bar->setValue(static_cast<int>(std::lround(FModel.ScrollY())));
  // Sideways the columns scroll until the last one ends at the rows' right edge (the rows
  // lie 1 left of the captions and are narrower, more so beside the vertical bar); columns
  // that fit the caption row scroll not at all.
  const double captionWidth = FCaptionRow->width();
  const double rowsWidth = viewport()->width() - 1;
  // A list 404 wide without a vertical bar has a caption row of 402 and rows of 395. Columns of
  // 500 then scroll by 105, while columns of 400 fit the caption row and do not scroll.
  FModel.SetViewportWidth(FModel.ContentWidth() > captionWidth ? std::min(captionWidth, rowsWidth)
                                                               : captionWidth);
  QScrollBar* sideways = horizontalScrollBar();
  const double widest = std::max(0.0, FModel.ContentWidth() - FModel.ViewportWidth());
  sideways->setRange(0, static_cast<int>(std::ceil(widest)));
  sideways->setPageStep(std::max(1, static_cast<int>(FModel.ViewportWidth())));
  sideways->setSingleStep(30);
  sideways->setValue(static_cast<int>(std::lround(FModel.ScrollX())));
  FSyncing = false;
  PlaceDeleteButton();
}

void TMultiList::scrollContentsBy(int, int) {
  // While SyncScrollBar runs, the model is the source and its values stay as they are. Otherwise
  // the user moved a bar and the model follows.
  if (!FSyncing) {
    FModel.SetScrollY(verticalScrollBar()->value());
    FModel.SetScrollX(horizontalScrollBar()->value());
  }
  PlaceDeleteButton();
  viewport()->update();
  FCaptionRow->update();
}

void TMultiList::resizeEvent(QResizeEvent* e) {
  QAbstractScrollArea::resizeEvent(e);
  Guarded("TMultiList.Resize", [&] {
    // Must precede ArrangeCaptions, which takes the caption row's width as the room for the
    // columns. Qt also calls this method when just the viewport changes, as when a scroll bar
    // appears.
    FCaptionRow->setGeometry(1, 1, std::max(0, width() - 2), 30);
    FModel.SetViewportHeight(viewport()->height());
    ArrangeCaptions(nullptr);
    SyncScrollBar();
  });
}

// ---- Captions ----

void TMultiList::CreateCaptions(TAlphaColor Color, TAlphaColor EnterColor, float Size,
                                std::function<void(int column)> OnClick) {
  FCaptionRow->Color = ToQColor(Color);
  FCaptionRow->EnterColor = ToQColor(EnterColor);
  QFont font(QStringLiteral("Calibri"));
  // Qt accepts only pixel sizes above 0, hence the lower bound; 13.6 becomes 14.
  font.setPixelSize(std::max(1, static_cast<int>(std::lround(Size))));
  FCaptionRow->Font = font;
  FCaptionRow->OnClick = std::move(OnClick);
  FCaptionRow->Created = true;
  // Gives the captions their LabelX, without which painting and hit-testing would find them all at
  // 0.
  MultiColumns().PlaceCaptions();
  FCaptionRow->update();
}

void TMultiList::ArrangeCaptions(const TMultiColumn* NotThis) {
  MultiColumns().ArrangeCaptions(static_cast<float>(FCaptionRow->width()), NotThis);
  SyncScrollBar();
  FCaptionRow->update();
  viewport()->update();
}

void TMultiList::UpdateSortImages() {
  Guarded("TMultiList.UpdateSortImages", [&] {
    const TMultiColumns& columns = MultiColumns();
    if (columns.SortColumn < 0) {
      FSortArrow = TSortArrow::Hidden;
    } else if (columns.SortColumn < columns.Count()) {
      const std::string& caption = columns.Items(columns.SortColumn)->Caption();
      const qreal w =
          QFontMetricsF(FCaptionRow->Font).horizontalAdvance(QString::fromStdString(caption));
      // Counted after the conversion from UTF-8, so that a single umlaut, two bytes long, is one
      // character too.
      const bool oneCharacter = QString::fromStdString(caption).size() == 1;
      // A column at 100 with a caption 40 wide gives 156. The triangle then starts at 160, which
      // is 16 after the text's end at 144; after a single character the gap is 9.
      FSortArrowX =
          columns.ColumnX(columns.SortColumn) + static_cast<float>(w) + (oneCharacter ? 9 : 16);
      FSortArrow =
          columns.SortDirection == SortDirectionAscending ? TSortArrow::Down : TSortArrow::Up;
    }
    FCaptionRow->update();
  });
}

// ---- Delete button ----

void TMultiList::InitialisizeDeleteService(float Y,
                                           std::function<void(std::string_view id)> OnDeleteEvent) {
  FModel.DeleteService = true;
  FModel.DeleteY = Y;
  FOnDelete = std::move(OnDeleteEvent);
  // A second call replaces the offset and the handler but keeps the button, which looks up
  // FOnDelete at each click.
  if (DeleteImage) return;
  // The kit's delete button: invisible until the mouse is on it. It carries the ID of the
  // row it stands on; the handler may delete that row and refill the list.
  DeleteImage = CreateDeleteButton(
      this, viewport(), nullptr, 1, 1, DeleteButtonSize, DeleteButtonSize,
      [this](QObject* sender) {
        // Both the ID and the handler are copied before the call: a refill inside it can clear
        // TagString, and a new InitialisizeDeleteService can replace FOnDelete.
        const std::string id = static_cast<TImageEx*>(sender)->TagString.toStdString();
        if (auto handler = FOnDelete) handler(id);
      },
      QString(), std::string(), 0);
  DeleteImage->hide();
}

void TMultiList::NilDeleteImageParent() {
  FModel.SetDeleteItem(-1);
  PlaceDeleteButton();
}

void TMultiList::PlaceDeleteButton() {
  if (!DeleteImage) return;
  const int index = FModel.DeleteItem();
  // Rows are read through as_const throughout the widget, because the non-const Row() marks a row
  // as handed out and makes the next layout start from it.
  if (index < 0 || index >= FModel.Count() || !std::as_const(FModel).Row(index).Visible) {
    DeleteImage->hide();
    DeleteImage->TagString.clear();
    return;
  }
  DeleteImage->move(DeleteButtonRect().topLeft().toPoint());
  // Renewed at every placement, so a click names the row now under the button even when positions
  // have shifted.
  DeleteImage->TagString = ToQString(std::as_const(FModel).Row(index).ID());
  DeleteImage->show();
}

// In viewport coordinates: a row at 300 with the list scrolled to 250 starts at 50. In a viewport
// 396 wide it reaches from 1 to 395. Empty for a position outside the list.
QRectF TMultiList::RowRect(int index) const {
  if (index < 0 || index >= FModel.Count()) return {};
  const TMultiRow& row = std::as_const(FModel).Row(index);
  return QRectF(1, FModel.RowTop(index) - FModel.ScrollY(), viewport()->width() - 2, row.Height);
}

QRectF TMultiList::DeleteButtonRect() const {
  const int index = FModel.DeleteItem();
  if (index < 0) return {};
  const QRectF row = RowRect(index);
  // 20 from the right edge with a size of 16 leaves a margin of 4.
  return QRectF(row.left() + row.width() - 20, row.top() + FModel.DeleteY, DeleteButtonSize,
                DeleteButtonSize);
}

// ---- Painting ----

bool TMultiList::event(QEvent* e) {
  // A scroll area's paintEvent serves the viewport only, so painting on the widget itself has to
  // be caught here.
  if (e->type() != QEvent::Paint) return QAbstractScrollArea::event(e);
  // The frame: white, a thin silver stroke, rounded corners.
  Guarded("TMultiList.PaintFrame", [&] {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Inset by half the pen's width, which keeps the whole stroke inside the widget.
    path.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 5, 5);
    p.fillPath(path, Qt::white);
    p.setPen(QPen(QColor(0xC0, 0xC0, 0xC0), 0.5));
    p.drawPath(path);
  });
  return true;
}

TAlphaColor TMultiList::PaintedFill(int index) const {
  const TMultiRow& row = std::as_const(FModel).Row(index);
  // Only an enabled, unselected row shows the hover colour; a selected one keeps the selection
  // colour it has in Fill.
  return index == FModel.HoverItem() && !row.Selected && row.Enabled ? FModel.StopColor : row.Fill;
}

void TMultiList::paintEvent(QPaintEvent*) {
  Guarded("TMultiList.Paint", [&] {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), Qt::white);
    const auto [first, last] = FModel.RowsInView();
    // Only the rows in sight are painted, however long the list. With none in sight, first is
    // greater than last and the loop does not run.
    for (int i = first; i <= last; ++i) PaintRow(p, i);
  });
}

void TMultiList::PaintRow(QPainter& p, int index) {
  const TMultiRow& row = std::as_const(FModel).Row(index);
  if (!row.Visible) return;
  const QRectF r = RowRect(index);
  p.fillRect(r, ToQColor(PaintedFill(index)));
  p.setPen(QPen(LightLine, 1));
  if (row.TopLine) p.drawLine(QPointF(r.left(), r.top() + 0.5), QPointF(r.right(), r.top() + 0.5));
  if (row.BottomLine)
    p.drawLine(QPointF(r.left(), r.bottom() - 0.5), QPointF(r.right(), r.bottom() - 0.5));
  p.save();
  // The cells are painted in the columns' coordinates, shifted by the sideways scroll; the
  // owner's rectangle spans every column.
  const qreal scrollX = FModel.ScrollX();
  p.translate(r.topLeft() - QPointF(scrollX, 0));
  // The clip undoes the shift: with a scroll of 50 the origin lies 50 left of the row and the clip
  // starts at 50, so nothing is painted outside the row's rectangle.
  p.setClipRect(QRectF(scrollX, 0, r.width(), r.height()));
  const QRectF local(0, 0, std::max<qreal>(r.width(), FModel.ContentWidth()), r.height());
  // An owner's painter replaces the cell texts only; fill and lines are already there. The
  // restore() below takes back whatever pen, font or clip it sets.
  if (OnPaintCells) {
    OnPaintCells(p, local, row);
  } else {
    const TMultiColumns& columns = MultiColumns();
    p.setPen(row.Enabled ? Qt::black : Qt::gray);
    p.setFont(FCaptionRow->Font);
    // A row may have fewer cells than there are columns, or more; only the pairs are painted.
    for (int c = 0; c < columns.Count() && c < row.CellCount(); ++c) {
      const TMultiColumn* column = columns.Items(c);
      // Cells line up with the caption texts above them; the row starts 3 further right.
      const QRectF cell(columns.ColumnX(c) - 3 + 2, 0, column->Width() - 6, r.height());
      // A column 6 wide or less has no room for text, which happens to an auto-size column shrunk
      // to nothing.
      if (cell.width() <= 0) continue;
      const QString text = ToQString(row.Cell(c));
      p.drawText(cell, CellAlignment(column->TextAlign()),
                 p.fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(cell.width())));
    }
  }
  p.restore();
}

// ---- Mouse and keys ----

int TMultiList::RowAtViewport(QPointF pos) const {
  // Leaves out the pixel on either side that RowRect leaves out too.
  if (pos.x() < 1 || pos.x() >= viewport()->width() - 1) return -1;
  return FModel.RowAt(pos.y() + FModel.ScrollY());
}

void TMultiList::mousePressEvent(QMouseEvent* e) {
  Guarded("TMultiList.MouseDown", [&] {
    setFocus(Qt::MouseFocusReason);
    const QPointF pos = e->position();
    const int index = RowAtViewport(pos);
    // Cleared before the checks, so a press on empty space or a disabled row cannot be completed
    // to a click of an earlier press.
    FPressedID.clear();
    if (index < 0 || !std::as_const(FModel).Row(index).Enabled) return;
    // A copy, since ID() only points into the row, and the owner's handler below may refill the
    // list.
    const std::string id(std::as_const(FModel).Row(index).ID());
    FPressedID = id;
    FModel.MouseDownRow(index, e->button() == Qt::LeftButton, ShiftOf(e->modifiers()));
    viewport()->update();
    if (OnRowMouseDown)
      OnRowMouseDown(id, e->button(), e->modifiers(), pos - RowRect(index).topLeft());
  });
}

void TMultiList::mouseMoveEvent(QMouseEvent* e) {
  // A failure here is reported to the event protocol, never shown in a box: a modal box
  // inside a mouse handler would stack one box per move.
  Guarded("TMultiList.MouseMove", [&] {
    const QPointF pos = e->position();
    const int index = RowAtViewport(pos);
    if (index != FModel.HoverItem()) {
      FModel.SetHoverItem(index);
      viewport()->update();
    }
    if (index < 0) return;
    const QRectF r = RowRect(index);
    const QPointF local = pos - r.topLeft();
    // The model decides which row gets the button; the widget moves it only when that row changed.
    const int before = FModel.DeleteItem();
    FModel.DeleteHoverMove(index, static_cast<float>(local.x()), static_cast<float>(local.y()),
                           static_cast<float>(r.width()));
    if (FModel.DeleteItem() != before) PlaceDeleteButton();
    if (OnRowMouseMove)
      OnRowMouseMove(std::string(std::as_const(FModel).Row(index).ID()), e->modifiers(), local);
  });
}

void TMultiList::mouseReleaseEvent(QMouseEvent* e) {
  Guarded("TMultiList.Click", [&] {
    const std::string pressed = std::move(FPressedID);
    // A moved-from string has no defined content, so it is emptied explicitly.
    FPressedID.clear();
    if (pressed.empty() || e->button() != Qt::LeftButton) return;
    // The press may have run the owner's code, which can refill the list: find the row again.
    const int index = RowAtViewport(e->position());
    if (index < 0 || std::as_const(FModel).Row(index).ID() != pressed ||
        !std::as_const(FModel).Row(index).Enabled)
      return;
    if (OnRowClick) OnRowClick(pressed);
  });
}

void TMultiList::mouseDoubleClickEvent(QMouseEvent* e) {
  // Qt sends this in place of the second press. FPressedID therefore stays empty and the second
  // release makes no click: a double click yields one OnRowClick, then one OnRowDblClick.
  Guarded("TMultiList.DblClick", [&] {
    const int index = RowAtViewport(e->position());
    if (index < 0 || !std::as_const(FModel).Row(index).Enabled) return;
    if (OnRowDblClick) OnRowDblClick(std::string(std::as_const(FModel).Row(index).ID()));
  });
}

void TMultiList::leaveEvent(QEvent* e) {
  QAbstractScrollArea::leaveEvent(e);
  if (FModel.HoverItem() >= 0) {
    FModel.SetHoverItem(-1);
    viewport()->update();
  }
}

TMultiKeyContext TMultiList::KeyContext() const {
  TMultiKeyContext context;
  QWidget* form = Form != nullptr ? Form->window() : window();
  QWidget* focus = form->focusWidget();
  // Only widgets that take text count, among them an editable combo box but not a plain one. The
  // window's focusWidget is also known while that window is inactive.
  context.FormHasActiveControl =
      focus != nullptr && focus != this &&
      (qobject_cast<QLineEdit*>(focus) || qobject_cast<QTextEdit*>(focus) ||
       qobject_cast<QPlainTextEdit*>(focus) || qobject_cast<QAbstractSpinBox*>(focus) ||
       (qobject_cast<QComboBox*>(focus) && qobject_cast<QComboBox*>(focus)->isEditable()));
  QWidget* active = QApplication::activeWindow();
  // With no active window at all, as when another program is in front, this stays false.
  context.OtherFormActive = active != nullptr && active != form;
  return context;
}

void TMultiList::HandleKey(uint16_t& Key, TMultiShiftState Shift, const TMultiKeyEvents& events) {
  Guarded("TMultiList.HandleKey", [&] {
    FModel.HandleKey(Key, Shift, KeyContext(), events);
    // A key can move the focused row or scroll a page, so the bars follow the model afterwards.
    SyncScrollBar();
    viewport()->update();
  });
}

void TMultiList::keyPressEvent(QKeyEvent* e) {
  // HandleKey takes the key by reference and may change it; that change ends with this local
  // variable.
  uint16_t key = static_cast<uint16_t>(VirtualKeyOf(*e));
  HandleKey(key, ShiftOf(e->modifiers()), KeyEvents);
  // The list never consumes a key: the view's own handler sees it as well.
  e->ignore();
}
