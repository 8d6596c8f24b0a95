// What a rejected answer may put into the log: never a password, PIN, OTP, SAD or token, neither
// under a secret key nor where an answer repeats the request's own values under ordinary keys.
#include <gtest/gtest.h>

#include "Utils/encoding.h"
#include "Utils/logging.h"
#include "Utils/request_secrets.h"
#include "Utils/rest_call.h"
#include "platform/foundation/log.h"

namespace {

TEST(RejectedAnswerLog, SecretValuesAreReplacedAtAnyDepth) {
  const std::string body =
      R"({"error":3000,"errorDescription":"bad","accessToken":"AT-SECRET","SAD":"SAD-SECRET",)"
      R"("nested":{"refreshToken":"RT-SECRET","password":"PW-SECRET","otpNewEmail":"123456",)"
      R"("list":[{"authorizeCode":"9999"}]},"remainingCounter":2})";
  const std::string text = describeRejectedResponse(500, "Internal Server Error", body);
  EXPECT_EQ(text.rfind("HTTP/1.1 500 Internal Server Error", 0), 0u) << text;
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << "one log line";
  for (const char* secret :
       {"AT-SECRET", "SAD-SECRET", "RT-SECRET", "PW-SECRET", "123456", "9999"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret << " in " << text;
  }
  EXPECT_NE(text.find(R"("errorDescription":"bad")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("remainingCounter":2)"), std::string::npos) << text;
}

TEST(RejectedAnswerLog, BodyThatIsNotJsonIsLeftOut) {
  const std::string text = describeRejectedResponse(502, "Bad Gateway", "token=abc&password=xyz");
  EXPECT_EQ(text.find("abc"), std::string::npos) << text;
  EXPECT_EQ(text.find("xyz"), std::string::npos) << text;
  EXPECT_NE(text.find("22 bytes"), std::string::npos) << text;
  EXPECT_EQ(describeRejectedResponse(404, "Not Found", ""), "HTTP/1.1 404 Not Found");
}

namespace request_secrets {

using web::json::value;

std::string b64(const std::string& text) {
  return base64_encode(reinterpret_cast<const unsigned char*>(text.data()),
                       static_cast<unsigned int>(text.size()));
}

// One kind of secret a request carries, where it carries it, and the value to look for.
struct SecretCase {
  const char* kind;
  RestHeaders headers;
  const char* body;
  std::string secret;
};

std::vector<SecretCase> secretCases() {
  const std::string ssl2 = b64("qport:Rp-Pass-771:SIGVALUE-abcdef:1700000000000:RSASIG-123456");
  const std::string basic = b64("USERNAME:alice.w:Pa55:w0rd\"x");
  return {
      {"access token", {{"Authorization", "Bearer AT-4d1c9e"}}, "{}", "AT-4d1c9e"},
      {"refresh token", {{"Authorization", "Bearer RT-88ac01"}}, "{}", "RT-88ac01"},
      {"relying-party credential", {{"Authorization", "SSL2 " + ssl2}}, "{}", ssl2},
      {"relying-party password", {{"Authorization", "SSL2 " + ssl2}}, "{}", "Rp-Pass-771"},
      {"Basic value",
       {{"Authorization", "SSL2 " + ssl2}, {"Authorization", "Basic " + basic}},
       "{}",
       basic},
      {"Basic user name", {{"Authorization", "Basic " + basic}}, "{}", "alice.w"},
      {"Basic password (with a colon and a quote)",
       {{"Authorization", "Basic " + basic}},
       "{}",
       "Pa55:w0rd\"x"},
      {"old login password", {}, R"({"oldPassword":"Old#Pw-1","newPassword":"x"})", "Old#Pw-1"},
      {"new login password", {}, R"({"oldPassword":"x","newPassword":"New#Pw-2"})", "New#Pw-2"},
      {"old passphrase",
       {},
       R"({"oldPassphrase":"old pass phrase","newPassphrase":"y"})",
       "old pass phrase"},
      {"new passphrase", {}, R"({"oldPassphrase":"y","newPassphrase":"new\\pass"})", "new\\pass"},
      {"PIN", {}, R"({"credentialID":"c","authorizeCode":"731946"})", "731946"},
      {"OTP of an e-mail change", {}, R"({"otpOldEmail":"402913","newEmail":"a@b.c"})", "402913"},
      {"SAD", {}, R"({"SAD":"SAD-77e2f0","credentialID":"c"})", "SAD-77e2f0"},
  };
}

TEST(RequestSecretsInLog, EverySecretValueIsMaskedWhereverAnAnswerRepeatsIt) {
  for (const SecretCase& c : secretCases()) {
    SCOPED_TRACE(c.kind);
    const value body = value::parse(c.body);
    maskRequestSecretsInLog(c.headers, body);

    // An error answer that repeats the request under ordinary keys: the header as text, the body
    // as a JSON string inside the answer, and the value itself in the description.
    std::string headerText;
    for (const auto& [name, text] : c.headers) headerText += name + ": " + text + "\r\n";
    value echo;
    echo["message"] = value::string("refused for " + c.secret);
    echo["received"] = value::string(headerText + body.serialize());
    foundation::LogCapture log;
    showErr("RESPONSE {test}", describeRejectedResponse(401, "Unauthorized", echo.serialize()));
    showErr("Error Message", "wrong value " + c.secret);
    foundation::writeSystemLog("[QeltToken] - exception {test}: " + c.secret + " rejected");

    ASSERT_EQ(log.lines().size(), 3u);
    for (const std::string& line : log.lines()) {
      EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
      const std::string escaped = value::string(c.secret).serialize();
      EXPECT_EQ(line.find(escaped.substr(1, escaped.size() - 2)), std::string::npos) << line;
      EXPECT_NE(line.find("***"), std::string::npos) << line;
    }
    EXPECT_TRUE(log.contains("refused for ***")) << log.lines()[0];
  }
}

TEST(RequestSecretsInLog, OrdinaryTextAndShortValuesStay) {
  maskRequestSecretsInLog({{"Authorization", "Bearer Z9-token-for-ordinary-test"}},
                          value::parse(R"({"tokenType":"Bearer","authorizeCode":"12",)"
                                       R"("credentialID":"demo-rsa-pin"})"));
  foundation::LogCapture log;
  showErr("Error Message", "Bearer 12 demo-rsa-pin Z9-token-for-ordinary-test");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("Bearer 12 demo-rsa-pin ***"), std::string::npos) << log.lines()[0];
}

}  // namespace request_secrets

}  // namespace
