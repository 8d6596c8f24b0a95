// Encodings, text conversion, time stamps and random container names.
#include "Utils/encoding.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <set>

#include "Utils/data_helpers.h"
#include "Utils/random.h"
#include "Utils/strings.h"
#include "Utils/time_stamp.h"
#include "platform/foundation/log.h"

namespace {

// Adapts base64_encode's pointer-and-length form to std::string input; the size is narrowed to
// unsigned int, so inputs must stay below that type's range.
std::string b64(const std::string& bytes) {
  return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()),
                       static_cast<unsigned int>(bytes.size()));
}

// Each vector is checked three ways: string encoder, string decoder, and the C-style Base64Encode,
// whose allocated text the caller frees with std::free. The last case keeps its zero byte through
// the length constructor.
TEST(Base64Encode, MatchesRfc4648Vectors) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [plain, encoded] : cases) {
    EXPECT_EQ(b64(plain), encoded) << plain;
    EXPECT_EQ(base64_decode(encoded), plain) << encoded;
    // Starts null, so std::free below gets null if the call never sets it.
    char* text = nullptr;
    ASSERT_EQ(
        Base64Encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), &text), 0);
    EXPECT_STREQ(text, encoded.c_str());
    std::free(text);
  }
}

// 3000 bytes encode to 4000 characters, far past any usual line width, and Base64Encode must emit
// them unbroken, identical to base64_encode.
TEST(Base64Encode, LongInputStaysOnOneLine) {
  const std::string plain(3000, 'x');
  char* text = nullptr;
  ASSERT_EQ(Base64Encode(reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), &text),
            0);
  EXPECT_EQ(std::strchr(text, '\n'), nullptr);
  EXPECT_EQ(std::string(text), b64(plain));
  std::free(text);
}

// The string decoder stops at the first '=' or foreign character and returns what came before:
// "Zm9v*Zm9v" gives "foo", "Zm8=Zm9v" gives "fo". A final pair of characters without padding still
// yields its byte.
TEST(Base64Decode, StopsAtPaddingOrForeignCharacter) {
  EXPECT_EQ(base64_decode("Zm9v*Zm9v"), "foo");
  EXPECT_EQ(base64_decode("Zm8=Zm9v"), "fo");
  EXPECT_EQ(base64_decode("Zm9vYg"), "foob");  // final group of two characters
}

// The expected lengths are three bytes per four characters, less one per trailing '=': "QQ=="
// gives 3 - 2 = 1, "QUI=" gives 3 - 1 = 2.
TEST(Base64Decode, CalcDecodeLength) {
  EXPECT_EQ(calcDecodeLength("QQ=="), 1u);
  EXPECT_EQ(calcDecodeLength("QUI="), 2u);
  EXPECT_EQ(calcDecodeLength("QUJD"), 3u);
  EXPECT_EQ(calcDecodeLength(""), 0u);
}

// The output holds the 5 decoded bytes plus a terminating zero, so it can be read as a C string;
// length starts at 99 to show it is overwritten.
TEST(Base64Decode, DecodesIntoZeroTerminatedBuffer) {
  unsigned char* out = nullptr;
  size_t length = 99;
  ASSERT_EQ(Base64Decode("Zm9vYmE=", &out, &length), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(length, 5u);
  EXPECT_EQ(std::memcmp(out, "fooba", 5), 0);
  EXPECT_EQ(out[5], 0);
  std::free(out);
}

// A decoded count that differs from the computed length is a failure, never an overrun.
TEST(Base64Decode, MismatchIsAFailureWithNullOutput) {
  const char* cases[] = {
      "Zm9v\nYmFy",        // line break inside one-line input
      "Zm9v*mFy",          // character outside the alphabet
      "Zm9vYmF",           // length not a multiple of four
      "Zm9vYmFyYmF6!!!!",  // garbage tail
  };
  for (const char* text : cases) {
    // A non-null dummy pointer and length 99 show that a failure actively resets both to null and
    // zero.
    unsigned char* out = reinterpret_cast<unsigned char*>(0x1);
    size_t length = 99;
    EXPECT_NE(Base64Decode(text, &out, &length), 0) << text;
    EXPECT_EQ(out, nullptr) << text;
    EXPECT_EQ(length, 0u) << text;
  }
}

// Output is uppercase with two digits per byte, leading zeros kept, as 0x00 and 0x0A show.
TEST(HexText, ByteArrayToHexStringAndHexString) {
  const unsigned char bytes[] = {0x00, 0xAB};
  EXPECT_EQ(ByteArrayToHexString(bytes, 2), "00AB");
  EXPECT_EQ(ByteArrayToHexString(bytes, 0), "");
  EXPECT_EQ(hexString({0x0A, 0xFF}), "0AFF");
  EXPECT_EQ(hexString({}), "");
}

// An optional 0x or 0X prefix and either digit case are accepted, and empty input gives an empty
// vector. An odd digit count, a sign or any non-hex character gives nullopt. The log message shows
// the text without its prefix and an index near the bad digit.
TEST(HexText, DataWithHexString) {
  EXPECT_EQ(dataWithHexString("0x0aff"), (std::vector<uint8_t>{0x0A, 0xFF}));
  EXPECT_EQ(dataWithHexString("0X0AfF"), (std::vector<uint8_t>{0x0A, 0xFF}));
  EXPECT_EQ(dataWithHexString(""), std::vector<uint8_t>());
  EXPECT_EQ(dataWithHexString("abc"), std::nullopt);
  {
    foundation::LogCapture log;
    EXPECT_EQ(dataWithHexString("zz"), std::nullopt);
    EXPECT_TRUE(log.contains("String should be all hex digits: zz (bad digit around 0)"));
  }
  {
    foundation::LogCapture log;
    EXPECT_EQ(dataWithHexString("0x00 1"), std::nullopt);  // blank plus digit is no pair
    // With 0x stripped, "00 1" has its blank at index 2, the position the message reports.
    EXPECT_TRUE(log.contains("String should be all hex digits: 00 1 (bad digit around 2)"));
  }
  EXPECT_EQ(dataWithHexString("+1"), std::nullopt);
}

// The standard SHA-1 digests of empty input and "abc", in the uppercase hex form used for
// thumbprints.
TEST(HexText, Sha1Thumbprint) {
  EXPECT_EQ(hexString(sha1({})), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  const std::string abc = "abc";
  EXPECT_EQ(hexString(sha1(std::vector<uint8_t>(abc.begin(), abc.end()))),
            "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

// StringToNSString gives nullopt for bytes that are not well-formed UTF-8 and otherwise the same
// bytes, embedded zeros and four-byte sequences included. NSStringToString maps nullopt to "" and
// keeps embedded zeros.
TEST(TextConversion, Utf8Validity) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"plain", true},
      {"Ti\xe1\xba\xbfng Vi\xe1\xbb\x87t", true},
      {std::string("a\0b", 3), true},
      {"\xf0\x9f\x92\x9b", true},
      {"\xc3", false},              // cut short
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xff", false},
  };
  for (const auto& [bytes, valid] : cases) {
    const std::optional<std::string> string = StringToNSString(bytes);
    EXPECT_EQ(string.has_value(), valid) << bytes;
    if (valid) {
      EXPECT_EQ(NSStringToString(string), bytes);
    }
  }
  EXPECT_EQ(NSStringToString(std::nullopt), "");
  EXPECT_EQ(NSStringToString(std::string("x\0y", 3)).size(), 3u);
}

// Pins TZ to a fixed POSIX rule and restores the caller's value afterwards, calling tzset after
// each change so the C library sees it. had_ tells an unset TZ apart from an empty one.
class TimeStamp : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    if (tz) saved_ = tz;
    had_ = tz != nullptr;
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);  // POSIX rule, no tz database needed
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  std::string saved_;
  bool had_ = false;
};

TEST_F(TimeStamp, FullStampIsLocalTime) {
  // 2023-03-14 15:07:00 at UTC+1 is 14:07:00 UTC; on 1 July daylight saving gives UTC+2.
  EXPECT_EQ(string2Time("20230314150700"), 1678802820);
  EXPECT_EQ(string2Time("20230701120000"), 1688205600);
}

// string2Time falls back to the current time for a stamp shorter than fourteen digits or one that
// does not parse. The result must therefore fall between two clock readings.
TEST_F(TimeStamp, ShortOrDamagedStampIsNow) {
  for (const char* text : {"2023031415", "", "not a time"}) {
    const time_t before = time(nullptr);
    const time_t value = string2Time(text);
    EXPECT_GE(value, before) << text;
    EXPECT_LE(value, time(nullptr)) << text;
  }
}

// currentTime gives a fourteen-digit local stamp in the form string2Time reads, so parsing it
// lands within the seconds the call took, under the TZ set in SetUp.
TEST_F(TimeStamp, CurrentTimeRoundTrips) {
  const time_t before = time(nullptr);
  const std::string stamp = currentTime();
  ASSERT_TRUE(std::regex_match(stamp, std::regex("[0-9]{14}"))) << stamp;
  const time_t parsed = string2Time(stamp);
  EXPECT_GE(parsed, before);
  EXPECT_LE(parsed, time(nullptr));
}

// generate_rand_string appends the requested count of lowercase hex characters after whatever the
// buffer already holds. The 32-character name must split into 16 distinct two-character pairs, and
// the prefixed buffer keeps "ab-" in front.
TEST(RandomName, ThirtyTwoDistinctPairsAppended) {
  char buffer[64] = "";
  generate_rand_string(buffer, 32);
  const std::string text(buffer);
  ASSERT_TRUE(std::regex_match(text, std::regex("[0-9a-f]{32}"))) << text;
  std::set<std::string> pairs;
  for (size_t i = 0; i < 32; i += 2) pairs.insert(text.substr(i, 2));
  EXPECT_EQ(pairs.size(), 16u);

  char prefixed[64] = "ab-";
  generate_rand_string(prefixed, 4);
  EXPECT_TRUE(std::regex_match(prefixed, std::regex("ab-[0-9a-f]{4}"))) << prefixed;
}

}  // namespace

namespace {
// Computed by this file's static initialiser, which runs before the encoding file's own.
const std::string kEncodedAtStart =
    base64_encode(reinterpret_cast<const unsigned char*>("Man"), 3) + base64_decode("TWE=");
}  // namespace

// "Man" encodes to "TWFu" and "TWE=" decodes to "Ma", giving the concatenation checked here.
TEST(Base64, UsableFromAnotherFilesStaticInitialiser) { EXPECT_EQ(kEncodedAtStart, "TWFuMa"); }
