#pragma once
// The PDF reports: what the views show, written to a new file in the data folder's "Temp"
// folder and opened in the desktop's PDF reader. Each call answers the file's name, empty
// when no report was written.

#include <string>

class TFilterRecords;
class TTransaction;

class TPrintManager {
 public:
  TPrintManager();
  virtual ~TPrintManager();

  // The list reports: the rows of the view's filtered list, in its order, and its search text.
  virtual std::string PrintTransaktionen(const TFilterRecords& FilterRecords, const std::string& Suchtext);
  virtual std::string PrintConnections(const TFilterRecords& FilterRecords, const std::string& Suchtext);
  virtual std::string PrintKontakte(const TFilterRecords& FilterRecords, const std::string& Suchtext);
  virtual std::string PrintSockets(const TFilterRecords& FilterRecords, const std::string& Suchtext);
  // One transaction with its event log.
  virtual std::string PrintTransaktion(const TTransaction& Transaction);
  // The options.
  virtual std::string PrintEinstellungen();

  // Page borders in points, the reports' published defaults.
  float LeftBorder = 40;
  float LeftBorderLandscape = 20;
  float TopBorder = 1;
  float TopBorderLandscape = 10;
  float RightBorder = 580;
  float RightBorderLandscape = 775;
  float BottomBoder = 750;
  float BottomBoderLandscape = 600;
};

// The process's print manager; the viewer's globals set it, tests may put their own in.
extern TPrintManager* GlobalPrintManager;
