#pragma once
// The PDF reports: what the views show, written to a new file in the data folder's "Temp"
// folder and opened in the desktop's PDF reader. Each call answers the file's name, empty
// when no report was written.
//
// A list report is drawn a slice of rows at a time; between slices the event loop runs, so
// the window answers while a long list is written. A list of one slice is finished when the
// call returns; a longer one is finished, and shown, later (Busy() tells). Rows are looked up
// by their ID as they are drawn: a row that left its table meanwhile is left out.

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "DateTimeCore.h"

class QTimer;
class TFilterRecords;
class TPDFManager;
class TReportCanvas;
class TReportPdf;
class TReportOpener;
class TTransaction;

class TPrintManager {
 public:
  TPrintManager();
  virtual ~TPrintManager();
  TPrintManager(const TPrintManager&) = delete;
  TPrintManager& operator=(const TPrintManager&) = delete;

  // The list reports: the rows of the view's filtered list, in its order, and its search text.
  // Rows that left their table since the list was built are left out.
  virtual std::string PrintTransaktionen(const TFilterRecords& FilterRecords,
                                         const std::string& Suchtext);
  virtual std::string PrintConnections(const TFilterRecords& FilterRecords,
                                       const std::string& Suchtext);
  virtual std::string PrintKontakte(const TFilterRecords& FilterRecords,
                                    const std::string& Suchtext);
  virtual std::string PrintSockets(const TFilterRecords& FilterRecords,
                                   const std::string& Suchtext);
  // One transaction with its event log.
  virtual std::string PrintTransaktion(const TTransaction& Transaction);
  // The options.
  virtual std::string PrintEinstellungen();

  // Who shows a finished report; not owned. nullptr (the default): the desktop's opener.
  void SetReportOpener(TReportOpener* opener) { opener_ = opener; }
  // True while a list report is being drawn or waits for its turn (one is drawn at a time).
  bool Busy() const { return !lists_.empty(); }
  // Rows a list report draws before the event loop runs again.
  int SliceRows = 250;
  // The progress of a list report drawn in more than one slice: rows done of all rows, after
  // each slice that drew rows (the last ones may wait for pages to be written); (0, 0) when it
  // ended.
  std::function<void(int done, int total)> OnProgress;

  // A list report under way.
  class TListJob {
   public:
    virtual ~TListJob() = default;
    // Draws up to rows more rows (the head first); true when the file is written and shown.
    virtual bool DrawSlice(int rows) = 0;
    // After a failure: the part drawn is written, not shown.
    virtual void Abandon() = 0;
    virtual int Done() const = 0;
    virtual int Total() const = 0;
    virtual const std::string& Where() const = 0;
  };
  // The time that names the files and dates the settings report; Now unless replaced.
  std::function<TDateTime()> Clock;

  // Page borders in points, the reports' published defaults.
  float LeftBorder = 40;
  float LeftBorderLandscape = 20;
  float TopBorder = 1;
  float TopBorderLandscape = 10;
  float RightBorder = 580;
  float RightBorderLandscape = 775;
  float BottomBoder = 750;
  float BottomBoderLandscape = 600;

 private:
  using TMakeList = std::function<std::unique_ptr<TListJob>(std::unique_ptr<TReportPdf> pdf)>;
  // The frame of every report: a new private file, the document, the drawing, the end.
  std::string Report(const char* where, const char* fileWord, bool landscape,
                     const std::function<void(TReportCanvas&)>& draw);
  // The same for a list report, drawn in slices; its first slice within the call.
  std::string ListReport(const char* where, const char* fileWord, const TMakeList& make);
  // Draws the next slice of the first list; false when it failed.
  bool DrawListSlice();
  // The next slice after the events waiting now; at once without an event loop.
  void ContinueLists();

  // The drawing helper of the transaction or settings report being built; empty between them.
  std::unique_ptr<TPDFManager> PDFManager;
  std::deque<std::unique_ptr<TListJob>> lists_;
  // Fires once the events waiting (the user's among them) are handled: the next slice.
  std::unique_ptr<QTimer> sliceTimer_;
  int reported_ = -1;  // rows done of the first list as last reported; -1: one slice so far
  TReportOpener* opener_ = nullptr;
};

// The process's print manager; the viewer's globals set it, tests may put their own in.
extern TPrintManager* GlobalPrintManager;
