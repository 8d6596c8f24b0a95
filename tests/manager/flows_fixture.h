#pragma once
// A manager test against a fresh simulated service: the deployment settings point at it, the
// notification application's bus name is held by the test process (so messages are only posted,
// and the test observes them on the private bus), and helpers read back what the service
// received, the stored configuration and the registered token configuration.
#include <QElapsedTimer>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Utils/config_file.h"
#include "Utils/encoding.h"
#include "manager/manager_test_support.h"
#include "platform/ctk/TKTokenConfiguration.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/workspace.h"
#include "session/token_registration.h"
#include "simulated_service.h"

namespace flows_test {

namespace demo = qelt::testing::demo;

inline std::string L(const char* key) { return foundation::localizedString(key); }

// A local time stamp `seconds` before now, as a login stores it.
inline std::string stampAgo(long seconds) {
  const time_t then = std::time(nullptr) - seconds;
  struct tm local {};
  localtime_r(&then, &local);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
  return buffer;
}

// The items of the registered token configuration; nullopt when none is registered.
inline std::optional<TKTokenKeychainItems> registeredTokenItems() {
  const auto configurations =
      TKTokenDriverConfiguration(token_registration::kDriverClassID).tokenConfigurations();
  const auto found = configurations.find(token_registration::kTokenInstanceID);
  if (found == configurations.end()) return std::nullopt;
  return found->second->keychainItems();
}

class FlowsTest : public manager_test::ManagerTest {
 protected:
  FlowsTest() {
    // Held for the whole test process: the stand-in notification application.
    static const bool heldName = foundation::workspace::claimBusName(kNotifyBundleID);
    EXPECT_TRUE(heldName);
    sim = std::make_unique<qelt::testing::SimulatedService>();
    env.set("QELTKIT_DEPLOYMENT", sim->deploymentFile());
    cfgInfo = ServiceInfo();  // the service's address and channel values
  }

  // Endpoints the service received, in order ("auth/login", "credentials/list", …).
  std::vector<std::string> endpoints() {
    std::vector<std::string> paths;
    for (const auto& request : sim->requestLog()) paths.push_back(endpointOf(request));
    return paths;
  }
  static std::string endpointOf(const qelt::testing::LoggedRequest& request) {
    const std::string prefix = "/rssp/v2/";
    return request.path.rfind(prefix, 0) == 0 ? request.path.substr(prefix.size()) : request.path;
  }
  std::vector<qelt::testing::LoggedRequest> requestsTo(const std::string& endpoint) {
    std::vector<qelt::testing::LoggedRequest> found;
    for (const auto& request : sim->requestLog())
      if (endpointOf(request) == endpoint) found.push_back(request);
    return found;
  }
  static std::vector<std::string> headerValues(const qelt::testing::LoggedRequest& request,
                                               const std::string& name) {
    std::vector<std::string> values;
    for (const auto& [key, value] : request.headers)
      if (strcasecmp(key.c_str(), name.c_str()) == 0) values.push_back(value);
    return values;
  }
  // The text of the "Basic" part of a user login's one Authorization header.
  static std::string basicTextOf(const qelt::testing::LoggedRequest& request) {
    const auto values = headerValues(request, "Authorization");
    if (values.size() != 1) return "(" + std::to_string(values.size()) + " headers)";
    const auto at = values[0].find(", Basic ");
    return at == std::string::npos ? "(no Basic)" : base64_decode(values[0].substr(at + 8));
  }
  static web::json::value bodyOf(const qelt::testing::LoggedRequest& request) {
    return web::json::value::parse(request.body);
  }

  static ServiceInfo stored() {
    ServiceInfo info;
    EXPECT_TRUE(loadConfig(info));
    return info;
  }
  // The items of the registered token configuration; nullopt when none is registered.
  static std::optional<TKTokenKeychainItems> registeredItems() { return registeredTokenItems(); }

  // A demo password login through the delegate, as the login window sends it.
  void loginDemo() { delegate().process_LoginWithUserPW(0, demo::kUser, demo::kPassword); }

  std::unique_ptr<qelt::testing::SimulatedService> sim;
};

}  // namespace flows_test
