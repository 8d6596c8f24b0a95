// The pieces of the logins and the launch that need no service: the launch decision, the "Basic"
// value, the mobile-app login body and confirmation, and what a login answer stores.
#include "session/login_helpers.h"

#include <gtest/gtest.h>

#include <ctime>

#include "Utils/code_tables.h"
#include "Utils/encoding.h"
#include "Utils/time_stamp.h"
#include "session/launch_decision.h"

namespace {

using web::json::value;

// A local time stamp `seconds` before now.
std::string stampAgo(time_t now, long seconds) {
  // A negative `seconds` gives a stamp in the future, which the last launch case uses. The output
  // is the 14-digit local form that the login-answer test also expects of loginedTime.
  const time_t then = now - seconds;
  struct tm local {};
  localtime_r(&then, &local);
  char buffer[32];
  strftime(buffer, sizeof buffer, "%Y%m%d%H%M%S", &local);
  return buffer;
}

// Reading the rows: requireLogin means login before anything else, and a cache of -1 puts no limit
// on the session age. Otherwise an age equal to the cache already means login: 900 s against 15
// minutes. Within the cache, a token whose age has reached lifeTime means refresh: 600 s against a
// life of 300, or 3600 against 3600.
TEST(LaunchDecisionTest, StoredSessionDecidesBetweenLoginRefreshAndList) {
  const time_t now = std::time(nullptr);
  struct Row {
    const char* what;
    bool requireLogin;
    int32_t ownerTimeCache;
    long loggedInSecondsAgo;  // < 0: a time stamp that does not parse
    int32_t lifeTime;
    LaunchAction expected;
  };
  const std::vector<Row> rows{
      {"login required", true, -1, 10, 3600, LaunchAction::login},
      {"login required, fresh", true, 15, 0, 3600, LaunchAction::login},
      {"no limit, token old", false, -1, 7200, 3600, LaunchAction::refreshAccessToken},
      {"no limit, token fresh", false, -1, 60, 3600, LaunchAction::listCredentials},
      {"cache 0, logged in before", false, 0, 60, 3600, LaunchAction::login},
      {"cache 15, 10 minutes ago", false, 15, 600, 3600, LaunchAction::listCredentials},
      {"cache 15, 20 minutes ago", false, 15, 1200, 3600, LaunchAction::login},
      {"cache 15, exactly 15 minutes", false, 15, 900, 3600, LaunchAction::login},
      {"cache 15, token older than life", false, 15, 600, 300, LaunchAction::refreshAccessToken},
      {"token life exactly over", false, -1, 3600, 3600, LaunchAction::refreshAccessToken},
      {"unparsable stamp counts as now", false, 15, -1, 3600, LaunchAction::listCredentials},
      {"unparsable stamp, life 0", false, -1, -1, 0, LaunchAction::refreshAccessToken},
  };
  for (const Row& row : rows) {
    ServiceInfo info;
    info._cache.requireLogin = row.requireLogin;
    info._cache.owner_timeCache = row.ownerTimeCache;
    // An unparsable stamp is read as an age of 0. With cache 15 that stays listable. With lifeTime
    // 0, an age of 0 has already reached the life, so a refresh is expected.
    info._rest.loginedTime =
        row.loggedInSecondsAgo < 0 ? "not a time" : stampAgo(now, row.loggedInSecondsAgo);
    info._rest.lifeTime = row.lifeTime;
    EXPECT_EQ(decideLaunch(info, now), row.expected) << row.what;
  }
  // A login time in the future with cache 0 is not past the cache time.
  ServiceInfo future;
  future._cache.requireLogin = false;
  future._cache.owner_timeCache = 0;
  future._rest.loginedTime = stampAgo(now, -600);
  future._rest.lifeTime = 3600;
  // Cache 0 forces login only for a stamp in the past; a stamp 600 seconds ahead is neither past
  // the cache time nor an expired token.
  EXPECT_EQ(decideLaunch(future, now), LaunchAction::listCredentials);
}

TEST(LoginHelpersTest, BasicValueIsBase64OfUserTypeUserAndPassword) {
  struct Row {
    std::string userType, user, password, text;
  };
  // The rows cover an empty password, which still leaves the trailing colon, and a password
  // holding colons and non-ASCII UTF-8 text, which is joined as is with no escaping.
  const std::vector<Row> rows{
      {"USERNAME", "demo", "", "USERNAME:demo:"},
      {"USERNAME", "demo2", "Demo2#2026", "USERNAME:demo2:Demo2#2026"},
      {"PERSONAL-ID", "0123", "mật:khẩu", "PERSONAL-ID:0123:mật:khẩu"},
  };
  for (const Row& row : rows) {
    RsspRequest request;
    request.userType = row.userType;
    request.user = row.user;
    request.password = row.password;
    const std::string basic = gen_basic_authorization(request);
    // gen_basic_authorization both returns the value and stores it in request.authorization.
    EXPECT_EQ(basic, request.authorization);
    // rfind from position 0 can only match at the start, so this checks the prefix alone.
    ASSERT_EQ(basic.rfind("Basic ", 0), 0u);
    EXPECT_EQ(base64_decode(basic.substr(6)), row.text);
    // Padded base64 has a length that is a multiple of 4, and "Basic " adds 6, so the total is 2
    // modulo 4. For example, "USERNAME:demo:" is 14 bytes, giving 5 groups of 4 = 20 characters,
    // plus 6 = 26.
    EXPECT_EQ(basic.size() % 4, 6u % 4) << "padded base64";
  }
}

TEST(LoginHelpersTest, UserLoginHeadersGiveAuthorizationTwiceThenUserAgent) {
  RsspRequest request;
  request.ssl2Credential = "c3NsMg==";
  request.user = "demo";
  // With userType left unset, the second header still decodes to USERNAME, so that is the default
  // type. The SSL2 header comes first and carries ssl2Credential unchanged after its prefix.
  const RestHeaders headers = userLoginHeaders(request);
  ASSERT_EQ(headers.size(), 3u);
  EXPECT_EQ(headers[0], (std::pair<std::string, std::string>{"Authorization", "SSL2 c3NsMg=="}));
  EXPECT_EQ(headers[1].first, "Authorization");
  // substr(6) drops the "Basic " prefix before decoding.
  EXPECT_EQ(base64_decode(headers[1].second.substr(6)), "USERNAME:demo:");
  EXPECT_EQ(headers[2].first, "User-Agent");
}

TEST(LoginHelpersTest, MobileLoginBodyNestsTheNineNotificationMembers) {
  RsspRequest request;
  request.relyingParty = "RP";
  request.lang = "EN";
  request.clientInfo.macAddr = "001122334455";
  request.hashes = "aGFzaA==";
  request.hashAlgorithmOID = "2.16.840.1.101.3.4.2.1";
  request.scaIdentity = "QeltManager";
  request.rpName = R"({"OS":"Linux"})";
  request.notificationMessage = "n";
  request.messageCaption = "c";
  request.message = "m";
  const value body = gen_loginZEQ_json(request);

  // profile, rememberMe, validityPeriod 300 and vcEnabled are set by gen_loginZEQ_json itself
  // rather than taken from the request. rpName stays a string, so its JSON is escaped, not nested,
  // while macAddr is nested under clientInfo.
  EXPECT_EQ(
      body.serialize(),
      R"({"clientInfo":{"macAddr":"001122334455"},"lang":"EN","profile":"rssp-119.432-v2.0",)"
      R"("relyingParty":"RP","rememberMe":true,"zeqNotification":{"hashAlgorithmOID":)"
      R"("2.16.840.1.101.3.4.2.1","hashes":"aGFzaA==","message":"m","messageCaption":"c",)"
      R"("notificationMessage":"n","rpName":"{\"OS\":\"Linux\"}","scaIdentity":"QeltManager",)"
      R"("validityPeriod":300,"vcEnabled":true}})");
}

TEST(LoginHelpersTest, EachMobileConfirmationIsFreshAndItsCodeBelongsToItsDigest) {
  // Two calls must give different hashes. Each confirmation holds a 32-byte digest, its base64
  // form (11 groups of 4 = 44 characters), and a 9-character code that genDTBS_R derives from
  // those same 32 bytes.
  const MobileConfirmation first = makeMobileConfirmation();
  const MobileConfirmation second = makeMobileConfirmation();
  for (const MobileConfirmation* c : {&first, &second}) {
    ASSERT_EQ(c->digest.size(), 32u);
    EXPECT_EQ(c->hashes.size(), 44u);
    EXPECT_EQ(base64_decode(c->hashes), std::string(c->digest.begin(), c->digest.end()));
    EXPECT_EQ(c->hashAlgorithmOID, "2.16.840.1.101.3.4.2.1");
    EXPECT_EQ(c->verificationCode, genDTBS_R(c->digest.data(), 32));
    EXPECT_EQ(c->verificationCode.size(), 9u);
  }
  EXPECT_NE(first.hashes, second.hashes);
}

TEST(LoginHelpersTest, LoginAnswerStoresTheSessionAndClearsRequireLoginOnlyWithACacheTime) {
  RsspResponse answer;
  answer.error = 0;
  answer.accessToken = "access";
  answer.refreshToken = "refresh";
  answer.expiresIn = 1800;
  // The owner fields are positional: email, full name, an unchecked third member, then phone
  // number.
  answer.ownerInfo = {"an@example.test", "Nguyen Van An", "", "+84900000001"};

  struct Row {
    bool cacheEnable;
    int32_t timeCache;
    bool requireLoginAfter;
  };
  // The rows expect requireLogin to be cleared only when caching is enabled and the time cache is
  // not 0 (-1 or 15); with caching off it stays set whatever the time.
  const std::vector<Row> rows{{true, 0, true},  {true, -1, false}, {true, 15, false},
                              {false, 0, true}, {false, -1, true}, {false, 15, true}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.cacheEnable) + "/" + std::to_string(row.timeCache));
    ServiceInfo info;
    info._cache.requireLogin = true;
    info._cache.owner_cacheEnable = row.cacheEnable;
    info._cache.owner_timeCache = row.timeCache;
    info._rest.tokenType = "bearer-as-stored";
    info._rest.username = "kept";
    info._rest.ssoEnabled = true;
    const time_t before = std::time(nullptr);
    // The third argument becomes ssoEnabled, so false here overwrites the stored true, while
    // tokenType and username keep their values.
    applyLoginAnswer(info, answer, false);

    EXPECT_EQ(info._cache.requireLogin, row.requireLoginAfter);
    EXPECT_EQ(info._rest.accessToken, "access");
    EXPECT_EQ(info._rest.refreshToken, "refresh");
    EXPECT_EQ(info._rest.lifeTime, 1800);
    EXPECT_EQ(info._rest.owner_fullname, "Nguyen Van An");
    EXPECT_EQ(info._rest.owner_email, "an@example.test");
    EXPECT_EQ(info._rest.owner_phoneNo, "+84900000001");
    EXPECT_FALSE(info._rest.ssoEnabled);
    EXPECT_EQ(info._rest.tokenType, "bearer-as-stored");
    EXPECT_EQ(info._rest.username, "kept");
    ASSERT_EQ(info._rest.loginedTime.size(), 14u);
    // loginedTime must parse back to a time from one second before to two seconds after the moment
    // taken before the call.
    EXPECT_LE(std::difftime(string2Time(info._rest.loginedTime), before), 2.0);
    EXPECT_GE(std::difftime(string2Time(info._rest.loginedTime), before), -1.0);
  }
  // A requireLogin already clear stays clear.
  ServiceInfo clear;
  clear._cache.requireLogin = false;
  clear._cache.owner_timeCache = 0;
  // A cleared flag stays cleared even with cache 0, and passing true here sets ssoEnabled.
  applyLoginAnswer(clear, answer, true);
  EXPECT_FALSE(clear._cache.requireLogin);
  EXPECT_TRUE(clear._rest.ssoEnabled);
}

}  // namespace
