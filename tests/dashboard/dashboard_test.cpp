// The dashboard's certificate list, detail table and hide/show toggle.
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include "dashboard/dashboard_fixture.h"
#include "platform/foundation/strings.h"

using dashboard_test::DashboardTest;
using dashboard_test::demoRecord;

namespace {

// Reads the cell's display-role data through the table's model, not the painted widget, so the
// text is what the model hands to the view.
std::string cell(QTableView* table, int row, int column) {
  return table->model()->index(row, column).data().toString().toStdString();
}

// Collects one column from top to bottom in model row order, so comparing the result also checks
// the order of the rows.
std::vector<std::string> columnTexts(QTableView* table, int column) {
  std::vector<std::string> texts;
  for (int row = 0; row < table->model()->rowCount(); ++row)
    texts.push_back(cell(table, row, column));
  return texts;
}

// The subject's (or issuer's) common name as openssl prints it.
std::string commonName(const std::string& credentialID, const char* which) {
  // Takes the reference name from openssl's `-subject` or `-issuer` line, using the text that
  // follows "CN = ". The list's names are therefore checked against an outside parser rather than
  // against the dashboard's own certificate code.
  return dashboard_test::afterTag(
      dashboard_test::openssl(dashboard_test::credentialPem(credentialID), which), "CN = ");
}

// A validity date of the credential as the dashboard shows it ("December 14, 2027", UTC here).
std::string shownDate(const std::string& credentialID, const char* option, const char* tag) {
  // The openssl line looks like "notAfter=Dec 14 12:00:00 2027 GMT". Everything after the tag is
  // parsed with strptime and then reformatted, so "Dec 14 12:00:00 2027 GMT" becomes "December 14,
  // 2027".
  const std::string text = dashboard_test::afterTag(
      dashboard_test::openssl(dashboard_test::credentialPem(credentialID), option), tag);
  struct tm parts = {};
  // An unparsable date yields "?", so the comparison with the dashboard's cell fails visibly
  // instead of formatting a zeroed struct tm.
  if (strptime(text.c_str(), "%b %d %H:%M:%S %Y GMT", &parts) == nullptr) return "?";
  char date[32];
  // strftime writes the parsed fields as they are, with no time-zone conversion. "%d" keeps the
  // leading zero, so a fifth day prints as "05".
  strftime(date, sizeof date, "%B %d, %Y", &parts);
  return date;
}

// Three records in stored order. The RSA record's -1 counters are expected to show as "Unlimited",
// and its SCAL is set to 2. The P-256 record carries 17 remaining signatures and 5 per
// authorisation. The P-384 record keeps demoRecord's values unchanged.
std::vector<CertInfo> threeCertificates() {
  CertInfo rsa = demoRecord("demo-rsa-pin", "EXPLICIT/PIN");
  // -1 in both counters is what the first test expects to be shown as "Unlimited" in detail rows 4
  // and 5.
  rsa.remainingSigningCounter = -1;
  rsa.MaxAllow = -1;
  rsa.SCAL = 2;
  CertInfo p256 = demoRecord("demo-p256-otp-email", "EXPLICIT/OTP-EMAIL");
  p256.remainingSigningCounter = 17;
  p256.MaxAllow = 5;
  CertInfo p384 = demoRecord("demo-p384-zeq", "IMPLICIT/ZEQ");
  return {rsa, p256, p384};
}

}  // namespace

TEST_F(DashboardTest, ThreeCertificatesListInStoredOrderWithFirstSelected) {
  // The default language argument (1033) makes the column titles and detail labels below English.
  writeConfiguration(threeCertificates());
  auto dashboard = openDashboard();
  QTableView* list = dashboard->listCertView;

  // The window title joins the product name and the owner's name taken from the written
  // configuration.
  EXPECT_EQ(dashboard->window()->windowTitle().toStdString(), "Qeltkit | Nguyen Van An");
  // ASSERT rather than EXPECT, because the cell reads below index rows 0 to 2.
  ASSERT_EQ(list->model()->rowCount(), 3);
  EXPECT_EQ(columnTexts(list, 0),
            (std::vector<std::string>{commonName("demo-rsa-pin", "-subject"),
                                      commonName("demo-p256-otp-email", "-subject"),
                                      commonName("demo-p384-zeq", "-subject")}));
  // The common name from openssl must also equal the literal demo subject, which pins the
  // reference itself.
  EXPECT_EQ(cell(list, 0, 0), "Nguyen Van An (RSA PIN)");
  EXPECT_EQ(cell(list, 1, 1), commonName("demo-p256-otp-email", "-issuer"));
  EXPECT_EQ(columnTexts(list, 3),
            (std::vector<std::string>{"EXPLICIT/PIN", "EXPLICIT/OTP-EMAIL", "IMPLICIT/ZEQ"}));
  // Computed once: the same expiry must appear in list column 2 and in the "Valid to" detail row.
  const std::string expiry = shownDate("demo-rsa-pin", "-enddate", "notAfter=");
  EXPECT_EQ(cell(list, 0, 2), expiry);
  // A row past the end has no value.
  EXPECT_FALSE(dashboard->objectValueForTableColumn(list, "issuedto", 3).has_value());

  // Column identifiers and titles.
  EXPECT_EQ(list->model()->headerData(0, Qt::Horizontal).toString().toStdString(), "Issued to");
  // Column 1 of the detail table holds the values; column 0 holds the labels compared below.
  EXPECT_EQ(dashboard->detailView->model()->headerData(1, Qt::Horizontal).toString(),
            QStringLiteral("Value"));

  // Row 0 is selected and its twelve detail rows show.
  EXPECT_EQ(list->selectionModel()->selectedRows().size(), 1);
  // With three certificates and no user action, the dashboard selects the first stored row when it
  // opens.
  EXPECT_EQ(list->selectionModel()->selectedRows().front().row(), 0);
  // Label and value pairs in display order. The serial number is read back from the dashboard's
  // own configuration, because openssl is not consulted for it.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"Issued to", "Nguyen Van An (RSA PIN)"},
      {"Serial number", dashboard->configuration()._certs.certs[0].serialNumber},
      {"Valid from", shownDate("demo-rsa-pin", "-startdate", "notBefore=")},
      {"Valid to", expiry},
      {"Remaining signatures", "Unlimited"},
      {"Signatures per authorisation", "Unlimited"},
      {"Security level (SCAL)", "2"},
      {"Certificate profile", "PERS.1D"},
      {"Profile description", "Personal signing, one day"},
      {"Purpose", "Signing"},
      {"Authorisation e-mail", "an.nguyen@example.org"},
      {"Authorisation phone number", "+84901234567"}};
  // ASSERT, because the loop below reads rows 0 to 11 of the detail table.
  ASSERT_EQ(dashboard->details().size(), 12u);
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(cell(dashboard->detailView, static_cast<int>(i), 0), expected[i].first) << i;
    EXPECT_EQ(cell(dashboard->detailView, static_cast<int>(i), 1), expected[i].second) << i;
  }
  // Guards against the serial-number row passing only because both sides are empty strings.
  EXPECT_FALSE(expected[1].second.empty());
  manager_test::saveScreenshot(dashboard->window(), "dashboard_en");

  // Another row: its counters (17, and 5 signatures per authorisation) and level 1.
  list->selectRow(1);
  // selectRow changes the detail table at once, with no event processing, so the details are
  // rebuilt synchronously on a selection change.
  EXPECT_EQ(cell(dashboard->detailView, 0, 1), "Nguyen Van An (P-256 OTP-EMAIL)");
  // Rows 4 and 5 are the two counters, and row 6 is the SCAL level; compare these indices with the
  // `expected` table above.
  EXPECT_EQ(cell(dashboard->detailView, 4, 1), "17");
  EXPECT_EQ(cell(dashboard->detailView, 5, 1), "5");
  EXPECT_EQ(cell(dashboard->detailView, 6, 1), "1");

  // Selecting in the detail table rebuilds the same rows from the list's selection.
  const auto before = dashboard->details();
  // A selection made in the detail table must not feed back into its own contents.
  dashboard->detailView->selectRow(3);
  EXPECT_EQ(dashboard->details(), before);

  // Clearing the list's selection keeps the last details.
  list->clearSelection();
  // An empty list selection does not clear the detail table; the twelve rows of the last selected
  // certificate remain.
  EXPECT_TRUE(list->selectionModel()->selectedRows().isEmpty());
  EXPECT_EQ(dashboard->details(), before);
  EXPECT_EQ(dashboard->detailView->model()->rowCount(), 12);
}

TEST_F(DashboardTest, VietnameseTexts) {
  // 1066 switches the stored language to Vietnamese, and every visible string below comes from
  // that setting.
  writeConfiguration(threeCertificates(), 1066);
  auto dashboard = openDashboard();
  EXPECT_EQ(dashboard->tabView->tabText(0).toStdString(), "Chứng thư số");
  EXPECT_EQ(dashboard->tabView->tabText(1).toStdString(), "Cài đặt");
  EXPECT_EQ(dashboard->btnLogout->text().toStdString(), "Đăng xuất");
  // Row 4 is the remaining-signatures row of the RSA record, whose -1 counter shows as the
  // Vietnamese word for unlimited.
  EXPECT_EQ(cell(dashboard->detailView, 4, 1), "Không giới hạn");
  // The longer Vietnamese column titles show whole in their 14-point font.
  QHeaderView* header = dashboard->listCertView->horizontalHeader();
  // Metrics of the header's own font, so the width check follows whatever point size the header
  // uses.
  const QFontMetrics metrics(header->font());
  // PM_HeaderMargin applies on both sides of a title, so twice the metric is added to the text's
  // advance width.
  const int margins = 2 * header->style()->pixelMetric(QStyle::PM_HeaderMargin);
  for (int column = 0; column < 4; ++column) {
    const QString title = header->model()->headerData(column, Qt::Horizontal).toString();
    // A section must be at least the title's width plus both margins; otherwise the title would be
    // elided or clipped.
    EXPECT_GE(header->sectionSize(column), metrics.horizontalAdvance(title) + margins)
        << title.toStdString();
  }
  manager_test::saveScreenshot(dashboard->window(), "dashboard_vi");
}

TEST_F(DashboardTest, WindowHoldsTheNamedControls) {
  // An empty certificate list shows the controls are built whether or not there is anything to
  // list.
  writeConfiguration({});
  auto dashboard = openDashboard();
  QWidget* window = dashboard->window();
  // findChild searches recursively by objectName, so each control only has to exist somewhere
  // under the window, under exactly that name.
  for (const char* name :
       {"tabView", "listCertView", "detailView", "btnReload", "btnLogout", "txtCopyright",
        "btnHideDetail", "clipView01", "clipView02", "userViewArea", "leftMenuView"})
    EXPECT_NE(window->findChild<QWidget*>(QString::fromLatin1(name)), nullptr) << name;
  EXPECT_EQ(dashboard->tabView->count(), 2);
  // Each tab page carries a string "identifier" property, "1" then "2", in tab order.
  EXPECT_EQ(dashboard->tabView->widget(0)->property("identifier").toString(), "1");
  EXPECT_EQ(dashboard->tabView->widget(1)->property("identifier").toString(), "2");
  EXPECT_EQ(dashboard->txtCopyright->text().toStdString(),
            "Copyright © 2021 Dravo. All rights reserved.");
  EXPECT_EQ(dashboard->btnReload->text().toStdString(), "Reload");

  // The context menu: four items, a separator between each two, titled "Qeltkit".
  QMenu* menu = dashboard->certificateMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->title(), QStringLiteral("Qeltkit"));
  std::vector<std::string> entries;
  // Separators are recorded as "-", so the vector shows the exact alternation of items and
  // separators.
  for (QAction* action : menu->actions())
    entries.push_back(action->isSeparator() ? "-" : action->text().toStdString());
  EXPECT_EQ(entries, (std::vector<std::string>{"Change passphrase", "-", "Forgot passphrase", "-",
                                               "Change authorisation e-mail", "-",
                                               "Change authorisation phone number"}));
  // With CustomContextMenu, the list emits customContextMenuRequested instead of showing Qt's
  // default menu, which lets the dashboard open the certificate menu.
  EXPECT_EQ(dashboard->listCertView->contextMenuPolicy(), Qt::CustomContextMenu);
  // The menu's items and the column titles in the 14-point font.
  EXPECT_EQ(menu->font().pointSize(), 14);
  // Both tables' headers are checked, because each table has its own header view and font.
  for (QTableView* table : {dashboard->listCertView, dashboard->detailView})
    EXPECT_EQ(table->horizontalHeader()->font().pointSize(), 14)
        << table->objectName().toStdString();
}

// A right click on a row that is not selected selects it, then opens the certificate menu, as
// in every list of the desktop: the menu's operations, which take the selected row, act on the
// certificate clicked. Clicks go through the window as the window system delivers them.
TEST_F(DashboardTest, RightClickSelectsTheRowAndTheMenuActsOnIt) {
  // Three records that differ from threeCertificates: the RSA ZEQ record in row 1 gives a detail
  // name distinct from row 0's.
  writeConfiguration({demoRecord("demo-rsa-pin", "EXPLICIT/PIN"),
                      demoRecord("demo-rsa-zeq", "IMPLICIT/ZEQ"),
                      demoRecord("demo-p256-otp-email", "EXPLICIT/OTP-EMAIL")});
  auto dashboard = openDashboard();
  QTableView* list = dashboard->listCertView;
  QMenu* menu = dashboard->certificateMenu();
  // Clicks are sent to the QWindow rather than the widget, so they pass through Qt's window-system
  // event path (press, release, context-menu event).
  QWindow* window = list->window()->windowHandle();
  // The centre of a row's first cell, mapped from viewport coordinates to the top-level widget's
  // coordinates, which are the QWindow's.
  auto onRow = [list](int row) {
    const QPoint center = list->visualRect(list->model()->index(row, 0)).center();
    return list->viewport()->mapTo(list->window(), center);
  };
  // Returns -1 unless exactly one row is selected, so a multi-row or empty selection fails the
  // comparisons.
  auto selected = [list] {
    const QModelIndexList rows = list->selectionModel()->selectedRows();
    return rows.size() == 1 ? rows.front().row() : -1;
  };
  QAction* changePassphrase = nullptr;
  // The action is found by object name rather than text, so the lookup does not depend on the
  // interface language.
  for (QAction* action : menu->actions())
    if (action->objectName() == "_CERT_CHANGEPP_") changePassphrase = action;
  ASSERT_NE(changePassphrase, nullptr);

  // Row 1 is selected first, so the right click below lands on a row that is not selected.
  QTest::mouseClick(window, Qt::LeftButton, {}, onRow(1));
  ASSERT_EQ(selected(), 1);
  // Detail row 0 belongs to the RSA ZEQ record, confirming that the left click reached the list.
  ASSERT_EQ(cell(dashboard->detailView, 0, 1), "Nguyen Van An (RSA mobile app)");

  QTest::mouseClick(window, Qt::RightButton, {}, onRow(0));
  // ASSERT, because the clicks below target the menu's items and need it open.
  ASSERT_TRUE(menu->isVisible());
  // The right click moved the selection from row 1 to row 0 and rebuilt the details from it, as
  // the next line checks.
  EXPECT_EQ(selected(), 0);
  EXPECT_EQ(cell(dashboard->detailView, 0, 1), "Nguyen Van An (RSA PIN)");
  manager_test::saveScreenshot(dashboard->window(), "dashboard_row_right_clicked");
  manager_test::saveScreenshot(menu, "dashboard_certificate_menu");

  // The passphrase change chosen in the open menu asks about the clicked certificate (answered
  // with Cancel).
  alerts.answer(appkit::kAlertFirstButtonReturn, [](appkit::Alert& alert) {
    manager_test::saveScreenshot(alert.window(), "dashboard_confirm_change_passphrase");
  });
  // The click is in the menu's own coordinates, at the centre of the action's rectangle.
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(changePassphrase).center());
  // Lets the triggered action, the closing of the menu and the queued alert answer run before the
  // checks.
  manager_test::processPendingEvents();
  EXPECT_FALSE(menu->isVisible());
  ASSERT_EQ(alerts.shown().size(), 1u);
  // The confirmation is the localized template with the clicked certificate's name substituted,
  // which proves the operation took row 0 and not row 1.
  EXPECT_EQ(alerts.shown()[0].messageText,
            foundation::formatLocalized(manager_test::L("_CERT_CONF_CHANGEPP_"),
                                        {"Nguyen Van An (RSA PIN)"}));

  // A right click on the selected row keeps it and opens the menu again.
  QTest::mouseClick(window, Qt::RightButton, {}, onRow(0));
  EXPECT_TRUE(menu->isVisible());
  EXPECT_EQ(selected(), 0);
  // Closes the still-open popup so it does not outlive the dashboard.
  menu->hide();
}

TEST_F(DashboardTest, HideDetailsTwiceRestoresTheList) {
  writeConfiguration(threeCertificates());
  auto dashboard = openDashboard();
  QWidget* window = dashboard->window();
  // The frames below are absolute pixels, which hold only for this default window size.
  ASSERT_EQ(window->size(), QSize(862, 450));
  // Frames from the content's top left: (11, 450 - 394, 840, 178) with the details shown.
  const QRect withDetails(11, 56, 840, 178);
  // With the details hidden, the list keeps its origin and grows from 178 to 351 pixels; 56 + 351
  // = 407 of the 450.
  const QRect alone(11, 56, 840, 351);
  EXPECT_EQ(frameInWindow(dashboard->clipView01), withDetails);
  EXPECT_TRUE(dashboard->clipView02->isVisible());
  // QRect::bottom() is top + height - 1, here 56 + 178 - 1 = 233, so the details frame starts at
  // or below the list's last pixel row.
  EXPECT_GE(frameInWindow(dashboard->clipView02).top(), withDetails.bottom());

  // The first click hides the details and relabels the button. The second click must restore
  // exactly the original frame and label.
  dashboard->btnHideDetail->click();
  EXPECT_EQ(frameInWindow(dashboard->clipView01), alone);
  EXPECT_FALSE(dashboard->clipView02->isVisible());
  EXPECT_EQ(dashboard->btnHideDetail->text().toStdString(), "Show details");
  manager_test::saveScreenshot(window, "dashboard_details_hidden");

  dashboard->btnHideDetail->click();
  EXPECT_EQ(frameInWindow(dashboard->clipView01), withDetails);
  EXPECT_TRUE(dashboard->clipView02->isVisible());
  EXPECT_EQ(dashboard->btnHideDetail->text().toStdString(), "Hide details");
}
