#pragma once
// Shows a finished report file to the user. The desktop's opener hands the file to the
// PDF reader the session has chosen; tests and headless runs put their own in its place.

#include <functional>
#include <string>

class TReportOpener {
 public:
  virtual ~TReportOpener() = default;
  // True when the file was handed over; false (nothing shown) is for the caller to report.
  virtual bool OpenReport(const std::string& fileName) = 0;
};

// Through QDesktopServices (xdg-open and its kin). Refuses on the offscreen and minimal Qt
// platforms, where no desktop is there to show the file. Where the desktop has no reader for
// it, the user is told in a message box where the report was written.
class TDesktopReportOpener : public TReportOpener {
 public:
  // Hands the file to a reader; true when one took it.
  using TLaunch = std::function<bool(const std::string& fileName)>;
  // Without a launch: the desktop's, on a platform with a desktop.
  explicit TDesktopReportOpener(TLaunch launch = {});
  bool OpenReport(const std::string& fileName) override;

  // What the user reads when no reader took the report.
  static std::string NotShownText(const std::string& fileName);

 private:
  TLaunch launch_;
};

// The process's desktop opener, for callers that were given none.
TReportOpener& DesktopReportOpener();
