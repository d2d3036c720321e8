/*
 * Paints pages through one QPainter on a QPdfWriter, which writes into a file created for the user
 * alone. Construction opens the file, begins the first page and sets a first font; the print
 * methods then add to the current page until EndDocument closes the file, at the latest from the
 * destructor. Each text goes through SetFont, which keeps painter font, metrics and cached cell
 * layouts in step. PrintTextRect draws from that cache and turns to drawText where the cache
 * cannot serve. Lines and rectangles leave their own pens behind, so each print method sets the
 * pen it needs.
 */
#include "PDFManagerUtils.h"

#include <fcntl.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QPageLayout>
#include <QPageSize>
#include <QPen>
#include <QTextLayout>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <system_error>

#include "FilesAndFoldersUtils.h"
#include "FolderDefs.h"
#include "FontsQt.h"
#include "ProtocolUtils.h"
#include "ReportOpener.h"

namespace {

// Takes the text as UTF-8, so umlauts and the euro sign in literals and file names come through
// whole.
QString Q(const std::string& text) { return QString::fromStdString(text); }

// The PDF carries no alpha: only red, green and blue reach the page.
QColor RgbOf(TAlphaColor color) { return QColor(qRed(color), qGreen(color), qBlue(color)); }

Qt::PenStyle PenStyleOf(TPDFStrokeKind kind) {
  switch (kind) {
    case gskNone:
      return Qt::NoPen;
    case gskSolid:
      return Qt::SolidLine;
    case gskDash:
      return Qt::DashLine;
    case gskDot:
      return Qt::DotLine;
    case gskDashDot:
      return Qt::DashDotLine;
    case gskDashDotDot:
      return Qt::DashDotDotLine;
  }
  // Reached only by a value outside the enumeration; with no default label, a compiler that checks
  // switches can name an enumerator left out.
  return Qt::SolidLine;
}

// Gradients and textures have nothing to take their colours from here; they fill plainly.
Qt::BrushStyle BrushStyleOf(TPDFFillKind kind) {
  return kind == gfkNone ? Qt::NoBrush : Qt::SolidPattern;
}

// Horizontal flag alone, for the drawText path of PrintTextRect; CellLayout works out the same
// three alignments itself.
int AlignmentFlagsOf(TPDFTextAlign alignment) {
  switch (alignment) {
    case gtaCenter:
      return Qt::AlignHCenter;
    case gtaLeading:
      return Qt::AlignLeft;
    case gtaTrailing:
      return Qt::AlignRight;
  }
  return Qt::AlignLeft;
}

// The corners may come in either order: (50, 40) and (10, 20) give x 10, y 20, width 40, height
// 20.
QRectF BoxOf(float x1, float y1, float x2, float y2) {
  return QRectF(QPointF(x1, y1), QPointF(x2, y2)).normalized();
}

// Takes over the descriptor whatever happens: the QFile closes it later, or it is closed here on
// failure.
std::unique_ptr<QFile> FileOnDescriptor(int fd, const std::string& fileName) {
  auto file = std::make_unique<QFile>(Q(fileName));
  if (!file->open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    // Set after close, which may change errno itself; CreatePrivateFile promises its callers a
    // reason there.
    errno = EIO;
    return nullptr;
  }
  return file;
}

std::unique_ptr<QFile> CreateOrReplacePrivateFile(const std::string& fileName) {
  // O_TRUNC empties an existing file at once, so its old content is gone even if a later step
  // throws. A link as the last part of the path makes open fail.
  const int fd =
      ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), fileName);
  // A file that was there keeps its mode through O_TRUNC.
  if (::fchmod(fd, 0600) != 0) {
    // Kept before close can overwrite it.
    const int error = errno;
    ::close(fd);
    throw std::system_error(error, std::generic_category(), fileName);
  }
  auto file = FileOnDescriptor(fd, fileName);
  // The descriptor is already closed at this point, so throwing leaks nothing.
  if (!file) throw std::runtime_error(fileName + ": nicht zu öffnen");
  return file;
}

}  // namespace

// Qt's PDF writer takes two buffers of some 10 MB for every page it ends, and frees them
// again; the list writer takes and gives back room for its pages all the time. With glibc's
// defaults they are mapped and unmapped, or the heap top is trimmed and faulted in again, for
// each page: most of the time of a long report, and a lock of the whole address space each
// time. They are taken from the heap, and its top is kept, once the first document is begun.
void KeepPageBuffersInHeap() {
  // The static's initializer runs once even when several threads begin documents together; the
  // settings hold for the whole process.
  static const bool kept = [] {
#ifdef __GLIBC__
    // 32 MiB: a page buffer of some 10 MB lies below it and so comes from the heap instead of its
    // own mapping.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    // 64 MiB: two freed page buffers, some 20 MB, at the heap top are not enough to have it given
    // back.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
    return true;
  }();
  (void)kept;
}

// Needs no fchmod, unlike CreateOrReplacePrivateFile: O_EXCL means the file is new, and the umask
// can only take rights away from 0600.
std::unique_ptr<QFile> CreatePrivateFile(const std::string& fileName) {
  const int fd =
      ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  return FileOnDescriptor(fd, fileName);
}

TPDFManager::TPDFManager(std::unique_ptr<QFile> file, const std::string& aFileName,
                         bool aOpenViewer, TPageOrientation aOrientation, TReportOpener* opener)
    : FileName(aFileName), OpenViewer(aOpenViewer), file_(std::move(file)), opener_(opener) {
  // Checked before Begin, which hands the file to the writer without looking at it again.
  if (!file_ || !file_->isOpen()) throw std::invalid_argument("TPDFManager: keine offene Datei");
  Begin(aOrientation);
}

TPDFManager::TPDFManager(const std::string& aFileName, bool aOpenViewer,
                         TPageOrientation aOrientation, TReportOpener* opener)
    : TPDFManager(CreateOrReplacePrivateFile(aFileName), aFileName, aOpenViewer, aOrientation,
                  opener) {}

void TPDFManager::Begin(TPageOrientation orientation) {
  // Registers the substitutions once a process, before this class asks for its first font.
  static const bool fontsRegistered = (RegisterFontSubstitutions(), true);
  (void)fontsRegistered;
  KeepPageBuffersInHeap();
  // The writer uses file_ and the painter uses the writer. The members are declared in that order,
  // so they are destroyed in the reverse one; keep it when adding fields.
  writer_ = std::make_unique<QPdfWriter>(file_.get());
  // At 72 dots per inch one painter unit is one point, which lets all coordinates pass through
  // unscaled. It has to be set before the painter begins.
  writer_->setResolution(72);
  writer_->setPageLayout(
      QPageLayout(QPageSize(QPageSize::Letter),
                  orientation == poLandscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                  QMarginsF(0, 0, 0, 0), QPageLayout::Point));
  // The page layout has no margins of its own; the only offset is the one from ShiftX and ShiftY.
  writer_->setCreator(QStringLiteral("Velmaris Mail-Server"));
  if (!painter_.begin(writer_.get()))
    throw std::runtime_error(FileName + ": PDF-Dokument nicht zu beginnen");
  // Fills metrics_ and the shown font fields, so that they describe the painter from the start.
  SetFont(FontSize, 0xFF000000, 0);
}

// An exception leaving a destructor would end the program, so a failed write is only reported
// here. A caller that must know about it calls EndDocument itself.
TPDFManager::~TPDFManager() {
  if (ended_) return;
  try {
    EndDocument();
  } catch (...) {
    ReportCurrentException("TPDFManager.Destroy");
  }
}

void TPDFManager::EndDocument() {
  if (ended_) return;
  // Set before anything can throw, so that the destructor does not try a second time after a
  // failure.
  ended_ = true;
  // Ending the painter makes the writer put out the rest of the document, so it comes before the
  // flush.
  const bool painted = painter_.end();
  const bool flushed = file_->flush();
  // Text and state of the error are read before close, which can clear them.
  const QString error = file_->errorString();
  const bool clean = file_->error() == QFileDevice::NoError;
  file_->close();
  if (!painted || !flushed || !clean)
    throw std::runtime_error(FileName + ": PDF-Datei nicht geschrieben: " + error.toStdString());
  // The file is closed and known to be written by now, so the viewer finds a complete document.
  if (!OpenViewer) return;
  TReportOpener& opener = opener_ != nullptr ? *opener_ : DesktopReportOpener();
  if (!opener.OpenReport(FileName))
    SendProtocol(ptWarning, "Kein PDF-Betrachter konnte die Datei öffnen: " + FileName);
}

void TPDFManager::NewPage() {
  if (!writer_->newPage()) throw std::runtime_error(FileName + ": neue Seite nicht möglich");
}

// Clears the distances as well, so setting UsesMargin again later shifts by 0 until Left and Top
// get new values.
void TPDFManager::NoBorder() {
  UsesMargin = false;
  Left = Top = Right = Bottom = 0;
}

// The full sheet without regard to Left and Right: 612 points for upright Letter, 792 for
// landscape.
float TPDFManager::GetPageWidth() const {
  return static_cast<float>(writer_->pageLayout().fullRect(QPageLayout::Point).width());
}

float TPDFManager::GetPageHeight() const {
  return static_cast<float>(writer_->pageLayout().fullRect(QPageLayout::Point).height());
}

// Rebuilds font and metrics only when family, size or style differ from what the painter holds. A
// font set on painter_ anywhere else would leave the shown fields wrong and the text measured with
// the wrong metrics.
void TPDFManager::SetFont(float size, TAlphaColor color, TFontStyles style) {
  // A size of 0 or less stands for FontSize, so 0 gives 10 points by default.
  const float wanted = size > 0 ? size : FontSize;
  if (!metrics_ || wanted != shownSize_ || style != shownStyle_ || fontFamily_ != shownFamily_) {
    QFont font(Q(fontFamily_));
    font.setPointSizeF(wanted);
    ApplyFontStyles(font, style);
    painter_.setFont(font);
    metrics_.emplace(painter_.font(), painter_.device());
    // The cache key holds no font, so layouts of the previous font would be found and drawn by
    // mistake.
    cellLayouts_.clear();
    shownFamily_ = fontFamily_;
    shownSize_ = wanted;
    shownStyle_ = style;
  }
  // Outside the comparison because PrintLine and PrintRect replace the pen without touching the
  // font.
  painter_.setPen(RgbOf(color));
}

QRectF TPDFManager::PrintText(const std::string& Text, float X, float Y, float Size,
                              TAlphaColor Color, TFontStyles Style) {
  SetFont(Size, Color, Style);
  QRectF used;
  // The box has no size: it only fixes the corner, TextDontClip lets the text run beyond it, and
  // drawText reports the real extent in used. Line breaks in the text start new lines here, unlike
  // in PrintTextRect.
  painter_.drawText(QRectF(X + ShiftX(), Y + ShiftY(), 0, 0),
                    Qt::AlignLeft | Qt::AlignTop | Qt::TextDontClip, Q(Text), &used);
  return used;
}

// The layouts kept for one font; past this many distinct cells they are begun afresh.
constexpr qsizetype MaxCellLayouts = 4096;

// One line placed in its box as QPainter::drawText places it with Qt::AlignTop,
// Qt::TextSingleLine and Qt::TextDontClip, and eliding as QFontMetricsF::elidedText does;
// the glyphs are drawn as they are laid out here, so that a text is shaped once.
const TPDFManager::TCellLayout& TPDFManager::CellLayout(const QString& text, qreal width,
                                                        TPDFTextAlign alignment) {
  // The text, then the width's bits and the alignment.
  QString key = text;
  // Six units for an 8-byte width: a zero, four with the width's bits, one with the alignment. As
  // the tail has a fixed length, two different cells cannot share a key.
  char16_t tail[sizeof(width) / sizeof(char16_t) + 2] = {0};
  std::memcpy(tail + 1, &width, sizeof(width));
  tail[std::size(tail) - 1] = static_cast<char16_t>(alignment);
  key.append(reinterpret_cast<const QChar*>(tail), static_cast<qsizetype>(std::size(tail)));
  if (auto found = cellLayouts_.constFind(key); found != cellLayouts_.constEnd()) return *found;
  // Happens only on a miss. The reference returned by an earlier call is void after this or after
  // an insertion, so callers use it up before asking for the next cell.
  if (cellLayouts_.size() >= MaxCellLayouts) cellLayouts_.clear();

  TCellLayout& cell = cellLayouts_[key];
  // The default cell has no runs and a Used width of 0, which PrintTextRect takes as nothing to
  // draw.
  if (text.isEmpty()) return cell;
  // drawText shows line breaks of a single line as spaces, and so do tabs without expansion.
  QString shown = text;
  for (QChar& ch : shown)
    if (ch == u'\r' || ch == u'\n' || ch == u'\t') ch = u' ';
  QTextOption option;
  option.setTextDirection(painter_.layoutDirection());
  option.setAlignment(Qt::AlignLeft);
  // Trailing spaces count towards the width and so move right-aligned and centred text.
  option.setFlags(QTextOption::IncludeTrailingSpaces);
  std::optional<QTextLayout> layout;
  const auto lay = [&](const QString& line) {
    layout.emplace(line, painter_.font());
    layout->setTextOption(option);
    // Keeps the shaping result after endLayout, so glyphRuns need not shape the text again.
    layout->setCacheEnabled(true);
    layout->beginLayout();
    QTextLine first = layout->createLine();
    // Some 16.7 million points wide, so the text never wraps; a second line can only come from a
    // separator within it.
    first.setLineWidth(0x01000000);
    first.setPosition(QPointF(0, 0));
    // Lays out whatever is left, so that lineCount tells whether there was more than one line.
    while (layout->createLine().isValid()) {
    }
    layout->endLayout();
    return first;
  };
  QTextLine line = lay(shown);
  // A text that fits is left as it is; one at or over the edge is cut as elidedText cuts it.
  if (!(line.naturalTextWidth() < width - 1e-3) || layout->lineCount() != 1) {
    const QString elided = metrics_->elidedText(text, Qt::ElideRight, width);
    if (elided != text || layout->lineCount() != 1) {
      shown = elided;
      // elidedText was given the original text, so its line breaks and tabs have to be replaced
      // again.
      for (QChar& ch : shown)
        if (ch == u'\r' || ch == u'\n' || ch == u'\t') ch = u' ';
      line = lay(shown);
    }
  }
  if (shown.isEmpty() || layout->lineCount() != 1) {
    // Cut to nothing, or a line separator in the text: left to drawText as it stands.
    cell.Runs.clear();
    // The negative width marks the cell as one for drawText. It is cached like the others, so the
    // attempt is not repeated.
    cell.Used = QRectF(0, 0, -1, -1);
    return cell;
  }
  const qreal natural = line.naturalTextWidth();
  const qreal advance = line.horizontalAdvance();
  qreal usedX = 0, drawX = 0;
  // The reported rectangle goes by the natural width, the glyphs by the advance. With width 100
  // and both at 40, trailing starts at 60 and centred at 30.
  if (alignment == gtaTrailing) {
    usedX = width - natural;
    drawX = width - advance;
  } else if (alignment == gtaCenter) {
    usedX = (width - natural) / 2;
    drawX = (width - advance) / 2;
  }
  cell.Used = QRectF(usedX, 0, natural, line.ascent() + line.descent());
  cell.Origin = QPointF(drawX, 0);
  cell.Runs = layout->glyphRuns();
  return cell;
}

QRectF TPDFManager::PrintTextRect(const std::string& Text, float X1, float Y1, float X2, float Y2,
                                  float Size, TAlphaColor Color, TFontStyles Style,
                                  TPDFTextAlign Alignment) {
  // Must precede CellLayout, which reads the painter's font and metrics_ and relies on the cache
  // belonging to them.
  SetFont(Size, Color, Style);
  const QRectF box = BoxOf(X1, Y1, X2, Y2).translated(ShiftX(), ShiftY());
  const QString text = Q(Text);
  QRectF used;
  const TCellLayout* cell = nullptr;
  // Lines drawn with a decoration keep drawText's own drawing of it.
  if ((Style & (fsUnderline | fsStrikeOut)) == 0) cell = &CellLayout(text, box.width(), Alignment);
  if (cell != nullptr && cell->Used.width() >= 0) {
    // Nothing to draw: drawText leaves the rectangle as it was, and so does this.
    if (!text.isEmpty() && painter_.pen().style() != Qt::NoPen) {
      for (const QGlyphRun& run : cell->Runs)
        painter_.drawGlyphRun(box.topLeft() + cell->Origin, run);
      used = cell->Used.translated(box.topLeft());
    }
  } else {
    const QString shown = metrics_->elidedText(text, Qt::ElideRight, box.width());
    painter_.drawText(
        box, AlignmentFlagsOf(Alignment) | Qt::AlignTop | Qt::TextSingleLine | Qt::TextDontClip,
        shown, &used);
  }
  // Gets the unshifted corners because PrintRect adds the margin itself.
  if (WithLabelRec) PrintRect(X1, Y1, X2, Y2, 0xFFC8C8C8, 0xFFC8C8C8, gfkNone, gskDot, 0.5f);
  // Takes the margin off again: with Left 20, a 40 wide text trailing in a box from 100 to 200 is
  // drawn at 180 and reported at 160.
  return used.translated(-ShiftX(), -ShiftY());
}

QRectF TPDFManager::PrintTextRectEx(const std::string& Text, float X1, float Y1, float X2, float Y2,
                                    float Size, float& IncX, TAlphaColor Color, TFontStyles Style,
                                    TPDFTextAlign Alignment) {
  const QRectF used = PrintTextRect(Text, X1, Y1, X2, Y2, Size, Color, Style, Alignment);
  // Advances by the cell's width, not the text's. X1 and X2 are copies, so a caller may pass the
  // same variable as X1 and IncX.
  IncX += X2 - X1;
  return used;
}

void TPDFManager::PrintLine(float X1, float Y1, float X2, float Y2, TAlphaColor Color,
                            TPDFStrokeKind StrokeKind, float Width) {
  // The flat cap ends the stroke exactly at the two points, so adjoining lines do not overlap.
  QPen pen(RgbOf(Color), Width, PenStyleOf(StrokeKind), Qt::FlatCap);
  painter_.setPen(pen);
  painter_.drawLine(QPointF(X1 + ShiftX(), Y1 + ShiftY()), QPointF(X2 + ShiftX(), Y2 + ShiftY()));
}

void TPDFManager::PrintRect(float X1, float Y1, float X2, float Y2, TAlphaColor FillColor,
                            TAlphaColor StrokeColor, TPDFFillKind FillKind,
                            TPDFStrokeKind StrokeKind, float Width) {
  painter_.setBrush(QBrush(RgbOf(FillColor), BrushStyleOf(FillKind)));
  painter_.setPen(
      QPen(RgbOf(StrokeColor), Width, PenStyleOf(StrokeKind), Qt::SquareCap, Qt::MiterJoin));
  painter_.drawRect(BoxOf(X1, Y1, X2, Y2).translated(ShiftX(), ShiftY()));
  // The brush is put back so that later shapes are not filled by accident; the pen stays, as
  // SetFont sets it anew for each text.
  painter_.setBrush(Qt::NoBrush);
}

// The parameter hides the member FileName, so the name here is the picture's and not the
// document's.
void TPDFManager::PrintImage(float X1, float Y1, float X2, float Y2, const std::string& FileName) {
  if (!FileExists(FileName)) return;
  const QImage image(Q(FileName));
  if (image.isNull()) return;
  const QRectF box = BoxOf(X1, Y1, X2, Y2).translated(ShiftX(), ShiftY());
  QSizeF size = image.size();
  // Enlarges as well as shrinks: a picture of 200 x 100 in a box of 16 x 16 becomes 16 x 8,
  // centred with 4 points free above and below.
  size.scale(box.size(), Qt::KeepAspectRatio);
  QRectF target(QPointF(0, 0), size);
  target.moveCenter(box.center());
  painter_.drawImage(target, image);
}

void TPDFManager::PrintCheckImage(float X, float Y) {
  PrintImage(X, Y, X + 16, Y + 16, ImagesFolder + "/16x16/check2.png");
}

void TPDFManager::PrintCheckImageKlein(float X, float Y) {
  PrintImage(X, Y, X + 12, Y + 12, ImagesFolder + "/16x16/check2.png");
}

void TPDFManager::PrintAddress(const std::string& Absender, const std::string& Empfaenger,
                               const std::string& ZuHaenden, const std::string& Strasse,
                               const std::string& Plz, const std::string& Ort) {
  // Puts UsesMargin back on every way out, also when a print call throws.
  struct TRestoreMargin {
    TPDFManager& pdf;
    bool saved;
    ~TRestoreMargin() { pdf.UsesMargin = saved; }
  } restore{*this, UsesMargin};
  UsesMargin = false;
  // Not restored at the end: all later texts of the document keep this family.
  fontFamily_ = FontName;
  PrintText(Absender, 60, 80, 8, 0xFF000000, 0);
  float y = 120;
  PrintText(Empfaenger, 60, y, FontSize, 0xFF000000, fsBold);
  y += LineFeed;
  // Without this line the rest moves up: with LineFeed 12 the street stands at 132 instead of 144,
  // and the town at 144 instead of 156.
  if (!ZuHaenden.empty()) {
    PrintText(ZuHaenden, 60, y, FontSize, 0xFF000000, fsBold);
    y += LineFeed;
  }
  PrintText(Strasse, 60, y, FontSize, 0xFF000000, fsBold);
  y += LineFeed;
  PrintText(Plz + " " + Ort, 60, y, FontSize, 0xFF000000, fsBold);
}

void TPDFManager::PrintTestMatrix() {
  const bool saved = UsesMargin;
  UsesMargin = false;
  const float width = GetPageWidth();
  const float height = GetPageHeight();
  const TAlphaColor lineColor = 0xFF0AFFC8;
  const TAlphaColor red = 0xFFFF0000;
  // On upright Letter the last horizontal line is at 780 and the last vertical one at 600, short
  // of the page's 792 and 612.
  for (float y = 0; y <= height; y += 20) {
    PrintLine(0, y, width, y, lineColor, gskSolid, 0.5f);
    PrintText(std::to_string(static_cast<int>(y)), 2, y + 1, 8, red, 0);
  }
  for (float x = 0; x <= width; x += 20) {
    PrintLine(x, 0, x, height, lineColor, gskSolid, 0.5f);
    PrintText(std::to_string(static_cast<int>(x)), x + 1, 10, 8, red, 0);
  }
  PrintText("Breite " + std::to_string(static_cast<int>(width)), width - 80, 30, 8, red, 0);
  PrintText("Höhe " + std::to_string(static_cast<int>(height)), 30, height - 30, 8, red, 0);
  // Half a point above the edge, a line one point wide covers just the last point of the page.
  PrintLine(0, height - 0.5f, width, height - 0.5f, red, gskSolid, 1);
  UsesMargin = saved;
}

void TPDFManager::PrintTestGrid() {
  const float cellWidth = 70;
  const float cellHeight = 16;
  float y = 20;
  for (int row = 0; row < 90; ++row) {
    float x = 20;
    // Eight cells of 70 reach from 20 to 580; with the default margin they end at 600 of the 612
    // points.
    for (int cell = 0; cell < 8; ++cell) {
      PrintRect(x, y, x + cellWidth, y + cellHeight, 0xFFFFFFFF, 0xFF404040, gfkNone, gskSolid,
                0.25f);
      PrintTextRect("Muster", x + 2, y + 3, x + cellWidth - 2, y + cellHeight, FontSize - 2,
                    0xFF000000, 0, gtaLeading);
      // The third cell holds both texts, one from each side, which shows the two alignments in the
      // same box.
      if (cell == 2)
        PrintTextRect("1.234,56 €", x + 2, y + 3, x + cellWidth - 2, y + cellHeight, FontSize - 2,
                      0xFF000000, 0, gtaTrailing);
      x += cellWidth;
    }
    y += cellHeight;
    // On upright Letter the limit is 752: after 46 rows y is 756 and a new page begins, leaving 44
    // rows for the second. The row test avoids an empty page after the last row.
    if (row + 1 < 90 && y > GetPageHeight() - 40) {
      NewPage();
      y = 20;
    }
  }
}

void TPDFManager::PrintTestSeite() {
  // Comes first because it also switches the family to FontName for the letter below.
  PrintAddress("Velmaris GmbH · Hafenstraße 1 · 20457 Hamburg", "Muster AG", "Frau Müller",
               "Bahnhofstraße 12", "80335", "München");
  const bool saved = UsesMargin;
  UsesMargin = false;
  PrintText("Ihre Anfrage vom 1. Dezember", 60, 260, BetreffSize, 0xFF000000, fsBold);
  const char* const lines[] = {"Sehr geehrte Frau Müller,",
                               "",
                               "vielen Dank für Ihre Anfrage. Gern senden wir Ihnen",
                               "die gewünschten Unterlagen mit diesem Schreiben zu.",
                               "",
                               "Für Rückfragen stehen wir Ihnen jederzeit zur Verfügung.",
                               "",
                               "Mit freundlichen Grüßen",
                               "",
                               "Velmaris Mail-Server"};
  float y = 300;
  for (const char* line : lines) {
    // An empty entry prints nothing but still moves down a line, so the ten entries run from 300
    // to 408.
    if (*line != '\0') PrintText(line, 60, y, FontSize, 0xFF000000, 0);
    y += LineFeed;
  }
  UsesMargin = saved;
}
