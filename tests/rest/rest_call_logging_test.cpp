// What a rejected answer may put into the log: never a password, PIN, OTP, SAD or token.
#include <gtest/gtest.h>

#include "Utils/rest_call.h"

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

}  // namespace
