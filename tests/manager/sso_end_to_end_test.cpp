// Single sign-on end to end with the real programs: the manager's pre-login for a single-sign-on
// account posts the identity provider's address, the real notification application opens it in
// its web window (the web engine trusts the simulated service's test CA through the test HOME's
// NSS database), the page signs in by its own script once the control interface arms it, the
// provider redirects the browser to the manager's loopback listener, and auth/loginSSO (for a
// two-factor account confirmed in the mobile app) opens the session whose token is registered.
// A PNG of the provider's page comes from the web engine's remote-debugging protocol.
#include <cpprest/json.h>
#include <cpprest/ws_client.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <iostream>
#include <thread>

#include "Utils/config_file.h"
#include "manager/flows_fixture.h"
#include "manager/manager_test_support.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/workspace.h"
#include "session/sso_session.h"
#include "simulated_service.h"
#include "support/client_program.h"

namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using web::json::value;
using Clock = std::chrono::steady_clock;

// A port the kernel has just handed out and released: free for the web engine's debugger.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Polls `condition` every 100 ms until it holds or `timeout` passes (for threads that have no
// event loop to turn).
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  while (!condition()) {
    if (Clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

// The web engine's remote-debugging endpoint (plain HTTP and a WebSocket on loopback): the page
// showing an address, and a PNG of it.
class WebEngineDebugger {
 public:
  explicit WebEngineDebugger(int port) : port_(std::to_string(port)) {}

  // The debugger path of the page whose address starts with `urlPrefix`; empty when none.
  std::string pageShowing(const std::string& urlPrefix) {
    try {
      net::io_context io;
      beast::tcp_stream stream(io);
      stream.connect(tcp::resolver(io).resolve("127.0.0.1", port_));
      http::request<http::empty_body> request(http::verb::get, "/json", 11);
      request.set(http::field::host, "127.0.0.1:" + port_);
      http::write(stream, request);
      beast::flat_buffer buffer;
      http::response<http::string_body> answer;
      http::read(stream, buffer, answer);
      const value targets = value::parse(answer.body());
      for (const auto& target : targets.as_array())
        if (target.at("type").as_string() == "page" &&
            target.at("url").as_string().rfind(urlPrefix, 0) == 0) {
          const std::string ws = target.at("webSocketDebuggerUrl").as_string();
          return ws.substr(ws.find('/', std::string("ws://").size()));
        }
    } catch (const std::exception&) {
      // Not listening yet.
    }
    return "";
  }

  // The page's picture as PNG bytes (Page.captureScreenshot); empty on failure.
  std::vector<unsigned char> screenshot(const std::string& debuggerPath) {
    try {
      web::websockets::client::websocket_client socket;
      socket.connect("ws://127.0.0.1:" + port_ + debuggerPath).get();
      web::websockets::client::websocket_outgoing_message message;
      message.set_utf8_message(
          R"({"id":1,"method":"Page.captureScreenshot","params":{"format":"png"}})");
      socket.send(message).get();
      std::vector<unsigned char> png;
      for (int i = 0; i < 50 && png.empty(); ++i) {
        const value answer = value::parse(socket.receive().get().extract_string().get());
        if (answer.has_field("id") && answer.at("id").as_integer() == 1) {
          if (!answer.has_field("result")) break;
          png = utility::conversions::from_base64(answer.at("result").at("data").as_string());
        }
      }
      socket.close().get();
      return png;
    } catch (const std::exception& e) {
      std::cerr << "remote debugging: " << e.what() << "\n";
    }
    return {};
  }

 private:
  std::string port_;
};

class SsoEndToEndTest : public manager_test::ManagerTest {
 protected:
  SsoEndToEndTest() : debugger(debuggerPort) {
    // Longer than the browser side may take on a busy machine (it waits up to a minute for the
    // provider's page); a redirect that never comes still fails the test well within its time.
    setSsoWaitLimit(std::chrono::seconds(90));
    env.set("QELTKIT_DEPLOYMENT", sim.deploymentFile());
    env.set("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(debuggerPort));
    trustTheServiceCa();
    cfgInfo = ServiceInfo();
    // The authorisation address is posted to a running notification application only.
    EXPECT_TRUE(foundation::workspace::launchApplication(foundation::bundleDirectory() +
                                                         "/QeltManagerNotify"));
    EXPECT_TRUE(
        foundation::workspace::waitForApplication(kNotifyBundleID, std::chrono::seconds(30)));
  }
  ~SsoEndToEndTest() override {
    setSsoWaitLimit(std::nullopt);
    if (foundation::workspace::isApplicationRunning(kNotifyBundleID))
      manager_test::stopNotificationApplication();
  }

  // The test HOME's NSS database holds the simulated service's CA as a trusted issuer of server
  // certificates; the web engine reads it at start.
  void trustTheServiceCa() {
    const std::string db = std::string(std::getenv("HOME")) + "/.pki/nssdb";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(db)));
    for (const std::string& command :
         {"certutil -N -d sql:" + db + " --empty-password",
          "certutil -A -d sql:" + db + " -n 'Qeltkit simulated service CA' -t 'C,,' -i " +
              sim.caFile()}) {
      const auto result = qelt_test::runClientProgram(command, env.root() + "/certutil.out");
      ASSERT_EQ(result.status, 0) << command << "\n" << result.output;
    }
  }

  // What the browser side does while the manager's main thread waits for the redirect: wait for
  // the provider's page in the web window, save its picture, arm the sign-in, and confirm the
  // login in the mobile app when asked to.
  struct Browser {
    std::string pageUrl;
    std::string screenshot;  // path of the saved PNG; empty when none
    bool signedIn = false;
    bool confirmed = false;
  };
  Browser browse(const std::string& user, const std::string& password, bool confirm,
                 const std::string& screenshotName) {
    Browser seen;
    const std::string authUrl = sim.baseUrl() + "/idp/authorize";
    std::string debuggerUrl;
    if (!waitUntil([&] { return !(debuggerUrl = debugger.pageShowing(authUrl)).empty(); },
                   std::chrono::seconds(60)))
      return seen;
    seen.pageUrl = authUrl;
    // The page has been served; its picture once the form is laid out.
    waitUntil(
        [&] {
          for (const auto& e : sim.idpActivity())
            if (e.event == "page" && e.user == user) return true;
          return false;
        },
        std::chrono::seconds(30));
    const auto png = debugger.screenshot(debuggerUrl);
    if (!png.empty()) {
      const std::string dir = QELTKIT_SCREENSHOT_DIR;
      QDir().mkpath(QString::fromStdString(dir));
      seen.screenshot = dir + "/" + screenshotName + ".png";
      std::ofstream(seen.screenshot, std::ios::binary)
          .write(reinterpret_cast<const char*>(png.data()),
                 static_cast<std::streamsize>(png.size()));
    }
    sim.armSsoSignIn(password);
    seen.signedIn = waitUntil(
        [&] {
          for (const auto& e : sim.idpActivity())
            if (e.event == "signedIn" && e.user == user) return true;
          return false;
        },
        std::chrono::seconds(30));
    if (confirm) seen.confirmed = sim.confirmMobile(60000);
    return seen;
  }

  // Runs the pre-login for `user` on the main thread while the browser side runs beside it.
  Browser logInThroughTheProvider(const std::string& user, const std::string& password,
                                  bool confirm, const std::string& screenshotName) {
    Browser seen;
    std::thread browser([&] { seen = browse(user, password, confirm, screenshotName); });
    delegate().process_preLogin(0, user, "");
    browser.join();
    if (!seen.signedIn)  // what the provider saw, for the failure's reader
      for (const auto& e : sim.idpActivity())
        std::cerr << "identity provider: " << e.event << " " << e.user << " " << e.detail << "\n";
    return seen;
  }

  std::vector<std::string> endpoints() {
    std::vector<std::string> paths;
    for (const auto& request : sim.requestLog()) paths.push_back(request.path);
    return paths;
  }

  qelt::testing::SimulatedService sim;
  const int debuggerPort = freeLoopbackPort();
  WebEngineDebugger debugger;
};

TEST_F(SsoEndToEndTest, PasswordAccountSignsInAtTheProviderAndItsTokenIsRegistered) {
  namespace sso1 = qelt::testing::sso1;
  const Browser seen =
      logInThroughTheProvider(sso1::kUser, sso1::kPassword, false, "sso_provider_sign_in_page");
  EXPECT_FALSE(seen.pageUrl.empty()) << "the web window did not open the provider's page";
  EXPECT_FALSE(seen.screenshot.empty()) << "no picture of the provider's page";
  EXPECT_TRUE(seen.signedIn);

  EXPECT_TRUE(delegate().logined());
  const std::vector<std::string> expected{"/rssp/v2/auth/preLogin", "/rssp/v2/auth/loginSSO",
                                          "/rssp/v2/credentials/list", "/rssp/v2/credentials/info"};
  EXPECT_EQ(endpoints(), expected);
  ServiceInfo stored;
  ASSERT_TRUE(loadConfig(stored));
  EXPECT_TRUE(stored._rest.ssoEnabled);
  ASSERT_EQ(stored._certs.certs.size(), 1u);
  EXPECT_EQ(stored._certs.certs[0].agreementUUID, sso1::kRsaPin);
  const auto items = flows_test::registeredTokenItems();
  ASSERT_TRUE(items.has_value()) << "no token registered";
  EXPECT_FALSE(items->empty());
}

TEST_F(SsoEndToEndTest, TwoFactorAccountIsConfirmedInTheMobileAppAfterTheProvider) {
  namespace sso2 = qelt::testing::sso2;
  const Browser seen =
      logInThroughTheProvider(sso2::kUser, sso2::kPassword, true, "sso_provider_sign_in_page_zeq");
  EXPECT_TRUE(seen.signedIn);
  EXPECT_TRUE(seen.confirmed) << "no mobile-app confirmation was asked for";

  EXPECT_TRUE(delegate().logined());
  const auto logins = sim.requestLog();
  ASSERT_GE(logins.size(), 2u);
  EXPECT_EQ(logins[1].path, "/rssp/v2/auth/loginSSO");
  EXPECT_TRUE(value::parse(logins[1].body).has_field("zeqNotification"));
  ServiceInfo stored;
  ASSERT_TRUE(loadConfig(stored));
  ASSERT_EQ(stored._certs.certs.size(), 1u);
  EXPECT_EQ(stored._certs.certs[0].agreementUUID, sso2::kRsaPin);
  EXPECT_TRUE(flows_test::registeredTokenItems().has_value());
}

}  // namespace
