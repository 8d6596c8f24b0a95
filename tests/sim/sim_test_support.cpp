// GoogleTest before the REST library (see sim_test_support.h).
#include "sim_test_support.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

#include <ctime>
#include <fstream>
#include <sstream>

namespace qelt::testing::simtest {

// The buffer holds 4*ceil(n/3) characters plus the NUL that EVP_EncodeBlock writes, e.g. 5 bytes
// give 8 + 1 = 9; resizing to the returned 8 drops the NUL.
std::string b64(const Bytes& data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]), data.data(),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}
std::string b64(const std::string& text) { return b64(Bytes(text.begin(), text.end())); }

// EVP_DecodeBlock counts padding as decoded bytes, so the trailing '=' signs are counted and
// removed, e.g. "QQ==" decodes to n = 3 and pad = 2, giving 1 byte. Invalid input gives an empty
// vector.
Bytes unb64(const std::string& text) {
  Bytes out(text.size());
  int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                          static_cast<int>(text.size()));
  if (n < 0) return {};
  size_t pad = 0;
  for (size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

// EXPECT_EQ does not stop the test, so a non-200 body is still parsed and may throw as non-JSON.
value json(const HttpReply& r) {
  EXPECT_EQ(r.status, 200) << r.body;
  return value::parse(r.body);
}

int resultCode(const HttpReply& r) { return json(r).at("error").as_integer(); }

// Reads the whole file before parsing.
Deployment readDeployment(const SimulatedService& sim) {
  std::ifstream in(sim.deploymentFile());
  std::stringstream ss;
  ss << in.rdbuf();
  return Deployment{value::parse(ss.str())};
}

// Appends "000" to whole seconds to form a millisecond-style value, e.g. 100 seconds with offset
// -5 give "95000".
std::string nowStamp(long offsetSeconds) {
  return std::to_string(std::time(nullptr) + offsetSeconds) + "000";
}

// Each empty part takes the deployment's value, so a test changes only what it sets. When otherKey
// is set, the PKCS#12 key is still parsed and freed but is not used to sign. EVP_DigestSign runs
// twice: first with a null buffer to learn the length, then to write the signature. The signature
// is base64-encoded inside the colon-joined string, and the whole string is base64-encoded again.
std::string buildSsl2(const Deployment& d, Ssl2Parts parts) {
  if (parts.user.empty()) parts.user = d.get("channel_username");
  if (parts.password.empty()) parts.password = d.get("channel_userpw");
  if (parts.sig.empty()) parts.sig = d.get("channel_sig");
  if (parts.stamp.empty()) parts.stamp = nowStamp();
  Bytes p12der = unb64(d.get("channel_p12_data"));
  const unsigned char* p = p12der.data();
  PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(p12der.size()));
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // A failed parse is only recorded, and signing then runs with a null key.
  EXPECT_EQ(PKCS12_parse(p12, d.get("channel_p12_pw").c_str(), &key, &cert, nullptr), 1);
  PKCS12_free(p12);
  X509_free(cert);
  const std::string data = parts.signedData.empty()
                               ? parts.user + parts.password + parts.sig + parts.stamp
                               : parts.signedData;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  size_t len = 0;
  // otherKey stays owned by the caller; only the parsed key is freed below.
  EVP_DigestSignInit(ctx, nullptr, EVP_sha1(), nullptr, parts.otherKey ? parts.otherKey : key);
  EVP_DigestSign(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(data.data()),
                 data.size());
  Bytes sig(len);
  EVP_DigestSign(ctx, sig.data(), &len, reinterpret_cast<const unsigned char*>(data.data()),
                 data.size());
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return b64(parts.user + ":" + parts.password + ":" + parts.sig + ":" + parts.stamp + ":" +
             b64(sig));
}

std::string loginBody(const Deployment& d, const std::string& lang) {
  value v = value::object();
  v["clientInfo"] = value::object();
  v["clientInfo"]["macAddr"] = value::string("0A1B2C3D4E5F");
  v["lang"] = value::string(lang);
  v["profile"] = value::string(kProfile);
  v["relyingParty"] = value::string(d.get("channel_code"));
  v["rememberMe"] = value::boolean(true);
  return v.serialize();
}

value preLoginBody(const Deployment& d, const std::string& user, const std::string& userType) {
  value v = value::object();
  v["lang"] = value::string("EN");
  v["profile"] = value::string(kProfile);
  v["relyingParty"] = value::string(d.get("channel_code"));
  v["ssoInfo"] = value::boolean(true);
  v["user"] = value::string(user);
  v["userType"] = value::string(userType);
  return v;
}

// Joins three colon-separated fields, not the usual two.
std::string basic(const std::string& userType, const std::string& user,
                  const std::string& password) {
  return "Basic " + b64(userType + ":" + user + ":" + password);
}

HeaderList jsonHeaders(const std::string& authorization) {
  return {{"Content-Type", "application/json"},
          {"Authorization", authorization},
          {"User-Agent", "{\"OS\":\"test\"}"}};
}

// One Authorization header carries both schemes joined by ", ": the SSL2 credential with a fresh
// stamp, then Basic.
HttpReply loginAs(SimulatedService& sim, const std::string& user, const std::string& password) {
  Deployment d = readDeployment(sim);
  const std::string userBasic = basic(demo::kUserType, user, password);
  return sim.post("auth/login", jsonHeaders("SSL2 " + buildSsl2(d, {}) + ", " + userBasic),
                  loginBody(d));
}

// Since the EXPECT only records a failure, at() throws if the tokens are absent.
Session login(SimulatedService& sim) {
  value v = json(loginAs(sim, demo::kUser, demo::kPassword));
  EXPECT_EQ(v.at("error").as_integer(), 0) << v.serialize();
  return {v.at("accessToken").as_string(), v.at("refreshToken").as_string()};
}

// body is taken by value, so the caller's object is untouched. Any "lang" or "profile" it carried
// is overwritten. Extra headers follow the three defaults.
HttpReply call(SimulatedService& sim, const Session& s, const std::string& endpoint, value body,
               HeaderList extra) {
  body["lang"] = value::string("EN");
  body["profile"] = value::string(kProfile);
  HeaderList headers = jsonHeaders("Bearer " + s.accessToken);
  headers.insert(headers.end(), extra.begin(), extra.end());
  return sim.post(endpoint, headers, body.serialize());
}

value clientInfo() {
  value v = value::object();
  v["macAddr"] = value::string("0A1B2C3D4E5F");
  return v;
}

// The hash is the SHA-256 of a fixed string, so every call gives the same 32 bytes, which encode
// to 44 base64 characters. The OID names SHA-256 to match.
value zeqNotification() {
  unsigned char hash[32];
  unsigned int length = 0;
  const std::string random = "0123456789abcdef0123456789abcdef";
  EVP_Digest(random.data(), random.size(), hash, &length, EVP_sha256(), nullptr);
  value zeq = value::object();
  zeq["validityPeriod"] = value::number(30);
  zeq["vcEnabled"] = value::boolean(true);
  zeq["rpName"] = value::string("{\"OS\":\"test\"}");
  zeq["scaIdentity"] = value::string("QeltManager");
  zeq["notificationMessage"] = value::string("Do you wish to authorize?");
  zeq["messageCaption"] = value::string("Qeltkit");
  zeq["message"] = value::string("Do you wish to authorize?");
  zeq["hashAlgorithmOID"] = value::string("2.16.840.1.101.3.4.2.1");
  zeq["hashes"] = value::string(b64(Bytes(hash, hash + length)));
  return zeq;
}

// requestID is added only when non-empty, as for an OTP; a PIN call leaves it out.
value codeAuthorization(const std::string& credentialID, const std::string& code,
                        const std::string& requestID) {
  value b = value::object();
  b["credentialID"] = value::string(credentialID);
  b["authorizeCode"] = value::string(code);
  b["numSignatures"] = value::number(1);
  b["clientInfo"] = clientInfo();
  if (!requestID.empty()) b["requestID"] = value::string(requestID);
  return b;
}

}  // namespace qelt::testing::simtest
