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

// Through the desktop: it is asked for its default application of application/pdf
// ("xdg-mime query default application/pdf") and the file is handed to "xdg-open". Where it
// names none, or the opener fails, the user is told in a message box where the report was
// written. Refuses on the offscreen and minimal Qt platforms, where no desktop is there to
// show the file, unless made for any platform (tests).
class TDesktopReportOpener : public TReportOpener {
 public:
  // Hands the file to a reader; true when one took it.
  using TLaunch = std::function<bool(const std::string& fileName)>;
  // Without a launch: the desktop's, on a platform with a desktop.
  explicit TDesktopReportOpener(TLaunch launch = {});
  // The desktop's, on every platform.
  static TDesktopReportOpener AnyPlatform();
  // With a launch: true when it took the file. The desktop's runs on the event loop: true
  // when it was started; what fails later is told as when no reader took the file.
  bool OpenReport(const std::string& fileName) override;

  // What the user reads when no reader took the report.
  static std::string NotShownText(const std::string& fileName);

  // Told when the desktop's opening of a file has ended: true when a reader took it, false
  // when the user was told it was not shown.
  std::function<void(bool shown)> OnOpened;

 private:
  void OpenWithDesktop(const std::string& fileName);
  TLaunch launch_;
  bool anyPlatform_ = false;
};

// The process's desktop opener, for callers that were given none.
TReportOpener& DesktopReportOpener();
