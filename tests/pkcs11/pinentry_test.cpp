// The PIN prompt over the pinentry protocol, against a scripted pinentry.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>

#include "platform/pkcs11/pin_prompt.h"
#include "test_support.h"

using namespace qelt::pkcs11;
using namespace qelt_test;

TEST(Pinentry, EscapingBothWays) {
  EXPECT_EQ(assuanEscape("50% off\nline\r"), "50%25 off%0Aline%0D");
  EXPECT_EQ(assuanUnescape("12%2534%0A"), std::optional<std::string>("12%34\n"));
  EXPECT_EQ(assuanUnescape("plain"), std::optional<std::string>("plain"));
  EXPECT_FALSE(assuanUnescape("bad%2"));
  EXPECT_FALSE(assuanUnescape("bad%zz"));
  EXPECT_FALSE(assuanUnescape("%"));
}

TEST(Pinentry, AsksWithTitleDescriptionPromptAndDecodesTheAnswer) {
  IsolatedEnvironment env;
  FakePinentry pinentry(env);
  pinentry.setAnswers({"12%2534"});
  EXPECT_EQ(deploymentPinentryProgram(), pinentry.program());
  std::optional<std::string> pin;
  {
    PinentryPrompt prompt(deploymentPinentryProgram());
    pin = prompt.askForPin({"Qeltkit", "Sign with \"Holder\"\n100%", "Code:", ""});
  }
  EXPECT_EQ(pin, std::optional<std::string>("12%34"));
  // The program has ended and been waited for once the prompt is gone: no exited child is left.
  int status = 0;
  EXPECT_LE(waitpid(-1, &status, WNOHANG), 0);
  const auto commands = pinentry.loggedCommands();
  const std::vector<std::string> expected = {"SETTITLE Qeltkit",
                                             "SETDESC Sign with \"Holder\"%0A100%25",
                                             "SETPROMPT Code:", "GETPIN", "BYE"};
  EXPECT_EQ(commands, expected);
  // The typed code is never echoed into what the prompt sends.
  for (const auto& line : commands) EXPECT_EQ(line.find("1234"), std::string::npos);
}

TEST(Pinentry, CancelAndMissingProgramGiveNoText) {
  const PinRequest request{"T", "D", "P", ""};
  IsolatedEnvironment env;
  FakePinentry pinentry(env);
  pinentry.setAnswers({"CANCEL"});
  EXPECT_FALSE(PinentryPrompt(pinentry.program()).askForPin(request));
  EXPECT_FALSE(PinentryPrompt(env.path("no-such-pinentry")).askForPin(request));
  EXPECT_FALSE(PinentryPrompt("relative/pinentry").askForPin(request));
  // A program that is not a pinentry (closes at once) gives no text either.
  writeFile(env.path("silent"), "#!/bin/sh\nexit 0\n", 0755);
  EXPECT_FALSE(PinentryPrompt(env.path("silent")).askForPin(request));
}
