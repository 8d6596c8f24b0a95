#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/json_text.h"
#include "platform/foundation/log_secrets.h"
#include "support/child_wait.h"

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

// An answer may repeat a value as a URL or a Basic value carries it: percent-encoded UTF-8 (as
// the usual encoders write it, or with lower-case hex) and base64 of its bytes.
TEST(LogSecrets, PercentEncodedAndBase64FormsAreMaskedToo) {
  maskInLog("Pä55 w/rd#1");
  maskInLog("Demo#2026");
  maskInLog("333333");
  const struct {
    const char* form;
    std::string line;
  } cases[] = {
      {"raw", "refused: Pä55 w/rd#1."},
      {"percent-encoded", "GET /x?pw=P%C3%A455%20w%2Frd%231&next=1"},
      {"percent-encoded, lower-case hex", "GET /x?pw=P%c3%a455%20w%2frd%231&next=1"},
      {"base64", "received \"UMOkNTUgdy9yZCMx\" back"},
      {"percent-encoded, one escape", "hint=Demo%232026."},
      {"base64, no padding", "b64=RGVtbyMyMDI2 end"},
      {"base64 of digits", "{\"pin\":\"MzMzMzMz\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    const std::string masked = maskLogSecrets(c.line);
    EXPECT_NE(masked.find("***"), std::string::npos) << masked;
    for (const char* form :
         {"Pä55", "P%C3%A455", "P%c3%a455", "UMOkNTUgdy9yZCMx", "Demo", "RGVtbyMyMDI2", "MzMzMzMz"})
      EXPECT_EQ(masked.find(form), std::string::npos) << masked;
  }
  // A value's forms are its own: other texts stay, also a part of a form.
  EXPECT_EQ(maskLogSecrets("MzMzMzM= 33333 P%C3%A455%20w"), "MzMzMzM= 33333 P%C3%A455%20w");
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

// A child forked while another thread of its parent masks a line finds the masking usable: the
// lock that thread held is not left taken in the child, so the child's own lines do not wait for
// good.
TEST(LogSecrets, AChildForkedWhileAThreadMasksCanMaskToo) {
  maskInLog("fsecret1");
  maskInLog("fsecret2");
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::thread masking([&] {
    // Nearly a kept value at every step: the masking holds its lock for a good while.
    std::string huge;
    for (int i = 0; i < (8 << 20); ++i) huge += "fsecret";
    const size_t size = huge.size();
    started = true;
    const std::string masked = maskLogSecrets(std::move(huge));
    finished = masked.size() == size;
  });
  while (!started) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const bool busyAtFork = !finished;
  const pid_t child = fork();
  if (child == 0) {
    // No allocation here: a short text is kept inside the string itself.
    const std::string masked = maskLogSecrets("x fsecret1");
    _exit(masked == "x ***" ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  const std::optional<int> status = qelt_test::waitForChildWithin(child, std::chrono::seconds(10));
  masking.join();
  EXPECT_TRUE(busyAtFork) << "the masking thread ended before the fork: nothing was shown";
  EXPECT_TRUE(finished);
  ASSERT_TRUE(status) << "the child still waits for the masking 10 s after the fork";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

}  // namespace
