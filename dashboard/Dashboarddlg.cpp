/*
 * Builds and runs the window shown after a login. loadWindow creates the widgets; windowDidLoad
 * then fills the texts, loads the configuration copy, turns each stored certificate into a list
 * row and wires the buttons, tables and context menu. Both tables read through DashboardTableModel
 * callbacks into numberOfRowsInTableView and objectValueForTableColumn, so reload() is how new
 * data appears. List row i, certs_[i] and cfgInfo._certs.certs[i] are the same credential, which
 * the selection, view and SCAL handlers rely on. The certificates page has no layout:
 * applyListFrames places its three areas from fixed bottom-left frames.
 */
#include "dashboard/Dashboarddlg.h"

#include <QAction>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTreeView>
#include <QVBoxLayout>
#include <cstdlib>

#include "Utils/config_file.h"
#include "Utils/encoding.h"
#include "Utils/x509_fields.h"
#include "dashboard/DashboardTableModel.h"
#include "platform/appkit/CustomLayerView.h"
#include "platform/appkit/alert.h"
#include "platform/foundation/strings.h"
#include "platform/security/SecCertificate.h"
#include "platform/securityinterface/SFCertificatePanel.h"
#include "session/AppDelegate.h"
#include "session/OnlyIntegerValueFormatter.h"

namespace {

// The window's content size. The list and detail frames below are given from the bottom-left
// corner of the content (x, y, width, height) and placed from the top left at run time.
constexpr int kContentWidth = 862;
constexpr int kContentHeight = 450;
// Placed at (11, 56, 840, 178), since 450 - 216 - 178 = 56.
const QRect kListFrameWithDetails(11, 216, 840, 178);
// Placed at (11, 56, 840, 351): the same top as with details, with the bottom at 407, over the
// detail area.
const QRect kListFrameAlone(11, 43, 840, 351);  // grows down over the detail table
// Placed at (11, 244, 840, 163), just below the list's bottom at 56 + 178 = 234.
const QRect kDetailFrame(11, 43, 840, 163);
const QRect kButtonRowFrame(11, 7, 840, 30);

// Column identifiers of the list, passed to CertInfoView::valueForKey; kListTitles holds their
// title keys at the same index.
const std::vector<std::string> kListColumns = {"issuedto", "issuedby", "expiredate", "authMode"};
const std::vector<std::string> kListTitles = {"_CERT_ISSUEDTO_", "_CERT_ISSUEDBY_",
                                              "_CERT_EXPIREDATE_", "_CERT_AUTHMODE_"};
// Must match the map keys written into each DetailRow by tableViewSelectionDidChange, or the
// detail cells come back empty.
const std::vector<std::string> kDetailColumns = {"Key", "Value"};

QString localized(const std::string& key) {
  return QString::fromStdString(foundation::localizedString(key));
}

// Flips a frame measured up from the content's bottom into Qt's downward y; for example (11, 7,
// 840, 30) becomes y = 450 - 7 - 30 = 413.
QRect topLeftFrame(const QRect& bottomLeft) {
  return QRect(bottomLeft.x(), kContentHeight - bottomLeft.y() - bottomLeft.height(),
               bottomLeft.width(), bottomLeft.height());
}

// The stored certificate's bytes; empty when the text is not base64.
std::vector<uint8_t> certificateBytes(const CertInfo& info) {
  unsigned char* buffer = nullptr;
  size_t length = 0;
  // A failed decode or a null buffer yields an empty vector, which callers pass on unchanged.
  if (Base64Decode(info.derEncode.c_str(), &buffer, &length) != 0 || buffer == nullptr) return {};
  std::vector<uint8_t> bytes(buffer, buffer + length);
  // The decoder's buffer is released with free once its bytes are copied into the vector.
  free(buffer);
  return bytes;
}

std::string counterText(int32_t value) {
  // -1 shows the localised _CERT_UNLIMIT_ text; any other value prints as a number, for example 5
  // gives "5".
  return value == -1 ? foundation::localizedString("_CERT_UNLIMIT_") : std::to_string(value);
}

// Header titles and menu items use the 14-point system font.
QFont font14(QFont font) {
  // Works on a copy, so the caller's widget font is unchanged until the result is set back.
  font.setPointSize(14);
  return font;
}

}  // namespace

Dashboarddlg::Dashboarddlg(QObject* parent) : appkit::WindowController(parent) {}

Dashboarddlg::~Dashboarddlg() {
  // The window goes away with the base class: its page and tables must not call back into
  // this part of the controller once it is gone.
  if (tabView == nullptr) return;
  // Tab 0 is the certificates page, the only widget this filter was installed on.
  tabView->widget(0)->removeEventFilter(this);
  // Detaching the models stops the views from calling the data-source lambdas, which capture this.
  listCertView->setModel(nullptr);
  detailView->setModel(nullptr);
  leftMenuView->setModel(nullptr);
  // The page in userViewArea is destroyed here, while the controller is still whole.
  rightView.reset();
}

std::unique_ptr<QWidget> Dashboarddlg::loadWindow() {
  auto window = std::make_unique<QWidget>();
  window->setObjectName(QStringLiteral("Dashboarddlg"));
  // Fixed at 862 × 450, the size the frame constants assume.
  window->setFixedSize(kContentWidth, kContentHeight);

  auto* outer = new QVBoxLayout(window.get());
  outer->setContentsMargins(0, 6, 0, 0);
  tabView = new QTabWidget(window.get());
  tabView->setObjectName(QStringLiteral("tabView"));
  tabView->setDocumentMode(true);
  outer->addWidget(tabView);

  // Certificates tab: placed by hand so that the list and detail frames are exact.
  auto* certPage = new QWidget;
  certPage->setObjectName(QStringLiteral("certificatesPage"));
  // The filter lets eventFilter re-place the page's children on each move, resize or show, since
  // the page has no layout of its own.
  certPage->installEventFilter(this);

  clipView01 = new QWidget(certPage);
  clipView01->setObjectName(QStringLiteral("clipView01"));
  listCertView = new QTableView(clipView01);
  listCertView->setObjectName(QStringLiteral("listCertView"));
  (new QVBoxLayout(clipView01))->setContentsMargins(0, 0, 0, 0);
  clipView01->layout()->addWidget(listCertView);

  clipView02 = new QWidget(certPage);
  clipView02->setObjectName(QStringLiteral("clipView02"));
  detailView = new QTableView(clipView02);
  detailView->setObjectName(QStringLiteral("detailView"));
  (new QVBoxLayout(clipView02))->setContentsMargins(0, 0, 0, 0);
  clipView02->layout()->addWidget(detailView);

  auto* buttonRow = new QWidget(certPage);
  buttonRow->setObjectName(QStringLiteral("buttonRow"));
  auto* buttons = new QHBoxLayout(buttonRow);
  buttons->setContentsMargins(0, 0, 0, 0);
  btnReload = new QPushButton(buttonRow);
  btnReload->setObjectName(QStringLiteral("btnReload"));
  btnHideDetail = new QPushButton(buttonRow);
  btnHideDetail->setObjectName(QStringLiteral("btnHideDetail"));
  txtCopyright = new QLabel(buttonRow);
  txtCopyright->setObjectName(QStringLiteral("txtCopyright"));
  txtCopyright->setAlignment(Qt::AlignCenter);
  txtCopyright->setForegroundRole(QPalette::PlaceholderText);
  btnLogout = new QPushButton(buttonRow);
  btnLogout->setObjectName(QStringLiteral("btnLogout"));
  for (QPushButton* button : {btnReload, btnHideDetail, btnLogout}) button->setMinimumWidth(110);
  buttons->addWidget(btnReload);
  buttons->addWidget(btnHideDetail);
  buttons->addWidget(txtCopyright, 1);
  buttons->addWidget(btnLogout);
  // Kept so that applyListFrames can place the row.
  buttonRowView_ = buttonRow;

  // Settings tab: the sidebar and the page area beside it.
  auto* settingsPage = new QWidget;
  settingsPage->setObjectName(QStringLiteral("settingsPage"));
  auto* settings = new QHBoxLayout(settingsPage);
  settings->setContentsMargins(11, 11, 11, 11);
  leftMenuView = new QTreeView(settingsPage);
  leftMenuView->setObjectName(QStringLiteral("leftMenuView"));
  leftMenuView->setFixedWidth(200);
  userViewArea = new CustomLayerView(settingsPage);
  userViewArea->setObjectName(QStringLiteral("userViewArea"));
  userViewArea->setFrameShape(QFrame::StyledPanel);
  settings->addWidget(leftMenuView);
  settings->addWidget(userViewArea, 1);

  // The certificates page must be tab 0 and settings tab 1, because windowDidLoad, applyListFrames
  // and the destructor look them up by index; the tab texts are set in windowDidLoad.
  tabView->addTab(certPage, QString());
  tabView->addTab(settingsPage, QString());
  return window;
}

void Dashboarddlg::windowDidLoad() {
  QWidget* win = window();
  win->setWindowTitle(QStringLiteral("Qeltkit"));

  tabView->setTabText(0, localized("_CERT_DLG_"));
  tabView->widget(0)->setProperty("identifier", QStringLiteral("1"));
  tabView->setTabText(1, localized("_SETTING_DLG_"));
  tabView->widget(1)->setProperty("identifier", QStringLiteral("2"));

  btnReload->setText(localized("_BTN_RELOAD_"));
  btnHideDetail->setText(localized("_BTN_HIDEDETAIL_"));
  btnLogout->setText(localized("_BTN_LOGOUT_"));
  txtCopyright->setText(localized("_QELT_COPYRIGHT_"));
  connect(btnReload, &QPushButton::clicked, this, [this] { reloadCert(btnReload); });
  connect(btnHideDetail, &QPushButton::clicked, this, [this] { hideDetailClick(btnHideDetail); });
  connect(btnLogout, &QPushButton::clicked, this, [this] { logoutClick(btnLogout); });

  // Both tables: the window is their data source and hears their selection changes.
  listModel_ = attachTable(listCertView, kListColumns);
  listCertView->setWordWrap(false);
  connect(listCertView, &QTableView::doubleClicked, this, [this] { viewCert(listCertView); });
  buildCertificateMenu();
  detailModel_ = attachTable(detailView, kDetailColumns);

  // Column titles in the 14-point system font.
  for (int column = 0; column < 4; ++column)
    listModel_->setHeaderTitle(column, localized(kListTitles[column]));
  detailModel_->setHeaderTitle(0, localized("_CERT_KEY_"));
  detailModel_->setHeaderTitle(1, localized("_CERT_VALUE_"));
  for (QTableView* table : {listCertView, detailView}) {
    table->horizontalHeader()->setFont(font14(table->horizontalHeader()->font()));
    table->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    table->horizontalHeader()->setHighlightSections(false);
    // The last column stretches over whatever width the fixed columns leave.
    table->horizontalHeader()->setStretchLastSection(true);
    table->setAlternatingRowColors(true);
    table->setShowGrid(false);
  }
  // Widths that leave the last column room for its title in both languages.
  listCertView->setColumnWidth(0, 235);
  listCertView->setColumnWidth(1, 220);
  listCertView->setColumnWidth(2, 150);
  detailView->setColumnWidth(0, 230);

  // The window's own configuration copy.
  loadConfig(cfgInfo);
  win->setWindowTitle(QStringLiteral("Qeltkit | ") +
                      QString::fromStdString(cfgInfo._rest.owner_fullname));

  // Each certificate is decoded once here; the list keeps the texts it shows.
  certs_.reserve(cfgInfo._certs.certs.size());
  for (const CertInfo& info : cfgInfo._certs.certs) {
    CertificateTexts texts = getCertificateTexts(certificateBytes(info));
    certs_.push_back(std::make_shared<CertInfoView>(std::move(texts.subject),
                                                    std::move(texts.issuer),
                                                    std::move(texts.validTo), info.authMode));
  }
  // The model caches nothing, so the reset is what makes the list read certs_ now.
  listModel_->reload();
  // Selecting row 0 fires the selection handler, which fills the detail table; with no
  // certificates both tables stay empty.
  if (!certs_.empty()) listCertView->selectRow(0);

  // First placement before the page is shown; the event filter keeps it up to date afterwards.
  applyListFrames();
  setUpSidebar();
}

DashboardTableModel* Dashboarddlg::attachTable(QTableView* table,
                                               const std::vector<std::string>& columns) {
  // The model's QObject parent is this controller; the lambdas capture the table, so one callback
  // pair serves either view.
  auto* model = new DashboardTableModel(
      columns, [this, table] { return numberOfRowsInTableView(table); },
      [this, table](const std::string& id, int row) {
        return objectValueForTableColumn(table, id, row);
      },
      this);
  // setModel makes a new selection model, so the selectionChanged connection below must come after
  // it.
  table->setModel(model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->verticalHeader()->hide();
  // Both tables notify the same handler, which reads only the list's selection.
  connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          [this] { tableViewSelectionDidChange(); });
  return model;
}

void Dashboarddlg::buildCertificateMenu() {
  certMenu_ = new QMenu(QStringLiteral("Qeltkit"), listCertView);
  certMenu_->setObjectName(QStringLiteral("certificateMenu"));
  certMenu_->setFont(font14(certMenu_->font()));
  const std::pair<const char*, void (Dashboarddlg::*)(QObject*)> items[] = {
      {"_CERT_CHANGEPP_", &Dashboarddlg::changePP},
      {"_CERT_FORGOTPP_", &Dashboarddlg::forgotPP},
      {"_CERT_CHANGE_EMAIL_", &Dashboarddlg::changeCertEmail},
      {"_CERT_CHANGE_PHONE_", &Dashboarddlg::changeCertPhone}};
  // Separators go between the items only, none before the first.
  bool first = true;
  for (const auto& [key, operation] : items) {
    if (!first) certMenu_->addSeparator();
    first = false;
    QAction* action = certMenu_->addAction(localized(key));
    action->setObjectName(QString::fromLatin1(key));
    // The member pointer is copied into the lambda, and the triggering action is passed as sender.
    connect(action, &QAction::triggered, this,
            [this, action, op = operation] { (this->*op)(action); });
  }
  // The menu's operations take the selected row. As in every list of the desktop, the right
  // button's press selects the row under the pointer before the menu opens, so they act on the
  // row the user clicked.
  listCertView->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(listCertView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    // The requested position is in viewport coordinates, so it is mapped from the viewport to the
    // screen.
    certMenu_->popup(listCertView->viewport()->mapToGlobal(at));
  });
}

bool Dashboarddlg::eventFilter(QObject* watched, QEvent* event) {
  // A move, resize or show of the certificates page re-places its children; the event is then
  // handed to the base class's filter, whose answer is returned.
  if (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
      event->type() == QEvent::Show)
    applyListFrames();
  return appkit::WindowController::eventFilter(watched, event);
}

void Dashboarddlg::applyListFrames() {
  // Returns when called before loadWindow has set tabView.
  if (tabView == nullptr) return;
  QWidget* page = tabView->widget(0);
  // Where the page lies inside the window's content.
  const QPoint origin = page->mapTo(window(), QPoint(0, 0));
  auto place = [&](QWidget* widget, const QRect& bottomLeft) {
    widget->setGeometry(topLeftFrame(bottomLeft).translated(-origin));
  };
  // A hidden detail clip view lets the list take kListFrameAlone.
  place(clipView01, clipView02->isHidden() ? kListFrameAlone : kListFrameWithDetails);
  place(clipView02, kDetailFrame);
  place(buttonRowView_, kButtonRowFrame);
}

int Dashboarddlg::selectedRow() const {
  if (listCertView == nullptr || listCertView->selectionModel() == nullptr) return -1;
  const QModelIndexList rows = listCertView->selectionModel()->selectedRows();
  // Single selection leaves at most one selected row; -1 means none, or no view yet.
  return rows.isEmpty() ? -1 : rows.last().row();
}

int Dashboarddlg::numberOfRowsInTableView(const QTableView* tableView) const {
  if (tableView == listCertView) return static_cast<int>(certs_.size());
  return static_cast<int>(details_.size());
}

std::optional<std::string> Dashboarddlg::objectValueForTableColumn(const QTableView* tableView,
                                                                   const std::string& identifier,
                                                                   int row) const {
  // Negative rows and rows past the end give nullopt, which the model shows as an empty cell.
  if (row < 0) return std::nullopt;
  if (tableView == listCertView) {
    if (row >= static_cast<int>(certs_.size())) return std::nullopt;
    return certs_[row]->valueForKey(identifier);
  }
  if (row >= static_cast<int>(details_.size())) return std::nullopt;
  // An identifier missing from the row's map also gives nullopt.
  const auto found = details_[row].find(identifier);
  if (found == details_[row].end()) return std::nullopt;
  return found->second;
}

void Dashboarddlg::tableViewSelectionDidChange() {
  const int row = selectedRow();
  // The selected row indexes cfgInfo directly, relying on certs_ mirroring it; a cleared or
  // out-of-range selection keeps the current details.
  if (row < 0 || row >= static_cast<int>(cfgInfo._certs.certs.size())) return;
  const CertInfo& info = cfgInfo._certs.certs[row];
  const CertificateTexts texts = getCertificateTexts(certificateBytes(info));
  // Twelve rows in this fixed order; counters of -1 read as unlimited, and SCAL as its number.
  const std::pair<const char*, std::string> rows[] = {
      {"_CERT_ISSUEDTO_", texts.subject},
      {"_CERT_SERIAL_", info.serialNumber},
      {"_CERT_VALID_FROM_", texts.validFrom},
      {"_CERT_VALID_TO_", texts.validTo},
      {"_CERT_SIGN_COUNTER_", counterText(info.remainingSigningCounter)},
      {"_CERT_MULTI_SIGN_", counterText(info.MaxAllow)},
      {"_CERT_SCAL_", std::to_string(info.SCAL)},
      {"_CERT_PROFILE_", info.certProfile},
      {"_CERT_PROFILE_DESC_", info.certProfileDesc},
      {"_CERT_KEY_USAGE_", info.purpose},
      {"_CERT_AUTH_EMAIL_", info.authorizationEmail},
      {"_CERT_AUTH_PHONE_", info.authorizationPhone}};
  details_.clear();
  for (const auto& [key, value] : rows)
    details_.push_back({{"Key", foundation::localizedString(key)}, {"Value", value}});
  // Null until windowDidLoad assigns it after the list is attached; otherwise the reset makes the
  // detail view read the new rows.
  if (detailModel_ != nullptr) detailModel_->reload();
}

void Dashboarddlg::viewCert(QObject*) {
  const int row = selectedRow();
  if (row < 0 || row >= static_cast<int>(cfgInfo._certs.certs.size())) return;
  // The DER bytes of the selected credential, empty when its stored text is not base64.
  SecCertificateRef certificate =
      SecCertificateCreateWithData(certificateBytes(cfgInfo._certs.certs[row]));
  // When no certificate object is made, a message is shown over the window instead of the panel.
  if (certificate) {
    SFCertificatePanel::sharedCertificatePanel()->runModalForCertificates({certificate}, true);
  } else if (AppDelegate* delegate = AppDelegate::sharedAppDelegate()) {
    delegate->showMessage(foundation::localizedString("_CERT_SELECT_"), window());
  }
}

void Dashboarddlg::reloadCert(QObject*) {
  // The delegate does the reload; this window only forwards the request.
  if (AppDelegate* delegate = AppDelegate::sharedAppDelegate()) delegate->process_list();
}

void Dashboarddlg::logoutClick(QObject*) {
  // Cancel is the first button and OK the second.
  const int answer = showMsg(foundation::localizedString("_QELT_LOGOUT_"),
                             foundation::localizedString("_BTN_CANCEL_"));
  // No delegate also lands here, since showMsg then answers with the first-button code.
  if (answer == appkit::kAlertFirstButtonReturn) return;  // Cancel
  if (AppDelegate* delegate = AppDelegate::sharedAppDelegate()) delegate->logoutQelt(nullptr);
  close();
}

void Dashboarddlg::hideDetailClick(QObject*) {
  // Toggles the detail table and names the button after the next action: shown details offer
  // hiding, hidden ones offer showing.
  if (clipView02->isHidden()) {
    clipView02->show();
    btnHideDetail->setText(localized("_BTN_HIDEDETAIL_"));
  } else {
    clipView02->hide();
    btnHideDetail->setText(localized("_BTN_SHOWDETAIL_"));
  }
  // The list's frame depends on whether the detail clip view is hidden, so everything is placed
  // again after each toggle.
  applyListFrames();
}

void Dashboarddlg::changeSCAL(QObject*) {
  const int row = selectedRow();
  if (row < 0 || row >= static_cast<int>(cfgInfo._certs.certs.size())) return;
  CertInfo& info = cfgInfo._certs.certs[row];
  std::string text;
  // The alert is rebuilt on each pass until the text is 1 or 2; Cancel leaves SCAL unchanged.
  for (;;) {
    appkit::Alert alert;
    alert.windowTitle = foundation::localizedString("_CHANGE_SCAL_");
    alert.messageText = foundation::localizedString("_CHANGE_SCAL_");
    alert.informativeText = foundation::localizedString("_CERT_SCAL_");
    alert.addButton(foundation::localizedString("_BTN_CANCEL_"));
    alert.addButton(foundation::localizedString("_BTN_OK_"));
    QLineEdit* field =
        alert.addAccessoryField("txtSCAL", false, foundation::localizedString("_CERT_SCAL_"));
    field->setFixedSize(300, 24);
    field->setText(QString::number(info.SCAL));
    field->setValidator(new OnlyIntegerValueFormatter(field));
    alert.setInitialFirstResponder(field);
    alert.style = appkit::Alert::Style::Informational;
    // The buttons were added Cancel then OK, so OK answers the first-button code plus one.
    if (alert.runModal(window()) != appkit::kAlertFirstButtonReturn + 1) return;  // not OK
    text = field->text().toStdString();
    // The integer validator still lets values such as 3 through; those show _INVALID_SCAL_ and the
    // dialog reopens.
    if (text == "1" || text == "2") break;
    showMsg(foundation::localizedString("_INVALID_SCAL_"), std::nullopt);
  }
  // Only "1" or "2" reach this line, so std::stoi cannot throw here.
  info.SCAL = std::stoi(text);
  // Only this credential's value changes in the file; without a readable file the dashboard's
  // copy is written.
  ServiceInfo latest = cfgInfo;
  // A match needs both the container and agreementUUID, so a credential with the same UUID but
  // another container keeps its stored SCAL.
  updateConfig(latest, [&info](ServiceInfo& stored) {
    // The container name is the stored certificate's own (a fresh random name per fetch).
    for (CertInfo& cert : stored._certs.certs)
      if (cert.container == info.container && cert.agreementUUID == info.agreementUUID)
        cert.SCAL = info.SCAL;
  });
}

int Dashboarddlg::showMsg(const std::string& text, const std::optional<std::string>& firstButton) {
  // The same question alert as the application delegate's.
  AppDelegate* delegate = AppDelegate::sharedAppDelegate();
  // Without a delegate the first-button code is returned, which logoutClick reads as Cancel.
  return delegate != nullptr ? delegate->showMsg(text, firstButton)
                             : appkit::kAlertFirstButtonReturn;
}
