#pragma once
// One PDF file, drawn page by page in points (72 per inch) from the top-left corner of a
// US Letter page, x to the right and y downwards: texts, lines, rectangles and pictures.
// Every position is shifted by the margin (Left, Top) while UsesMargin is set. Ending the
// document writes the file and, when asked, shows it to the user.

#include <QFile>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QHash>
#include <QList>
#include <QPainter>
#include <QPdfWriter>
#include <QRectF>
#include <memory>
#include <optional>
#include <string>

#include "ColorUtilsFMX.h"
#include "ToolkitTypes.h"

class TReportOpener;

enum TPDFStrokeKind { gskNone, gskSolid, gskDash, gskDot, gskDashDot, gskDashDotDot };
enum TPDFFillKind { gfkNone, gfkSolid, gfkGradient, gfkTexture };
enum TPDFTextAlign { gtaCenter, gtaLeading, gtaTrailing };
enum TPageOrientation { poPortrait, poLandscape };

// The family report texts are drawn in until PrintAddress sets FontName.
inline constexpr char DefaultPDFFontName[] = "Arial";

class TPDFManager {
 public:
  // Writes into the file as it is opened (the caller chose its name and rights); the
  // document is begun with its first page. opener nullptr: the desktop's.
  TPDFManager(std::unique_ptr<QFile> file, const std::string& aFileName, bool aOpenViewer,
              TPageOrientation aOrientation, TReportOpener* opener = nullptr);
  // Creates or replaces the file, readable by the user alone.
  TPDFManager(const std::string& aFileName, bool aOpenViewer, TPageOrientation aOrientation,
              TReportOpener* opener = nullptr);
  // Ends the document as EndDocument does, unless that was done; errors are reported.
  ~TPDFManager();
  TPDFManager(const TPDFManager&) = delete;
  TPDFManager& operator=(const TPDFManager&) = delete;

  // Ends the document and writes the file; throws when the file could not be written.
  // Then, with OpenViewer, hands it to the opener; an opener that cannot show it is
  // reported as a warning and is no failure of the document.
  void EndDocument();
  bool Ended() const { return ended_; }

  void NewPage();
  void NoBorder();
  float GetPageWidth() const;
  float GetPageHeight() const;

  // Top-left corner at the shifted point; answers the writer's rectangle, shifted.
  QRectF PrintText(const std::string& Text, float X, float Y, float Size, TAlphaColor Color,
                   TFontStyles Style);
  // One line into the shifted box, top-aligned; a text wider than the box is cut with "…".
  // Answers the rectangle the text took, in unshifted coordinates.
  QRectF PrintTextRect(const std::string& Text, float X1, float Y1, float X2, float Y2, float Size,
                       TAlphaColor Color, TFontStyles Style, TPDFTextAlign Alignment);
  // The same, then IncX += X2 - X1, so that cells can be laid side by side.
  QRectF PrintTextRectEx(const std::string& Text, float X1, float Y1, float X2, float Y2,
                         float Size, float& IncX, TAlphaColor Color, TFontStyles Style,
                         TPDFTextAlign Alignment);
  void PrintLine(float X1, float Y1, float X2, float Y2, TAlphaColor Color,
                 TPDFStrokeKind StrokeKind, float Width);
  void PrintRect(float X1, float Y1, float X2, float Y2, TAlphaColor FillColor,
                 TAlphaColor StrokeColor, TPDFFillKind FillKind, TPDFStrokeKind StrokeKind,
                 float Width);
  // Fitted into the box with its proportions kept; nothing when the file is missing or no
  // picture.
  void PrintImage(float X1, float Y1, float X2, float Y2, const std::string& FileName);
  void PrintCheckImage(float X, float Y);
  void PrintCheckImageKlein(float X, float Y);
  // The address block of a window envelope, at absolute positions.
  void PrintAddress(const std::string& Absender, const std::string& Empfaenger,
                    const std::string& ZuHaenden, const std::string& Strasse,
                    const std::string& Plz, const std::string& Ort);
  // Layout aids.
  void PrintTestMatrix();
  void PrintTestGrid();
  void PrintTestSeite();

  std::string FileName;
  bool OpenViewer;
  float Left = 20;
  float Top = 20;
  float Right = 0;
  float Bottom = 0;
  float LineFeed = 12;
  std::string FontName = "Verdana";
  float FontSize = 10;
  float BetreffSize = 13;
  bool UsesMargin = true;
  bool WithLabelRec = false;

 private:
  void Begin(TPageOrientation orientation);
  float ShiftX() const { return UsesMargin ? Left : 0; }
  float ShiftY() const { return UsesMargin ? Top : 0; }
  void SetFont(float size, TAlphaColor color, TFontStyles style);

  // A cell text laid out once: its glyphs from the origin of its box, and the rectangle the
  // text takes in the box. A report repeats many of its texts (dates, states, counts), so
  // the layouts of the current font are kept by text, box width and alignment.
  struct TCellLayout {
    QList<QGlyphRun> Runs;
    QPointF Origin;  // where the runs are drawn, from the box's top-left corner
    QRectF Used;     // from the box's top-left corner
  };
  const TCellLayout& CellLayout(const QString& text, qreal width, TPDFTextAlign alignment);
  std::unique_ptr<QFile> file_;
  std::unique_ptr<QPdfWriter> writer_;
  QPainter painter_;
  TReportOpener* opener_;
  std::string fontFamily_ = DefaultPDFFontName;
  // The font the painter holds, and its metrics: a report sets the same few fonts for
  // every cell.
  std::string shownFamily_;
  float shownSize_ = -1;
  TFontStyles shownStyle_ = 0;
  std::optional<QFontMetricsF> metrics_;
  QHash<QString, TCellLayout> cellLayouts_;  // of the font shown; key: see CellLayout
  bool ended_ = false;
};

// Keeps the big buffers of the PDF writers in the heap and its top mapped (once a process).
void KeepPageBuffersInHeap();

// Creates the file for writing with O_EXCL and mode 0600 (never following a link); nullptr
// with errno set when it cannot (EEXIST: the name is taken).
std::unique_ptr<QFile> CreatePrivateFile(const std::string& fileName);
