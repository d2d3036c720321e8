#pragma once
// The PDF writer of the list reports. A long list runs to thousands of pages of small text
// cells and lines, so the pages are written here without a painter: the GUI thread only notes
// what each page holds (texts in boxes, lines), worker threads lay the texts out with the
// faces' own widths (shaped with HarfBuzz where the text needs it, ReportFonts.h) and compress
// each page, and the pages go to the file in order as they are ready. Each face is embedded
// once, as a subset of the glyphs the document uses.
//
// A document is drawn on one thread; the GUI thread's steps never wait for a lock a worker
// may hold, so a worker kept from a core cannot hold up the window.
//
// Positions are in points from the top-left corner of a US Letter page, shifted by a margin of
// 20 points on both axes as the drawing helper shifts them; text is drawn in the reports'
// default font family.

#include <QFile>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ColorUtilsFMX.h"
#include "PDFManagerUtils.h"

class TReportOpener;
struct TPageJob;

// What a report draws on: the drawing helper for the short reports, TReportPdf for the lists.
class TReportCanvas {
 public:
  virtual ~TReportCanvas() = default;
  virtual float GetPageWidth() const = 0;
  virtual void NewPage() = 0;
  // One line of text into the box from (X1, Y1) to (X2, Y1 + 10), top-aligned; a text wider
  // than the box is cut with "…".
  virtual void PrintTextRect(const std::string& Text, float X1, float Y1, float X2, float Y2,
                             float Size, TAlphaColor Color, TPDFTextAlign Alignment) = 0;
  // Its top-left corner at the point, never cut.
  virtual void PrintText(const std::string& Text, float X, float Y, float Size,
                         TAlphaColor Color) = 0;
  // A solid line.
  virtual void PrintLine(float X1, float Y1, float X2, float Y2, TAlphaColor Color,
                         float Width) = 0;
};

// What one page holds, as the report drew it (unshifted), until a worker writes it.
struct TReportPageText {
  std::string Text;
  float X1, Y1, X2;
  float Size;
  TAlphaColor Color;
  TPDFTextAlign Alignment;
  bool Boxed;  // false: PrintText, never cut
};
struct TReportPageLine {
  float X1, Y1, X2, Y2;
  float Width;
  TAlphaColor Color;
};
struct TReportPage {
  std::vector<TReportPageText> Texts;
  std::vector<TReportPageLine> Lines;
};

class TReportPdf final : public TReportCanvas {
 public:
  // Writes into the file as it is opened; the document is begun with its first page.
  // opener nullptr: the desktop's. Throws when the report font cannot be embedded.
  TReportPdf(std::unique_ptr<QFile> file, std::string fileName, bool openViewer,
             TPageOrientation orientation, TReportOpener* opener = nullptr);
  // Ends the document as EndDocument does, unless that was done; errors are reported.
  ~TReportPdf() override;
  TReportPdf(const TReportPdf&) = delete;
  TReportPdf& operator=(const TReportPdf&) = delete;

  float GetPageWidth() const override { return width_; }
  float GetPageHeight() const { return height_; }
  void NewPage() override;
  void PrintTextRect(const std::string& Text, float X1, float Y1, float X2, float Y2, float Size,
                     TAlphaColor Color, TPDFTextAlign Alignment) override;
  void PrintText(const std::string& Text, float X, float Y, float Size, TAlphaColor Color) override;
  void PrintLine(float X1, float Y1, float X2, float Y2, TAlphaColor Color, float Width) override;

  // Writes the pages finished by the workers, in order. While more pages wait than the
  // workers should run ahead of (or, with all of them handed over, while any waits), it waits
  // for the oldest until the deadline. True when no page is left outstanding. A page that
  // failed throws here.
  bool WriteReady(std::chrono::steady_clock::time_point deadline, bool allHandedOver);
  // True while the workers are so far behind that drawing more pages only piles them up.
  bool Behind() const;
  // Hands the page being drawn over as the last one: nothing more is drawn.
  void FinishPages();
  // Hands the last page over unless done, waits for every page, writes the fonts, the page
  // tree and the cross-reference table; throws when the file could not be written, and
  // removes it then. Then, with OpenViewer, hands it to the opener (an opener that cannot show
  // it is only reported). After a page failed (WriteReady threw) it only removes the file:
  // the failure has been told.
  void EndDocument();
  bool Ended() const { return ended_; }
  int Pages() const { return pageCount_; }

  std::string FileName;
  bool OpenViewer;
  // For tests: the page (from 0) whose encoding fails; -1 for none.
  int FailingPage = -1;

 private:
  void HandOver();
  // Hands the pages not yet with the workers to them, as far as they take them.
  void Post();
  // Waits until every page handed over is done with (after a failure: the pages are dropped).
  void AwaitWorkers();
  void WritePage(const TPageJob& page);
  // Ends the document without a file: waits for the workers, closes and removes it.
  void Discard();
  void Append(std::string_view bytes);
  void BeginObject(int number);
  void Flush();
  void WriteTrailer();

  std::unique_ptr<QFile> file_;
  TReportOpener* opener_;
  float width_;
  float height_;
  TReportPage page_;
  size_t pageBound_ = 0;  // the most bytes the content of page_ can take
  // The pages handed over, in order; the first posted_ of them are with the workers.
  std::deque<std::unique_ptr<TPageJob>> pending_;
  size_t posted_ = 0;
  std::vector<std::unique_ptr<TPageJob>> spare_;   // written, kept for the next pages
  std::vector<std::vector<bool>> usedGlyphs_;      // by face, a flag a glyph
  std::map<uint32_t, std::u32string> glyphTexts_;  // face << 16 | glyph: what it stands for
  bool replaced_ = false;          // a character no installed face has was drawn as U+FFFD
  std::vector<uint64_t> offsets_;  // of every object, by number (0 unused)
  std::string buffer_;
  uint64_t written_ = 0;
  int pageCount_ = 0;      // written to the file
  bool finished_ = false;  // the last page handed over
  bool ended_ = false;
  bool failed_ = false;  // a page failed
};
