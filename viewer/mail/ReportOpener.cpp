#include "ReportOpener.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QString>
#include <QUrl>
#include <utility>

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

std::string TDesktopReportOpener::NotShownText(const std::string& fileName) {
  return "Der Bericht wurde gespeichert, aber kein PDF-Betrachter hat ihn geöffnet.\n"
         "Die Datei liegt unter:\n" +
         fileName;
}

bool TDesktopReportOpener::OpenReport(const std::string& fileName) {
  if (!launch_) {
    // Without a desktop nobody would see the file, nor a message about it.
    if (!HasDesktop()) return false;
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(fileName))))
      return true;
  } else if (launch_(fileName)) {
    return true;
  }
  ShowMessageBox(NotShownText(fileName), ButtonColor, nullptr, nullptr);
  return false;
}

TReportOpener& DesktopReportOpener() {
  static TDesktopReportOpener opener;
  return opener;
}
