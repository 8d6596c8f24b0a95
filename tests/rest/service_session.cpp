/*
 * Helpers for the REST tests. loginUser posts auth/login and writes the returned tokens and login
 * time into a ServiceInfo. fetchCredentials then uses that access token to list the credentials
 * and fetch each one's certificate, and storeDemoSession runs both in that order and saves the
 * record with saveConfig. The other functions inspect results: certOf finds a stored certificate
 * by credential ID, digestOf and verifiesWithCertificate check signatures with OpenSSL, and
 * headerValues, requestsTo and endpointsCalled read the simulated service's request log.
 * ServiceFixture::SetUp points the environment at a fresh simulated service before each test.
 */
#include "service_session.h"

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <strings.h>

#include <memory>

#include "Utils/config_file.h"
#include "Utils/encoding.h"
#include "Utils/relying_party.h"
#include "Utils/request_bodies.h"
#include "Utils/rest_call.h"
#include "Utils/rest_request.h"
#include "Utils/rest_response.h"
#include "Utils/system_info.h"
#include "Utils/time_stamp.h"

namespace rest_test {

using web::json::value;

namespace {

// Headers for the calls made after login: an Authorization value generated from the request, which
// sessionRequest fills with the session's token, plus the User-Agent.
RestHeaders bearer(RsspRequest& request) {
  return {{"Authorization", genAuthorizationHeader(request)}, {"User-Agent", gen_userAgent_json()}};
}

// Every session request starts here from the ServiceInfo: language, relying party (channel code),
// and the current access token and type. Calls made after loginUser therefore carry the token it
// stored.
RsspRequest sessionRequest(const ServiceInfo& info) {
  RsspRequest request;
  setLangFromId(request, info._lang.language);
  request.relyingParty = info._rest.channel_code;
  request.accessToken = info._rest.accessToken;
  request.tokenType = info._rest.tokenType;
  return request;
}

}  // namespace

int loginUser(ServiceInfo& info, const std::string& user, const std::string& password) {
  RsspRequest request = sessionRequest(info);
  request.user = user;
  request.password = password;
  request.clientInfo.macAddr = getMACAddress();
  // The login sends two Authorization entries, the relying party's SSL2 value and the user's Basic
  // value; UserLoginSendsOneMergedAuthorizationAndASortedBody checks that they reach the wire as
  // one merged header.
  request.ssl2Credential = get_ssl2_cre(info);
  // The Basic credential has three colon-joined parts, userType, user and password, and is
  // base64-encoded below.
  const std::string basic = request.userType + ":" + request.user + ":" + request.password;
  const RestHeaders headers = {
      {"Authorization", gen_ssl2_authorization(request)},
      {"Authorization",
       "Basic " + base64_encode(reinterpret_cast<const unsigned char*>(basic.data()),
                                static_cast<unsigned int>(basic.size()))},
      {"User-Agent", gen_userAgent_json()}};
  const value answer = restPost(info, request.contentType, headers, request.authLoginPath,
                                genLoginBody(request), {RestLogStyle::Manager, "Login"});
  RsspResponse response;
  // A null answer skips parsing, so response keeps its default error, which the header gives as
  // 3255, and nothing in info changes.
  if (!answer.is_null()) parse_response_json(response, answer);
  // Only a success updates the session fields. lifeTime and loginedTime together decide when later
  // calls refresh the token, as the RefreshBoundary tests exercise.
  if (response.error == 0) {
    info._rest.username = user;
    info._rest.accessToken = response.accessToken;
    info._rest.refreshToken = response.refreshToken;
    info._rest.lifeTime = response.expiresIn;
    info._rest.loginedTime = currentTime();
  }
  return response.error;
}

// Works in two stages: one credentials/list call, then one credentials/info call per listed
// credential. Any null answer, nonzero error, or info answer without certificates returns false at
// once, leaving only the certificates fetched so far in info.
bool fetchCredentials(ServiceInfo& info) {
  RsspRequest listRequest = sessionRequest(info);
  value listBody;
  listBody["searchConditions"]["certificateStatus"] = value::string(listRequest.certificateStatus);
  listBody["searchConditions"]["certificatePurpose"] =
      value::string(listRequest.certificatePurpose);
  listBody["lang"] = value::string(listRequest.lang);
  listBody["profile"] = value::string(listRequest.profile);
  const value listAnswer =
      restPost(info, listRequest.contentType, bearer(listRequest), listRequest.credentialsListPath,
               listBody, {RestLogStyle::Manager, "list"});
  RsspResponse list;
  if (listAnswer.is_null()) return false;
  parse_response_json(list, listAnswer);
  if (list.error != 0) return false;

  // Clearing happens only after the list succeeded, so a failed list call leaves the earlier
  // certificates in place.
  info._certs.certs.clear();
  for (const Credential& credential : list.certs) {
    RsspRequest request = sessionRequest(info);
    value body;
    body["lang"] = value::string(request.lang);
    body["credentialID"] = value::string(credential.credentialID);
    body["certificates"] = value::string(request.certificates);
    body["certInfo"] = value::boolean(request.certInfo);
    body["authInfo"] = value::boolean(true);
    body["profile"] = value::string(request.profile);
    const value answer =
        restPost(info, request.contentType, bearer(request), request.credentialsInfoPath, body,
                 {RestLogStyle::Manager, "creInfo"});
    RsspResponse infoAnswer;
    if (answer.is_null()) return false;
    parse_response_json(infoAnswer, answer);
    if (infoAnswer.error != 0 || infoAnswer.cert.certificates.empty()) return false;
    CertInfo cert;
    cert.agreementUUID = credential.credentialID;
    // Only the first certificate of the returned list is kept; verifiesWithCertificate later
    // base64-decodes it as DER.
    cert.derEncode = infoAnswer.cert.certificates.front();
    cert.authMode = infoAnswer.authMode;
    // MaxAllow and NumSig both start at the multisign count. The authorize wire test expects
    // MaxAllow as numSignatures, with 0 sent as -1.
    cert.MaxAllow = cert.NumSig = infoAnswer.multisign;
    cert.SCAL = infoAnswer.SCAL;
    cert.thumbprint = infoAnswer.cert.thumbprint;
    cert.subjectDN = infoAnswer.cert.subjectDN;
    info._certs.certs.push_back(cert);
  }
  return true;
}

// Uses EXPECT rather than ASSERT, so a failed login or fetch is reported, but the record (possibly
// without tokens or certificates) is still saved and returned.
ServiceInfo storeDemoSession() {
  ServiceInfo info;
  EXPECT_EQ(loginUser(info, kDemoUser, kDemoPassword), 0);
  EXPECT_TRUE(fetchCredentials(info));
  EXPECT_TRUE(saveConfig(serviceInfoToJson(info).serialize()));
  return info;
}

// Returns a reference into info's vector, valid only while info lives and its certificate list is
// unchanged. An unknown ID throws rather than yielding a default.
const CertInfo& certOf(const ServiceInfo& info, const std::string& credentialID) {
  for (const CertInfo& cert : info._certs.certs) {
    if (cert.agreementUUID == credentialID) return cert;
  }
  throw std::runtime_error("no stored credential " + credentialID);
}

// Sizes the buffer for the largest digest, lets EVP_Digest write the real length, then trims. For
// example, SHA256 leaves 32 bytes and SHA384 leaves 48.
std::vector<unsigned char> digestOf(const std::string& message, const char* digestName) {
  std::vector<unsigned char> digest(EVP_MAX_MD_SIZE);
  unsigned int length = 0;
  EVP_Digest(message.data(), message.size(), digest.data(), &length,
             EVP_get_digestbyname(digestName), nullptr);
  digest.resize(length);
  return digest;
}

// Decodes both base64 inputs, parses the DER certificate, and verifies the raw signature over the
// precomputed digest with the certificate's public key. A parse or setup failure returns false
// instead of throwing.
bool verifiesWithCertificate(const std::string& derBase64, const std::vector<unsigned char>& digest,
                             const char* digestName, const std::string& signatureBase64) {
  const std::string der = base64_decode(derBase64);
  const std::string signature = base64_decode(signatureBase64);
  const unsigned char* cursor = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      d2i_X509(nullptr, &cursor, static_cast<long>(der.size())), X509_free);
  if (!cert) return false;
  // The get0 call borrows the key owned by cert, so it is not freed here and must not outlive
  // cert.
  EVP_PKEY* key = X509_get0_pubkey(cert.get());
  std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new(key, nullptr),
                                                                  EVP_PKEY_CTX_free);
  if (!ctx || EVP_PKEY_verify_init(ctx.get()) != 1) return false;
  // RSA keys need PKCS#1 v1.5 padding and the digest type set so the DigestInfo is checked; other
  // keys skip this and verify the signature directly.
  if (EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA &&
      (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
       EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digestName)) != 1)) {
    return false;
  }
  // EVP_PKEY_verify returns 1 only for a valid signature, so 0 and negative error values both
  // become false.
  return EVP_PKEY_verify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()),
                         signature.size(), digest.data(), digest.size()) == 1;
}

// Collects every matching header, so a test can check both the value and that the header was sent
// exactly once.
std::vector<std::string> headerValues(const qelt::testing::LoggedRequest& request,
                                      const std::string& name) {
  std::vector<std::string> values;
  for (const auto& header : request.headers) {
    if (strcasecmp(header.first.c_str(), name.c_str()) == 0) values.push_back(header.second);
  }
  return values;
}

std::vector<qelt::testing::LoggedRequest> requestsTo(qelt::testing::SimulatedService& sim,
                                                     const std::string& endpoint) {
  std::vector<qelt::testing::LoggedRequest> found;
  for (auto& request : sim.requestLog()) {
    // Matches the full path exactly: endpoint "auth/login" matches only "/rssp/v2/auth/login".
    if (request.path == "/rssp/v2/" + endpoint) found.push_back(request);
  }
  return found;
}

std::vector<std::string> endpointsCalled(qelt::testing::SimulatedService& sim) {
  std::vector<std::string> paths;
  for (auto& request : sim.requestLog()) {
    const std::string prefix = "/rssp/v2/";
    // rfind at position 0 tests for the prefix. Paths outside /rssp/v2/ are kept whole, so
    // unexpected calls still show up in comparisons.
    paths.push_back(request.path.rfind(prefix, 0) == 0 ? request.path.substr(prefix.size())
                                                       : request.path);
  }
  return paths;
}

void ServiceFixture::SetUp() {
  env.set("QELTKIT_BUNDLE_DIR", QELTKIT_TEST_BUNDLE_DIR);
  sim = std::make_unique<qelt::testing::SimulatedService>();
  // Set after the service exists, because the deployment file comes from the new instance.
  env.set("QELTKIT_DEPLOYMENT", sim->deploymentFile());
}

}  // namespace rest_test
