/*
 * Builds the account page's widgets in code, fills their texts from localized keys and connects
 * each control to an action. loadView creates every outlet, and viewDidLoad, which runs after it,
 * fills those outlets with text. Each action first checks the typed fields and reads the
 * configuration file. It then sends one request through credential_operation::post and reports the
 * outcome with AppDelegate::showMessage. The page keeps state between actions in two places only:
 * responseID_, which e-mail step 1 stores and step 2 sends back, and idxLang_, the language
 * position that Cancel restores. Cache settings are written back through updateConfig with only
 * the changed fields touched.
 */
#include "dashboard/ManagerView.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <optional>
#include <vector>

#include "Utils/code_tables.h"
#include "Utils/config_file.h"
#include "Utils/logging.h"
#include "Utils/request_bodies.h"
#include "dashboard/credential_operation.h"
#include "login/language_switch.h"
#include "login/window_parts.h"
#include "platform/appkit/CusTextField.h"
#include "platform/foundation/strings.h"
#include "session/AppDelegate.h"
#include "session/flow_support.h"
#include "session/login_helpers.h"

namespace {

using login::named;
using login::qtext;

// Localized text as std::string, for the messages passed to showMessage.
std::string text(const char* key) { return foundation::localizedString(key); }

// JSON posted by submitClick; both passwords come from the request built in that one pass.
web::json::value get_changePWBody(const RsspRequest& request) {
  web::json::value body = web::json::value::object();
  body["lang"] = web::json::value::string(request.lang);
  body["oldPassword"] = web::json::value::string(request.oldPassword);
  body["newPassword"] = web::json::value::string(request.newPassword);
  body["profile"] = web::json::value::string(request.profile);
  return body;
}

// E-mail step 1 body: requestType "request" marks the first step, and addNotificationTexts adds
// further fields taken from the request.
web::json::value get_changeEmail_step1Body(const RsspRequest& request) {
  web::json::value body = web::json::value::object();
  body["lang"] = web::json::value::string(request.lang);
  body["newEmail"] = web::json::value::string(request.ownerNewEmail);
  body["requestType"] = web::json::value::string("request");
  addNotificationTexts(body, request);
  body["profile"] = web::json::value::string(request.profile);
  return body;
}

// E-mail step 2 body: requestID carries the responseID stored by step 1, together with the codes
// for the old and new addresses and requestType "confirm".
web::json::value get_changeEmail_step2Body(const RsspRequest& request) {
  web::json::value body = web::json::value::object();
  body["requestID"] = web::json::value::string(request.requestID);
  body["lang"] = web::json::value::string(request.lang);
  body["otpOldEmail"] = web::json::value::string(request.ownerOtpOld);
  body["otpNewEmail"] = web::json::value::string(request.ownerOtpNew);
  body["requestType"] = web::json::value::string("confirm");
  body["profile"] = web::json::value::string(request.profile);
  return body;
}

// The format keys of an action's refusals: a wrong code (1004) and a wrong password (3000).
struct RefusalKeys {
  const char* wrongCode;
  const char* wrongPassword;
};
// The password change and e-mail step 1 use the same keys for both refusals.
constexpr RefusalKeys kChangePWRefusals{"_INVALID_OTPCODE_", "_INVALID_OLDPW_"};
constexpr RefusalKeys kEmailStep1Refusals{"_INVALID_OTPCODE_", "_INVALID_OLDPW_"};
// At step 2, both refusal codes report a wrong e-mail code.
constexpr RefusalKeys kEmailStep2Refusals{"_INVALID_EMAILOTP_", "_INVALID_EMAILOTP_"};

// The message of a result other than 0.
std::string refusalMessage(const RsspResponse& response, const RefusalKeys& keys) {
  // Checks run in order: 1004, then 3000, then a temporary block, then the service's own
  // description. For example, error 1004 with remainingCounter 2 gives "_INVALID_OTPCODE_"
  // formatted with 2.
  const auto format = credential_operation::localizedCount;
  if (response.error == 1004) return format(keys.wrongCode, response.remainingCounter);
  if (response.error == 3000) return format(keys.wrongPassword, response.remainingCounter);
  if (isTemporaryBlock(response.error)) return format("_TEMP_BLOCK_", response.tempLockoutDuration);
  return loggedErrorDescription(response.errorDescription);
}

// A frame around one group of controls: a tab view with a single item.
QTabWidget* frameBox(const char* objectName, QWidget* content) {
  // The single tab's label stays empty here; viewDidLoad sets it with setTabText(0, ...).
  auto* box = named(new QTabWidget, objectName);
  box->addTab(content, QString());
  box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);  // as tall as its controls
  return box;
}

// Rows of label and field, then a row of buttons at the right.
QWidget* formPage(const std::vector<std::pair<QLabel*, QLineEdit*>>& rows,
                  const std::vector<QPushButton*>& buttons) {
  // Labels go in column 0 and fields in column 1; the buttons sit in the row after the last field
  // and span both columns. With three rows, the buttons land in row 3, and column 1's stretch
  // gives the fields the spare width.
  auto* page = new QWidget;
  auto* grid = new QGridLayout(page);
  int row = 0;
  for (const auto& [label, field] : rows) {
    grid->addWidget(label, row, 0);
    grid->addWidget(field, row, 1);
    ++row;
  }
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addStretch();
  for (QPushButton* button : buttons) buttonRow->addWidget(button);
  grid->addLayout(buttonRow, row, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  return page;
}

QLineEdit* secureField(const char* objectName) {
  auto* field = named(new CusTextField, objectName);
  field->setEchoMode(QLineEdit::Password);
  return field;
}

}  // namespace

ManagerView::ManagerView(QObject* parent) : childrenView(parent) {}

ManagerView::~ManagerView() = default;

// Controls are created without text. The three tabs are added in the order password, e-mail,
// appearance, and viewDidLoad's arrays depend on positions 0 to 2 following that order.
QWidget* ManagerView::loadView() {
  auto* root = named(new QWidget, "ManagerView");
  auto* rootLayout = new QVBoxLayout(root);
  tabView = named(new QTabWidget, "tabView");
  rootLayout->addWidget(tabView);

  // Password tab: the change, then the cache settings.
  txtOldPw = named(new QLabel, "txtOldPw");
  txtNewPw = named(new QLabel, "txtNewPw");
  txtConfirmNewPw = named(new QLabel, "txtConfirmNewPw");
  tfOldPw = secureField("tfOldPw");
  tfNewPw = secureField("tfNewPw");
  tfConfirmNewPw = secureField("tfConfirmNewPw");
  btnClear = named(new QPushButton, "btnClear");
  btnSubmit = named(new QPushButton, "btnSubmit");
  boxChangePW = frameBox(
      "boxChangePW",
      formPage({{txtOldPw, tfOldPw}, {txtNewPw, tfNewPw}, {txtConfirmNewPw, tfConfirmNewPw}},
               {btnClear, btnSubmit}));

  auto* cachePage = new QWidget;
  auto* cacheLayout = new QGridLayout(cachePage);
  opCachePW = named(new QRadioButton, "opCachePW");
  opNonCachePW = named(new QRadioButton, "opNonCachePW");
  cbTimeCache = named(new QComboBox, "cbTimeCache");
  cacheLayout->addWidget(opCachePW, 0, 0);
  cacheLayout->addWidget(cbTimeCache, 0, 1);
  // The no-cache option spans both columns, and the stretch on column 2 keeps the controls at the
  // left.
  cacheLayout->addWidget(opNonCachePW, 1, 0, 1, 2);
  cacheLayout->setColumnStretch(2, 1);
  boxCacheSet = frameBox("boxCacheSet", cachePage);

  auto* passwordTab = new QWidget;
  auto* passwordLayout = new QVBoxLayout(passwordTab);
  passwordLayout->addWidget(boxChangePW);
  passwordLayout->addWidget(boxCacheSet);
  passwordLayout->addStretch();

  // E-mail tab: the new address, then the two one-time passwords.
  txtOldEmailAddr = named(new QLabel, "txtOldEmailAddr");
  txtNewEmailAddr = named(new QLabel, "txtNewEmailAddr");
  tfOldEmailAddr = named(new CusTextField, "tfOldEmailAddr");
  tfNewEmailAddr = named(new CusTextField, "tfNewEmailAddr");
  btnClearEmail = named(new QPushButton, "btnClearEmail");
  btnSubmitEmail = named(new QPushButton, "btnSubmitEmail");
  boxChangeEmail =
      frameBox("boxChangeEmail",
               formPage({{txtOldEmailAddr, tfOldEmailAddr}, {txtNewEmailAddr, tfNewEmailAddr}},
                        {btnClearEmail, btnSubmitEmail}));
  txtOldEmailOTP = named(new QLabel, "txtOldEmailOTP");
  txtNewEmailOTP = named(new QLabel, "txtNewEmailOTP");
  tfOldEmailOTP = named(new CusTextField, "tfOldEmailOTP");
  tfNewEmailOTP = named(new CusTextField, "tfNewEmailOTP");
  btnResendOTP = named(new QPushButton, "btnResendOTP");
  btnConfirmOTP = named(new QPushButton, "btnConfirmOTP");
  boxVerification =
      frameBox("boxVerification",
               formPage({{txtOldEmailOTP, tfOldEmailOTP}, {txtNewEmailOTP, tfNewEmailOTP}},
                        {btnResendOTP, btnConfirmOTP}));

  auto* emailTab = new QWidget;
  auto* emailLayout = new QVBoxLayout(emailTab);
  emailLayout->addWidget(boxChangeEmail);
  emailLayout->addWidget(boxVerification);
  emailLayout->addStretch();

  // Appearance tab: the language.
  auto* languagePage = new QWidget;
  auto* languageLayout = new QHBoxLayout(languagePage);
  cbLanguage = named(new QComboBox, "cbLanguage");
  btnChangeLang = named(new QPushButton, "btnChangeLang");
  btnCancelLang = named(new QPushButton, "btnCancelLang");
  languageLayout->addWidget(cbLanguage);
  languageLayout->addStretch();
  languageLayout->addWidget(btnCancelLang);
  languageLayout->addWidget(btnChangeLang);
  boxChangeLanguage = frameBox("boxChangeLanguage", languagePage);

  auto* appearanceTab = new QWidget;
  auto* appearanceLayout = new QVBoxLayout(appearanceTab);
  appearanceLayout->addWidget(boxChangeLanguage);
  appearanceLayout->addStretch();

  tabView->addTab(passwordTab, QString());
  tabView->addTab(emailTab, QString());
  tabView->addTab(appearanceTab, QString());

  // Connects a button's clicked signal to a member action and passes the button as the sender.
  const auto act = [this](QPushButton* button, void (ManagerView::*action)(QObject*)) {
    connect(button, &QPushButton::clicked, this,
            [this, button, action] { (this->*action)(button); });
  };
  act(btnSubmit, &ManagerView::submitClick);
  act(btnClear, &ManagerView::clearClick);
  act(btnClearEmail, &ManagerView::btnClearEmailClick);
  act(btnSubmitEmail, &ManagerView::btnSubmitEmailClick);
  act(btnConfirmOTP, &ManagerView::btnConfirmOTPClick);
  act(btnResendOTP, &ManagerView::btnResendOTPClick);
  act(btnChangeLang, &ManagerView::btnChangeLangClick);
  act(btnCancelLang, &ManagerView::btnCancelLangClick);
  // QAbstractButton emits clicked only on user input, not on setChecked, so setCacheStates in
  // viewDidLoad writes nothing to the file.
  connect(opCachePW, &QRadioButton::clicked, this, [this] { cachePWSelect(opCachePW); });
  connect(opNonCachePW, &QRadioButton::clicked, this, [this] { nonCachePWSelect(opNonCachePW); });
  // activated fires only on a user choice, so setCurrentIndex in viewDidLoad stores nothing.
  connect(cbTimeCache, &QComboBox::activated, this, [this] { selectTimeCache(cbTimeCache); });
  connect(tabView, &QTabWidget::currentChanged, this, &ManagerView::didSelectTabViewItem);
  return root;
}

void ManagerView::viewDidLoad() {
  childrenView::viewDidLoad();

  const char* tabKeys[] = {"_PASSWORD_DLG_", "_EMAIL_DLG_", "_APPEARANCE_DLG_"};
  // didSelectTabViewItem recognizes the e-mail tab by the object name "2".
  const char* tabIdentifiers[] = {"1", "2", "3"};
  for (int i = 0; i < 3; ++i) {
    tabView->setTabText(i, qtext(tabKeys[i]));
    tabView->widget(i)->setObjectName(QString::fromLatin1(tabIdentifiers[i]));
  }

  boxChangePW->setTabText(0, qtext("_PW_BOX_CHANGEPW_"));
  txtOldPw->setText(qtext("_PW_OLDPW_"));
  txtNewPw->setText(qtext("_PW_NEWPW_"));
  txtConfirmNewPw->setText(qtext("_PW_CONF_NEWPW_"));
  btnClear->setText(qtext("_BTN_CLEAR_"));
  btnSubmit->setText(qtext("_BTN_SUBMIT_"));

  boxCacheSet->setTabText(0, qtext("_PW_BOX_CACHESET_"));
  opCachePW->setText(qtext("_CACHE_PW_"));
  opNonCachePW->setText(qtext("_NON_CACHE_PW_"));
  // Cleared first so that a second call does not append the eight entries again.
  cbTimeCache->clear();
  const char* cacheKeys[] = {"_CACHE_PW_OP1_", "_CACHE_PW_OP2_", "_CACHE_PW_OP3_",
                             "_CACHE_PW_OP4_", "_CACHE_PW_OP5_", "_CACHE_PW_OP6_",
                             "_CACHE_PW_OP7_", "_CACHE_PW_OP8_"};
  // Eight entries, as many as optCacheMinutes: popup position i stands for optCacheMinutes[i].
  for (const char* key : cacheKeys) cbTimeCache->addItem(qtext(key));

  ServiceInfo local;
  loadConfig(local);  // without a file the defaults stay
  // getOptCache turns the stored minutes into the popup position.
  cbTimeCache->setCurrentIndex(getOptCache(local._cache.owner_timeCache));
  setCacheStates(local._cache.owner_cacheEnable);

  boxChangeEmail->setTabText(0, qtext("_EMAIL_BOX_CHANGEEMAIL_"));
  txtOldEmailAddr->setText(qtext("_EMAIL_OLDEMAIL_"));
  txtNewEmailAddr->setText(qtext("_EMAIL_NEWEMAIL_"));
  btnClearEmail->setText(qtext("_EMAIL_BTN_CLEAR_"));
  btnSubmitEmail->setText(qtext("_EMAIL_BTN_SUBMIT_"));
  boxVerification->setTabText(0, qtext("_EMAIL_BOX_VERIFICATION_"));
  txtOldEmailOTP->setText(qtext("_EMAIL_OLDEMAIL_OTP_"));
  txtNewEmailOTP->setText(qtext("_EMAIL_NEWEMAIL_OTP_"));
  btnResendOTP->setText(qtext("_EMAIL_BTN_RESENDOTP_"));
  btnConfirmOTP->setText(qtext("_EMAIL_BTN_CONFIRM_"));
  // The current address can only be read here; didSelectTabViewItem fills it from the file.
  tfOldEmailAddr->setReadOnly(true);

  boxChangeLanguage->setTabText(0, qtext("_APPEARANCE_BOX_LANGUAGE_"));
  // Kept so that Cancel can return the popup to this position.
  idxLang_ = login::fillLanguagePopup(*cbLanguage);
  btnChangeLang->setText(qtext("_APPEARANCE_BTN_CHANGE_"));
  btnCancelLang->setText(qtext("_APPEARANCE_BTN_CANCEL_"));
}

void ManagerView::setCacheStates(bool cacheEnabled) {
  // The duration popup stays usable either way: a duration may be chosen before caching is on.
  opCachePW->setChecked(cacheEnabled);
  opNonCachePW->setChecked(!cacheEnabled);
}

void ManagerView::didSelectTabViewItem(int index) {
  QWidget* item = tabView->widget(index);
  // Any tab other than the one named "2" is ignored.
  if (item == nullptr || item->objectName() != QLatin1String("2")) return;
  // Read on every visit to the tab, so the field shows an address written by a confirmed step 2.
  ServiceInfo local;
  loadConfig(local);
  tfOldEmailAddr->setText(QString::fromStdString(local._rest.owner_email));
  tfNewEmailAddr->setFocus();
}

void ManagerView::submitClick(QObject*) {
  AppDelegate* app = AppDelegate::sharedAppDelegate();
  QWidget* window = view()->window();
  const struct {
    QLineEdit* field;
    const char* emptyKey;
  } required[] = {{tfOldPw, "_ENTER_OLDPW_"},
                  {tfNewPw, "_ENTER_NEWPW_"},
                  {tfConfirmNewPw, "_ENTER_CONF_NEWPW_"}};
  // The first empty field, in the order old, new, confirmation, is reported and stops the action
  // before anything is sent; the match check runs only after all three hold text.
  for (const auto& check : required) {
    if (check.field->text().isEmpty()) {
      app->showMessage(text(check.emptyKey), window);
      return;
    }
  }
  if (tfConfirmNewPw->text() != tfNewPw->text()) {
    app->showMessage(text("_PW_NOTMATCH_"), window);
    return;
  }

  ServiceInfo local;
  loadConfig(local);
  RsspRequest request = bearerRequest(local);
  request.oldPassword = tfOldPw->text().toStdString();
  request.newPassword = tfNewPw->text().toStdString();
  const auto response = credential_operation::post(local, request, request.ownerChangePasswordPath,
                                                   get_changePWBody(request), "changePW", window);
  // With no response the action ends here and the fields keep their text.
  if (!response) return;
  if (response->error != 0) {
    app->showMessage(refusalMessage(*response, kChangePWRefusals), window);
    return;
  }
  // The fields are cleared only on success, so after a refusal the user can correct them.
  clearClick(nullptr);
  app->showMessage(text("_CHANGEPW_OK_"), window);
}

void ManagerView::clearClick(QObject*) {
  tfOldPw->clear();
  tfNewPw->clear();
  tfConfirmNewPw->clear();
}

void ManagerView::cachePWSelect(QObject*) {
  // Acts only when the button ends up checked.
  if (opCachePW->isChecked()) storeCacheChoice(true);
}

void ManagerView::nonCachePWSelect(QObject*) {
  if (opNonCachePW->isChecked()) storeCacheChoice(false);
}

// Caching on: the next launch may use the stored session; off: it asks for a login.
void ManagerView::storeCacheChoice(bool cacheEnabled) {
  // Keeps the two radio buttons opposite each other before the file is written.
  setCacheStates(cacheEnabled);
  ServiceInfo local;
  // The lambda changes only the cache fields of the record updateConfig hands it; requireLogin is
  // always set to the opposite of the caching choice.
  updateConfig(local, [cacheEnabled](ServiceInfo& latest) {
    latest._cache.owner_cacheEnable = cacheEnabled;
    latest._cache.requireLogin = !cacheEnabled;
  });
}

void ManagerView::selectTimeCache(QObject*) {
  // No selected item (-1) is a position past the table: it stores 0.
  const auto index = static_cast<size_t>(static_cast<unsigned>(cbTimeCache->currentIndex()));
  // For example, position 2 stores 10080 minutes and position 7 stores -1.
  const int32_t minutes = index < optCacheMinutes.size() ? optCacheMinutes[index] : 0;
  ServiceInfo local;
  updateConfig(local, [minutes](ServiceInfo& latest) { latest._cache.owner_timeCache = minutes; });
}

void ManagerView::btnClearEmailClick(QObject*) { tfNewEmailAddr->clear(); }

// Only an empty address is checked here. A success overwrites responseID_, so a resend replaces
// the id that step 2 will send.
void ManagerView::btnSubmitEmailClick(QObject*) {
  AppDelegate* app = AppDelegate::sharedAppDelegate();
  QWidget* window = view()->window();
  if (tfNewEmailAddr->text().isEmpty()) {
    app->showMessage(text("_ENTER_NEWEMAIL_"), window);
    return;
  }
  ServiceInfo local;
  loadConfig(local);
  RsspRequest request = bearerRequest(local);
  request.ownerNewEmail = tfNewEmailAddr->text().toStdString();
  const auto response =
      credential_operation::post(local, request, request.ownerChangeEmailPath,
                                 get_changeEmail_step1Body(request), "changeEmail_step1", window);
  // With no response, or with a refusal, responseID_ keeps its earlier value.
  if (!response) return;
  if (response->error != 0) {
    app->showMessage(refusalMessage(*response, kEmailStep1Refusals), window);
    return;
  }
  responseID_ = response->responseID;
  app->showMessage(text("_CHANGE_EMAIL_SENDOTP_OK_"), window);
}

void ManagerView::btnConfirmOTPClick(QObject*) {
  AppDelegate* app = AppDelegate::sharedAppDelegate();
  QWidget* window = view()->window();
  // Both codes are required before anything is sent.
  if (tfOldEmailOTP->text().isEmpty() || tfNewEmailOTP->text().isEmpty()) {
    app->showMessage(text("_ENTER_EMAIL_OTPCODE_"), window);
    return;
  }
  ServiceInfo local;
  loadConfig(local);
  RsspRequest request = bearerRequest(local);
  request.ownerOtpOld = tfOldEmailOTP->text().toStdString();
  request.ownerOtpNew = tfNewEmailOTP->text().toStdString();
  // If step 1 has not succeeded on this page, this id is still empty and is sent as it is.
  request.requestID = responseID_;
  const auto response =
      credential_operation::post(local, request, request.ownerChangeEmailPath,
                                 get_changeEmail_step2Body(request), "changeEmail_step2", window);
  if (!response) return;
  // A code is used up by any answer: the fields never offer it again.
  tfNewEmailOTP->clear();
  tfOldEmailOTP->clear();
  if (response->error != 0) {
    app->showMessage(refusalMessage(*response, kEmailStep2Refusals), window);
    return;
  }
  const std::string newAddress = tfNewEmailAddr->text().toStdString();
  // If the address field was emptied after step 1, the service's success is reported with
  // "_OWNER_CHANGE_EMAIL_OK02_" and the file is not changed.
  if (newAddress.empty()) {
    app->showMessage(text("_OWNER_CHANGE_EMAIL_OK02_"), window);
    return;
  }
  // Read again: the file may have changed while the request was waited for.
  ServiceInfo latest;
  updateConfig(latest, [&](ServiceInfo& stored) { stored._rest.owner_email = newAddress; });
  // The new address is cleared only after it has been written to the configuration.
  tfNewEmailAddr->clear();
  app->showMessage(text("_OWNER_CHANGE_EMAIL_OK01_"), window);
}

// Asks the service again for the two codes of the address typed (e-mail step 1 once more).
void ManagerView::btnResendOTPClick(QObject* sender) { btnSubmitEmailClick(sender); }

void ManagerView::btnChangeLangClick(QObject*) {
  // Hands the popup, the position in force and the window to login::selectLang.
  login::selectLang(*cbLanguage, idxLang_, view()->window());
}

void ManagerView::btnCancelLangClick(QObject*) {
  // Discards an unapplied choice by returning the popup to the position recorded when the page was
  // set up.
  cbLanguage->setCurrentIndex(static_cast<int>(idxLang_));
}
