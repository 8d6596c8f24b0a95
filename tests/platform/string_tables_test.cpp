// The shipped string tables: every key the code looks up exists in English and Vietnamese with the
// same placeholders. The sources are searched each run, so keys added later are checked too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/strings_mo_catalog.h"

namespace {

namespace fs = std::filesystem;
using foundation::MoCatalog;

const char* const kLanguages[] = {"en", "vi"};

MoCatalog table(const std::string& language) {
  auto catalog =
      MoCatalog::load(std::string(QELT_TEST_BUNDLE_DIR) + "/Resources/strings/" + language + ".mo");
  if (!catalog) ADD_FAILURE() << "no compiled table for " << language;
  return catalog.value_or(MoCatalog());
}

// The printf conversions of a text, in order ("%%" is a literal percent sign).
std::vector<std::string> placeholders(const std::string& text) {
  static const std::regex conversion("%[-+ #0-9.]*[a-zA-Z@]|%%");
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), conversion), end; it != end; ++it)
    if (it->str() != "%%") found.push_back(it->str());
  return found;
}

// Keys in the program sources: texts given literally to localizedString, and every literal shaped
// like a key ("_UPPER_CASE_", also without the closing underscore as in "_TXT_LANG"), which also
// finds keys handed through a caller's own wrapper.
std::map<std::string, std::string> keysUsedInSources() {
  static const std::regex call("localizedString\\s*\\(\\s*\"([^\"]*)\"|\"(_[A-Z][A-Z0-9_]*)\"");
  std::map<std::string, std::string> keys;  // key → a file that uses it
  const fs::path root(QELT_SOURCE_DIR);
  for (const char* dir : {"Utils", "token", "notify", "launcher", "platform", "session", "manager",
                          "login", "dashboard"}) {
    if (!fs::exists(root / dir)) continue;
    for (const auto& entry : fs::recursive_directory_iterator(root / dir)) {
      const auto ext = entry.path().extension().string();
      if (!entry.is_regular_file() ||
          (ext != ".cpp" && ext != ".h" && ext != ".cc" && ext != ".hpp"))
        continue;
      std::ifstream in(entry.path());
      std::stringstream text;
      text << in.rdbuf();
      const std::string source = text.str();
      for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it)
        keys.emplace((*it)[1].matched ? (*it)[1].str() : (*it)[2].str(),
                     entry.path().lexically_relative(root).string());
    }
  }
  return keys;
}

TEST(StringTablesTest, EveryKeyUsedInTheSourcesIsInBothTables) {
  const MoCatalog en = table("en"), vi = table("vi");
  for (const auto& [key, file] : keysUsedInSources()) {
    EXPECT_FALSE(en.lookup(key).empty()) << key << " (used in " << file << ") missing in en";
    EXPECT_FALSE(vi.lookup(key).empty()) << key << " (used in " << file << ") missing in vi";
  }
}

TEST(StringTablesTest, BothTablesHoldTheSameKeysWithTheSamePlaceholders) {
  const MoCatalog en = table("en"), vi = table("vi");
  ASSERT_FALSE(en.entries().empty());
  std::set<std::string> enKeys, viKeys;
  for (const auto& [key, text] : en.entries()) enKeys.insert(key);
  for (const auto& [key, text] : vi.entries()) viKeys.insert(key);
  EXPECT_EQ(enKeys, viKeys);

  static const std::regex allowed("%[sd]");
  for (const auto& [key, text] : en.entries()) {
    const auto expected = placeholders(text);
    EXPECT_EQ(placeholders(vi.lookup(key)), expected) << key;
    for (const auto& p : expected) EXPECT_TRUE(std::regex_match(p, allowed)) << key << ": " << p;
  }
}

TEST(StringTablesTest, KeysOfTheTokenAndTheServiceCoreHaveTheirFormats) {
  const std::map<std::string, std::vector<std::string>> formats{
      {"_OTP_SUBJECT_", {}},
      {"_OTP_TEMP_", {"%s"}},
      {"_OTP_MSG_", {}},
      {"_INVALID_AUTHORIZATION_CODE_", {"%d"}},
      {"_ZEQ_NOTIFICATION_MSG_", {}},
      {"_ZEQ_MSG_", {}},
      {"_ZEQ_MSG_CAPTION_", {}},
      {"_ZEQ_AUTHORIZE_MSG_", {"%s", "%s"}},
      {"_UNKNOW_", {}},
      {"_QELT_START_", {}},
  };
  for (const char* language : kLanguages) {
    const MoCatalog catalog = table(language);
    for (const auto& [key, expected] : formats) {
      ASSERT_TRUE(catalog.contains(key)) << language << " " << key;
      EXPECT_EQ(placeholders(catalog.lookup(key)), expected) << language << " " << key;
    }
  }
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> parts{""};
  for (char c : text) {
    if (c == '\n')
      parts.emplace_back();
    else
      parts.back() += c;
  }
  return parts;
}

// The notification application picks its layout by the number of lines: the waiting message must
// make six, every other text one.
TEST(StringTablesTest, WaitingMessageHasSixLinesAndOtherTextsOne) {
  for (const char* language : kLanguages) {
    const MoCatalog catalog = table(language);
    const std::string format = catalog.lookup("_ZEQ_AUTHORIZE_MSG_");
    char filled[2048];
    std::snprintf(filled, sizeof filled, format.c_str(), "QeltToken", "1A2B-3C4D");
    const auto parts = splitLines(filled);
    ASSERT_EQ(parts.size(), 6u) << language;
    EXPECT_EQ(parts[1], "QeltToken") << language;  // appName line
    EXPECT_EQ(parts[3], "1A2B-3C4D") << language;  // verificationCode line
    for (const auto& part : parts) EXPECT_FALSE(part.empty()) << language;

    for (const auto& [key, text] : catalog.entries()) {
      if (key != "_ZEQ_AUTHORIZE_MSG_") {
        EXPECT_EQ(text.find('\n'), std::string::npos) << language << " " << key;
      }
    }
  }
}

}  // namespace
