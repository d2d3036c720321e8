#pragma once
// The PDF reports: what the views show, written to a new file in the data folder's "Temp"
// folder and opened in the desktop's PDF reader. Each call answers the file's name, empty
// when no report was written.

#include <functional>
#include <memory>
#include <string>

#include "DateTimeCore.h"

class TFilterRecords;
class TPDFManager;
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
  // The frame of every report: a new private file, the document, the drawing, the end.
  std::string Report(const char* where, const char* fileWord, bool landscape,
                     const std::function<void(TPDFManager&)>& draw);

  // The drawing helper of the report being built; empty between reports.
  std::unique_ptr<TPDFManager> PDFManager;
  TReportOpener* opener_ = nullptr;
};

// The process's print manager; the viewer's globals set it, tests may put their own in.
extern TPrintManager* GlobalPrintManager;
