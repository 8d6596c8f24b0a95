// Children forked by an application that used the module: they end normally whatever the parent
// did with it before the fork, and a child forked while the parent's threads sign ends its own
// calls within bounds, failing at once where the parent's connections would be needed. The
// application is a C program of our own (fork_probe.c) that loads the module as any would.
#include <gtest/gtest.h>
#include <p11-kit/pkcs11.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/system_log_socket.h"
#include "token_environment.h"

namespace token_test {
namespace {

class ForkTest : public ::testing::Test {
 protected:
  // The signer threads signed and none of their signatures failed; every signature the service
  // made is the parent's (the one before the signers included), none a child's.
  void expectParentSignedAloneAndNoneFailed(const CommandResult& result) {
    std::smatch signatures;
    ASSERT_TRUE(
        std::regex_search(result.output, signatures, std::regex("signatures: (\\d+) (\\d+)")));
    EXPECT_GT(std::stoi(signatures[1]), 0);
    EXPECT_EQ(std::stoi(signatures[2]), 0);
    EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"),
              static_cast<size_t>(std::stoi(signatures[1])) + 1);
  }

  // Runs the probe against the world's token, signing with the P-384 credential.
  // With signers, the forks wait for every signer to block in its bus call when `holdBus`,
  // else they come wherever the signers are, as the probe's `options` say.
  // `launcher` comes before the probe on its command line.
  CommandResult probe(const std::string& parent, const std::string& child, int signers = 0,
                      int tries = 1, bool holdBus = true, const std::string& options = "",
                      const std::string& launcher = "") {
    std::string line = launcher + qelt_test::shellQuoted(QELT_TEST_FORK_PROBE) + " " +
                       qelt_test::shellQuoted(world.modulePath()) + " " +
                       world.cert("demo-p384-pin").thumbprint + " " + parent + " " + child;
    if (signers > 0 || !options.empty())
      line += " " + std::to_string(signers) + " " + std::to_string(tries) + " " +
              std::to_string(holdBus ? world.bus->daemonPid() : 0) + " " + options;
    return world.run(line, 240);
  }

  TokenEnvironment world;
};

bool exitedWithZero(const CommandResult& result, int child) {
  return result.output.find("child " + std::to_string(child) + ": exited 0 after ") !=
         std::string::npos;
}

// What each child's signature returned, in the order the children ran.
std::vector<unsigned long> childSignatureResults(const std::string& output) {
  const std::regex childSign("child sign: (\\d+)\n");
  std::vector<unsigned long> results;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), childSign);
       it != std::sregex_iterator(); ++it)
    results.push_back(std::stoul((*it)[1]));
  return results;
}

// The probe ended well: each of its `tries` children exited with 0 within its bound, and the
// `signing` ones among them had their signature refused at once with a device error.
void expectChildrenEndedWell(const CommandResult& result, int tries, int signing) {
  EXPECT_EQ(result.status, 0);
  for (int i = 1; i <= tries; ++i) EXPECT_TRUE(exitedWithZero(result, i)) << "child " << i;
  EXPECT_EQ(childSignatureResults(result.output),
            std::vector<unsigned long>(static_cast<size_t>(signing), CKR_DEVICE_ERROR));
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
  expectChildrenEndedWell(result, tries, tries);
  expectParentSignedAloneAndNoneFailed(result);
}

// Children forked at any point of the parent's signatures, as an application forks: whatever lock
// a signer held at that moment (the deployment settings, the log, the notification, OpenSSL's),
// each child ends by itself, its own signature failing at once with a device error.
TEST_F(ForkTest, ChildForkedAtAnyPointOfTheParentsSignaturesEndsByItself) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "forks while other threads allocate: run by the build without sanitizers";
#endif
  world.useFixedPinentry("333333");
  world.startNotificationApplication();
  const int tries = 12;
  const CommandResult result = probe("sign", "sign", 4, tries, false);
  SCOPED_TRACE(result.output);
  expectChildrenEndedWell(result, tries, tries);
  expectParentSignedAloneAndNoneFailed(result);
}

// Children forked in bursts, 0 to 20 ms apart, from the moment eight threads of the parent start
// signing, listing the token and reading its objects' attributes: a child that signs (a device
// error at once) and finalises, one that calls C_Finalize alone, and one that touches nothing all
// end with exit(0), which runs the exit handlers of OpenSSL and the REST library. None waits on
// a lock that a thread of the parent held at the fork, OpenSSL's global thread-event lock (taken
// when a thread first keeps OpenSSL state, as the signers' first calls make them do) included.
TEST_F(ForkTest, ChildForkedInBurstsWhileTheParentSignsAndListsEndsByExit) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "forks while other threads allocate: run by the build without sanitizers";
#endif
  world.useFixedPinentry("333333");
  world.startNotificationApplication();
  const int tries = 200;
  const CommandResult result = probe("sign", "sign,exit,finalize", 8, tries, false, "burst browse");
  SCOPED_TRACE(result.output);
  expectChildrenEndedWell(result, tries, (tries + 2) / 3);
  expectParentSignedAloneAndNoneFailed(result);
  std::smatch listings;
  ASSERT_TRUE(std::regex_search(result.output, listings, std::regex("listings: (\\d+) (\\d+)")));
  EXPECT_GT(std::stoi(listings[1]), 0);
  EXPECT_EQ(std::stoi(listings[2]), 0);
}

// Children forked while four threads of the parent sign and another converts the time of day with
// the C library (as a host's thread or the REST library's timer does), each child signing once
// (a device error at once) and ending with _exit(): every child ends, none waiting on the C
// library's time-zone lock that the converting thread held at the fork.
TEST_F(ForkTest, ChildForkedWhileAThreadConvertsTimesEndsWithinBounds) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "forks while other threads allocate: run by the build without sanitizers";
#endif
  world.useFixedPinentry("333333");
  world.startNotificationApplication();
  // The module's lines also go to a log file, each stamped with the local time.
  const std::string logFile = world.tempDir() + "/module.log";
  const std::string deployment =
      qelt_test::IsolatedEnvironment::readFile(world.env.deploymentPath());
  ASSERT_EQ(deployment.rfind('{', 0), 0u);
  world.env.writeDeployment("{\"log_file\": \"" + logFile + "\", " + deployment.substr(1));
  const int tries = 50;
  const CommandResult result =
      probe("sign", "sign", 4, tries, false, "burst clock _exit bound=5000");
  SCOPED_TRACE(result.output);
  expectChildrenEndedWell(result, tries, tries);
  expectParentSignedAloneAndNoneFailed(result);
  // Each child wrote lines of its own to the log (its signature's, at least).
  const std::string log = qelt_test::IsolatedEnvironment::readFile(logFile);
  const std::regex writer("\\[(\\d+)\\]: ");
  std::set<std::string> writers;
  for (auto it = std::sregex_iterator(log.begin(), log.end(), writer); it != std::sregex_iterator();
       ++it)
    writers.insert((*it)[1]);
  EXPECT_GT(writers.size(), static_cast<size_t>(tries));
}

// A host that has listed the token but not signed yet (four threads listing it and reading its
// objects' attributes, another converting times) forks children that initialise, list and sign
// first: each ends at once with its signature refused with a device error, as the child of a host
// that had signed, never loading the signing side in the child (whose loading would convert the
// time with the lock the converting thread held), and none reaches the service.
TEST_F(ForkTest, ChildOfAHostThatHasNotSignedHasItsSignatureRefusedAtOnce) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "forks while other threads allocate: run by the build without sanitizers";
#endif
  world.useFixedPinentry("333333");
  const int tries = 50;
  const CommandResult result =
      probe("list", "sign", 4, tries, false, "burst browse nosign clock _exit bound=5000");
  SCOPED_TRACE(result.output);
  expectChildrenEndedWell(result, tries, tries);
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 0u);
  std::smatch listings;
  ASSERT_TRUE(std::regex_search(result.output, listings, std::regex("listings: (\\d+) (\\d+)")));
  EXPECT_GT(std::stoi(listings[1]), 0);
  EXPECT_EQ(std::stoi(listings[2]), 0);
}

// A descendant of the host that has the host's very pid is a process of its own: the host runs as
// the first process of a pid namespace (pid 1) with two threads signing, or only listing, and each
// child makes a pid namespace of its own whose first process, pid 1 again, initialises (the host's
// initialisation is not its own), lists, signs and ends with exit(): its signature is refused at
// once, it never reaches the service, and it ends by itself rather than in the host's REST workers
// or locks. As a pid reused after the host ended would be. The same on a kernel that cannot wipe
// a page on fork, where the children are told by the fork's handlers.
TEST_F(ForkTest, ADescendantWithTheHostsPidIsAProcessOfItsOwn) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "forks while other threads allocate: run by the build without sanitizers";
#endif
  const std::string newPidNamespace = "unshare --pid --fork --mount-proc ";
  if (world.run(newPidNamespace + "true").status != 0)
    GTEST_SKIP() << "no pid namespace can be made here (needs root or user namespaces)";
  world.useFixedPinentry("333333");
  world.startNotificationApplication();
  const int tries = 20;
  size_t hostSignatures = 0;
  for (const bool wipeOnFork : {true, false}) {
    for (const bool hostSigns : {true, false}) {
      SCOPED_TRACE(std::string(wipeOnFork ? "" : "kernel without wipe-on-fork, ") +
                   (hostSigns ? "host signing" : "host only listing"));
      const std::string launcher =
          newPidNamespace +
          (wipeOnFork ? "" : "env LD_PRELOAD=" + qelt_test::shellQuoted(QELT_TEST_NO_WIPE_ON_FORK) + " ");
      const CommandResult result =
          probe(hostSigns ? "sign" : "list", "sign", 2, tries, false,
                hostSigns ? "burst samepid bound=5000" : "burst browse nosign samepid bound=5000",
                launcher);
      SCOPED_TRACE(result.output);
      expectChildrenEndedWell(result, tries, tries);
      std::smatch signatures;
      ASSERT_TRUE(
          std::regex_search(result.output, signatures, std::regex("signatures: (\\d+) (\\d+)")));
      EXPECT_EQ(std::stoi(signatures[2]), 0);
      hostSignatures += static_cast<size_t>(std::stoi(signatures[1])) + (hostSigns ? 1 : 0);
      EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), hostSignatures);
    }
  }
}

// Sends datagrams to the daemon at `path` until its queue is full, as when it stopped reading.
void fillQueueOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const int sender = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  while (::sendto(sender, "x", 1, 0, reinterpret_cast<const sockaddr*>(&address),
                  sizeof address) == 1) {
  }
  ::close(sender);
}

// How long the host's initialisation, listing and first signature took in all, in milliseconds, as
// the probe's "timed" lines tell; -1 where they are missing.
long parentStepsMs(const std::string& output) {
  long total = 0;
  for (const char* step : {"init", "list", "sign"}) {
    std::smatch took;
    if (!std::regex_search(output, took, std::regex(std::string("parent ") + step + ": (\\d+)")))
      return -1;
    total += std::stol(took[1]);
  }
  return total;
}

// A system log that has stopped reading delays the host's first use of the token once, not once
// for the module and again for its signing side: the two hold one log, so the line that waited
// for room in vain marks the daemon stalled for both, and the lines after it do not wait. The
// host runs with a /dev of its own whose log socket is the test's; each run is timed against the
// same run with a daemon that reads, the quickest of three of each.
TEST_F(ForkTest, AStalledSystemLogDelaysTheFirstSignatureOnce) {
  const std::string dev = world.tempDir() + "/dev";
  ASSERT_EQ(::mkdir(dev.c_str(), 0700), 0);
  const std::string withLogIn = qelt_test::shellQuoted(QELT_TEST_WITH_SYSTEM_LOG_IN) + " " +
                                qelt_test::shellQuoted(dev) + " ";
  if (world.run(withLogIn + "true").status != 0)
    GTEST_SKIP() << "no mount namespace can be made here (needs root)";
  world.useFixedPinentry("333333");
  world.startNotificationApplication();
  qelt_test::SystemLogSocket daemon(dev + "/log", SOCK_DGRAM);
  long quickest[2] = {-1, -1};  // reading, stalled
  for (int round = 0; round < 3; ++round) {
    for (const bool stalled : {false, true}) {
      SCOPED_TRACE(stalled ? "stalled daemon" : "reading daemon");
      std::atomic<bool> reading{!stalled};
      std::thread reader([&] {
        while (reading) {
          daemon.receive();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      if (stalled) fillQueueOf(dev + "/log");
      const CommandResult result = probe("sign", "exit", 0, 1, false, "timed", withLogIn);
      reading = false;
      reader.join();
      daemon.receive();  // a queue the next round fills again, or finds empty
      ASSERT_EQ(result.status, 0) << result.output;
      const long took = parentStepsMs(result.output);
      ASSERT_GE(took, 0) << result.output;
      long& best = quickest[stalled ? 1 : 0];
      best = best < 0 ? took : std::min(best, took);
    }
  }
  // The shipped wait is half a second: a line that waited took at least that, and a second wait
  // would add as much again to what the same run takes with a daemon that reads.
  const long delay = quickest[1] - quickest[0];
  RecordProperty("delay_ms", static_cast<int>(delay));
  EXPECT_GE(quickest[1], 500) << "no line waited for the stalled daemon";
  EXPECT_LT(delay, 900) << "the stalled daemon held the host up more than once";
}

}  // namespace
}  // namespace token_test
