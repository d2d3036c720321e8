#include "ReportOpener.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QString>
#include <QUrl>

namespace {
bool HasDesktop() {
  if (QGuiApplication::instance() == nullptr) return false;
  const QString platform = QGuiApplication::platformName();
  return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}
}  // namespace

bool TDesktopReportOpener::OpenReport(const std::string& fileName) {
  if (!HasDesktop()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(fileName)));
}

TReportOpener& DesktopReportOpener() {
  static TDesktopReportOpener opener;
  return opener;
}
