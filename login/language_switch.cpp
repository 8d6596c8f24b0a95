#include "login/language_switch.h"

#include <QComboBox>
#include <QPointer>
#include <memory>
#include <string>
#include <vector>

#include "Utils/config_file.h"
#include "platform/appkit/alert.h"
#include "platform/appkit/relaunch.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/user_defaults.h"

namespace login {

namespace {

// Stores the language of popup index `index` and restarts the application in it.
void storeLanguageAndRelaunch(int index) {
  ServiceInfo local;  // a missing file leaves the defaults, which are written back below
  const bool english = index == 0;
  updateConfig(local, [english](ServiceInfo& latest) {
    latest._lang.language = english ? kLangIdEnglish : kLangIdVietnamese;
  });
  // After the file: reading it set the languages from the language it held before.
  foundation::UserDefaults& defaults = foundation::UserDefaults::standard();
  defaults.setStringArray("AppleLanguages", english ? std::vector<std::string>{"en", "vi"}
                                                    : std::vector<std::string>{"vi", "en"});
  defaults.synchronize();
  appkit::relaunchAfterDelay(2.0);
}

}  // namespace

void selectLang(QComboBox& cbLanguage, int64_t idxLang, QWidget* ownerWindow) {
  const int chosen = cbLanguage.currentIndex();
  if (chosen == idxLang) return;

  auto alert = std::make_shared<appkit::Alert>();
  const std::string changed = foundation::localizedString("_LANG_CHANGED_");
  alert->windowTitle = changed;
  alert->messageText = "Qeltkit";
  alert->informativeText = changed;
  alert->addButton(foundation::localizedString("_BTN_CANCEL_"));
  alert->addButton(foundation::localizedString("_BTN_OK_"));
  alert->style = appkit::Alert::Style::Warning;

  QPointer<QComboBox> popup(&cbLanguage);
  alert->beginSheetModalForWindow(ownerWindow, [popup, idxLang, chosen](int answer) {
    if (answer == appkit::kAlertFirstButtonReturn) {
      if (popup) popup->setCurrentIndex(static_cast<int>(idxLang));
      return;
    }
    storeLanguageAndRelaunch(chosen);
  });
}

}  // namespace login
