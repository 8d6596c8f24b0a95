// The mobile-app authorisation shows the six-line waiting message while the service waits for
// the phone, and closes it with nil however the call ends. Runs on a private session bus.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <sstream>

#include "Utils/code_tables.h"
#include "Utils/config_file.h"
#include "Utils/rssp_operations.h"
#include "Utils/system_info.h"
#include "platform/foundation/distributed_notifications.h"
#include "service_session.h"
#include "tests/support/dbus_daemon.h"

namespace rest_test {
namespace {

// Collects "QeltTokenNotify" messages the way the notification application receives them.
class NotifyRecorder {
 public:
  // Registers for "QeltTokenNotify" messages. The callback may run on a thread other than the
  // test's, so it appends under the mutex and wakes `waitFor`. A message without an object is
  // stored as `std::nullopt`, which is how the closing nil is told apart from a text.
  NotifyRecorder() {
    token_ = center_.addObserver("QeltTokenNotify", std::nullopt,
                                 [this](const std::string&, const std::optional<std::string>& o) {
                                   std::lock_guard<std::mutex> lock(mutex_);
                                   messages_.push_back(o);
                                   changed_.notify_all();
                                 });
  }
  // Removes the observer so that no callback can touch this object after it is destroyed.
  ~NotifyRecorder() { center_.removeObserver(token_); }

  // Waits until `count` messages arrived (or a few seconds passed) and returns them all.
  std::vector<std::optional<std::string>> waitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate guards against spurious wakeups. After five seconds it returns whatever has
    // arrived, possibly fewer than `count`, so callers check the size themselves.
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return messages_.size() >= count; });
    return messages_;
  }

 private:
  foundation::DistributedNotificationCenter center_;
  int token_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<std::string>> messages_;
};

// Splits on '\n' and always keeps the piece after the last newline. For example "a\nb" gives 2
// parts, "a\n" gives "a" and "", and "" gives one empty part. A six-line message therefore needs
// exactly five newlines and no trailing one.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (size_t at; (at = text.find('\n', start)) != std::string::npos; start = at + 1) {
    parts.push_back(text.substr(start, at - start));
  }
  parts.push_back(text.substr(start));
  return parts;
}

class MobileAuthorisation : public ServiceFixture {
 protected:
  // One daemon serves the whole suite. Each test's `SetUp` points the environment at its address.
  static void SetUpTestSuite() { bus_ = new qelt_test::DbusDaemon("--session", std::string()); }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override {
    ServiceFixture::SetUp();
    // The bus address is set before the recorder is created, so the recorder's notification center
    // exists only once the private bus is named.
    env.set("DBUS_SESSION_BUS_ADDRESS", bus_->address());
    stored = storeDemoSession();
    recorder = std::make_unique<NotifyRecorder>();
  }
  // The recorder is dropped here, while the suite's daemon is still running.
  void TearDown() override { recorder.reset(); }

  static qelt_test::DbusDaemon* bus_;
  ServiceInfo stored;
  std::unique_ptr<NotifyRecorder> recorder;
};

qelt_test::DbusDaemon* MobileAuthorisation::bus_ = nullptr;

TEST_F(MobileAuthorisation, ConfirmedOnThePhonePostsTheWaitingTextThenNil) {
  const CertInfo& cert = certOf(stored, "demo-p384-zeq");
  const auto hash = digestOf("mobile", "SHA384");
  // The confirmation runs on another thread because `authOpt` keeps waiting while the service
  // waits for the phone.
  auto phone = std::async(std::launch::async, [&] { return sim->confirmMobile(20000); });
  const RsspResponse answer = authOpt(cert.thumbprint, hash);
  EXPECT_TRUE(phone.get());
  ASSERT_TRUE(answer.error == 0 || answer.error == 1018) << answer.errorDescription;
  EXPECT_FALSE(answer.SAD.empty());

  // Two messages are expected: the waiting text first, then the nil that closes it.
  const auto messages = recorder->waitFor(2);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_TRUE(messages[0].has_value());
  const auto parts = lines(*messages[0]);
  ASSERT_EQ(parts.size(), 6u) << *messages[0];
  EXPECT_EQ(parts[1], getInfoApplication());
  EXPECT_EQ(parts[3], genDTBS_R(hash.data(), static_cast<unsigned int>(hash.size())));
  EXPECT_FALSE(messages[1].has_value());

  const auto authorize = requestsTo(*sim, "credentials/authorize");
  ASSERT_FALSE(authorize.empty());
  const auto body = web::json::value::parse(authorize.back().body);
  // This is the SHA-384 OID, which matches the digest algorithm of `hash`.
  EXPECT_EQ(body.at("documentDigests").at("hashAlgorithmOID").as_string(),
            "2.16.840.1.101.3.4.2.2");
  EXPECT_EQ(body.at("scaIdentity").as_string(), getInfoApplication());
  EXPECT_EQ(body.at("rpName").as_string(), gen_rpName_json());
  EXPECT_FALSE(body.has_field("authorizeCode"));

  // The SAD from the mobile authorisation is spent on a real signature, and the signature is
  // checked against the certificate's public key.
  const RsspResponse signedAnswer = signOpt(answer.SAD, cert.thumbprint, hash);
  ASSERT_EQ(signedAnswer.error, 0) << signedAnswer.errorDescription;
  ASSERT_FALSE(signedAnswer.signatures.empty());
  EXPECT_TRUE(verifiesWithCertificate(cert.derEncode, hash, "SHA384", signedAnswer.signatures[0]));
}

TEST_F(MobileAuthorisation, UnreachableServiceStillClosesTheWaitingWindow) {
  ServiceInfo moved = stored;
  // Port 1 on the loopback address refuses the connection. The URL is saved to the configuration
  // that `authOpt` reads.
  moved._rest.service_url = "https://127.0.0.1:1/rssp/v2/";
  ASSERT_TRUE(saveConfig(serviceInfoToJson(moved).serialize()));
  const auto hash = digestOf("unreachable", "SHA256");
  const RsspResponse answer = authOpt(certOf(stored, "demo-rsa-zeq").thumbprint, hash);
  EXPECT_EQ(answer.error, 3255);
  // The waiting window is still opened and closed with nil even though the call fails.
  const auto messages = recorder->waitFor(2);
  ASSERT_EQ(messages.size(), 2u);
  ASSERT_TRUE(messages[0].has_value());
  EXPECT_EQ(lines(*messages[0]).size(), 6u);
  EXPECT_FALSE(messages[1].has_value());
}

}  // namespace
}  // namespace rest_test
