// Code tables and the client description.
// gtest before cpprest: cpprest's U() macro breaks gtest's templates.
// clang-format off
#include <gtest/gtest.h>

#include <cpprest/json.h>

#include <regex>

#include "Utils/code_tables.h"
#include "Utils/encoding.h"
#include "Utils/system_info.h"
#include "platform/foundation/log.h"
#include "platform/foundation/system_info.h"
// clang-format on

namespace {

// Checks the lookup helpers that turn an index, a text, a digest length or a count of cache
// minutes into the code the token layer uses, and the helpers that describe the client machine.
// Most tests run a table of cases in a loop and stream each input into the failure message, so a
// failing row names itself. Where a helper logs, a foundation::LogCapture scoped around the call
// pins the exact lines. The system-info tests parse fixed os-release and route-table texts, and
// compare the live helpers with the foundation calls they rest on, so they hold on any host.
TEST(CodeTables, UserType) {
  // Indexes past the named range, such as 6 and -1, fall back to the same text as index 0.
  const std::pair<intptr_t, const char*> cases[] = {
      {0, "USERNAME"},    {1, "PERSONAL-ID"}, {2, "PASSPORT-ID"}, {3, "CITIZEN-IDENTITY-CARD"},
      {4, "BUDGET-CODE"}, {5, "TAX-CODE"},    {6, "USERNAME"},    {-1, "USERNAME"},
  };
  for (const auto& [index, text] : cases) EXPECT_EQ(getUserType(index), text) << index;
}

TEST(CodeTables, AuthModeKnownTextsLogNothing) {
  // Texts match only in this exact upper case, and each known text maps to its number without
  // writing any log line.
  const std::pair<const char*, int32_t> cases[] = {
      {"EXPLICIT/PIN", 4},    {"EXPLICIT/OTP-SMS", 1}, {"EXPLICIT/OTP-EMAIL", 2},
      {"IMPLICIT/CARVEX", 3}, {"IMPLICIT/ZEQ", 6},     {"IMPLICIT/BIP-CATTP", 7},
  };
  foundation::LogCapture log;
  for (const auto& [text, number] : cases) EXPECT_EQ(getAuthMode(text), number) << text;
  EXPECT_TRUE(log.lines().empty());
}

TEST(CodeTables, AuthModeUnknownTextIsPinWithLogLine) {
  foundation::LogCapture log;
  // A lower-case spelling is not matched: the result is the same 4 as the known PIN text, and
  // exactly one log line repeats the input text.
  EXPECT_EQ(getAuthMode("explicit/pin"), 4);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[QeltToken]💛getAuthMode: Not supoort authMode: explicit/pin. Use "
                             "PassPhrase as default💛"}));
}

TEST(CodeTables, AlgHashOid) {
  // Each row is a digest length in bytes, the name logged and the OID returned; lengths other than
  // 20, 32, 48 and 64, such as 28 and 0, fall back to the SHA-1 row.
  const std::tuple<int32_t, const char*, const char*> cases[] = {
      {20, "SHA-1", "1.3.14.3.2.26"},
      {32, "SHA-256", "2.16.840.1.101.3.4.2.1"},
      {48, "SHA-384", "2.16.840.1.101.3.4.2.2"},
      {64, "SHA-512", "2.16.840.1.101.3.4.2.3"},
      {28, "SHA-1", "1.3.14.3.2.26"},
      {0, "SHA-1", "1.3.14.3.2.26"},
  };
  for (const auto& [length, name, oid] : cases) {
    // A fresh capture for each row, so each call must log exactly its own algorithm line.
    foundation::LogCapture log;
    EXPECT_EQ(get_algHashOID(length), oid) << length;
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{std::string("[QeltToken] - {algHash} ") + name});
  }
}

TEST(CodeTables, VerificationCode) {
  // SHA-256("abc") = BA7816BF ... F20015AD
  const std::string abc = "abc";
  // The result is the first two and the last two bytes of the digest in upper-case hex, joined by
  // a dash: BA78 and 15AD.
  EXPECT_EQ(genDTBS_R(reinterpret_cast<const unsigned char*>(abc.data()), 3), "BA78-15AD");
  // A null buffer or a zero length gives an empty string instead of a digest.
  EXPECT_EQ(genDTBS_R(nullptr, 32), "");
  EXPECT_EQ(genDTBS_R(reinterpret_cast<const unsigned char*>(abc.data()), 0), "");
}

TEST(CodeTables, OptCache) {
  // The listed minute counts map to positions 1 to 6 and -1 maps to 7; any other count, including
  // 0, 60 and 15, gives 0.
  const std::pair<int32_t, int> cases[] = {{1440, 1},   {10080, 2},  {43200, 3}, {129600, 4},
                                           {259200, 5}, {525600, 6}, {-1, 7},    {0, 0},
                                           {60, 0},     {15, 0}};
  for (const auto& [minutes, position] : cases)
    EXPECT_EQ(getOptCache(minutes), position) << minutes;
}

TEST(SystemInfo, OsReleaseParsing) {
  // Rows are file text, expected name and expected version. NAME is used and PRETTY_NAME ignored;
  // double or single quotes are stripped, a backslash is kept as written, and with no NAME the
  // name is Linux with an empty version.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\n"
       "VERSION_ID=\"12\"\nID=debian\n",
       "Debian GNU/Linux", "12"},
      {"NAME=Arch\\ Linux\nID=arch\n", "Arch\\ Linux", ""},
      {"NAME='Fedora Linux'\nVERSION_ID=39\n", "Fedora Linux", "39"},
      {"# comment\nID=nothing\n", "Linux", ""},
      {"", "Linux", ""},
  };
  for (const auto& [content, name, version] : cases) {
    const foundation::OsRelease release = foundation::parseOsRelease(content);
    EXPECT_EQ(release.name, name) << content;
    EXPECT_EQ(release.version_id, version) << content;
  }
}

TEST(SystemInfo, DefaultRouteInterface) {
  const std::string header =
      "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  // Only the eth0 row has destination 00000000, and its flags 0003 include the up bit 1, so it is
  // chosen over eth1.
  EXPECT_EQ(foundation::defaultRouteInterface(
                header + "eth1\t0011A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n" +
                "eth0\t00000000\t0101A8C0\t0003\t0\t0\t100\t00000000\t0\t0\t0\n"),
            "eth0");
  // A table with no all-zero destination has no default route.
  EXPECT_EQ(foundation::defaultRouteInterface(
                header + "eth1\t0011A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n"),
            "");
  // A default route that is down does not count.
  EXPECT_EQ(foundation::defaultRouteInterface(
                header + "eth0\t00000000\t0101A8C0\t0002\t0\t0\t100\t00000000\t0\t0\t0\n"),
            "");
  EXPECT_EQ(foundation::defaultRouteInterface(""), "");
}

TEST(SystemInfo, ClientInfoJsonHasExactlyThreeKeysInOrder) {
  const std::string text = gen_userAgent_json();
  // Exactly three keys in this order; MAC must be 12 upper-case hex digits with no separators, and
  // OS must not be empty.
  const std::regex layout(R"(\{"COMPUTER NAME":"[^"]*","MAC":"[0-9A-F]{12}","OS":"[^"]+"\})");
  EXPECT_TRUE(std::regex_match(text, layout)) << text;
  const web::json::value json = web::json::value::parse(text);
  EXPECT_EQ(json.at("OS").as_string(), getOSVer());
  EXPECT_EQ(json.at("COMPUTER NAME").as_string(), foundation::hostName());
  const std::array<uint8_t, 6> mac = foundation::primaryMacAddress();
  EXPECT_EQ(json.at("MAC").as_string(), ByteArrayToHexString(mac.data(), mac.size()));
  EXPECT_EQ(getMACAddress(), json.at("MAC").as_string());
  // The second generator must give the same text byte for byte.
  EXPECT_EQ(gen_rpName_json(), text);
}

TEST(SystemInfo, OsVersionTextFromOsRelease) {
  const foundation::OsRelease release = foundation::osReleaseNameAndVersion();
  const std::string expected =
      release.version_id.empty() ? release.name : release.name + " {" + release.version_id + "}";
  EXPECT_EQ(getOSVer(), expected);
}

TEST(SystemInfo, KernelVersionAndComparison) {
  kern running;
  GetKernelVersion(running);
  int16_t major = -1, minor = -1, patch = -1;
  // sscanf reads only the first three dotted numbers, so a suffix after the patch number does not
  // matter.
  ASSERT_EQ(std::sscanf(foundation::kernelRelease().c_str(), "%hd.%hd.%hd", &major, &minor, &patch),
            3);
  EXPECT_EQ(running.major, major);
  EXPECT_EQ(running.minor, minor);
  EXPECT_EQ(running.patch, patch);
  EXPECT_EQ(CompareKernelVersion(major, minor, patch), 0);
  // The result is the asked minus the running value at the first component that differs: major + 2
  // gives 2 although minor and patch are 0, minor - 3 gives -3 whatever the patch.
  EXPECT_EQ(CompareKernelVersion(major + 2, 0, 0), 2);
  EXPECT_EQ(CompareKernelVersion(major, minor - 3, 99), -3);
  EXPECT_EQ(CompareKernelVersion(major, minor, patch + 1), 1);
}

// The name is that of the test executable itself.
TEST(SystemInfo, ProcessName) { EXPECT_EQ(getInfoApplication(), "qelt_core_unit_tests"); }

}  // namespace
