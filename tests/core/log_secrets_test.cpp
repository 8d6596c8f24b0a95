#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/json_text.h"
#include "platform/foundation/log_secrets.h"

namespace {

using foundation::maskInLog;
using foundation::maskLogSecrets;

// What a logged line becomes once the values are kept.
TEST(LogSecrets, KeptValuesAreMaskedInEveryFormTheyTake) {
  maskInLog("abcd");
  maskInLog("abcd1234");  // holds the shorter one: masked whole, not as "***1234"
  maskInLog(R"(Pa55:w0rd"x\y)");
  maskInLog("ab");  // too short to mask: it would hit ordinary words
  const std::string quoted = R"(Pa55:w0rd"x\y)";
  const std::string once = foundation::json::escaped(quoted);
  const std::string twice = foundation::json::escaped(once);
  ASSERT_NE(once, quoted);
  ASSERT_NE(twice, once);

  const struct {
    std::string line, masked;
  } cases[] = {
      {"token abcd1234 and abcd", "token *** and ***"},
      {"abcdabcd", "******"},
      {"raw " + quoted + " end", "raw *** end"},
      {"json {\"p\":\"" + once + "\"}", "json {\"p\":\"***\"}"},
      {"echoed \"{\\\"p\\\":\\\"" + twice + "\\\"}\"", "echoed \"{\\\"p\\\":\\\"***\\\"}\""},
      {"a tab about ab", "a tab about ab"},
  };
  for (const auto& c : cases) EXPECT_EQ(maskLogSecrets(c.line), c.masked) << c.line;
}

// A bounded number of values is kept: the oldest goes first, the newest stay.
TEST(LogSecrets, OnlyTheMostRecentValuesAreKept) {
  maskInLog("oldest-secret-value");
  for (int i = 0; i < 127; ++i) maskInLog("newer-secret-" + std::to_string(i));
  EXPECT_EQ(maskLogSecrets("oldest-secret-value"), "***");
  maskInLog("newer-secret-127");
  EXPECT_EQ(maskLogSecrets("oldest-secret-value"), "oldest-secret-value");
  EXPECT_EQ(maskLogSecrets("newer-secret-0 newer-secret-127"), "*** ***");
}

}  // namespace
