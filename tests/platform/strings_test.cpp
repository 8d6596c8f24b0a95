// Localised strings: the .mo reader and the lookup by interface language.
#include "platform/foundation/strings.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mo_builder.h"
#include "platform/foundation/strings_mo_catalog.h"
#include "platform/foundation/user_defaults.h"
#include "platform_test_env.h"

namespace {

using foundation::MoCatalog;
using qelt_test::buildMo;
using qelt_test::TempEnvironment;

// Five entries go in and three come out: the header entry with its empty key and the empty
// translation are dropped. The plural key "_APPLE_\0_APPLES_" (7 + 1 + 8 = 16 bytes) is found by
// its text before the NUL and yields its first form.
TEST(MoCatalogTest, ReadsEntriesInEitherByteOrderAndLeavesOutEmptyOnes) {
  const std::vector<std::pair<std::string, std::string>> entries{
      {"", "Content-Type: text/plain; charset=UTF-8\n"},  // header entry
      {"_BTN_OK_", "Đồng ý"},
      {"_EMPTY_", ""},  // untranslated = missing
      {"_LINES_", "one\ntwo\n"},
      {std::string("_APPLE_\0_APPLES_", 16),
       std::string("táo") + '\0' + "những quả táo"},  // plural
  };
  for (bool bigEndian : {false, true}) {
    SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
    auto catalog = MoCatalog::parse(buildMo(entries, bigEndian));
    ASSERT_TRUE(catalog.has_value());
    EXPECT_EQ(catalog->lookup("_BTN_OK_"), "Đồng ý");
    EXPECT_EQ(catalog->lookup("_LINES_"), "one\ntwo\n");
    EXPECT_EQ(catalog->lookup("_APPLE_"), "táo");
    EXPECT_FALSE(catalog->contains("_EMPTY_"));
    EXPECT_EQ(catalog->lookup("_EMPTY_"), "");
    EXPECT_EQ(catalog->lookup("_MISSING_"), "");
    EXPECT_FALSE(catalog->contains(""));
    EXPECT_EQ(catalog->entries().size(), 3u);
  }
}

TEST(MoCatalogTest, RejectsOrBoundsDamagedData) {
  const std::string good = buildMo({{"_A_", "a"}, {"_B_", "b"}});

  EXPECT_FALSE(MoCatalog::parse("").has_value());
  EXPECT_FALSE(MoCatalog::parse("not a table at all, just text").has_value());
  std::string badMagic = good;
  // The magic number fills the first four bytes, so zeroing one byte breaks it.
  badMagic[0] = 0;
  EXPECT_FALSE(MoCatalog::parse(badMagic).has_value());

  // Cut inside the string data: the entry that ran out is left out, the rest stays.
  auto cut = MoCatalog::parse(good.substr(0, good.size() - 2));
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->lookup("_A_"), "a");
  EXPECT_FALSE(cut->contains("_B_"));

  // An entry count far beyond the data must not be trusted.
  std::string hugeCount = good;
  // Bytes 8 to 11 hold the entry count; set to 0xffffffff it far exceeds the tables, yet the
  // reader must still find _A_.
  hugeCount[8] = hugeCount[9] = hugeCount[10] = hugeCount[11] = '\xff';
  auto bounded = MoCatalog::parse(hugeCount);
  ASSERT_TRUE(bounded.has_value());
  EXPECT_EQ(bounded->lookup("_A_"), "a");

  // A string offset pointing outside the data.
  std::string badOffset = good;
  // The first original's table entry starts at 28, with its length at 28..31 and its offset at
  // 32..35. Byte 35 is the offset's high byte in little-endian order, so setting it to 0x7f points
  // about 2.1 billion bytes past the data.
  badOffset[28 + 4 + 3] = '\x7f';  // offset of the first original
  auto skipped = MoCatalog::parse(badOffset);
  ASSERT_TRUE(skipped.has_value());
  EXPECT_FALSE(skipped->contains("_A_"));
  EXPECT_EQ(skipped->lookup("_B_"), "b");
}

TEST(MoCatalogTest, ReadsWhatMsgfmtCompiles) {
  TempEnvironment env;
  const std::string po = env.root() + "/t.po", mo = env.root() + "/t.mo";
  TempEnvironment::writeFile(po,
                             "msgid \"\"\nmsgstr \"Content-Type: text/plain; charset=UTF-8\\n\"\n\n"
                             "msgid \"_TITLE_\"\nmsgstr \"Tiêu đề\"\n\n"
                             "msgid \"_UNTRANSLATED_\"\nmsgstr \"\"\n\n"
                             "msgid \"_FORMAT_\"\nmsgstr \"\"\n\"Còn %d lần\\n\"\n\"thử\"\n");
  // Needs msgfmt on PATH. The .po splits _FORMAT_ over two quoted lines, which msgfmt joins into
  // one string with an embedded newline.
  ASSERT_EQ(std::system(("msgfmt -o '" + mo + "' '" + po + "'").c_str()), 0);
  auto catalog = MoCatalog::load(mo);
  ASSERT_TRUE(catalog.has_value());
  EXPECT_EQ(catalog->lookup("_TITLE_"), "Tiêu đề");
  EXPECT_EQ(catalog->lookup("_FORMAT_"), "Còn %d lần\nthử");
  EXPECT_FALSE(catalog->contains("_UNTRANSLATED_"));
  // A missing file yields no catalog at all rather than an empty one.
  EXPECT_FALSE(MoCatalog::load(env.root() + "/missing.mo").has_value());
}

// Lookups against a bundle of the test's own, so the tables are known exactly.
class LocalizedStringTest : public ::testing::Test {
 protected:
  // The bundle lives in the temporary directory, and its two tables differ on purpose: _ONLY_EN_
  // exists only in English.
  void SetUp() override {
    bundle_ = env_.makeDir(env_.root() + "/bundle");
    env_.makeDir(bundle_ + "/Resources");
    env_.makeDir(bundle_ + "/Resources/strings");
    ::setenv("QELTKIT_BUNDLE_DIR", bundle_.c_str(), 1);
    writeTable("en", {{"_GREETING_", "Hello"}, {"_ONLY_EN_", "English only"}});
    writeTable("vi", {{"_GREETING_", "Xin chào"}});
  }
  void TearDown() override { ::unsetenv("QELTKIT_BUNDLE_DIR"); }

  void writeTable(const std::string& language,
                  const std::vector<std::pair<std::string, std::string>>& entries,
                  time_t mtime = 1'700'000'000) {
    const std::string path = tablePath(language);
    TempEnvironment::writeFile(path, buildMo(entries));
    // Both times are set to a fixed value, so a later rewrite with another mtime counts as a
    // change even within the same second.
    struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
  }
  std::string tablePath(const std::string& language) const {
    return bundle_ + "/Resources/strings/" + language + ".mo";
  }
  void setLanguages(const std::vector<std::string>& languages) {
    // The test after this one expects interfaceLanguage to take only the first element of this
    // array.
    foundation::UserDefaults::standard().setStringArray("AppleLanguages", languages);
  }

  TempEnvironment env_;
  std::string bundle_;
};

// Unknown, empty and region-qualified languages such as vi-VN use the English table. A key missing
// from the chosen table gives "" and is not looked up in English.
TEST_F(LocalizedStringTest, LooksUpByLanguageAndFallsBackToEnglishTable) {
  struct Case {
    const char* language;
    const char* key;
    const char* text;
  } cases[] = {
      {"en", "_GREETING_", "Hello"},    {"vi", "_GREETING_", "Xin chào"},
      {"fr", "_GREETING_", "Hello"},    {"", "_GREETING_", "Hello"},
      {"vi-VN", "_GREETING_", "Hello"}, {"vi", "_ONLY_EN_", ""},  // no cross-table fallback
      {"en", "_MISSING_", ""},          {"vi", "", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(foundation::localizedString(c.key, c.language), c.text) << c.language << " " << c.key;
}

TEST_F(LocalizedStringTest, InterfaceLanguageFollowsTheUserDefault) {
  EXPECT_EQ(foundation::localizedString("_GREETING_"), "Hello");  // no default set yet
  setLanguages({"vi", "en"});
  EXPECT_EQ(foundation::interfaceLanguage(), "vi");
  EXPECT_EQ(foundation::localizedString("_GREETING_"), "Xin chào");
  setLanguages({"en", "vi"});
  EXPECT_EQ(foundation::localizedString("_GREETING_"), "Hello");
  setLanguages({"de", "vi"});  // only the first entry counts
  EXPECT_EQ(foundation::interfaceLanguage(), "en");
  EXPECT_EQ(foundation::localizedString("_GREETING_"), "Hello");
}

// The rewrite carries an mtime 100 seconds later, which the lookup must notice. Once the file is
// removed, or replaced by bytes that are not a table, lookups give "" instead of the old text.
TEST_F(LocalizedStringTest, ReloadsATableWhenItsFileChanges) {
  EXPECT_EQ(foundation::localizedString("_GREETING_", "vi"), "Xin chào");
  writeTable("vi", {{"_GREETING_", "Chào bạn"}}, 1'700'000'100);
  EXPECT_EQ(foundation::localizedString("_GREETING_", "vi"), "Chào bạn");

  ::remove(tablePath("vi").c_str());
  EXPECT_EQ(foundation::localizedString("_GREETING_", "vi"), "");
  TempEnvironment::writeFile(tablePath("vi"), "damaged");
  EXPECT_EQ(foundation::localizedString("_GREETING_", "vi"), "");
}

// %@, %s, %d, %i, %li and %ld take the next argument as text, and %n$ picks an argument by
// position. %% gives a percent sign, a conversion with no argument left becomes empty, and %x is
// copied literally without using an argument. A trailing lone % is kept.
TEST(LocalizedFormatTest, FillsTextAndIntegerConversionsInOrderOrByPosition) {
  using foundation::formatLocalized;
  const struct {
    const char* format;
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {"%@ and %s", {"a", "b"}, "a and b"},     {"%2$@-%1$@ 100%%", {"a", "b"}, "b-a 100%"},
      {"%d tries left", {"2"}, "2 tries left"}, {"%ld / %li / %i", {"1", "2", "3"}, "1 / 2 / 3"},
      {"x %@ %@", {"only"}, "x only "},         {"%x stays, %s fills", {"y"}, "%x stays, y fills"},
      {"trailing %", {}, "trailing %"},
  };
  for (const auto& c : cases) EXPECT_EQ(formatLocalized(c.format, c.args), c.expected) << c.format;
}

}  // namespace
