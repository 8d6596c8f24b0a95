// Bodies as they go on the wire: keys sorted, JSON types, optional keys, "clientInfo" null.
#include <gtest/gtest.h>

#include <functional>

#include "Utils/request_bodies.h"
#include "Utils/rest_request.h"
#include "Utils/rssp_operations.h"

namespace {

struct BodyCase {
  const char* name;
  std::function<void(RsspRequest&)> fill;
  std::function<web::json::value(const RsspRequest&)> writer;
  const char* wire;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

RsspRequest filled(const BodyCase& c) {
  RsspRequest request;
  if (c.fill) c.fill(request);
  return request;
}

class BodyWire : public ::testing::TestWithParam<BodyCase> {};

TEST_P(BodyWire, SerialisesKeysSortedWithTheirTypes) {
  const BodyCase& c = GetParam();
  EXPECT_EQ(c.writer(filled(c)).serialize(), c.wire) << c.name;
}

const BodyCase kBodies[] = {
    {"login_default", nullptr, genLoginBody,
     R"({"clientInfo":null,"lang":"VN","profile":"rssp-119.432-v2.0","relyingParty":"EXTERNAL_RP","rememberMe":true})"},
    {"login_english_with_mac",
     [](RsspRequest& r) {
       setLangFromId(r, 1033);
       r.relyingParty = "qPort";
       r.clientInfo.macAddr = "0A1B2C3D4E5F";
     },
     genLoginBody,
     R"({"clientInfo":{"macAddr":"0A1B2C3D4E5F"},"lang":"EN","profile":"rssp-119.432-v2.0","relyingParty":"qPort","rememberMe":true})"},
    {"prelogin", [](RsspRequest& r) { r.user = "alice"; }, get_preLoginBody,
     R"({"lang":"VN","profile":"rssp-119.432-v2.0","relyingParty":"EXTERNAL_RP","ssoInfo":true,"user":"alice","userType":"USERNAME"})"},
    {"qr_send_request", nullptr, get_LoginQR_sendReqBody,
     R"({"action":"LOGIN","clientInfo":null,"format":"png","height":200,"lang":"VN","profile":"rssp-119.432-v2.0","relyingParty":"EXTERNAL_RP","width":200})"},
    {"qr_get_result",
     [](RsspRequest& r) {
       r.requestID = "R1";
       r.qrCodeUUID = "U1";
     },
     get_LoginQR_getResultBody,
     R"({"lang":"VN","profile":"rssp-119.432-v2.0","qrCodeUUID":"U1","relyingParty":"EXTERNAL_RP","requestID":"R1"})"},
    {"reset_step1_without_notification", [](RsspRequest& r) { r.user = "bob"; },
     get_resetPw_step1Body,
     R"({"lang":"VN","profile":"rssp-119.432-v2.0","requestType":"request","user":"bob","userType":"USERNAME"})"},
    {"reset_step1_with_notification",
     [](RsspRequest& r) {
       r.user = "bob";
       r.notificationTemplate = "T";
       r.notificationSubject = "S";
     },
     get_resetPw_step1Body,
     R"({"lang":"VN","notificationSubject":"S","notificationTemplate":"T","profile":"rssp-119.432-v2.0","requestType":"request","user":"bob","userType":"USERNAME"})"},
    {"reset_step2",
     [](RsspRequest& r) {
       r.user = "bob";
       r.requestID = "RID";
       r.oldPassword = "123456";
       r.newPassword = "N3w";
     },
     get_resetPw_step2Body,
     R"({"authorizeCode":"123456","lang":"VN","newPassword":"N3w","profile":"rssp-119.432-v2.0","requestID":"RID","requestType":"confirm","user":"bob","userType":"USERNAME"})"},
    {"authorize_code_without_bill_code",
     [](RsspRequest& r) {
       r.credentialID = "C1";
       r.authorizeCode = "1234";
       r.numSignatures = -1;
     },
     genAuthorizeBody,
     R"({"authorizeCode":"1234","clientInfo":null,"credentialID":"C1","lang":"VN","numSignatures":-1,"profile":"rssp-119.432-v2.0"})"},
    {"authorize_code_with_bill_code_and_scal2",
     [](RsspRequest& r) {
       r.credentialID = "C1";
       r.authorizeCode = "1234";
       r.requestID = "BILL";
       r.SCAL = 2;
       r.hashes = "AAAA";
       r.hashAlgorithmOID = "2.16.840.1.101.3.4.2.1";
       r.clientInfo.macAddr = "001122334455";
     },
     genAuthorizeBody,
     R"({"authorizeCode":"1234","clientInfo":{"macAddr":"001122334455"},"credentialID":"C1","documentDigests":{"hashAlgorithmOID":"2.16.840.1.101.3.4.2.1","hashes":["AAAA"]},"lang":"VN","numSignatures":1,"profile":"rssp-119.432-v2.0","requestID":"BILL"})"},
    {"authorize_mobile_app",
     [](RsspRequest& r) {
       r.credentialID = "C2";
       r.hashes = "BBBB";
       r.hashAlgorithmOID = "1.3.14.3.2.26";
       r.rpName = "{}";
       r.scaIdentity = "proc";
     },
     genAuthorizeZeqBody,
     R"({"clientInfo":null,"credentialID":"C2","documentDigests":{"hashAlgorithmOID":"1.3.14.3.2.26","hashes":["BBBB"]},"lang":"VN","message":"Do you wish to authorize?","messageCaption":"Qeltkit","notificationMessage":"Do you wish to authorize?","numSignatures":1,"operationMode":"S","profile":"rssp-119.432-v2.0","rpName":"{}","scaIdentity":"proc","signAlgo":"1.2.840.113549.1.1.1","validityPeriod":300,"vcEnabled":true})"},
    {"send_otp_plain", [](RsspRequest& r) { r.credentialID = "C3"; }, genSendOTPBody,
     R"({"credentialID":"C3","lang":"VN","profile":"rssp-119.432-v2.0"})"},
    {"send_otp_with_texts",
     [](RsspRequest& r) {
       r.credentialID = "C3";
       r.notificationTemplate = "code 1234-ABCD";
       r.notificationSubject = "OTP";
     },
     genSendOTPBody,
     R"({"credentialID":"C3","lang":"VN","notificationSubject":"OTP","notificationTemplate":"code 1234-ABCD","profile":"rssp-119.432-v2.0"})"},
    {"sign_hash",
     [](RsspRequest& r) {
       setLangFromId(r, 1033);
       r.credentialID = "C4";
       r.SAD = "sad-value";
       r.hashes = "CCCC";
       r.hashAlgorithmOID = "2.16.840.1.101.3.4.2.2";
       r.clientInfo.macAddr = "AABBCCDDEEFF";
     },
     genSignHashBody,
     R"({"SAD":"sad-value","clientInfo":{"macAddr":"AABBCCDDEEFF"},"credentialID":"C4","documentDigests":{"hashAlgorithmOID":"2.16.840.1.101.3.4.2.2","hashes":["CCCC"]},"lang":"EN","profile":"rssp-119.432-v2.0","signAlgo":"1.2.840.113549.1.1.1"})"},
};

INSTANTIATE_TEST_SUITE_P(Bodies, BodyWire, ::testing::ValuesIn(kBodies),
                         [](const ::testing::TestParamInfo<BodyCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(RequestRecord, LanguageIdSelectsEnglishOnlyFor1033) {
  for (const auto& [id, lang] : std::vector<std::pair<int32_t, std::string>>{
           {1033, "EN"}, {1066, "VN"}, {0, "VN"}, {-1, "VN"}, {1034, "VN"}}) {
    RsspRequest request;
    setLangFromId(request, id);
    EXPECT_EQ(request.lang, lang) << id;
  }
}

TEST(RequestRecord, ClientInfoSendsOnlyNonEmptyKeys) {
  EXPECT_TRUE(clientInfoToJson(ClientInfo{}).is_null());
  EXPECT_EQ(clientInfoToJson(ClientInfo{"I", "", "M"}).serialize(), R"({"iccid":"I","imei":"M"})");
  EXPECT_EQ(clientInfoToJson(ClientInfo{"I", "MAC", "M"}).serialize(),
            R"({"iccid":"I","imei":"M","macAddr":"MAC"})");
}

TEST(RequestRecord, AuthorizationValuesAreLeftInTheWorkArea) {
  RsspRequest request;
  request.accessToken = "acc";
  request.refreshToken = "ref";
  EXPECT_EQ(genAuthorizationHeader(request), "Bearer acc");
  EXPECT_EQ(request.authorization, "Bearer acc");
  request.tokenType = "Custom";
  EXPECT_EQ(genRefreshAuthorizationHeader(request), "Custom ref");
  EXPECT_EQ(request.authorization, "Custom ref");
}

TEST(RequestRecord, EndpointPathsAreRelative) {
  RsspRequest request;
  EXPECT_EQ(request.refreshTokenPath, "auth/login");
  EXPECT_EQ(request.authorizePath, "credentials/authorize");
  EXPECT_EQ(request.signHashPath, "signatures/signHash");
  EXPECT_EQ(request.sendOTPPath, "credentials/sendOTP");
  EXPECT_EQ(request.hashes.size(), 64u);
}

}  // namespace
