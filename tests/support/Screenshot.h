#pragma once
// Leaves a picture of a widget for a person to look at: <build>/screenshots/<name>.png.
// Written, never compared.

#include <QDir>
#include <QString>
#include <QWidget>
#include <string>

#ifndef VELMARIS_BINARY_DIR
#error "test programs define VELMARIS_BINARY_DIR"
#endif

inline bool SaveScreenshot(QWidget& widget, const std::string& name) {
  const QString folder = QStringLiteral(VELMARIS_BINARY_DIR "/screenshots");
  QDir().mkpath(folder);
  if (!widget.testAttribute(Qt::WA_WState_Polished)) widget.ensurePolished();
  return widget.grab().save(folder + "/" + QString::fromStdString(name) + ".png", "PNG");
}
