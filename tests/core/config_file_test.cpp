// The enciphered configuration file: format, round trips, failures and file modes.
// gtest before cpprest: cpprest's U() macro breaks gtest's templates.
#include <gtest/gtest.h>

#include <cpprest/json.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "Utils/config_file.h"
#include "Utils/config_lock.h"
#include "platform/crypto/crypto.h"
#include "platform/foundation/log.h"
#include "platform/foundation/user_defaults.h"
#include "support/config_lock_holder.h"
#include "support/isolated_env.h"

namespace {

using web::json::value;

// Exercises the enciphered configuration file end to end: serviceInfoToJson shapes a ServiceInfo
// record as key-sorted JSON, saveConfig enciphers the text and writes it through a temporary file
// and a rename, loadConfig deciphers, parses and copies into a record key by key, and updateConfig
// runs a read, a change and a write under a lock file. Every test runs inside
// qelt_test::IsolatedTest, whose environment supplies the data home under which the file lives. An
// openssl command line in the fixture proves the cipher format can be read and written outside
// this code. The constant is the password in use when the deployment settings name none.
const char* const kDefaultPassword = "rob.ydxopceq.EVBHDcnzko.TGNKZpirca";

class ConfigFile : public qelt_test::IsolatedTest {
 protected:
  // The configuration path as the code under test computes it, under the isolated data home.
  std::string path() const { return configFilePath(); }

  std::vector<std::string> appleLanguages() const {
    // The language list a load stores in user defaults; its order follows the record's language.
    return foundation::UserDefaults::standard().stringArray("AppleLanguages");
  }

  // Writes the file as another program would: plain JSON text enciphered with a password.
  void writeEnciphered(const std::string& json, const std::string& password = kDefaultPassword) {
    ASSERT_TRUE(foundation_dirs());
    qelt_test::IsolatedEnvironment::writeFile(path(),
                                              crypto::encryptTextWithPassword(json, password));
  }

  // Creates the parent directory, ignoring any error through the error_code overload so nothing
  // throws, then reports whether it exists.
  bool foundation_dirs() const {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(path()).parent_path(), ignored);
    return std::filesystem::is_directory(std::filesystem::path(path()).parent_path());
  }

  // `openssl enc` with key = SHA-256 of the password as hex, zero IV, one-line base64.
  int opensslEnc(bool decrypt, const std::string& in, const std::string& out) {
    // Password and paths travel as environment variables, not inside the script text, so spaces or
    // quotes in them need no escaping.
    env.set("QPW", kDefaultPassword);
    env.set("QIN", in);
    env.set("QOUT", out);
    // awk keeps the last field of the dgst output, which is the bare hex digest used as the key.
    const std::string script =
        std::string(
            "K=$(printf '%s' \"$QPW\" | openssl dgst -sha256 | awk '{print $NF}') && "
            "openssl enc ") +
        (decrypt ? "-d " : "") +
        "-aes-256-cbc -K \"$K\" -iv 00000000000000000000000000000000 -a -A "
        "-in \"$QIN\" -out \"$QOUT\"";
    // The script is wrapped in single quotes for sh -c, so any quote inside it must be escaped
    // first; the system() status is 0 on success.
    return std::system(("sh -c '" + escapeSingleQuotes(script) + "'").c_str());
  }

  static std::string escapeSingleQuotes(const std::string& text) {
    std::string out;
    // Each single quote becomes the sequence that closes the quoted text, adds an escaped quote
    // and reopens it.
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out;
  }
};

// A record whose every member differs from its default, with several certificates.
ServiceInfo fullRecord() {
  ServiceInfo info;
  RestInfo& r = info._rest;
  r.service_url = "https://sign.example.org/rssp/v2/";
  r.username = "user";
  r.userpw = "pw \"quoted\" ü";
  r.passcode = "pc";
  r.accessToken = "at";
  r.tokenType = "Bearer2";
  r.loginedTime = "20240102030405";
  r.refreshToken = "rt";
  r.lifeTime = 3600;
  r.owner_fullname = "Nguyễn Văn A";
  r.owner_email = "a@example.org";
  r.owner_phoneNo = "+84900000000";
  r.channel_code = "cc";
  r.channel_sig = "c2ln";
  r.channel_username = "cu";
  r.channel_userpw = "cp";
  r.channel_p12_data = "cDEy";
  r.channel_p12_pw = "p12";
  r.ssoCode = "code";
  r.ssoState = "state";
  r.ssoToken = "stok";
  r.ssoTokenType = "stype";
  r.ssoScope = "scope";
  r.ssoCodeChallenge = "chal";
  r.ssoCodeChallengeMethod = "S256";
  r.ssoEnabled = true;
  info._proxy = ProxyInfo{false, false, "proxy.local", 3128, "pu", "pp"};
  info._lang.language = 1033;
  info._cache = CacheInfo{false, false, 30, -1, false};
  // Three certificates with values that vary by index, so both list order and each element are
  // checked on a round trip.
  for (int i = 0; i < 3; ++i) {
    CertInfo c;
    const std::string n = std::to_string(i);
    c.container = "container" + n;
    c.derEncode = "MIIB" + n;
    c.agreementUUID = "uuid-" + n;
    c.authMode = "EXPLICIT/OTP-SMS";
    c.SAD = "sad" + n;
    c.MaxAllow = 5 + i;
    c.NumSig = 5 + i;
    c.cacheEnable = false;
    c.SCAL = 2;
    c.remainingSigningCounter = 10 * i;
    c.certProfile = "prof" + n;
    c.certProfileDesc = "desc" + n;
    c.validFrom = "20240101000000Z";
    c.validTo = "20260101000000Z";
    c.serialNumber = "0" + n;
    c.purpose = "sign";
    c.authorizationEmail = "e" + n + "@example.org";
    c.authorizationPhone = "+8490" + n;
    c.version = 3 + i;
    c.subjectDN = "CN=Cert " + n;
    c.thumbprint = "THUMB" + n;
    info._certs.certs.push_back(c);
  }
  return info;
}

std::set<std::string> keysOf(const value& object) {
  std::set<std::string> keys;
  // as_object requires an object value; member order is dropped, since only the names are
  // compared.
  for (const auto& member : object.as_object()) keys.insert(member.first);
  return keys;
}

TEST_F(ConfigFile, LivesInGroupContainerCaches) {
  // The file lives at a fixed container path under the data home.
  EXPECT_EQ(path(), env.dataHome() +
                        "/qeltkit/group-containers/K9WQ2RZ7PD./Library/Caches/velmora_qelt_cfg");
}

TEST_F(ConfigFile, MissingFileKeepsRecordAndSetsLanguages) {
  // Both language values are tried; the stored language order follows the record's language even
  // when no file exists.
  for (const auto& [language, expected] :
       {std::pair<int32_t, std::vector<std::string>>{1066, {"vi", "en"}}, {1033, {"en", "vi"}}}) {
    ServiceInfo info;
    info._lang.language = language;
    info._rest.username = "kept";
    foundation::LogCapture log;
    // With no file the load fails, logs one NOT FOUND line and leaves every member of the record
    // as it was.
    EXPECT_FALSE(loadConfig(info));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[QeltToken] - {loadConfig}: NOT FOUND"});
    EXPECT_EQ(info._rest.username, "kept");
    EXPECT_EQ(appleLanguages(), expected);
  }
}

TEST_F(ConfigFile, WrittenJsonHasEveryKeySortedWithItsType) {
  const value json = serviceInfoToJson(fullRecord());
  EXPECT_EQ(keysOf(json),
            (std::set<std::string>{"restAPI", "proxy", "language", "cache", "certStorage"}));
  const std::set<std::string> restKeys{
      "service_url",      "username",       "userpw",           "passcode",
      "accessToken",      "loginedTime",    "refreshToken",     "tokenType",
      "channel_code",     "channel_sig",    "channel_username", "channel_userpw",
      "channel_p12_data", "channel_p12_pw", "owner_fullname",   "owner_email",
      "owner_phoneNo",    "ssoCode",        "ssoState",         "ssoToken",
      "ssoTokenType",     "ssoScope",       "ssoCodeChallenge", "ssoCodeChallengeMethod",
      "lifeTime",         "ssoEnabled"};
  EXPECT_EQ(keysOf(json.at("restAPI")), restKeys);
  // Numbers and flags are written as JSON integers and booleans, not as strings.
  EXPECT_TRUE(json.at("restAPI").at("lifeTime").is_integer());
  EXPECT_TRUE(json.at("restAPI").at("ssoEnabled").is_boolean());
  EXPECT_EQ(keysOf(json.at("proxy")),
            (std::set<std::string>{"proxy_host", "proxy_userid", "proxy_passwd", "proxy_port",
                                   "enabled", "auto_detect"}));
  EXPECT_EQ(json.at("language").serialize(), R"({"langId":1033})");
  // Whole sections are serialized to fix both order and values; the -1 in owner_timeCache stays a
  // negative integer.
  EXPECT_EQ(
      json.at("cache").serialize(),
      R"({"enabled":false,"owner_cacheEnable":false,"owner_timeCache":-1,"requireLogin":false,"timeCache":30})");
  ASSERT_EQ(json.at("certStorage").size(), 3u);
  EXPECT_EQ(keysOf(json.at("certStorage").at(0)), (std::set<std::string>{"container",
                                                                         "derEncode",
                                                                         "agreementUUID",
                                                                         "authMode",
                                                                         "SAD",
                                                                         "certProfile",
                                                                         "certProfileDesc",
                                                                         "validFrom",
                                                                         "validTo",
                                                                         "serialNumber",
                                                                         "purpose",
                                                                         "authorizationEmail",
                                                                         "authorizationPhone",
                                                                         "subjectDN",
                                                                         "thumbprint",
                                                                         "NumSig",
                                                                         "MaxAllow",
                                                                         "remainingSigningCounter",
                                                                         "SCAL",
                                                                         "version",
                                                                         "cacheEnable"}));
  // Sections and members come out in ascending key order.
  const std::string text = json.serialize();
  // The text must begin with the cache section, because cache sorts first among the five section
  // names.
  EXPECT_EQ(text.rfind(R"({"cache":{"enabled":false,)", 0), 0u) << text;
  // Inside a certificate, names with capitals such as MaxAllow and SAD sort before lower-case
  // ones, as byte order puts capitals first.
  EXPECT_LT(
      text.find(R"("certStorage":[{"MaxAllow":5,"NumSig":5,"SAD":"sad0","SCAL":2,"agreementUUID")"),
      text.find(R"("language":)"));
  EXPECT_LT(text.find(R"("proxy":{"auto_detect":false,"enabled":false,)"),
            text.find(R"("restAPI":{"accessToken":"at",)"));
}

TEST_F(ConfigFile, EmptyCertificateListIsAnEmptyArray) {
  // A record with no certificates still writes the key, as an empty array rather than null or
  // nothing.
  EXPECT_EQ(serviceInfoToJson(ServiceInfo())["certStorage"].serialize(), "[]");
}

TEST_F(ConfigFile, DefaultRecordRoundTrips) {
  const ServiceInfo defaults;
  ASSERT_TRUE(saveConfig(serviceInfoToJson(defaults).serialize()));
  ServiceInfo loaded = fullRecord();  // every member differs, so each one must be read back
  ASSERT_TRUE(loadConfig(loaded));
  EXPECT_EQ(serviceInfoToJson(loaded), serviceInfoToJson(defaults));
  // The defaults read back: lifeTime 0, no certificates, and the language list in vi, en order.
  EXPECT_EQ(loaded._rest.lifeTime, 0);
  EXPECT_TRUE(loaded._certs.certs.empty());
  EXPECT_EQ(appleLanguages(), (std::vector<std::string>{"vi", "en"}));
}

TEST_F(ConfigFile, FullRecordRoundTrips) {
  const ServiceInfo full = fullRecord();
  ASSERT_TRUE(saveConfig(serviceInfoToJson(full).serialize()));
  ServiceInfo loaded;
  ASSERT_TRUE(loadConfig(loaded));
  // Comparing the JSON forms checks every member of both records at once.
  EXPECT_EQ(serviceInfoToJson(loaded), serviceInfoToJson(full));
  ASSERT_EQ(loaded._certs.certs.size(), 3u);
  EXPECT_EQ(loaded._certs.certs[2].thumbprint, "THUMB2");
  EXPECT_EQ(loaded._rest.owner_fullname, "Nguyễn Văn A");
  // Language 1033 orders the list en, vi, as in the missing-file test.
  EXPECT_EQ(appleLanguages(), (std::vector<std::string>{"en", "vi"}));
}

// A file every key of which differs from the defaults, enciphered by the openssl command: read
// whole, and written back as exactly the same text (sorted keys, compact, every key).
TEST_F(ConfigFile, OpensslEncipheredFileIsReadAndWrittenBackIdentically) {
  // QELT_TEST_DATA_DIR must be a string literal, since it is joined to the file name by literal
  // concatenation.
  const std::string fixture = QELT_TEST_DATA_DIR "/config_full.json";
  ASSERT_TRUE(foundation_dirs());
  // With decrypt false the fixture is enciphered straight to the configuration path.
  ASSERT_EQ(opensslEnc(false, fixture, path()), 0);
  ServiceInfo info;
  ASSERT_TRUE(loadConfig(info));
  // Quotes and a backslash inside a value survive deciphering and parsing.
  EXPECT_EQ(info._rest.userpw, R"(pw with "quotes" and \ backslash)");
  EXPECT_EQ(info._rest.lifeTime, 3600);
  EXPECT_TRUE(info._rest.ssoEnabled);
  EXPECT_EQ(info._lang.language, 1033);
  EXPECT_EQ(info._cache.owner_timeCache, -1);
  ASSERT_EQ(info._certs.certs.size(), 2u);
  EXPECT_EQ(info._certs.certs[1].thumbprint, "thumbprint-1");
  EXPECT_EQ(info._certs.certs[1].remainingSigningCounter, 9);
  // The output must equal the fixture byte for byte, so the fixture itself is compact with sorted
  // keys.
  EXPECT_EQ(serviceInfoToJson(info).serialize(), qelt_test::IsolatedEnvironment::readFile(fixture));
}

TEST_F(ConfigFile, SavedFileIsDecipheredByOpenssl) {
  ServiceInfo large = fullRecord();  // large enough to be enciphered in several pieces
  // Sixty copies, each with a 1900-byte derEncode, give 60 × 1900 = 114000 bytes of certificate
  // data alone, past the 100000 checked below.
  large._certs.certs.resize(60, large._certs.certs[0]);
  for (CertInfo& cert : large._certs.certs) cert.derEncode = std::string(1900, 'M');
  const std::string json = serviceInfoToJson(large).serialize();
  ASSERT_GT(json.size(), 100000u);
  ASSERT_TRUE(saveConfig(json));
  const std::string stored = qelt_test::IsolatedEnvironment::readFile(path());
  // The stored text is one line of base64 with no line breaks, as openssl's -A option expects.
  EXPECT_EQ(stored.find('\n'), std::string::npos);
  const std::string plainPath = env.root() + "/deciphered.json";
  ASSERT_EQ(opensslEnc(true, path(), plainPath), 0);
  EXPECT_EQ(qelt_test::IsolatedEnvironment::readFile(plainPath), json);
}

TEST_F(ConfigFile, DamagedOrWrongPasswordFileFailsAndKeepsRecord) {
  const std::string json = serviceInfoToJson(fullRecord()).serialize();
  const std::string cases[] = {
      crypto::encryptTextWithPassword(json, "another password"),
      "not base64 at all!",
      crypto::encryptTextWithPassword(json, kDefaultPassword).substr(0, 64),  // cut short
      crypto::encryptTextWithPassword("{\"restAPI\": {", kDefaultPassword),   // not JSON
      "",
  };
  // Wrong password, text that is not base64, a cut cipher, deciphered text that is not JSON and an
  // empty file must all fail in the same way.
  for (const std::string& content : cases) {
    ASSERT_TRUE(foundation_dirs());
    qelt_test::IsolatedEnvironment::writeFile(path(), content);
    ServiceInfo info;
    info._rest.username = "kept";
    foundation::LogCapture log;
    EXPECT_FALSE(loadConfig(info)) << content;
    EXPECT_EQ(info._rest.username, "kept");
    // Each failure logs an exception line, and the password must never appear in the log.
    EXPECT_TRUE(log.contains("[QeltToken]💛exception: ")) << content;
    EXPECT_FALSE(log.contains(kDefaultPassword));
    // A failed load must not write the language list.
    EXPECT_TRUE(appleLanguages().empty()) << "languages touched after a failed load";
  }
}

TEST_F(ConfigFile, UnreadableFileLogsErrorThenFails) {
  std::filesystem::create_directories(path());  // a directory where the file should be
  ServiceInfo info;
  foundation::LogCapture log;
  EXPECT_FALSE(loadConfig(info));
  // The read error is logged with its system message, followed by the same exception line as the
  // other failures.
  EXPECT_TRUE(log.contains("[QeltToken] - {loadConfig}: Error Is a directory"));
  EXPECT_TRUE(log.contains("[QeltToken]💛exception: "));
}

TEST_F(ConfigFile, ValuesOfWrongTypeAreIgnoredKeyByKey) {
  ServiceInfo info;
  info._rest.lifeTime = 77;
  info._proxy.proxy_port = 8080;
  info._certs.certs.resize(2);
  // Only username and requireLogin have the type their members take; every other value here has a
  // wrong type and must be skipped on its own.
  writeEnciphered(R"({
    "restAPI": {"lifeTime": "3600", "username": "alice", "ssoEnabled": 1, "userpw": 5},
    "proxy": [1, 2],
    "language": {"langId": 1033.5},
    "cache": {"requireLogin": false, "timeCache": true}
  })");
  ASSERT_TRUE(loadConfig(info));
  EXPECT_EQ(info._rest.lifeTime, 77);
  EXPECT_EQ(info._rest.username, "alice");
  EXPECT_FALSE(info._rest.ssoEnabled);
  EXPECT_EQ(info._rest.userpw, "");
  EXPECT_EQ(info._proxy.proxy_port, 8080);
  // A non-integer number such as 1033.5 is not taken, so the default 1066 stays.
  EXPECT_EQ(info._lang.language, 1066);
  EXPECT_FALSE(info._cache.requireLogin);
  // true is not a number, so timeCache keeps its default of 15.
  EXPECT_EQ(info._cache.timeCache, 15);
  EXPECT_EQ(info._certs.certs.size(), 2u) << "a file without certStorage keeps the list";
}

TEST_F(ConfigFile, CertStorageArrayReplacesTheList) {
  ServiceInfo info;
  info._certs.certs.resize(3);
  // An empty array empties the three-element list.
  writeEnciphered(R"({"certStorage": []})");
  ASSERT_TRUE(loadConfig(info));
  EXPECT_TRUE(info._certs.certs.empty());

  info._certs.certs.resize(1);
  info._certs.certs[0].thumbprint = "OLD";
  // The non-object element 7 becomes a default CertInfo in its place, and SCAL given as a string
  // keeps its default of 1.
  writeEnciphered(R"({"certStorage": [7, {"thumbprint": "NEW", "SCAL": "2"}]})");
  ASSERT_TRUE(loadConfig(info));
  ASSERT_EQ(info._certs.certs.size(), 2u);
  EXPECT_EQ(certInfoToJson(info._certs.certs[0]), certInfoToJson(CertInfo()));
  EXPECT_EQ(info._certs.certs[1].thumbprint, "NEW");
  EXPECT_EQ(info._certs.certs[1].SCAL, 1);

  // certStorage as an object rather than an array leaves the two certificates from the previous
  // load.
  writeEnciphered(R"({"certStorage": {"thumbprint": "object, not array"}})");
  ASSERT_TRUE(loadConfig(info));
  EXPECT_EQ(info._certs.certs.size(), 2u);
}

// Loads of an unchanged file reuse its earlier parse: each load still gives what a first load
// would, whatever record it is read into, and a new text or password is read afresh.
TEST_F(ConfigFile, RepeatedLoadsOfOneFileActLikeTheFirst) {
  writeEnciphered(R"({"restAPI": {"username": "alice"}})");
  // Each record keeps its own lifeTime, 77 then 99, so no member of a record filled by an earlier
  // load carries over to the next.
  for (const int32_t lifeTime : {77, 99}) {
    ServiceInfo info;
    info._rest.lifeTime = lifeTime;
    ASSERT_TRUE(loadConfig(info));
    EXPECT_EQ(info._rest.username, "alice");
    EXPECT_EQ(info._rest.lifeTime, lifeTime) << "a member the file leaves out keeps its value";
  }

  const ServiceInfo full = fullRecord();
  ASSERT_TRUE(saveConfig(serviceInfoToJson(full).serialize()));
  ServiceInfo first;
  ASSERT_TRUE(loadConfig(first));
  // Changes made to the first record after its load must not show up in the second load.
  first._rest.username = "changed by its holder";
  first._certs.certs.clear();
  ServiceInfo second;
  // The five default certificates must be replaced by the three from the file.
  second._certs.certs.resize(5);
  ASSERT_TRUE(loadConfig(second));
  EXPECT_EQ(serviceInfoToJson(second), serviceInfoToJson(full));

  // The saved text changes, so the next load must read the new defaults, not the earlier parse.
  ASSERT_TRUE(saveConfig(serviceInfoToJson(ServiceInfo()).serialize()));
  ServiceInfo rewritten = fullRecord();
  ASSERT_TRUE(loadConfig(rewritten));
  EXPECT_EQ(serviceInfoToJson(rewritten), serviceInfoToJson(ServiceInfo()));

  // The same text under another password does not decipher.
  env.writeDeployment(R"({"config_password": "another site password"})");
  ServiceInfo kept = full;
  // A failed decipher leaves every member of the record as it was.
  EXPECT_FALSE(loadConfig(kept));
  EXPECT_EQ(serviceInfoToJson(kept), serviceInfoToJson(full));
}

TEST_F(ConfigFile, DirectoriesArePrivateAndFileIsOwnerOnly) {
  ASSERT_TRUE(saveConfig("{}"));
  struct stat st {};
  for (const std::string& dir :
       {env.dataHome() + "/qeltkit/group-containers/K9WQ2RZ7PD.",
        env.dataHome() + "/qeltkit/group-containers/K9WQ2RZ7PD./Library",
        env.dataHome() + "/qeltkit/group-containers/K9WQ2RZ7PD./Library/Caches"}) {
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    // Only the permission bits are compared: 0700 for each of the three container levels and 0600
    // for the file.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
  ASSERT_EQ(stat(path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(ConfigFile, SavingAgainReplacesTheFileWithoutLeftovers) {
  ASSERT_TRUE(saveConfig(serviceInfoToJson(fullRecord()).serialize()));
  ASSERT_TRUE(saveConfig(R"({"restAPI":{"username":"second"}})"));
  // The second save fully replaces the first; nothing of the longer earlier text remains.
  EXPECT_EQ(crypto::decryptTextWithPassword(qelt_test::IsolatedEnvironment::readFile(path()),
                                            kDefaultPassword),
            std::optional<std::string>(R"({"restAPI":{"username":"second"}})"));
  // The file and its lock file, no temporary file.
  std::set<std::string> entries;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::path(path()).parent_path()))
    entries.insert(entry.path().filename().string());
  // After two saves only the file and its .lock sibling are in the directory.
  EXPECT_EQ(entries, (std::set<std::string>{"velmora_qelt_cfg", "velmora_qelt_cfg.lock"}));
}

// The manager and the token module each read, change and write the whole file. Two processes
// that take turns changing a field of their own, many times over, must lose none of each other's
// changes; each write still goes through a temporary file and a rename.
TEST_F(ConfigFile, TwoProcessesChangingTheirOwnFieldsLoseNothing) {
  constexpr int kRounds = 150;
  ServiceInfo start;
  start._cache.timeCache = 0;
  start._cache.owner_timeCache = 0;
  ASSERT_TRUE(saveConfig(serviceInfoToJson(start).serialize()));
  // counter points to a CacheInfo member, so one lambda serves both processes, each with its own
  // field; with the read taken under the lock, both counters must end at 150.
  const auto countUp = [](int32_t CacheInfo::*counter, const std::string& token) {
    bool saved = true;
    for (int round = 1; round <= kRounds; ++round) {
      ServiceInfo local;
      // updateConfig gets an empty local record and applies the change to the latest copy it
      // passes in; the && keeps saved false once any round fails.
      saved = updateConfig(local,
                           [&](ServiceInfo& latest) {
                             ++(latest._cache.*counter);
                             latest._rest.accessToken = token + std::to_string(round);
                           }) &&
              saved;
    }
    return saved;
  };

  const pid_t child = fork();
  ASSERT_NE(child, -1);
  // The child leaves through _exit, which skips exit handlers and the test framework's teardown,
  // and reports its result only through the exit status.
  if (child == 0) _exit(countUp(&CacheInfo::owner_timeCache, "module-") ? 0 : 1);
  const bool savedHere = countUp(&CacheInfo::timeCache, "manager-");
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(savedHere);

  ServiceInfo after;
  ASSERT_TRUE(loadConfig(after));
  EXPECT_EQ(after._cache.timeCache, kRounds);
  EXPECT_EQ(after._cache.owner_timeCache, kRounds);
  const std::string last = after._rest.accessToken;
  // Either process may write last, so either final token is accepted.
  EXPECT_TRUE(last == "module-" + std::to_string(kRounds) ||
              last == "manager-" + std::to_string(kRounds))
      << last;
}

// Without a place for the configuration (no home) there is no file to lock: no lock file or
// directory appears in the working directory, and nothing is logged.
TEST_F(ConfigFile, NoConfigurationPathTakesNoLock) {
  const std::filesystem::path before = std::filesystem::current_path();
  // A working directory inside the isolated tree, so any stray lock file or directory would land
  // where the test can see it.
  const std::filesystem::path work = std::filesystem::path(path()).parent_path() / "cwd";
  std::filesystem::create_directories(work);
  std::filesystem::current_path(work);
  foundation::LogCapture log;
  { ConfigFileLock lock(""); }
  // The working directory is restored before the checks, so a failed check does not leave the
  // process elsewhere.
  std::filesystem::current_path(before);
  EXPECT_TRUE(std::filesystem::is_empty(work));
  EXPECT_TRUE(log.lines().empty());
}

// Milliseconds since `start`.
long elapsedMs(std::chrono::steady_clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count());
}

// The user name changed to "changed" through updateConfig, on a thread of its own so that the
// test can watch how long the change waits for the lock.
std::future<bool> changeUserNameOnAnotherThread() {
  // std::launch::async forces a new thread, so the change cannot run lazily inside get().
  return std::async(std::launch::async, [] {
    ServiceInfo local;
    return updateConfig(local, [](ServiceInfo& latest) { latest._rest.username = "changed"; });
  });
}

// A holder that never lets go (a program stopped while it saved) delays a change by the bound at
// most: the change is then written without the lock, after one log line. A holder that lets go
// within the bound is waited for, silently.
TEST_F(ConfigFile, ALockHeldForGoodDelaysAChangeByTheBoundOnly) {
  using Clock = std::chrono::steady_clock;
  struct Row {
    const char* what;
    std::optional<std::chrono::milliseconds> releasedAfter;  // nullopt: held for good
  };
  for (const Row& row : {Row{"let go within the bound", std::chrono::milliseconds(400)},
                         Row{"held for good", std::nullopt}}) {
    SCOPED_TRACE(row.what);
    ASSERT_TRUE(saveConfig(serviceInfoToJson(ServiceInfo()).serialize()));
    // The holder keeps the lock file for up to 30 seconds, far past the bound.
    qelt_test::ConfigLockHolder holder(path(), std::chrono::seconds(30));
    ASSERT_TRUE(holder.held());
    foundation::LogCapture log;
    const auto start = Clock::now();
    auto change = changeUserNameOnAnotherThread();
    // In the first row the holder lets go after 400 ms; in the second it keeps holding.
    if (row.releasedAfter) {
      std::this_thread::sleep_for(*row.releasedAfter);
      holder.release();
    }
    // A wait without a bound ends only when the holder lets go by itself.
    const bool ended =
        change.wait_for(kConfigLockBound + std::chrono::seconds(5)) == std::future_status::ready;
    // Released in both rows, so a change still waiting can finish and get() does not block for the
    // holder's 30 seconds.
    holder.release();
    const bool changed = change.get();
    const long took = elapsedMs(start);
    EXPECT_TRUE(ended) << "still waiting for the lock";
    EXPECT_TRUE(changed);
    ServiceInfo after;
    ASSERT_TRUE(loadConfig(after));
    EXPECT_EQ(after._rest.username, "changed");

    std::vector<std::string> lockLines;
    for (const std::string& line : log.lines())
      if (line.find("{configLock}") != std::string::npos) lockLines.push_back(line);
    if (row.releasedAfter) {
      // The let-go row waited at least the 400 ms and less than the bound, without any lock log
      // line.
      EXPECT_GE(took, row.releasedAfter->count());
      EXPECT_LT(took, kConfigLockBound.count());
      EXPECT_TRUE(lockLines.empty()) << lockLines.front();
    } else {
      // The held row waited the whole bound, went on within 2 seconds after it, and logged one
      // line that names the lock file and a 3000 ms wait.
      EXPECT_GE(took, kConfigLockBound.count());
      EXPECT_LT(took, kConfigLockBound.count() + 2000);
      ASSERT_EQ(lockLines.size(), 1u);
      EXPECT_EQ(lockLines[0], "[QeltToken] - {configLock}: " + path() +
                                  ".lock still held after 3000 ms; going on without the lock");
    }
  }
}

// Once the program begins to quit (the manager's signal), a wait for the lock ends at once and the
// change is abandoned: nothing is written, then or later.
TEST_F(ConfigFile, AQuitEndsTheWaitForTheLockAndNothingIsWritten) {
  using Clock = std::chrono::steady_clock;
  // Static storage lets the capture-free lambda below read it; reset because a static keeps its
  // value if the test runs again.
  static std::atomic<bool> quitting{false};
  quitting = false;
  // Installs the quit check for the test's scope and removes it in the destructor, even when an
  // ASSERT returns early.
  struct InstalledQuitCheck {
    InstalledQuitCheck() {
      setConfigQuitCheck([] { return quitting.load(); });
    }
    ~InstalledQuitCheck() { setConfigQuitCheck(nullptr); }
  } installed;
  ASSERT_TRUE(saveConfig(serviceInfoToJson(ServiceInfo()).serialize()));
  const std::string before = qelt_test::IsolatedEnvironment::readFile(path());
  qelt_test::ConfigLockHolder holder(path(), std::chrono::seconds(30));
  ASSERT_TRUE(holder.held());
  foundation::LogCapture log;

  const auto start = Clock::now();
  auto change = changeUserNameOnAnotherThread();
  // Gives the change 300 ms to start waiting on the held lock before the quit is signalled.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  quitting = true;
  // One second is far below the bound, so a ready result means the quit ended the wait.
  const bool ended = change.wait_for(std::chrono::seconds(1)) == std::future_status::ready;
  holder.release();
  const bool changed = change.get();
  const long took = elapsedMs(start);
  EXPECT_TRUE(ended) << "the quit did not end the wait";
  EXPECT_LT(took, kConfigLockBound.count());
  EXPECT_FALSE(changed);
  // After the quit, saveConfig also refuses, and the file keeps its earlier bytes.
  EXPECT_FALSE(saveConfig(R"({"restAPI":{"username":"later"}})"));
  EXPECT_EQ(qelt_test::IsolatedEnvironment::readFile(path()), before);
  // A wait ended by a quit writes no log line.
  EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

TEST_F(ConfigFile, FailedWriteReturnsFalseWithOneLogLine) {
  std::filesystem::create_directories(path() +
                                      "/blocker");  // rename cannot replace a non-empty directory
  foundation::LogCapture log;
  EXPECT_FALSE(saveConfig("{}"));
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  // The single line starts with the saveConfig prefix and carries the error code and its message.
  EXPECT_EQ(lines[0].rfind("[QeltToken] - {saveConfig}: Error was code: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find(" - message: "), std::string::npos);
}

TEST_F(ConfigFile, PasswordFromDeploymentSettings) {
  // A config_password in the deployment settings replaces the default password for both saving and
  // loading.
  env.writeDeployment(R"({"config_password": "site password"})");
  ASSERT_TRUE(saveConfig(R"({"language":{"langId":1033}})"));
  const std::string stored = qelt_test::IsolatedEnvironment::readFile(path());
  EXPECT_EQ(crypto::decryptTextWithPassword(stored, "site password"),
            std::optional<std::string>(R"({"language":{"langId":1033}})"));
  ServiceInfo info;
  ASSERT_TRUE(loadConfig(info));
  EXPECT_EQ(info._lang.language, 1033);
}

}  // namespace
