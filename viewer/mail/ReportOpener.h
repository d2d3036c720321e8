#pragma once
// Shows a finished report file to the user. The desktop's opener hands the file to the
// PDF reader the session has chosen; tests and headless runs put their own in its place.

#include <string>

class TReportOpener {
 public:
  virtual ~TReportOpener() = default;
  // True when the file was handed over; false (nothing shown) is for the caller to report.
  virtual bool OpenReport(const std::string& fileName) = 0;
};

// Through QDesktopServices (xdg-open and its kin). Refuses on the offscreen and minimal Qt
// platforms, where no desktop is there to show the file.
class TDesktopReportOpener : public TReportOpener {
 public:
  bool OpenReport(const std::string& fileName) override;
};

// The process's desktop opener, for callers that were given none.
TReportOpener& DesktopReportOpener();
