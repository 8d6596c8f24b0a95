// The calls of one process share a kept-alive TLS connection to the service: several calls on
// one connection, one new connection (and no lost call) after the service closed the idle one,
// and a server certificate that does not verify still fails the call.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Utils/config_file.h"
#include "Utils/rssp_operations.h"
#include "platform/foundation/log.h"
#include "service_session.h"

namespace rest_test {
namespace {

struct Received {
  std::string endpoint;
  int connection = 0;
};

// The service's request log with the number of the TLS connection each request came on.
std::vector<Received> received(qelt::testing::SimulatedService& sim) {
  const auto reply = sim.control("GET", "log");
  EXPECT_EQ(reply.status, 200) << reply.body;
  std::vector<Received> list;
  const auto answer = web::json::value::parse(reply.body);
  for (const auto& entry : answer.at("requests").as_array()) {
    std::string path = entry.at("path").as_string();
    const std::string prefix = "/rssp/v2/";
    if (path.rfind(prefix, 0) == 0) path = path.substr(prefix.size());
    list.push_back({path, entry.at("connection").as_integer()});
  }
  return list;
}

class KeptConnection : public ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    stored = storeDemoSession();
    thumbprint = certOf(stored, "demo-rsa-pin").thumbprint;
  }

  // One PIN authorisation and the signature it allows; true when both succeeded.
  bool signOnce() {
    const RsspResponse authorised = authOpt(std::string("111111"), thumbprint);
    if (authorised.error != 0) return false;
    const RsspResponse signature = signOpt(authorised.SAD, thumbprint, HashBytes(32, 0x5A));
    return signature.error == 0 && !signature.signatures.empty();
  }

  ServiceInfo stored;
  std::string thumbprint;
};

TEST_F(KeptConnection, SeveralCallsTravelOnOneConnection) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(signOnce()) << "signature " << i;
  const auto log = received(*sim);
  // The login, the credential list and information of storeDemoSession, then 5 × 2 requests.
  ASSERT_GE(log.size(), 12u);
  std::set<int> connections;
  for (const auto& r : log) connections.insert(r.connection);
  // The REST library hands a connection back to its pool just after the answer's body is read,
  // so a call made at once may now and then (more often on a loaded machine) find it still busy
  // and open another one. Without reuse every request would come on its own.
  EXPECT_LE(connections.size() * 2, log.size())
      << log.size() << " requests came on " << connections.size() << " connections";
}

TEST_F(KeptConnection, ASecondCallAfterTheServiceClosedTheIdleConnectionGoesOnANewOne) {
  ASSERT_TRUE(signOnce());
  const int before = received(*sim).back().connection;
  const auto closed = sim->control("POST", "connections/close-idle");
  ASSERT_EQ(closed.status, 200);
  // One, or two when a call found the first still busy (see above): all are closed.
  EXPECT_GE(web::json::value::parse(closed.body).at("closed").as_integer(), 1);
  sim->clearLog();

  foundation::LogCapture logged;
  const bool signedAgain = signOnce();
  std::string lines;
  for (const auto& line : logged.lines()) lines += line + "\n";
  ASSERT_TRUE(signedAgain) << "the request on the closed connection was not sent again:\n" << lines;
  EXPECT_FALSE(logged.contains("http_exception")) << lines;
  const auto log = received(*sim);
  ASSERT_EQ(log.size(), 2u) << "each request reached the service once";
  EXPECT_EQ(log[0].endpoint, "credentials/authorize");
  EXPECT_GT(log[0].connection, before);
  EXPECT_GT(log[1].connection, before);
}

TEST_F(KeptConnection, ARequestTheServiceDroppedUnansweredIsNotSentAgain) {
  ASSERT_TRUE(signOnce());  // the next request travels on a kept connection
  qelt::testing::InjectedFailure dropped;
  dropped.endpoint = "credentials/authorize";
  dropped.closeConnection = true;
  sim->injectFailure(dropped);
  sim->clearLog();

  EXPECT_EQ(authOpt(std::string("111111"), thumbprint).error, 3255);
  EXPECT_EQ(received(*sim).size(), 1u) << "the service may have acted on it: no second request";
  EXPECT_TRUE(signOnce()) << "the next call opens a new connection";
}

TEST_F(KeptConnection, AnUnverifiedCertificateFailsEvenWithAVerifiedConnectionKept) {
  ASSERT_TRUE(signOnce());  // a verified connection to this address is now kept
  // The same service, its CA no longer trusted: only the system store remains.
  auto settings =
      web::json::value::parse(qelt_test::IsolatedEnvironment::readFile(sim->deploymentFile()));
  settings["service_ca_file"] = web::json::value::string("");
  env.writeDeployment(settings.serialize());
  env.set("QELTKIT_DEPLOYMENT", env.deploymentPath());
  sim->clearLog();

  foundation::LogCapture logged;
  const RsspResponse answer = authOpt(std::string("111111"), thumbprint);
  EXPECT_EQ(answer.error, 3255);
  EXPECT_TRUE(logged.contains("[QeltToken] - http_exception {authorize}: "));
  EXPECT_TRUE(received(*sim).empty()) << "no request may cross an unverified connection";
}

TEST_F(KeptConnection, CallsFromSeveralThreadsAllSucceed) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 3; ++i)
        if (!signOnce()) ++failures;
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const auto log = received(*sim);
  std::set<int> connections;
  for (const auto& r : log) connections.insert(r.connection);
  EXPECT_LE(connections.size() * 2, log.size())
      << log.size() << " requests came on " << connections.size() << " connections";
}

}  // namespace
}  // namespace rest_test
