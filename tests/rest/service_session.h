#pragma once
// Puts a logged-in demo session of the simulated service into the configuration file, the way
// the manager leaves it after a login: tokens, login time and every credential with its
// certificate. The login goes through the call pattern with the merged "SSL2 …, Basic …" value.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Utils/config_records.h"
#include "simulated_service.h"
#include "tests/support/isolated_env.h"

namespace rest_test {

inline constexpr const char* kDemoUser = "demo";
inline constexpr const char* kDemoPassword = "Demo#2026";

// auth/login with the relying-party and the user's Basic value; fills the session members of
// `info` on success and returns the answer's error code (3255 without an answer).
int loginUser(ServiceInfo& info, const std::string& user, const std::string& password);

// credentials/list and credentials/info for every credential, stored as the token expects them.
bool fetchCredentials(ServiceInfo& info);

// Login plus credentials, written with saveConfig. Returns the record it saved.
ServiceInfo storeDemoSession();

// The stored certificate of one demo credential.
const CertInfo& certOf(const ServiceInfo& info, const std::string& credentialID);

// Bytes of a digest of `message` ("SHA256", "SHA384").
std::vector<unsigned char> digestOf(const std::string& message, const char* digestName);

// True when `signatureBase64` verifies over `digest` with the key of the DER certificate (RSA
// PKCS#1 v1.5 with the digest's DigestInfo, or ECDSA in DER form).
bool verifiesWithCertificate(const std::string& derBase64, const std::vector<unsigned char>& digest,
                             const char* digestName, const std::string& signatureBase64);

// Values of a header in one logged request (name without regard to case).
std::vector<std::string> headerValues(const qelt::testing::LoggedRequest& request,
                                      const std::string& name);
// Logged requests to one endpoint below /rssp/v2/.
std::vector<qelt::testing::LoggedRequest> requestsTo(qelt::testing::SimulatedService& sim,
                                                     const std::string& endpoint);
// Endpoint paths of the log, in order ("auth/login", "credentials/authorize", ...).
std::vector<std::string> endpointsCalled(qelt::testing::SimulatedService& sim);

// A fresh simulated service with the deployment settings pointing at it and the bundle's
// string tables reachable.
class ServiceFixture : public ::testing::Test {
 protected:
  void SetUp() override;
  qelt_test::IsolatedEnvironment env;
  std::unique_ptr<qelt::testing::SimulatedService> sim;
};

}  // namespace rest_test
