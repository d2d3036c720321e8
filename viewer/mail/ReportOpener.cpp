#include "ReportOpener.h"

#include <QGuiApplication>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "ErrorGuard.h"
#include "ProtocolUtils.h"
#include "ShowMessageFrm.h"

namespace {

constexpr TAlphaColor ButtonColor = 0xFF1F497D;

bool HasDesktop() {
  if (QGuiApplication::instance() == nullptr) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

}  // namespace

TDesktopReportOpener::TDesktopReportOpener(TLaunch launch) : launch_(std::move(launch)) {}

TDesktopReportOpener TDesktopReportOpener::AnyPlatform() {
  TDesktopReportOpener opener;
  opener.anyPlatform_ = true;
  return opener;
}

std::string TDesktopReportOpener::NotShownText(const std::string& fileName) {
  const std::filesystem::path path(fileName);
  // Folder and name on lines of their own: a long path is not one word too wide for the box.
  return "Kein PDF-Betrachter. Der Bericht liegt unter:\n" + path.parent_path().string() + "/\n" +
         path.filename().string();
}

namespace {

void TellNotShown(const std::string& fileName) {
  Guarded("TDesktopReportOpener.OpenReport", [&] {
    SendProtocol(ptWarning, "Kein PDF-Betrachter konnte die Datei öffnen: " + fileName);
    ShowMessageBox(TDesktopReportOpener::NotShownText(fileName), ButtonColor, nullptr, nullptr);
  });
}

// A program run on the event loop; Done gets whether it ran and ended with 0, and its output.
struct TProgramRun {
  QProcess* Process = nullptr;
  std::function<void(bool ok, const QString& output)> Done;
  bool Ended = false;
};

void EndRun(const std::shared_ptr<TProgramRun>& run, bool ok) {
  if (run->Ended) return;
  run->Ended = true;
  const QString output = QString::fromUtf8(run->Process->readAllStandardOutput());
  run->Process->deleteLater();  // and with it the connections that hold the run
  const auto done = std::move(run->Done);
  done(ok, output);
}

void RunProgram(const QString& program, const QStringList& arguments,
                std::function<void(bool ok, const QString& output)> done) {
  auto run = std::make_shared<TProgramRun>();
  run->Process = new QProcess();
  run->Done = std::move(done);
  run->Process->setStandardInputFile(QProcess::nullDevice());
  QObject::connect(run->Process, &QProcess::finished, run->Process,
                   [run](int code, QProcess::ExitStatus status) {
                     EndRun(run, status == QProcess::NormalExit && code == 0);
                   });
  QObject::connect(run->Process, &QProcess::errorOccurred, run->Process,
                   [run](QProcess::ProcessError error) {
                     // A failed start ends it; a crash is told by finished as well.
                     if (error == QProcess::FailedToStart) EndRun(run, false);
                   });
  run->Process->start(program, arguments);
}

}  // namespace

void TDesktopReportOpener::OpenWithDesktop(const std::string& fileName) {
  const auto ended = [onOpened = OnOpened, fileName](bool shown) {
    if (!shown) TellNotShown(fileName);
    if (onOpened) Guarded("TDesktopReportOpener.OnOpened", [&] { onOpened(shown); });
  };
  RunProgram(
      QStringLiteral("xdg-mime"),
      {QStringLiteral("query"), QStringLiteral("default"), QStringLiteral("application/pdf")},
      [fileName, ended](bool ok, const QString& output) {
        // No application for PDF files: xdg-open would only try a web browser.
        if (!ok || output.trimmed().isEmpty()) {
          ended(false);
          return;
        }
        RunProgram(QStringLiteral("xdg-open"), {QString::fromStdString(fileName)},
                   [ended](bool opened, const QString&) { ended(opened); });
      });
}

bool TDesktopReportOpener::OpenReport(const std::string& fileName) {
  if (launch_) {
    if (launch_(fileName)) return true;
    ShowMessageBox(NotShownText(fileName), ButtonColor, nullptr, nullptr);
    return false;
  }
  // Without a desktop nobody would see the file, nor a message about it.
  if (!anyPlatform_ && !HasDesktop()) return false;
  OpenWithDesktop(fileName);
  return true;
}

TReportOpener& DesktopReportOpener() {
  static TDesktopReportOpener opener;
  return opener;
}
