// The foundation's JSON for settings files, read and written as the REST library's JSON does.
// clang-format off
#include <gtest/gtest.h>
#include <cpprest/json.h>
// clang-format on

#include "platform/foundation/json_text.h"

namespace {

using foundation::json::Value;

// Each document is parsed by both libraries, and the two serializations must match byte for byte.
// The documents cover stray whitespace, nested empty containers, several kinds of escapes, raw
// UTF-8 text, and top-level values that are not objects.
TEST(JsonText, WritesWhatTheRestLibraryWrites) {
  const char* documents[] = {
      R"({"AppleLanguages":["vi","en"],"k":"v"})",
      R"( { "b" : true , "a" : [ 1, -2500, 0.25, null, false ], "c": {} } )",
      R"({"z":{"y":[[],[{}]]},"m":"line\nfeed \"quoted\" back\\slash \/ tab\t"})",
      R"({"u":"\u00e9\u1ec5 \ud83d\ude00 \u0001 \u001f","raw":"Nguyễn Văn A"})",
      R"(["only", "an", "array"])",
      R"("text")",
      "12",
  };
  for (const char* text : documents) {
    const auto ours = foundation::json::parse(text);
    // ASSERT rather than EXPECT, because dereferencing `ours` on the next line is only valid once
    // the parse succeeded.
    ASSERT_TRUE(ours) << text;
    EXPECT_EQ(foundation::json::serialize(*ours), web::json::value::parse(text).serialize())
        << text;
  }
}

TEST(JsonText, RefusesWhatIsNotOneJsonValue) {
  // Each entry must be refused. The list covers trailing commas, missing separators, unquoted
  // keys, unknown escapes, leading zeros, a truncated number or literal, two values in a row, lone
  // surrogate escapes, and a raw tab inside a string. It ends with 300 unclosed brackets.
  const std::string malformed[] = {"",
                                   "{damaged",
                                   "{\"a\":1,}",
                                   "[1,]",
                                   "{\"a\" 1}",
                                   "{a:1}",
                                   "\"open",
                                   "\"\\x\"",
                                   "01",
                                   "1.",
                                   "-",
                                   "tru",
                                   "{} {}",
                                   "\"\\ud800\"",
                                   "\"\\udc00 \"",
                                   "\"tab\tinside\"",
                                   "[1 2]",
                                   std::string(300, '[')};
  // A failed parse yields a result that tests false, so nothing partial is returned.
  for (const std::string& text : malformed) EXPECT_FALSE(foundation::json::parse(text)) << text;
}

TEST(JsonText, ObjectMembersByKey) {
  auto value = foundation::json::parse(R"({"s":"x","n":1,"a":["p",2,"q"]})");
  ASSERT_TRUE(value && value->isObject());
  EXPECT_EQ(value->stringMember("s"), "x");
  EXPECT_EQ(value->stringMember("n"), std::nullopt);  // not a string
  EXPECT_EQ(value->stringMember("missing"), std::nullopt);
  ASSERT_NE(value->find("a"), nullptr);
  EXPECT_EQ(value->find("a")->items.size(), 3u);

  // `set` overwrites the existing "s" and adds "b". The expected text lists members sorted by key,
  // not in insertion order.
  value->set("s", Value::string("replaced"));
  value->set("b", Value::array({"one"}));
  EXPECT_EQ(foundation::json::serialize(*value),
            R"({"a":["p",2,"q"],"b":["one"],"n":1,"s":"replaced"})");
  // Serializing and parsing again gives a value equal to the first, so `==` compares content.
  EXPECT_EQ(*value, *foundation::json::parse(foundation::json::serialize(*value)));
  // Arrays of different lengths compare unequal.
  EXPECT_NE(*value->find("b"), Value::array({"one", "two"}));
  // Numbers are written back as they were read.
  EXPECT_EQ(foundation::json::serialize(*foundation::json::parse("[-2.5E+3,0e0]")),
            "[-2.5E+3,0e0]");
  // A repeated key keeps its last value.
  EXPECT_EQ(foundation::json::parse(R"({"k":"1","k":"2"})")->stringMember("k"), "2");
}

}  // namespace
