// The about box.
#include <QLabel>
#include <QPushButton>

#include "dashboard/Aboutdlg.h"
#include "dashboard/dashboard_fixture.h"

using dashboard_test::DashboardTest;

// processPendingEvents lets Qt finish showing the window before visibility is checked. The
// findChild checks require the labels to carry the object names used here. Clicking OK must hide
// the window without any further event processing.
TEST_F(DashboardTest, AboutBoxShowsFixedTextsAndOkCloses) {
  Aboutdlg about;
  about.makeKeyAndOrderFront();
  manager_test::processPendingEvents();
  ASSERT_TRUE(about.isWindowVisible());
  EXPECT_EQ(about.description->text().toStdString(), "Dravo Qeltkit v2.0.21.1221");
  EXPECT_EQ(about.copyright->text().toStdString(), "Copyright © 2021 Dravo. All rights reserved.");
  EXPECT_EQ(about.window()->findChild<QLabel*>(QStringLiteral("copyright")), about.copyright);
  EXPECT_EQ(about.window()->findChild<QLabel*>(QStringLiteral("description")), about.description);
  manager_test::saveScreenshot(about.window(), "about_box");
  about.btnOK->click();
  EXPECT_FALSE(about.isWindowVisible());
}
