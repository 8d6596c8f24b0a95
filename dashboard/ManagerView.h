#pragma once
// The account page of the dashboard: three tabs on which the signed-in owner changes the login
// password at the service, changes the owner's e-mail address in two steps confirmed by one-time
// passwords, chooses whether and how long the login password is cached, and switches the
// interface language. The page keeps no configuration between actions: each action reads the
// configuration file and writes the whole record back where it changes a setting.
#include <array>
#include <cstdint>
#include <string>

#include "dashboard/childrenView.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTabWidget;

class ManagerView : public childrenView {
  Q_OBJECT
 public:
  // Minutes stored in `owner_timeCache` for each position of the cache-duration popup
  // (-1: without limit).
  static constexpr std::array<int32_t, 8> optCacheMinutes = {0,      1440,   10080,  43200,
                                                             129600, 259200, 525600, -1};

  explicit ManagerView(QObject* parent = nullptr);
  ~ManagerView() override;

  // --- Actions (the argument is the sending control) ---
  // `tabView` switched to the tab at `index`: the e-mail tab shows the stored address.
  void didSelectTabViewItem(int index);
  void submitClick(QObject* sender = nullptr);  // password change
  void clearClick(QObject* sender = nullptr);   // empties the three password fields
  void cachePWSelect(QObject* sender = nullptr);
  void nonCachePWSelect(QObject* sender = nullptr);
  void selectTimeCache(QObject* sender = nullptr);
  void btnClearEmailClick(QObject* sender = nullptr);   // empties the new address
  void btnSubmitEmailClick(QObject* sender = nullptr);  // e-mail change, step 1
  void btnConfirmOTPClick(QObject* sender = nullptr);   // e-mail change, step 2
  void btnResendOTPClick(QObject* sender = nullptr);
  void btnChangeLangClick(QObject* sender = nullptr);
  void btnCancelLangClick(QObject* sender = nullptr);

  // --- State ---
  // Language in force when the page was set up: 0 English, 1 Vietnamese.
  int64_t idxLang() const { return idxLang_; }
  // `responseID` of the last successful e-mail step 1; step 2 sends it as its request id.
  const std::string& responseID() const { return responseID_; }

  // --- Outlets (valid once the view is loaded) ---
  QTabWidget* tabView = nullptr;  // tabs "1" password, "2" e-mail, "3" appearance
  QTabWidget* boxChangePW = nullptr;
  QLabel* txtOldPw = nullptr;
  QLabel* txtNewPw = nullptr;
  QLabel* txtConfirmNewPw = nullptr;
  QLineEdit* tfOldPw = nullptr;
  QLineEdit* tfNewPw = nullptr;
  QLineEdit* tfConfirmNewPw = nullptr;
  QPushButton* btnClear = nullptr;
  QPushButton* btnSubmit = nullptr;
  QTabWidget* boxCacheSet = nullptr;
  QRadioButton* opCachePW = nullptr;
  QRadioButton* opNonCachePW = nullptr;
  QComboBox* cbTimeCache = nullptr;
  QTabWidget* boxChangeEmail = nullptr;
  QLabel* txtOldEmailAddr = nullptr;
  QLabel* txtNewEmailAddr = nullptr;
  QLineEdit* tfOldEmailAddr = nullptr;
  QLineEdit* tfNewEmailAddr = nullptr;
  QPushButton* btnClearEmail = nullptr;
  QPushButton* btnSubmitEmail = nullptr;
  QTabWidget* boxVerification = nullptr;
  QLabel* txtOldEmailOTP = nullptr;
  QLabel* txtNewEmailOTP = nullptr;
  QLineEdit* tfOldEmailOTP = nullptr;
  QLineEdit* tfNewEmailOTP = nullptr;
  QPushButton* btnResendOTP = nullptr;
  QPushButton* btnConfirmOTP = nullptr;
  QTabWidget* boxChangeLanguage = nullptr;
  QComboBox* cbLanguage = nullptr;
  QPushButton* btnChangeLang = nullptr;
  QPushButton* btnCancelLang = nullptr;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void setCacheStates(bool cacheEnabled);
  void storeCacheChoice(bool cacheEnabled);

  int64_t idxLang_ = 0;
  std::string responseID_;
};
