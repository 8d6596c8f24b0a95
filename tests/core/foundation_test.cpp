// Foundation basics: log capture, user defaults, container, deployment settings, bundle, crypto.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "Utils/data_helpers.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/container.h"
#include "platform/foundation/deployment.h"
#include "platform/foundation/local_time.h"
#include "platform/foundation/log.h"
#include "platform/foundation/log_secrets.h"
#include "platform/foundation/user_defaults.h"
#include "support/child_wait.h"
#include "support/isolated_env.h"

namespace {

using qelt_test::IsolatedEnvironment;
using qelt_test::IsolatedTest;

// LogCapture collects only lines written while it exists, from any thread, and nested captures
// each get every line: inner sees 4 × 50 = 200, outer those plus "after inner" for 201, and
// "before" predates both. contains matches substrings, as "after in" shows.
TEST(LogCaptureTest, CollectsOnlyWhileAliveFromAnyThread) {
  foundation::writeSystemLog("before");
  foundation::LogCapture outer;
  {
    foundation::LogCapture inner;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([t] {
        for (int i = 0; i < 50; ++i) foundation::writeSystemLog("t" + std::to_string(t));
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(inner.lines().size(), 200u);
  }
  foundation::writeSystemLog("after inner");
  EXPECT_EQ(outer.lines().size(), 201u);
  EXPECT_TRUE(outer.contains("after in"));
  EXPECT_FALSE(outer.contains("before"));
}

// Where there is no system log, the deployment settings name a file: each line goes there as the
// system log gets it (masked), whole and after its time, process name and pid, from every process
// that logs, in a file that only the user reads.
TEST_F(IsolatedTest, LogLinesAlsoGoToTheFileTheDeploymentNames) {
  const std::string file = env.root() + "/system.log";
  env.writeDeployment(R"({"log_file": ")" + file + R"("})");
  // Registers a text to hide in every later log line, so neither the file nor the capture may
  // contain it.
  foundation::maskInLog("file-sink-secret");
  foundation::LogCapture capture;
  foundation::writeSystemLog("refused: {\"password\":\"file-sink-secret\"}\n");
  // The child writes to the same file through the settings it inherited; waiting for it ensures
  // both lines are there before the file is read.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    foundation::writeSystemLog("from another process");
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);

  const std::string text = IsolatedEnvironment::readFile(file);
  EXPECT_EQ(text.find("file-sink-secret"), std::string::npos) << text;
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Exactly two lines, the parent's and the child's: the trailing line feed of the parent's text
  // does not leave an empty line.
  ASSERT_EQ(lines.size(), 2u) << text;
  ASSERT_EQ(capture.lines().size(), 1u);
  std::string masked = capture.lines()[0];
  masked.pop_back();  // the line feed the file's line ends with instead
  const std::string name = program_invocation_short_name;
  // Each entry ends with program name, bracketed pid, colon, blank and the masked text, after a
  // 19-character local time and a blank.
  const std::string own = name + "[" + std::to_string(getpid()) + "]: " + masked;
  ASSERT_GT(lines[0].size(), own.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - own.size()), own);
  EXPECT_EQ(lines[0].find(" " + own), 19u) << lines[0];  // "YYYY-MM-DD hh:mm:ss "
  EXPECT_NE(lines[1].find(name + "[" + std::to_string(child) + "]: from another process"),
            std::string::npos)
      << lines[1];
  // The log file is created with mode 0600, owner read and write only.
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A text with line breaks or other control characters stays one entry of the file, written as the
// system log's daemon writes them, so that a service's text cannot pass for another program's
// line; the system log gets each text as it came.
TEST_F(IsolatedTest, EachLogLineIsOneLineOfTheFileWhateverItsText) {
  const std::string file = env.root() + "/system.log";
  env.writeDeployment(R"({"log_file": ")" + file + R"("})");
  // Each case pairs a logged text with its file entry. A control character becomes '#' plus three
  // octal digits (line feed #012, tab #011, carriage return #015, DEL #177, escape #033). Bytes
  // from 0x80 upward stay as they are, and trailing line feeds are dropped, so "\r\n" ends as #015
  // alone.
  struct Case {
    std::string text;
    std::string entry;
  };
  const std::vector<Case> cases = {
      {"refused:\n2026-12-15 10:00:00 QeltManager[1]: forged",
       "refused:#0122026-12-15 10:00:00 QeltManager[1]: forged"},
      {"tab\there\r\n", "tab#011here#015"},
      {"bell\a, delete\x7f, escape\x1b[31m and \xc3\xa9", "bell#007, delete#177, escape#033[31m and \xc3\xa9"},
      {"line feeds at the end only\n\n", "line feeds at the end only"},
  };
  foundation::LogCapture capture;
  for (const Case& c : cases) foundation::writeSystemLog(c.text);

  std::vector<std::string> lines;
  std::istringstream in(IsolatedEnvironment::readFile(file));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One file line per case shows that no embedded line feed split an entry.
  ASSERT_EQ(lines.size(), cases.size());
  ASSERT_EQ(capture.lines().size(), cases.size());
  const std::string prefix =
      std::string(program_invocation_short_name) + "[" + std::to_string(getpid()) + "]: ";
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string expected = prefix + cases[i].entry;
    ASSERT_GE(lines[i].size(), expected.size()) << lines[i];
    EXPECT_EQ(lines[i].substr(lines[i].size() - expected.size()), expected);
    // The capture, standing for the system log, gets the text unescaped.
    EXPECT_EQ(capture.lines()[i], cases[i].text);
  }
}

// Calendar arithmetic without the C library gives what its gmtime_r and timegm give, across
// centuries, leap days and before 1970, fields out of their range included; a forked child's
// local time is the one its parent's C library gives.
TEST(LocalTimeTest, AgreesWithTheCLibrary) {
  // Fixed points include the epoch, one second before it, a leap day and its last second, and the
  // 32-bit signed limit and one past it.
  std::vector<time_t> times = {0, -1, 951782400 /* 2000-02-29 */, 951868799, 4107542399 /* 2100-02-28 */,
                               -2208988800 /* 1900-01-01 */, 2147483647, 2147483648};
  // Adds 225 times spaced 7919 × 3607 = 28,563,833 seconds apart, about 331 days, so hours,
  // minutes and days vary across the whole range.
  for (time_t t = -2208988800; t < 4200000000; t += 7919 * 3607) times.push_back(t);
  for (const time_t t : times) {
    struct tm expected {};
    ASSERT_NE(gmtime_r(&t, &expected), nullptr);
    const foundation::CalendarTime utc = foundation::utcCalendar(t);
    EXPECT_EQ(std::vector<int>({utc.year, utc.month, utc.day, utc.hour, utc.minute, utc.second}),
              std::vector<int>({expected.tm_year + 1900, expected.tm_mon + 1, expected.tm_mday,
                                expected.tm_hour, expected.tm_min, expected.tm_sec}))
        << t;
    // utcSeconds must invert utcCalendar exactly for every time.
    EXPECT_EQ(foundation::utcSeconds(utc), t);
  }
  // Out-of-range fields must normalise as timegm does. Month 13 rolls into the next year, months 0
  // and -11 count back, and day 30 of a leap February rolls into March. Second 60 of the year's
  // last minute carries into the next year, and day 0 with hour 24 and minute 60 wraps forward.
  const std::vector<foundation::CalendarTime> outOfRange = {
      {2026, 13, 1, 0, 0, 0}, {2026, 0, 31, 0, 0, 0},  {2026, -11, 1, 0, 0, 0},
      {2024, 2, 30, 0, 0, 0}, {2026, 12, 31, 23, 59, 60}, {2026, 1, 0, 24, 60, 0}};
  for (const foundation::CalendarTime& fields : outOfRange) {
    struct tm broken {};
    broken.tm_year = fields.year - 1900;
    broken.tm_mon = fields.month - 1;
    broken.tm_mday = fields.day;
    broken.tm_hour = fields.hour;
    broken.tm_min = fields.minute;
    broken.tm_sec = fields.second;
    EXPECT_EQ(foundation::utcSeconds(fields), timegm(&broken))
        << fields.year << "-" << fields.month << "-" << fields.day;
  }

  // The parent reads local time through the C library before forking; the child must reach the
  // same fields with localCalendar and invert them with localSeconds.
  const time_t now = time(nullptr);
  struct tm parent {};
  ASSERT_NE(localtime_r(&now, &parent), nullptr);
  const pid_t child = fork();
  if (child == 0) {
    const foundation::CalendarTime local = foundation::localCalendar(now);
    const bool same = local.year == parent.tm_year + 1900 && local.month == parent.tm_mon + 1 &&
                      local.day == parent.tm_mday && local.hour == parent.tm_hour &&
                      local.minute == parent.tm_min && local.second == parent.tm_sec;
    _exit(same && foundation::localSeconds(local) == now ? 0 : 1);
  }
  ASSERT_GT(child, 0);
  // A bounded wait turns a child stuck in a lock into a failure instead of a hung test.
  const std::optional<int> status = qelt_test::waitForChildWithin(child, std::chrono::seconds(10));
  ASSERT_TRUE(status);
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
}

// A forked child converts local times by the offset its parent held and never through the C
// library, however it was forked: by fork(), or by _Fork(), which runs no fork handlers. The child
// moves the C library to another zone first, so a conversion through it would show that zone.
TEST(LocalTimeTest, AForkedChildConvertsByTheHeldOffsetHoweverItWasForked) {
  setenv("TZ", "JST-9", 1);  // nine hours east of UTC, no daylight saving
  tzset();
  const time_t now = time(nullptr);
  const foundation::CalendarTime parent = foundation::localCalendar(now);  // holds the offset
  // 9 × 3600 = 32400 seconds added to UTC gives the calendar the zone's nine-hour offset should
  // produce.
  const foundation::CalendarTime expected = foundation::utcCalendar(now + 9 * 3600);
  EXPECT_EQ(foundation::isoDateTime(parent), foundation::isoDateTime(expected));

  // One loop runs the same check with fork handlers (fork) and without them (_Fork).
  const std::pair<const char*, pid_t (*)()> forks[] = {{"fork", &fork}, {"_Fork", &_Fork}};
  for (const auto& [name, forkBy] : forks) {
    const pid_t child = forkBy();
    if (child == 0) {
      // The child's C library moves five hours west of UTC, so a result through it would be off
      // from expected by 9 + 5 = 14 hours.
      setenv("TZ", "EST5", 1);
      tzset();
      const foundation::CalendarTime local = foundation::localCalendar(now);
      _exit(foundation::isoDateTime(local) == foundation::isoDateTime(expected) &&
                    foundation::localSeconds(local) == now
                ? 0
                : 1);
    }
    ASSERT_GT(child, 0) << name;
    const std::optional<int> status = qelt_test::waitForChildWithin(child, std::chrono::seconds(10));
    ASSERT_TRUE(status) << name;
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << name << ": " << *status;
  }
  // Restores the machine's zone, and the localCalendar call below refreshes the held offset for
  // later tests.
  unsetenv("TZ");
  tzset();
  (void)foundation::localCalendar(time(nullptr));  // holds the machine's offset again
}

// UserDefaults::standard() keeps all keys in one JSON file under the config home; synchronize
// writes it with mode 0600, and later reads pick up changes made to the file by others.
TEST_F(IsolatedTest, UserDefaultsLiveInOneJsonFile) {
  foundation::UserDefaults& defaults = foundation::UserDefaults::standard();
  EXPECT_EQ(foundation::UserDefaults::filePath(), env.configHome() + "/qeltkit/defaults.json");
  EXPECT_TRUE(defaults.stringArray("AppleLanguages").empty());
  // A fresh environment has no file, so the array starts empty.
  defaults.setStringArray("AppleLanguages", {"vi", "en"});
  defaults.setString("AppleInterfaceStyle", "Dark");
  EXPECT_TRUE(defaults.synchronize());
  EXPECT_EQ(defaults.stringArray("AppleLanguages"), (std::vector<std::string>{"vi", "en"}));
  EXPECT_EQ(defaults.string("AppleInterfaceStyle"), "Dark");
  struct stat st {};
  ASSERT_EQ(stat(foundation::UserDefaults::filePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Another process's write is seen at the next read; wrong types read as empty.
  IsolatedEnvironment::writeFile(foundation::UserDefaults::filePath(),
                                 R"({"AppleLanguages":["en",3,"vi"],"AppleInterfaceStyle":["x"]})");
  // Array elements of the wrong type are dropped, here the 3 between "en" and "vi"; a string key
  // holding an array reads as "".
  EXPECT_EQ(defaults.stringArray("AppleLanguages"), (std::vector<std::string>{"en", "vi"}));
  EXPECT_EQ(defaults.string("AppleInterfaceStyle"), "");
  // A damaged file reads as empty and is replaced by the next write, other keys lost with it.
  IsolatedEnvironment::writeFile(foundation::UserDefaults::filePath(), "{damaged");
  EXPECT_TRUE(defaults.stringArray("AppleLanguages").empty());
  defaults.setString("k", "v");
  EXPECT_EQ(defaults.string("k"), "v");
}

// A directory at the file's path makes the write fail, and synchronize reports false. Once it is
// removed, the same write succeeds.
TEST_F(IsolatedTest, UserDefaultsWriteFailureIsReported) {
  std::filesystem::create_directories(foundation::UserDefaults::filePath() + "/blocker");
  foundation::UserDefaults::standard().setString("k", "v");
  EXPECT_FALSE(foundation::UserDefaults::standard().synchronize());
  std::filesystem::remove_all(foundation::UserDefaults::filePath());
  foundation::UserDefaults::standard().setString("k", "v");
  EXPECT_TRUE(foundation::UserDefaults::standard().synchronize());
}

// The path is data home/qeltkit/group-containers/<group> with a trailing slash, the group name
// used as given. Each of the three levels is created with mode 0700.
TEST_F(IsolatedTest, GroupContainerIsCreatedPrivate) {
  const std::string path = foundation::applicationGroupContainerPath("GROUP.");
  EXPECT_EQ(path, env.dataHome() + "/qeltkit/group-containers/GROUP./");
  struct stat st {};
  for (const std::string& dir :
       {env.dataHome() + "/qeltkit", env.dataHome() + "/qeltkit/group-containers", path}) {
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
}

// Without XDG_DATA_HOME the data home becomes HOME/.local/share.
TEST_F(IsolatedTest, GroupContainerFallsBackToHome) {
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(foundation::applicationGroupContainerPath("G."),
            env.home() + "/.local/share/qeltkit/group-containers/G./");
}

// writeFileAtomically replaces the whole content and applies the given mode even to an existing
// file. On failure it returns false with errno from the failing call, ENOENT for a missing
// directory.
TEST_F(IsolatedTest, AtomicWriteSetsModeAndReplaces) {
  const std::string path = env.root() + "/file";
  ASSERT_TRUE(foundation::writeFileAtomically(path, "one"));
  ASSERT_TRUE(foundation::writeFileAtomically(path, "two", 0640));
  EXPECT_EQ(IsolatedEnvironment::readFile(path), "two");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // Cleared first so a stale ENOENT cannot make the check pass.
  errno = 0;
  EXPECT_FALSE(foundation::writeFileAtomically(env.root() + "/missing/file", "x"));
  EXPECT_EQ(errno, ENOENT);
}

// With no deployment file every field takes its built-in default; the REST values match
// ServiceInfo's, and the CA file, web root, signature and p12 data start empty.
TEST_F(IsolatedTest, DeploymentDefaultsWithoutFile) {
  const foundation::DeploymentSettings s = foundation::deploymentSettings();
  EXPECT_EQ(s.service_url, "https://rssp.qeltkit.example/rssp/v2/");
  EXPECT_EQ(s.config_password, "rob.ydxopceq.EVBHDcnzko.TGNKZpirca");
  EXPECT_EQ(s.channel_code, "qPort");
  EXPECT_EQ(s.channel_username, "qport");
  EXPECT_EQ(s.channel_userpw, "Wq5#rLz2");
  EXPECT_EQ(s.channel_p12_pw, "Hn3!vR8&kM2^pX6?");
  EXPECT_EQ(s.pinentry, "/usr/bin/pinentry");
  EXPECT_EQ(s.service_ca_file, "");
  EXPECT_EQ(s.service_web_root, "");
  EXPECT_EQ(s.channel_sig, "");
  EXPECT_EQ(s.channel_p12_data, "");
}

// Known keys override defaults, unknown keys are ignored, and a value of the wrong type keeps its
// default. The file is reread when it changes, and text that is not JSON brings back every
// default.
TEST_F(IsolatedTest, DeploymentFileOverridesAndIsReloadedWhenChanged) {
  env.writeDeployment(
      R"({"service_url": "https://127.0.0.1:1/rssp/v2/", "service_ca_file": "/ca.pem",
                          "pinentry": 7, "unknown": "x"})");
  foundation::DeploymentSettings s = foundation::deploymentSettings();
  EXPECT_EQ(s.service_url, "https://127.0.0.1:1/rssp/v2/");
  EXPECT_EQ(s.service_ca_file, "/ca.pem");
  EXPECT_EQ(s.pinentry, "/usr/bin/pinentry");  // not a string: default
  EXPECT_EQ(s.channel_code, "qPort");

  env.writeDeployment(R"({"service_url": "https://127.0.0.1:2/rssp/v2/"})");
  EXPECT_EQ(foundation::deploymentSettings().service_url, "https://127.0.0.1:2/rssp/v2/");
  env.writeDeployment("not json");
  EXPECT_EQ(foundation::deploymentSettings().service_url, "https://rssp.qeltkit.example/rssp/v2/");
  // Deleting and recreating the file must also be seen as a change.
  std::filesystem::remove(env.deploymentPath());
  env.writeDeployment(R"({"channel_code": "again"})");
  EXPECT_EQ(foundation::deploymentSettings().channel_code, "again");
}

// Without QELTKIT_DEPLOYMENT the settings come from Resources/deployment.json in the bundle
// directory, whose trailing slash from QELTKIT_BUNDLE_DIR is dropped.
TEST_F(IsolatedTest, DeploymentFileFromBundleResources) {
  unsetenv("QELTKIT_DEPLOYMENT");
  env.set("QELTKIT_BUNDLE_DIR", env.root() + "/bundle/");
  EXPECT_EQ(foundation::bundleDirectory(), env.root() + "/bundle");
  EXPECT_EQ(foundation::bundleResourcesDirectory(), env.root() + "/bundle/Resources");
  std::filesystem::create_directories(env.root() + "/bundle/Resources");
  IsolatedEnvironment::writeFile(env.root() + "/bundle/Resources/deployment.json",
                                 R"({"channel_code": "bundled"})");
  EXPECT_EQ(foundation::deploymentSettingsPath(), env.root() + "/bundle/Resources/deployment.json");
  EXPECT_EQ(foundation::deploymentSettings().channel_code, "bundled");
}

// Without the override, bundleDirectory is the running executable's directory, found through
// /proc/self/exe. This plain TEST has no isolated environment, so it restores the variable itself.
TEST(BundleTest, ProgramDirectoryWithoutOverride) {
  const char* saved = getenv("QELTKIT_BUNDLE_DIR");
  const std::string keep = saved ? saved : "";
  unsetenv("QELTKIT_BUNDLE_DIR");
  const std::string exe = std::filesystem::canonical("/proc/self/exe").string();
  EXPECT_EQ(foundation::bundleDirectory(), exe.substr(0, exe.rfind('/')));
  if (saved) setenv("QELTKIT_BUNDLE_DIR", keep.c_str(), 1);
}

// Standard SHA-1 and SHA-256 test digests; sha256 accepts a null pointer with length zero and
// returns the empty-input digest.
TEST(CryptoTest, DigestVectors) {
  const std::string abc = "abc";
  const auto* p = reinterpret_cast<const uint8_t*>(abc.data());
  EXPECT_EQ(hexString(crypto::sha1(p, 3)), "A9993E364706816ABA3E25717850C26C9CD0D89D");
  EXPECT_EQ(hexString(crypto::sha256(p, 3)),
            "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD");
  EXPECT_EQ(hexString(crypto::sha256(nullptr, 0)),
            "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855");
}

TEST(CryptoTest, PasswordTextEncryption) {
  // Same output as: openssl enc -aes-256-cbc -K <sha256("pw")> -iv 0 -a -A
  EXPECT_EQ(crypto::encryptTextWithPassword(R"({"a":1})", "pw"), "/6+Tes9/P5FLn6WLQCw2xv==");
  EXPECT_EQ(crypto::decryptTextWithPassword("/6+Tes9/P5FLn6WLQCw2xv==", "pw"),
            std::optional<std::string>(R"({"a":1})"));
  // Ciphertext stays on one base64 line even for 1000 bytes, and empty plaintext round-trips to
  // empty.
  const std::string plain(1000, 'z');
  const std::string cipher = crypto::encryptTextWithPassword(plain, "secret");
  EXPECT_EQ(cipher.find('\n'), std::string::npos);
  EXPECT_EQ(crypto::decryptTextWithPassword(cipher, "secret"), std::optional<std::string>(plain));
  EXPECT_EQ(crypto::decryptTextWithPassword(crypto::encryptTextWithPassword("", "k"), "k"),
            std::optional<std::string>(""));
  // Sizes around the internal piece size (24576 bytes) and beyond.
  for (size_t size : {24575u, 24576u, 24577u, 49152u, 100003u}) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
    const std::string enciphered = crypto::encryptTextWithPassword(text, "pw");
    // For 24576 bytes, a multiple of 16, padding adds a whole block: 24592 cipher bytes, and
    // base64 gives (24592 + 2) / 3 × 4 = 32792 characters.
    const size_t cipherLength = (size / 16 + 1) * 16;  // PKCS#7 always adds padding
    EXPECT_EQ(enciphered.size(), (cipherLength + 2) / 3 * 4) << size;
    EXPECT_EQ(crypto::decryptTextWithPassword(enciphered, "pw"), std::optional<std::string>(text))
        << size;
  }
}

// Decryption never returns the plaintext under a wrong password, including case, trailing blank or
// empty variants.
TEST(CryptoTest, TextThatDoesNotDecipherGivesNothing) {
  const std::string plain(40, 'q');
  const std::string cipher = crypto::encryptTextWithPassword(plain, "right");
  // A wrong password fails the padding check or, now and then, yields garbage bytes.
  for (const char* wrong : {"wrong", "Right", "right ", ""})
    EXPECT_NE(crypto::decryptTextWithPassword(cipher, wrong), std::optional<std::string>(plain));
  // Empty text, "abc" (not a base64 length), base64 with an inserted line feed, and "QUJD" (three
  // bytes, no whole block) each give nullopt.
  EXPECT_EQ(crypto::decryptTextWithPassword("", "right"), std::nullopt);
  EXPECT_EQ(crypto::decryptTextWithPassword("abc", "right"), std::nullopt);
  EXPECT_EQ(
      crypto::decryptTextWithPassword(cipher.substr(0, 20) + "\n" + cipher.substr(20), "right"),
      std::nullopt);
  EXPECT_EQ(crypto::decryptTextWithPassword("QUJD", "right"), std::nullopt);  // not whole blocks
}

}  // namespace
