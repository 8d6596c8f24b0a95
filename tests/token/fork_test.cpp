// Children forked by an application that used the module: they end normally whatever the parent
// did with it before the fork, and a child forked while the parent's threads sign ends its own
// calls within bounds, failing at once where the parent's connections would be needed. The
// application is a C program of our own (fork_probe.c) that loads the module as any would.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>

#include <regex>
#include <string>

#include "token_environment.h"

namespace token_test {
namespace {

class ForkTest : public ::testing::Test {
 protected:
  // Runs the probe against the world's token, signing with the P-384 credential.
  CommandResult probe(const std::string& parent, const std::string& child, int signers = 0,
                      int tries = 1) {
    std::string line = qelt_test::shellQuoted(QELT_TEST_FORK_PROBE) + " " +
                       qelt_test::shellQuoted(world.modulePath()) + " " +
                       world.cert("demo-p384-pin").thumbprint + " " + parent + " " + child;
    if (signers > 0)
      line += " " + std::to_string(signers) + " " + std::to_string(tries) + " " +
              std::to_string(world.bus->daemonPid());
    return world.run(line, 240);
  }

  TokenEnvironment world;
};

bool exitedWithZero(const CommandResult& result, int child) {
  return result.output.find("child " + std::to_string(child) + ": exited 0 after ") !=
         std::string::npos;
}

// A child ends with its exit() status: the REST library's worker threads and the bus connection
// of the parent are neither joined nor stopped in it, whether the parent had signed, only listed
// or only initialised, and whether the child left the module alone or initialised and listed it.
TEST_F(ForkTest, ChildExitsNormallyWhateverTheParentDidWithTheModule) {
  world.useFixedPinentry("333333");
  struct Case {
    const char* parent;
    const char* child;
  };
  for (const Case& c : {Case{"sign", "exit"}, Case{"sign", "list"}, Case{"list", "exit"},
                        Case{"list", "list"}, Case{"init", "exit"}}) {
    SCOPED_TRACE(std::string("parent ") + c.parent + ", child " + c.child);
    const CommandResult result = probe(c.parent, c.child);
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_TRUE(exitedWithZero(result, 1)) << result.output;
  }
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 2u);
}

// Children forked while four threads of the parent sign, each fork while the signers wait in the
// session-bus call of their signature's notification (the bus daemon held still meanwhile): every
// child ends within the bound (none waits for a lock or a thread of the parent), its signature
// fails at once with a device error, and no signature of the parent fails.
TEST_F(ForkTest, ChildForkedWhileTheParentSignsEndsWithinBounds) {
  world.useFixedPinentry("333333");
  world.startNotificationApplication();
  const int tries = 6;
  const CommandResult result = probe("sign", "sign", 4, tries);
  SCOPED_TRACE(result.output);
  EXPECT_EQ(result.status, 0);
  for (int i = 1; i <= tries; ++i) EXPECT_TRUE(exitedWithZero(result, i)) << "child " << i;

  const std::regex childSign("child sign: (\\d+)\n");
  int childSignatures = 0;
  for (auto it = std::sregex_iterator(result.output.begin(), result.output.end(), childSign);
       it != std::sregex_iterator(); ++it, ++childSignatures)
    EXPECT_EQ(std::stoul((*it)[1]), CKR_DEVICE_ERROR);
  EXPECT_EQ(childSignatures, tries);

  std::smatch signatures;
  ASSERT_TRUE(
      std::regex_search(result.output, signatures, std::regex("signatures: (\\d+) (\\d+)")));
  EXPECT_GT(std::stoi(signatures[1]), 0);
  EXPECT_EQ(std::stoi(signatures[2]), 0);
  // The parent's signatures, the one before the signers included; none from a child.
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"),
            static_cast<size_t>(std::stoi(signatures[1])) + 1);
}

}  // namespace
}  // namespace token_test
