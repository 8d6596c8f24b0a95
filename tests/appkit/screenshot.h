#pragma once
// Saves a picture of a window under the build tree's screenshots/ folder, to be looked at.
#include <QDir>
#include <QString>
#include <QWidget>

inline void saveScreenshot(QWidget* window, const QString& name) {
  const QString dir = QStringLiteral(QELTKIT_SCREENSHOT_DIR);
  QDir().mkpath(dir);
  window->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}
