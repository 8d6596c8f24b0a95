// The language popup's switch: confirmation, Cancel, and OK storing the language in the user
// defaults and the configuration file before the restart.
#include <gtest/gtest.h>

#include <QComboBox>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Utils/config_file.h"
#include "login/Loginv2dlg.h"
#include "login_test_support.h"
#include "manager/manager_test_support.h"
#include "platform/appkit/relaunch.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/user_defaults.h"

namespace {

using login_test::outlet;
using login_test::saveAlertScreenshot;
using manager_test::AlertAnswers;
using manager_test::processEventsUntil;

// Alert answers count up from kAlertFirstButtonReturn in the order the buttons were added. The
// confirmation lists Cancel before OK, as the Cancel test checks, so Cancel is the first return
// and OK the next one.
constexpr int kCancel = appkit::kAlertFirstButtonReturn;
constexpr int kOk = appkit::kAlertFirstButtonReturn + 1;

// Reads back the preferred-language list that choose writes, so a test can see whether a switch
// reordered it.
std::vector<std::string> preferredLanguages() {
  return foundation::UserDefaults::standard().stringArray("AppleLanguages");
}

// A configuration whose values all differ from the defaults.
ServiceInfo storedConfiguration(int32_t language) {
  // Every field is set away from its default, so comparing the whole serialized JSON afterwards
  // catches any field that the switch drops or resets, not only the language.
  ServiceInfo info;
  info._rest.service_url = "https://service.example.test/rssp/v2/";
  info._rest.username = "lan";
  info._rest.accessToken = "access";
  info._rest.lifeTime = 1800;
  info._rest.owner_fullname = "Tran Thi Lan";
  info._proxy.proxy_host = "proxy.example.test";
  info._proxy.proxy_port = 3128;
  info._cache.timeCache = 42;
  info._cache.requireLogin = false;
  CertInfo cert;
  cert.container = "container-1";
  cert.thumbprint = "AB12";
  info._certs.certs.push_back(cert);
  info._lang.language = language;
  return info;
}

class LanguageSwitchTest : public manager_test::ManagerTest {
 protected:
  LanguageSwitchTest() {
    // Restarts are recorded instead of performed: each requested delay in seconds is pushed onto
    // relaunches. The destructor clears the handler so that later tests get the normal behaviour
    // back.
    appkit::setRelaunchHandlerForTesting([this](double seconds) { relaunches.push_back(seconds); });
  }
  ~LanguageSwitchTest() override { appkit::setRelaunchHandlerForTesting(nullptr); }

  // Opens the login window with `languages` preferred and chooses popup item `index`.
  void choose(const std::vector<std::string>& languages, int index) {
    // The preferred list is written before the window is built, because the window preselects its
    // popup item from it. A second call to choose replaces the earlier window.
    foundation::UserDefaults::standard().setStringArray("AppleLanguages", languages);
    dlg = std::make_unique<Loginv2dlg>();
    dlg->makeKeyAndOrderFront();
    popup = outlet<QComboBox>(dlg->window(), "cbLanguage");
    popup->setCurrentIndex(index);
    // setCurrentIndex alone does not emit activated, which is the user-choice signal that the
    // window reacts to, so the test emits it by hand.
    emit popup->activated(index);
    // Waits until every queued alert answer has been used, then flushes the events the answer
    // caused before the test asserts anything.
    EXPECT_TRUE(processEventsUntil([&] { return alerts.pending() == 0; }));
    manager_test::processPendingEvents();
  }

  AlertAnswers alerts;
  std::vector<double> relaunches;
  std::unique_ptr<Loginv2dlg> dlg;
  QComboBox* popup = nullptr;
};

TEST_F(LanguageSwitchTest, TheLanguageInForceShowsNoAlert) {
  // The popup lists EN before VI. Each call picks the language already in force for its window, so
  // neither may raise an alert or request a restart.
  choose({"vi"}, 1);
  choose({"en"}, 0);
  EXPECT_TRUE(alerts.shown().empty());
  EXPECT_TRUE(relaunches.empty());
}

TEST_F(LanguageSwitchTest, CancelPutsThePopupBackAndWritesNothing) {
  // The callback runs while the alert is up, before the Cancel answer closes it.
  alerts.answer(kCancel, [](appkit::Alert& alert) {
    EXPECT_EQ(alert.style, appkit::Alert::Style::Warning);
    saveAlertScreenshot(alert, "language_switch_alert_en");
  });
  choose({"en", "vi"}, 1);
  ASSERT_EQ(alerts.shown().size(), 1u);
  const auto& alert = alerts.shown()[0];
  EXPECT_EQ(alert.windowTitle, foundation::localizedString("_LANG_CHANGED_"));
  EXPECT_EQ(alert.messageText, "Qeltkit");
  EXPECT_EQ(alert.informativeText, foundation::localizedString("_LANG_CHANGED_"));
  EXPECT_EQ(alert.buttons, (std::vector<std::string>{foundation::localizedString("_BTN_CANCEL_"),
                                                     foundation::localizedString("_BTN_OK_")}));
  // Cancel puts both the popup and the window's index back on item 0, the language in force. The
  // preferred list stays as it was written.
  EXPECT_EQ(popup->currentIndex(), 0);
  EXPECT_EQ(dlg->idxLang(), 0);
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"en", "vi"}));
  // No configuration file exists before this test, so its absence shows that Cancel wrote none.
  EXPECT_FALSE(std::filesystem::exists(configFilePath()));
  EXPECT_TRUE(relaunches.empty());
}

TEST_F(LanguageSwitchTest, OkStoresTheLanguageKeepsTheRestAndRestarts) {
  struct Case {
    const char* name;
    std::vector<std::string> before;
    int32_t storedLanguage;
    int choice;
    std::vector<std::string> after;
    int32_t language;
  };
  // Each case starts from a configuration stored in the old language. Choosing the other item must
  // move that language to the front of the preferred list and store the new code, which this table
  // pairs as 1066 for Vietnamese and 1033 for English.
  const std::vector<Case> cases{
      {"to Vietnamese", {"en", "vi"}, 1033, 1, {"vi", "en"}, 1066},
      {"to English", {"vi", "en"}, 1066, 0, {"en", "vi"}, 1033},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // relaunches is shared by both cases and must be cleared, or the second case would see the
    // first case's restart.
    relaunches.clear();
    const ServiceInfo stored = storedConfiguration(c.storedLanguage);
    ASSERT_TRUE(saveConfig(serviceInfoToJson(stored).serialize()));
    alerts.answer(kOk);
    choose(c.before, c.choice);
    // The restart is requested after the alert is answered, so the test waits for it. It must then
    // be requested exactly once, with a 2-second delay.
    ASSERT_TRUE(processEventsUntil([&] { return !relaunches.empty(); }));
    EXPECT_EQ(relaunches, std::vector<double>{2.0});
    EXPECT_EQ(preferredLanguages(), c.after);

    // The expected configuration differs from the stored one only in its language. Comparing the
    // full serialized JSON proves that every other field survived the rewrite.
    ServiceInfo expected = stored;
    expected._lang.language = c.language;
    ServiceInfo written;
    ASSERT_TRUE(loadConfig(written));
    EXPECT_EQ(serviceInfoToJson(written).serialize(), serviceInfoToJson(expected).serialize());
    EXPECT_EQ(dlg->idxLang(), c.choice == 1 ? 0 : 1);  // the restart rebuilds the window
  }
}

TEST_F(LanguageSwitchTest, OkWithoutConfigurationWritesTheDefaultsWithTheLanguage) {
  alerts.answer(kOk, [](appkit::Alert& alert) {
    saveAlertScreenshot(alert, "language_switch_alert_from_vi");
  });
  // With no configuration file, choosing item 0 from a Vietnamese window writes a default
  // configuration whose only changed field is the language, 1033, and puts en ahead of vi.
  choose({"vi"}, 0);
  ASSERT_TRUE(processEventsUntil([&] { return !relaunches.empty(); }));
  EXPECT_EQ(preferredLanguages(), (std::vector<std::string>{"en", "vi"}));
  ServiceInfo written;
  ASSERT_TRUE(loadConfig(written));
  ServiceInfo expected;
  expected._lang.language = 1033;
  EXPECT_EQ(serviceInfoToJson(written).serialize(), serviceInfoToJson(expected).serialize());
}

}  // namespace
