/*
 * Holds the theme flag and derives it from the running application's style.
 */
#include "ThemeUtils.h"

#include <QApplication>
#include <QStyle>

#include "ToolkitGuard.h"

bool GlobalUseThemes = true;
TThemeHelper* GlobalThemeHelper = nullptr;

void TThemeHelper::Initialisize() {
  Guarded("TThemeHelper.Initialisize", [] {
    // Under a plain QCoreApplication the flag keeps its value.
    if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr)
      GlobalUseThemes = QApplication::style() != nullptr;
  });
}
