// Every way of getting no usable answer ends as the default response (3255) with one log line;
// the manager style also hands the transport error to its notification.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Utils/answer_bound.h"
#include "Utils/config_file.h"
#include "Utils/rest_call.h"
#include "Utils/rssp_operations.h"
#include "platform/foundation/log.h"
#include "service_session.h"

namespace rest_test {
namespace {

using qelt::testing::InjectedFailure;

// A loopback port that nothing listens on.
int closedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

enum class Breakage {
  Refused,
  Status500,
  NotJson,
  UntrustedCertificate,
  Oversize,
  OversizeChunked
};

struct NoAnswerCase {
  const char* name;
  Breakage breakage;
  const char* endpoint;
  const char* logged;  // after "[QeltToken] - "
};

void PrintTo(const NoAnswerCase& c, std::ostream* os) { *os << c.name; }

class NoAnswer : public ServiceFixture, public ::testing::WithParamInterface<NoAnswerCase> {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    stored = storeDemoSession();
  }

  void breakService(Breakage breakage, const std::string& endpoint) {
    switch (breakage) {
      case Breakage::Refused: {
        ServiceInfo moved = stored;
        moved._rest.service_url = "https://127.0.0.1:" + std::to_string(closedPort()) + "/rssp/v2/";
        ASSERT_TRUE(saveConfig(serviceInfoToJson(moved).serialize()));
        break;
      }
      case Breakage::Status500: {
        InjectedFailure failure;
        failure.endpoint = endpoint;
        failure.httpStatus = 500;
        sim->injectFailure(failure);
        break;
      }
      case Breakage::NotJson: {
        InjectedFailure failure;
        failure.endpoint = endpoint;
        failure.malformedBody = true;
        sim->injectFailure(failure);
        break;
      }
      case Breakage::Oversize:
      case Breakage::OversizeChunked: {
        InjectedFailure failure;
        failure.endpoint = endpoint;
        failure.oversizeBody = kAnswerBytesLimit + 1;
        failure.chunked = breakage == Breakage::OversizeChunked;
        sim->injectFailure(failure);
        break;
      }
      case Breakage::UntrustedCertificate: {
        // The same service, but its CA is no longer trusted: only the system store remains.
        auto settings = web::json::value::parse(
            qelt_test::IsolatedEnvironment::readFile(sim->deploymentFile()));
        settings["service_ca_file"] = web::json::value::string("");
        env.writeDeployment(settings.serialize());
        env.set("QELTKIT_DEPLOYMENT", env.deploymentPath());
        break;
      }
    }
  }

  ServiceInfo stored;
};

TEST_P(NoAnswer, EndsAsTheDefaultResponseWithOneLogLine) {
  const NoAnswerCase& c = GetParam();
  const std::string endpoint = c.endpoint;
  const CertInfo& pin = certOf(stored, "demo-rsa-pin");
  const CertInfo& otpCert = certOf(stored, "demo-rsa-otp-sms");
  const auto hash = digestOf("no answer", "SHA256");
  std::string sad;
  if (endpoint == "signatures/signHash") {
    const RsspResponse authorized = authOpt("111111", pin.thumbprint);
    ASSERT_EQ(authorized.error, 0) << authorized.errorDescription;
    sad = authorized.SAD;
  }
  breakService(c.breakage, endpoint);

  foundation::LogCapture log;
  RsspResponse answer;
  if (endpoint == "signatures/signHash") {
    answer = signOpt(sad, pin.thumbprint, hash);
  } else if (std::string(c.logged).find("sendOTP") != std::string::npos) {
    answer = sendOTP(otpCert.thumbprint, hash);
  } else {
    answer = authOpt("111111", pin.thumbprint);
  }
  EXPECT_EQ(answer.error, 3255);
  EXPECT_EQ(answer.errorDescription, "_UNKNOW_");
  EXPECT_TRUE(answer.SAD.empty());
  EXPECT_TRUE(log.contains(std::string("[QeltToken] - ") + c.logged)) << c.name;
  EXPECT_FALSE(log.contains("111111"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoAnswer,
    ::testing::Values(
        NoAnswerCase{"authorize_refused", Breakage::Refused, "credentials/authorize",
                     "http_exception {authorize}: "},
        NoAnswerCase{"authorize_500", Breakage::Status500, "credentials/authorize",
                     "RESPONSE {authorize}: HTTP/1.1 500"},
        NoAnswerCase{"authorize_not_json", Breakage::NotJson, "credentials/authorize",
                     "exception {authorize}: "},
        NoAnswerCase{"authorize_untrusted", Breakage::UntrustedCertificate, "credentials/authorize",
                     "http_exception {authorize}: "},
        NoAnswerCase{"otp_refused", Breakage::Refused, "credentials/authorize",
                     "http_exception {sendOTP}: "},
        NoAnswerCase{"otp_500", Breakage::Status500, "credentials/authorize",
                     "RESPONSE {sendOTP}: HTTP/1.1 500"},
        NoAnswerCase{"otp_not_json", Breakage::NotJson, "credentials/authorize",
                     "exception {sendOTP}: "},
        NoAnswerCase{"otp_untrusted", Breakage::UntrustedCertificate, "credentials/authorize",
                     "http_exception {sendOTP}: "},
        NoAnswerCase{"sign_refused", Breakage::Refused, "signatures/signHash",
                     "http_exception {signHash}: "},
        NoAnswerCase{"sign_500", Breakage::Status500, "signatures/signHash",
                     "RESPONSE {signHash}: HTTP/1.1 500"},
        NoAnswerCase{"sign_not_json", Breakage::NotJson, "signatures/signHash",
                     "exception {signHash}: "},
        NoAnswerCase{"sign_untrusted", Breakage::UntrustedCertificate, "signatures/signHash",
                     "http_exception {signHash}: "},
        NoAnswerCase{"authorize_oversize", Breakage::Oversize, "credentials/authorize",
                     "RESPONSE {authorize}: answer above 16777216 bytes"},
        NoAnswerCase{"otp_oversize_chunked", Breakage::OversizeChunked, "credentials/authorize",
                     "RESPONSE {sendOTP}: answer above 16777216 bytes"},
        NoAnswerCase{"sign_oversize_chunked", Breakage::OversizeChunked, "signatures/signHash",
                     "RESPONSE {signHash}: answer above 16777216 bytes"}),
    [](const ::testing::TestParamInfo<NoAnswerCase>& info) {
      return std::string(info.param.name);
    });

// An answer above the bound is dropped, with or without its length told first, and the call after
// it gets its answer on a connection of its own; answers sent in chunks below the bound are read.
TEST_F(ServiceFixture, OversizeAnswersFailAndLeaveTheNextCallWorking) {
  ServiceInfo info;
  const auto list = [&] {
    return restPost(info, "application/json", {}, "credentials/list", web::json::value(),
                    {RestLogStyle::Manager, "list"});
  };
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    InjectedFailure oversize;
    oversize.endpoint = "credentials/list";
    oversize.oversizeBody = kAnswerBytesLimit + 1;
    oversize.chunked = chunked;
    sim->injectFailure(oversize);
    foundation::LogCapture log;
    EXPECT_TRUE(list().is_null());
    EXPECT_TRUE(log.contains("RESPONSE {list}: answer above 16777216 bytes"));

    InjectedFailure normal;
    normal.endpoint = "credentials/list";
    normal.delayMs = 1;
    normal.chunked = chunked;
    sim->injectFailure(normal);
    const web::json::value answer = list();
    EXPECT_TRUE(answer.has_integer_field("error"))
        << "the service's answer: " << answer.serialize();
  }
}

// A huge answer sent in chunks is dropped once it passes the bound, not downloaded whole first: the
// service gets to write only a small part of it, and the next call gets its answer on a new
// connection.
TEST_F(ServiceFixture, HugeChunkedAnswerIsDroppedAtTheBound) {
  ServiceInfo info;
  const auto list = [&] {
    return restPost(info, "application/json", {}, "credentials/list", web::json::value(),
                    {RestLogStyle::Manager, "list"});
  };
  constexpr size_t kHugeAnswer = 16 * kAnswerBytesLimit;
  InjectedFailure huge;
  huge.endpoint = "credentials/list";
  huge.oversizeBody = kHugeAnswer;
  huge.chunked = true;
  sim->injectFailure(huge);
  sim->clearLog();
  {
    foundation::LogCapture log;
    EXPECT_TRUE(list().is_null());
    EXPECT_TRUE(log.contains("RESPONSE {list}: answer above 16777216 bytes"));
  }

  // The service's write ends when the client drops the connection (or when all was sent).
  std::vector<qelt::testing::LoggedRequest> received;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  do {
    received = sim->requestLog();
    if (received.size() == 1 && received[0].answerBytesWritten) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (std::chrono::steady_clock::now() < deadline);
  ASSERT_EQ(received.size(), 1u);
  ASSERT_TRUE(received[0].answerBytesWritten) << "the service is still sending the answer";
  EXPECT_FALSE(received[0].answerWhole);
  EXPECT_LT(*received[0].answerBytesWritten, kHugeAnswer / 4)
      << "bytes the service sent before the client dropped the connection";

  const web::json::value answer = list();
  EXPECT_TRUE(answer.has_integer_field("error")) << "the service's answer: " << answer.serialize();
  received = sim->requestLog();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_NE(received[1].connection, received[0].connection);
}

// The bound is per answer: answers that together bring more than it, each within it, are all read
// on the one kept connection.
TEST_F(ServiceFixture, LargeAnswersWithinTheBoundShareTheKeptConnection) {
  ServiceInfo info;
  sim->clearLog();
  for (int call = 0; call < 3; ++call) {
    InjectedFailure large;
    large.endpoint = "credentials/list";
    large.oversizeBody = kAnswerBytesLimit / 2;
    large.chunked = true;
    sim->injectFailure(large);
    const web::json::value answer =
        restPost(info, "application/json", {}, "credentials/list", web::json::value(),
                 {RestLogStyle::Manager, "list"});
    EXPECT_TRUE(answer.has_integer_field("error")) << "call " << call;
  }
  const auto received = sim->requestLog();
  ASSERT_EQ(received.size(), 3u);
  EXPECT_EQ(received[2].connection, received[0].connection);
}

TEST_F(ServiceFixture, ManagerStyleNotifiesTheTransportErrorAndLogsNon200) {
  std::mutex mutex;
  std::vector<std::string> notified;
  setRestNotificationHandler([&](const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex);
    notified.push_back(text);
  });
  ServiceInfo info;
  info._rest.service_url = "https://127.0.0.1:" + std::to_string(closedPort()) + "/rssp/v2/";
  {
    foundation::LogCapture log;
    EXPECT_TRUE(restPost(info, "application/json", {}, "credentials/list", web::json::value(),
                         {RestLogStyle::Manager, "list"})
                    .is_null());
    EXPECT_TRUE(log.contains("http_exception"));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(notified.size(), 1u);
    EXPECT_FALSE(notified[0].empty());
  }

  ServiceInfo live;
  InjectedFailure failure;
  failure.endpoint = "credentials/list";
  failure.httpStatus = 500;
  sim->injectFailure(failure);
  foundation::LogCapture log;
  EXPECT_TRUE(restPost(live, "application/json", {}, "credentials/list", web::json::value(),
                       {RestLogStyle::Manager, "list"})
                  .is_null());
  EXPECT_TRUE(log.contains("RESPONSE {list}"));
  setRestNotificationHandler(nullptr);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(notified.size(), 1u) << "a non-200 answer is only logged";
}

}  // namespace
}  // namespace rest_test
