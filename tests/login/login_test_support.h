#pragma once
// What the login tests share beyond the manager's test support: controls found by their outlet
// names and pictures of alerts laid out as they are shown.
#include <gtest/gtest.h>

#include <QDialog>
#include <QString>
#include <QWidget>
#include <string>

#include "manager/manager_test_support.h"
#include "platform/appkit/alert.h"

namespace login_test {

template <typename Widget>
Widget* outlet(QWidget* window, const char* name) {
  auto* widget = window->findChild<Widget*>(QString::fromLatin1(name));
  if (widget == nullptr) ADD_FAILURE() << "no control " << name;
  return widget;
}

// A picture of an alert that a responder answers (it is never shown on screen).
inline void saveAlertScreenshot(appkit::Alert& alert, const char* name) {
  QDialog* window = alert.window();
  window->show();
  manager_test::processPendingEvents();
  // Its own size, as on a desktop (adjustSize would hold it to 2/3 of the small test screen).
  window->resize(window->sizeHint().expandedTo(window->minimumSize()));
  manager_test::processPendingEvents();
  manager_test::saveScreenshot(window, QString::fromLatin1(name));
  window->hide();
}

}  // namespace login_test
