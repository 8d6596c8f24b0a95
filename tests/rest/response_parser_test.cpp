// The parser takes a key only when it is present with its JSON type.
#include <gtest/gtest.h>

#include "Utils/rest_response.h"

namespace {

RsspResponse parsed(const std::string& text) {
  RsspResponse response;
  parse_response_json(response, web::json::value::parse(text));
  return response;
}

struct IntCase {
  const char* json;
  int32_t error;
  int32_t expiresIn;
};

void PrintTo(const IntCase& c, std::ostream* os) { *os << c.json; }

class ParserIntegerRule : public ::testing::TestWithParam<IntCase> {};

TEST_P(ParserIntegerRule, OnlyIntegersWithoutFractionAreTaken) {
  const RsspResponse r = parsed(GetParam().json);
  EXPECT_EQ(r.error, GetParam().error) << GetParam().json;
  EXPECT_EQ(r.expiresIn, GetParam().expiresIn) << GetParam().json;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ParserIntegerRule,
    ::testing::Values(IntCase{R"({"error":0})", 0, 0}, IntCase{R"({"error":"0"})", 3255, 0},
                      IntCase{R"({"error":null,"expiresIn":3600})", 3255, 3600},
                      IntCase{R"({"error":1018,"expiresIn":3600.0})", 1018, 0},
                      IntCase{R"({"error":1e3,"expiresIn":true})", 3255, 0},
                      IntCase{R"({"error":-5,"expiresIn":"3600"})", -5, 0}),
    [](const ::testing::TestParamInfo<IntCase>& info) { return std::to_string(info.index); });

TEST(ResponseParser, OnlyErrorLeavesEverythingElseAtDefaults) {
  const RsspResponse r = parsed(R"({"error":0})");
  EXPECT_EQ(r.errorDescription, "_UNKNOW_");
  EXPECT_TRUE(r.SAD.empty());
  EXPECT_TRUE(r.certs.empty());
  EXPECT_TRUE(r.signatures.empty());
  EXPECT_EQ(r.cert.version, 0);
  EXPECT_FALSE(r.ssoEnabled);
}

TEST(ResponseParser, NonObjectFillsNothing) {
  for (const char* text : {R"([{"error":0}])", R"("error")", "null", "12"}) {
    const RsspResponse r = parsed(text);
    EXPECT_EQ(r.error, 3255) << text;
  }
}

TEST(ResponseParser, CredentialListRebuiltWithEntryDefaults) {
  RsspResponse r;
  r.certs.resize(5);
  parse_response_json(r,
                      web::json::value::parse(
                          R"({"error":0,"certs":[{"credentialID":"A","multisign":3,)"
                          R"("remainingSigningCounter":7,"version":2},{"credentialID":"B"},5]})"));
  ASSERT_EQ(r.certs.size(), 3u);
  EXPECT_EQ(r.certs[0].credentialID, "A");
  EXPECT_EQ(r.certs[0].multisign, 3);
  EXPECT_EQ(r.certs[0].remainingSigningCounter, 7);
  EXPECT_EQ(r.certs[0].version, 2);
  EXPECT_EQ(r.certs[1].credentialID, "B");
  EXPECT_EQ(r.certs[1].multisign, 1);
  EXPECT_EQ(r.certs[1].remainingSigningCounter, -1);
  EXPECT_TRUE(r.certs[2].credentialID.empty());

  parse_response_json(r, web::json::value::parse(R"({"certs":[]})"));
  EXPECT_TRUE(r.certs.empty());
}

TEST(ResponseParser, SubRecordsFollowTheSameRules) {
  const RsspResponse r = parsed(R"({
    "cert":{"certificateProfile":{"name":"P","description":5},"certificates":["MII1","MII2"],
            "thumbprint":"AB","version":"3","status":"GOOD"},
    "ownerInfo":{"email":"e@x","fullName":"Full","phone":12},
    "sso":{"directEnabled":true,"authUrl":"https://a","redirectUri":"http://127.0.0.1:8888"},
    "authModes":["EXPLICIT/PIN","IMPLICIT/ZEQ"],"signatures":["s1","s2"],"SAD":"x",
    "ssoEnabled":true,"state":"st","qrCodeUUID":"q"})");
  EXPECT_EQ(r.cert.certificateProfile.name, "P");
  EXPECT_TRUE(r.cert.certificateProfile.description.empty());
  EXPECT_EQ(r.cert.certificates, (std::vector<std::string>{"MII1", "MII2"}));
  EXPECT_EQ(r.cert.thumbprint, "AB");
  EXPECT_EQ(r.cert.version, 0);
  EXPECT_EQ(r.cert.status, "GOOD");
  EXPECT_EQ(r.ownerInfo.email, "e@x");
  EXPECT_EQ(r.ownerInfo.fullName, "Full");
  EXPECT_TRUE(r.ownerInfo.phone.empty());
  EXPECT_TRUE(r.sso.directEnabled.empty());
  EXPECT_EQ(r.sso.authUrl, "https://a");
  EXPECT_EQ(r.authModes, (std::vector<std::string>{"EXPLICIT/PIN", "IMPLICIT/ZEQ"}));
  EXPECT_EQ(r.signatures, (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(r.SAD, "x");
  EXPECT_TRUE(r.ssoEnabled);
  EXPECT_EQ(r.state, "st");
  EXPECT_EQ(r.qrCodeUUID, "q");
}

TEST(ResponseParser, SubRecordKeepsEarlierValuesForAbsentKeys) {
  RsspResponse r;
  parse_response_json(r, web::json::value::parse(R"({"ownerInfo":{"email":"a","phone":"1"}})"));
  parse_response_json(r, web::json::value::parse(R"({"ownerInfo":{"email":"b"}})"));
  EXPECT_EQ(r.ownerInfo.email, "b");
  EXPECT_EQ(r.ownerInfo.phone, "1");
}

TEST(ResponseParser, NonStringElementInTextArrayFailsTheParse) {
  for (const char* text :
       {R"({"error":0,"signatures":["a",1]})", R"({"error":0,"authModes":[true]})",
        R"({"error":0,"cert":{"certificates":[{}]}})"}) {
    RsspResponse r;
    EXPECT_THROW(parse_response_json(r, web::json::value::parse(text)), web::json::json_exception)
        << text;
    EXPECT_EQ(r.error, 0) << "members read before the failure keep their values";
  }
}

}  // namespace
