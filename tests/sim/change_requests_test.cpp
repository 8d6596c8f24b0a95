// The simulated service's changes of a credential's passphrase and authorisation e-mail or phone,
// and of the owner's password and e-mail: each change takes effect where clients rely on it (the
// passphrase signs, the address shows in credentials/info or the login answer), wrong codes count
// down to a block, and bodies are checked as strictly as everywhere else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "sim_test_support.h"
#include "simulated_service.h"

namespace {

using namespace qelt::testing::simtest;
using qelt::testing::SimulatedService;
namespace demo = qelt::testing::demo;

// Every member becomes a JSON string, so numbers or booleans must be set on the returned value
// afterwards, as info does for authInfo.
value object(std::initializer_list<std::pair<const char*, const char*>> members) {
  value v = value::object();
  for (const auto& [key, text] : members) v[key] = value::string(text);
  return v;
}

// Body for credentials/changePassphrase. The old passphrase is checked against the credential's
// current one, and a mismatch counts down toward a block.
value passphraseChange(const std::string& id, const std::string& oldPp, const std::string& newPp) {
  return object({{"credentialID", id.c_str()},
                 {"oldPassphrase", oldPp.c_str()},
                 {"newPassphrase", newPp.c_str()}});
}

// First step of a passphrase reset. It carries no code; the answer's responseID is what the
// confirm step must send back as requestID.
value resetRequest(const std::string& id) {
  return object({{"requestType", "request"}, {"credentialID", id.c_str()}});
}

// Second step of the reset: requestID comes from the request step's responseID, authorizeCode is
// the OTP the service sent, and newPassphrase is set only if that code matches.
value resetConfirm(const std::string& requestID, const std::string& id, const std::string& code,
                   const std::string& newPp) {
  return object({{"requestType", "confirm"},
                 {"requestID", requestID.c_str()},
                 {"credentialID", id.c_str()},
                 {"authorizeCode", code.c_str()},
                 {"newPassphrase", newPp.c_str()}});
}

// What differs between the credential's e-mail and phone changes.
struct ContactKind {
  // The one endpoint that takes both the request step and the confirm step for this kind of
  // contact.
  const char* endpoint;
  // Body key that carries the new address in the request step.
  const char* newKey;
  // Confirm-step key for the OTP sent to the current address; putting the other side's code here
  // counts as a wrong attempt.
  const char* oldOtpKey;
  // Confirm-step key for the OTP sent to the new address.
  const char* newOtpKey;
  const char* infoKey;       // the value in credentials/info that changes
  const char* untouchedKey;  // the one that must not
  // The address the fixture starts with, which is where the old-side OTP is sent.
  const char* current;
  // The address the tests ask for, which is where the new-side OTP is sent.
  const char* replacement;
};

// kEmail and kPhone are the two values the parameterised suite runs over. Each one names the other
// kind's info key as the one that must stay untouched.
const ContactKind kEmail{
    "credentials/changeEmail", "newEmail",           "otpOldEmail", "otpNewEmail",
    "authorizationEmail",      "authorizationPhone", demo::kEmail,  "an.new@example.test"};
const ContactKind kPhone{
    "credentials/changePhone", "newPhone",           "otpOldPhone", "otpNewPhone",
    "authorizationPhone",      "authorizationEmail", demo::kPhone,  "+84911112222"};

// Lets GoogleTest print a parameter as its endpoint in failure messages, instead of raw bytes.
void PrintTo(const ContactKind& k, std::ostream* out) { *out << k.endpoint; }

// Kinds compare by endpoint text only. The two constants differ there, so k == kEmail tells a test
// which kind it is running.
bool operator==(const ContactKind& a, const ContactKind& b) {
  return std::string(a.endpoint) == b.endpoint;
}

// Request step: names only the new address. The service answers with a responseID and sends one
// OTP to each of the two addresses.
value contactRequest(const ContactKind& k, const std::string& id, const std::string& newValue) {
  return object(
      {{"requestType", "request"}, {"credentialID", id.c_str()}, {k.newKey, newValue.c_str()}});
}

// Confirm step: the old-side OTP goes under oldOtpKey and the new-side OTP under newOtpKey, both
// for the requestID from the request step.
value contactConfirm(const ContactKind& k, const std::string& requestID, const std::string& id,
                     const std::string& oldOtp, const std::string& newOtp) {
  return object({{"requestType", "confirm"},
                 {"requestID", requestID.c_str()},
                 {"credentialID", id.c_str()},
                 {k.oldOtpKey, oldOtp.c_str()},
                 {k.newOtpKey, newOtp.c_str()}});
}

// Shaped like contactConfirm with the e-mail keys, but without a credentialID. The refused-bodies
// test shows that a credentialID on owner/changeEmail answers 1001.
value ownerEmailConfirm(const std::string& requestID, const std::string& oldOtp,
                        const std::string& newOtp) {
  return object({{"requestType", "confirm"},
                 {"requestID", requestID.c_str()},
                 {"otpOldEmail", oldOtp.c_str()},
                 {"otpNewEmail", newOtp.c_str()}});
}

// An OTP that is surely not the one sent.
std::string otherThan(const std::string& otp) { return otp == "000000" ? "111111" : "000000"; }

// Each test gets a fresh SimulatedService and a session logged in to the demo account. Fields
// initialise in declaration order, so sim exists before login(sim) runs.
class SimChanges : public ::testing::Test {
 protected:
  SimulatedService sim;
  Session session = login(sim);

  value post(const std::string& endpoint, const value& body) {
    return json(call(sim, session, endpoint, body));
  }
  // Returns only the result code of an authorisation with the given PIN. Tests use it to see which
  // passphrase a credential now takes: 0 for accepted, 1004 for wrong, 1005 once blocked.
  int authorizeWithPin(const std::string& id, const std::string& pin) {
    return resultCode(call(sim, session, "credentials/authorize", codeAuthorization(id, pin)));
  }
  // Asks for the authorisation contacts the way a client does, so the tests read
  // authorizationEmail and authorizationPhone from the answer a client would see.
  value info(const std::string& id) {
    value b = object({{"credentialID", id.c_str()}, {"certificates", "none"}});
    b["authInfo"] = value::boolean(true);  // the body a dashboard sends: without "certInfo"
    return post("credentials/info", b);
  }
  // Expects error 0 without stopping the test, and returns an empty string when there is no
  // responseID. Callers therefore ASSERT on emptiness wherever a missing ID would derail the rest
  // of the test.
  std::string responseIdOf(const std::string& endpoint, const value& body) {
    value v = post(endpoint, body);
    EXPECT_EQ(v.at("error").as_integer(), 0) << v.serialize();
    return v.has_string_field("responseID") ? v.at("responseID").as_string() : "";
  }
};

// Wrong codes count down from the fixture's three attempts; the third blocks with the lockout.
void expectCountdownThenBlock(const std::function<value()>& wrongAttempt, int blockCode) {
  // Each value is the remainingCounter expected after one wrong try: three attempts less one gives
  // 2, less two gives 1.
  for (int remaining : {2, 1}) {
    value v = wrongAttempt();
    EXPECT_EQ(v.at("error").as_integer(), 1004) << v.serialize();
    EXPECT_EQ(v.at("remainingCounter").as_integer(), remaining) << v.serialize();
  }
  // The third wrong try answers blockCode instead of 1004. The block code depends on the endpoint:
  // 1005 for credential changes, 3011 for the owner e-mail change.
  value v = wrongAttempt();
  EXPECT_EQ(v.at("error").as_integer(), blockCode) << v.serialize();
  EXPECT_EQ(v.at("tempLockoutDuration").as_integer(), 300) << v.serialize();
}

// After the change, the old PIN gets the wrong-code answer and the new passphrase authorises. The
// second credential still takes its own PIN, which shows the change applies to one credential
// only.
TEST_F(SimChanges, ChangedPassphraseSignsAndTheOldOneIsRefused) {
  value v = post("credentials/changePassphrase",
                 passphraseChange(demo::kRsaPin, "111111", "n3w passphrase"));
  // ASSERT rather than EXPECT, because if the change failed the authorisation checks below would
  // report misleading results.
  ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();
  EXPECT_EQ(authorizeWithPin(demo::kRsaPin, "111111"), 1004);
  EXPECT_EQ(authorizeWithPin(demo::kRsaPin, "n3w passphrase"), 0);
  // Only that credential changed.
  EXPECT_EQ(authorizeWithPin(demo::kP256Pin, "222222"), 0);
}

// The wrong-old-passphrase counter is shared with signing. Once it blocks, even the correct
// passphrase gets 1005, both on changePassphrase and on authorize.
TEST_F(SimChanges, WrongOldPassphraseCountsDownThenBlocksTheCredential) {
  expectCountdownThenBlock(
      [&] {
        return post("credentials/changePassphrase", passphraseChange(demo::kRsaPin, "999999", "x"));
      },
      1005);
  // Blocked for changes and for signing alike, the right passphrase included.
  EXPECT_EQ(post("credentials/changePassphrase", passphraseChange(demo::kRsaPin, "111111", "x"))
                .at("error")
                .as_integer(),
            1005);
  EXPECT_EQ(authorizeWithPin(demo::kRsaPin, "111111"), 1005);
}

// Runs the whole reset: the request step returns a responseID, sentOtp finds the code recorded as
// sent, and passphraseResetOtp returns that same code.
TEST_F(SimChanges, PassphraseResetWithTheSentOtp) {
  const std::string requestID =
      responseIdOf("credentials/resetPassphrase", resetRequest(demo::kP256Pin));
  ASSERT_FALSE(requestID.empty());
  // Looks up the OTP by credential and endpoint. The reset sends a single code, so the user and
  // side parts of the key are left empty.
  auto sent = sim.sentOtp({demo::kP256Pin, "", "credentials/resetPassphrase", ""});
  ASSERT_TRUE(sent);
  EXPECT_EQ(sent->requestID, requestID);
  EXPECT_EQ(sent->sentTo, demo::kEmail);
  EXPECT_EQ(sim.passphraseResetOtp(demo::kP256Pin), sent->otp);

  // A wrong code leaves the request open: the same requestID then succeeds.
  value v = post("credentials/resetPassphrase",
                 resetConfirm(requestID, demo::kP256Pin, otherThan(sent->otp), "r"));
  // A wrong code answers 1004 with remainingCounter 2 and leaves the request open for another try.
  EXPECT_EQ(v.at("error").as_integer(), 1004) << v.serialize();
  EXPECT_EQ(v.at("remainingCounter").as_integer(), 2);
  v = post("credentials/resetPassphrase",
           resetConfirm(requestID, demo::kP256Pin, sent->otp, "reset-pp"));
  ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();
  // Once confirmed, the credential's original PIN fails and only the new passphrase authorises.
  EXPECT_EQ(authorizeWithPin(demo::kP256Pin, "222222"), 1004);
  EXPECT_EQ(authorizeWithPin(demo::kP256Pin, "reset-pp"), 0);
  // A request is confirmed once.
  v = post("credentials/resetPassphrase",
           resetConfirm(requestID, demo::kP256Pin, sent->otp, "again"));
  // The confirmed request is gone, so reusing its requestID with the right code answers 1009.
  EXPECT_EQ(v.at("error").as_integer(), 1009) << v.serialize();
}

// The reset has its own wrong-code countdown. Blocking it also refuses a new reset request, and it
// refuses signing with the PIN the reset never changed.
TEST_F(SimChanges, WrongResetCodesBlockTheCredential) {
  const std::string requestID =
      responseIdOf("credentials/resetPassphrase", resetRequest(demo::kRsaPin));
  // Taking otherThan of the code the service holds makes all three attempts wrong, whatever code
  // was drawn; for example, a sent code of 000000 gives 111111.
  const std::string wrong = otherThan(*sim.passphraseResetOtp(demo::kRsaPin));
  expectCountdownThenBlock(
      [&] {
        return post("credentials/resetPassphrase",
                    resetConfirm(requestID, demo::kRsaPin, wrong, "x"));
      },
      1005);
  EXPECT_EQ(
      post("credentials/resetPassphrase", resetRequest(demo::kRsaPin)).at("error").as_integer(),
      1005);
  EXPECT_EQ(authorizeWithPin(demo::kRsaPin, "111111"), 1005);
}

// Runs the contact tests once per ContactKind on top of the SimChanges fixture, so sim and session
// are set up the same way as in the other tests.
class SimContactChange : public SimChanges, public ::testing::WithParamInterface<ContactKind> {};

TEST_P(SimContactChange, BothOtpsMakeTheNewValueShowInInfo) {
  const ContactKind& k = GetParam();
  const std::string id = demo::kRsaOtpSms;
  const std::string requestID = responseIdOf(k.endpoint, contactRequest(k, id, k.replacement));
  // The request step sends two codes, told apart by the side "old" or "new". Both carry the same
  // requestID, and they go to the current and the requested address.
  auto toOld = sim.sentOtp({id, "", k.endpoint, "old"});
  auto toNew = sim.sentOtp({id, "", k.endpoint, "new"});
  ASSERT_TRUE(toOld && toNew);
  EXPECT_EQ(toOld->requestID, requestID);
  EXPECT_EQ(toNew->requestID, requestID);
  EXPECT_EQ(toOld->sentTo, k.current);
  EXPECT_EQ(toNew->sentTo, k.replacement);
  // The pair the service holds for this endpoint and credential must equal the two codes that were
  // sent.
  auto pair = sim.contactChangeOtps(k.endpoint, id);
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->toOld, toOld->otp);
  EXPECT_EQ(pair->toNew, toNew->otp);

  // Each code belongs to its own address: swapped, or one of them wrong, is a wrong attempt.
  if (toOld->otp != toNew->otp) {
    value v = post(k.endpoint, contactConfirm(k, requestID, id, toNew->otp, toOld->otp));
    EXPECT_EQ(v.at("error").as_integer(), 1004) << v.serialize();
  }
  // A right old-side code with a wrong new-side code is still a wrong attempt, and info keeps
  // showing the current address.
  value v = post(k.endpoint, contactConfirm(k, requestID, id, toOld->otp, otherThan(toNew->otp)));
  EXPECT_EQ(v.at("error").as_integer(), 1004) << v.serialize();
  EXPECT_EQ(info(id).at(k.infoKey).as_string(), k.current);

  // With both codes right, the same requestID succeeds; the wrong attempts above did not close the
  // request.
  v = post(k.endpoint, contactConfirm(k, requestID, id, toOld->otp, toNew->otp));
  ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();
  value after = info(id);
  EXPECT_EQ(after.at(k.infoKey).as_string(), k.replacement);
  // The other contact keeps the fixture's value: the phone after an e-mail change, the e-mail
  // after a phone change.
  EXPECT_EQ(after.at(k.untouchedKey).as_string(), k == kEmail ? demo::kPhone : demo::kEmail);
  // Other credentials keep theirs; the next change's old OTP goes to the new value.
  EXPECT_EQ(info(demo::kRsaPin).at(k.infoKey).as_string(), k.current);
  // A third change shows that the stored address really moved: its old-side OTP now goes to the
  // replacement. The returned ID is not needed here.
  responseIdOf(k.endpoint, contactRequest(k, id, "third"));
  EXPECT_EQ(sim.sentOtp({id, "", k.endpoint, "old"})->sentTo, k.replacement);
}

// Wrong old-side codes count down and block the credential. A new request then answers 1005, and
// info still shows the original address.
TEST_P(SimContactChange, WrongOtpsBlockTheCredential) {
  const ContactKind& k = GetParam();
  const std::string requestID =
      responseIdOf(k.endpoint, contactRequest(k, demo::kRsaPin, k.replacement));
  auto pair = sim.contactChangeOtps(k.endpoint, demo::kRsaPin);
  ASSERT_TRUE(pair);
  expectCountdownThenBlock(
      [&] {
        // Only the old-side code is wrong, which shows that a single bad code is enough for a
        // failed attempt.
        return post(k.endpoint, contactConfirm(k, requestID, demo::kRsaPin, otherThan(pair->toOld),
                                               pair->toNew));
      },
      1005);
  EXPECT_EQ(
      post(k.endpoint, contactRequest(k, demo::kRsaPin, k.replacement)).at("error").as_integer(),
      1005);
  EXPECT_EQ(info(demo::kRsaPin).at(k.infoKey).as_string(), k.current);
}

// The name generator uses newKey, so the two instances end in newEmail and newPhone; these are
// unique and contain only letters, as GoogleTest requires of parameter names.
INSTANTIATE_TEST_SUITE_P(EmailAndPhone, SimContactChange, ::testing::Values(kEmail, kPhone),
                         [](const auto& info) { return std::string(info.param.newKey); });

// A wrong old password answers 3000 with remainingCounter 2 and changes nothing. The right one
// replaces the login password, and the session the change was made in keeps working.
TEST_F(SimChanges, ChangedOwnerPasswordLogsInAndTheOldOneIsRefused) {
  value v =
      post("owner/changePassword", object({{"oldPassword", "wrong"}, {"newPassword", "N3w#pw"}}));
  EXPECT_EQ(v.at("error").as_integer(), 3000) << v.serialize();
  EXPECT_EQ(v.at("remainingCounter").as_integer(), 2);
  v = post("owner/changePassword",
           object({{"oldPassword", demo::kPassword}, {"newPassword", "N3w#pw"}}));
  ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();
  // Afterwards the old password fails with 3000, the same answer a wrong login gets.
  EXPECT_EQ(resultCode(loginAs(sim, demo::kUser, demo::kPassword)), 3000);
  EXPECT_EQ(resultCode(loginAs(sim, demo::kUser, "N3w#pw")), 0);
  // The session the change was made in goes on.
  EXPECT_EQ(authorizeWithPin(demo::kRsaPin, "111111"), 0);
}

// The owner's password counter works like the credentials' counter, but each wrong try answers
// 3000 and the block answers 3002. The block also reaches login, where even the right password
// then answers 3002.
TEST_F(SimChanges, WrongOldPasswordsLockTheAccount) {
  for (int remaining : {2, 1}) {
    value v =
        post("owner/changePassword", object({{"oldPassword", "wrong"}, {"newPassword", "x"}}));
    EXPECT_EQ(v.at("error").as_integer(), 3000) << v.serialize();
    EXPECT_EQ(v.at("remainingCounter").as_integer(), remaining);
  }
  value v = post("owner/changePassword", object({{"oldPassword", "wrong"}, {"newPassword", "x"}}));
  EXPECT_EQ(v.at("error").as_integer(), 3002) << v.serialize();
  EXPECT_EQ(v.at("tempLockoutDuration").as_integer(), 300);
  v = json(loginAs(sim, demo::kUser, demo::kPassword));
  EXPECT_EQ(v.at("error").as_integer(), 3002) << v.serialize();
}

// The owner e-mail change keys its OTPs by user rather than by credential. The old-side code goes
// to the current e-mail and the new-side code to the requested address.
TEST_F(SimChanges, OwnerEmailChangeShowsInTheLoginAnswer) {
  const std::string requestID =
      responseIdOf("owner/changeEmail",
                   object({{"requestType", "request"}, {"newEmail", "an.moved@example.test"}}));
  // Looked up by user with an empty credential part; the code recorded for the old address carries
  // an empty credentialID.
  auto toOld = sim.sentOtp({"", demo::kUser, "owner/changeEmail", "old"});
  auto toNew = sim.sentOtp({"", demo::kUser, "owner/changeEmail", "new"});
  ASSERT_TRUE(toOld && toNew);
  EXPECT_EQ(toOld->sentTo, demo::kEmail);
  EXPECT_EQ(toNew->sentTo, "an.moved@example.test");
  EXPECT_EQ(toNew->requestID, requestID);
  EXPECT_TRUE(toOld->credentialID.empty());
  auto pair = sim.ownerEmailChangeOtps();
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->toOld, toOld->otp);
  EXPECT_EQ(pair->toNew, toNew->otp);

  // A wrong new-side code counts down, and the login answer keeps showing the old e-mail.
  value v =
      post("owner/changeEmail", ownerEmailConfirm(requestID, toOld->otp, otherThan(toNew->otp)));
  EXPECT_EQ(v.at("error").as_integer(), 1004) << v.serialize();
  EXPECT_EQ(v.at("remainingCounter").as_integer(), 2);
  EXPECT_EQ(
      json(loginAs(sim, demo::kUser, demo::kPassword)).at("ownerInfo").at("email").as_string(),
      demo::kEmail);
  // The same requestID with both codes right succeeds, and the next login shows the new address in
  // ownerInfo.
  v = post("owner/changeEmail", ownerEmailConfirm(requestID, toOld->otp, toNew->otp));
  ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();
  EXPECT_EQ(
      json(loginAs(sim, demo::kUser, demo::kPassword)).at("ownerInfo").at("email").as_string(),
      "an.moved@example.test");
  // The credentials' authorisation e-mail is a value of its own.
  EXPECT_EQ(info(demo::kRsaPin).at("authorizationEmail").as_string(), demo::kEmail);
}

// Blocking the owner e-mail change answers 3011 and refuses new requests with a positive lockout.
// Logging in with the password still works.
TEST_F(SimChanges, WrongOwnerOtpsBlockTheEmailChangeButNotTheLogin) {
  const std::string requestID = responseIdOf(
      "owner/changeEmail", object({{"requestType", "request"}, {"newEmail", "x@example.test"}}));
  auto pair = sim.ownerEmailChangeOtps();
  ASSERT_TRUE(pair);
  expectCountdownThenBlock(
      [&] {
        return post("owner/changeEmail",
                    ownerEmailConfirm(requestID, pair->toOld, otherThan(pair->toNew)));
      },
      3011);
  value v = post("owner/changeEmail",
                 object({{"requestType", "request"}, {"newEmail", "x@example.test"}}));
  EXPECT_EQ(v.at("error").as_integer(), 3011) << v.serialize();
  // Only a positive remaining lockout is checked here, not its exact length.
  EXPECT_GT(v.at("tempLockoutDuration").as_integer(), 0);
  EXPECT_EQ(resultCode(loginAs(sim, demo::kUser, demo::kPassword)), 0);
}

// One refused body. name labels a failure; body is raw JSON text, so wrong types and unknown keys
// can be sent as written; code is the expected error.
struct RefusedChange {
  const char* name;
  const char* endpoint;
  const char* body;  // without "lang" and "profile"
  int code;
};

// Bodies with missing, empty, mistyped or extra keys answer 1001; absent or unfinished requests,
// and credentials without a reset, answer 1009; unknown or other accounts' credentials answer
// 1007.
TEST_F(SimChanges, RefusedBodies) {
  const RefusedChange cases[] = {
      {"missing new passphrase", "credentials/changePassphrase",
       R"({"credentialID":"demo-rsa-pin","oldPassphrase":"111111"})", 1001},
      {"empty new passphrase", "credentials/changePassphrase",
       R"({"credentialID":"demo-rsa-pin","oldPassphrase":"111111","newPassphrase":""})", 1001},
      {"passphrase as a number", "credentials/changePassphrase",
       R"({"credentialID":"demo-rsa-pin","oldPassphrase":111111,"newPassphrase":"x"})", 1001},
      {"unknown key", "credentials/changePassphrase",
       R"({"credentialID":"demo-rsa-pin","oldPassphrase":"111111","newPassphrase":"x","pin":"1"})",
       1001},
      {"credential without a passphrase", "credentials/changePassphrase",
       R"({"credentialID":"demo-rsa-otp-sms","oldPassphrase":"1","newPassphrase":"x"})", 1009},
      {"another account's credential", "credentials/changePassphrase",
       R"({"credentialID":"demo2-rsa-pin","oldPassphrase":"555555","newPassphrase":"x"})", 1007},
      {"no requestType", "credentials/resetPassphrase", R"({"credentialID":"demo-rsa-pin"})", 1001},
      {"unknown requestType", "credentials/resetPassphrase",
       R"({"requestType":"send","credentialID":"demo-rsa-pin"})", 1001},
      {"confirm keys on a request", "credentials/resetPassphrase",
       R"({"requestType":"request","credentialID":"demo-rsa-pin","newPassphrase":"x"})", 1001},
      {"confirm without its code", "credentials/resetPassphrase",
       R"({"requestType":"confirm","requestID":"ab","credentialID":"demo-rsa-pin","newPassphrase":"x"})",
       1001},
      {"unknown requestID", "credentials/resetPassphrase",
       R"({"requestType":"confirm","requestID":"ab","credentialID":"demo-rsa-pin","authorizeCode":"1","newPassphrase":"x"})",
       1009},
      {"reset of a mobile-app credential", "credentials/resetPassphrase",
       R"({"requestType":"request","credentialID":"demo-rsa-zeq"})", 1009},
      {"phone key on the e-mail change", "credentials/changeEmail",
       R"({"requestType":"request","credentialID":"demo-rsa-pin","newPhone":"+1"})", 1001},
      {"empty new e-mail", "credentials/changeEmail",
       R"({"requestType":"request","credentialID":"demo-rsa-pin","newEmail":""})", 1001},
      {"e-mail OTP keys on the phone change", "credentials/changePhone",
       R"({"requestType":"confirm","requestID":"ab","credentialID":"demo-rsa-pin","otpOldEmail":"1","otpNewEmail":"2"})",
       1001},
      {"empty requestID", "credentials/changePhone",
       R"({"requestType":"confirm","requestID":"","credentialID":"demo-rsa-pin","otpOldPhone":"1","otpNewPhone":"2"})",
       1009},
      {"unknown credential", "credentials/changePhone",
       R"({"requestType":"request","credentialID":"nobody","newPhone":"+1"})", 1007},
      {"empty new password", "owner/changePassword",
       R"({"oldPassword":"Demo#2026","newPassword":""})", 1001},
      {"credentialID on the password change", "owner/changePassword",
       R"({"oldPassword":"Demo#2026","newPassword":"x","credentialID":"demo-rsa-pin"})", 1001},
      {"credentialID on the owner e-mail change", "owner/changeEmail",
       R"({"requestType":"request","newEmail":"x@example.test","credentialID":"demo-rsa-pin"})",
       1001},
      {"owner confirm of a credential's request", "owner/changeEmail",
       R"({"requestType":"confirm","requestID":"REQ","otpOldEmail":"1","otpNewEmail":"2"})", 1009},
  };
  // A credential's pending change is not an owner's: its requestID is unknown to owner/changeEmail.
  const std::string credentialRequest = responseIdOf(
      "credentials/changeEmail", contactRequest(kEmail, demo::kRsaPin, "y@example.test"));
  // Only the owner-confirm case contains "REQ". Replacing it with a real pending credential
  // requestID shows that owner/changeEmail does not accept a credential's request.
  for (const auto& c : cases) {
    std::string text = c.body;
    if (auto at = text.find("REQ"); at != std::string::npos) text.replace(at, 3, credentialRequest);
    value v = post(c.endpoint, value::parse(text));
    EXPECT_EQ(v.at("error").as_integer(), c.code) << c.name << ": " << v.serialize();
  }
  // Nothing of it changed a passphrase.
  EXPECT_EQ(authorizeWithPin(demo::kRsaPin, "111111"), 0);
  // And without a user's access token nothing is looked at.
  Session none{"not-a-token", ""};
  EXPECT_EQ(resultCode(call(sim, none, "owner/changePassword",
                            object({{"oldPassword", demo::kPassword}, {"newPassword", "x"}}))),
            1003);
}

// Builds its own service from a fixture with otpValiditySeconds 0, so the reset OTP has already
// expired at confirm time. The right code answers 1010, and the PIN stays unchanged.
TEST(SimChangesExpiry, ExpiredResetOtpIsRefused) {
  // Putting the process ID in the directory name keeps concurrent runs of the test binary apart.
  const std::string dir =
      std::filesystem::temp_directory_path() / ("qelt-sim-expiry-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string fixture = dir + "/fixture.json";
  // The temporary std::ofstream is flushed and closed at the end of this statement, before the
  // service reads the file.
  std::ofstream(fixture)
      << R"({"accounts": [{"user": "demo", "password": "Demo#2026", "credentials": [
      {"credentialID": "demo-rsa-pin", "authMode": "EXPLICIT/PIN", "keyType": "RSA-2048", "pin": "111111",
       "commonName": "Nguyen Van An"}]}], "otpValiditySeconds": 0})";
  {
    // Scoped so that the service is destroyed before its fixture directory is removed.
    SimulatedService sim(fixture);
    Session s = login(sim);
    value v = json(call(sim, s, "credentials/resetPassphrase", resetRequest(demo::kRsaPin)));
    ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();
    const std::string otp = *sim.passphraseResetOtp(demo::kRsaPin);
    v = json(call(sim, s, "credentials/resetPassphrase",
                  resetConfirm(v.at("responseID").as_string(), demo::kRsaPin, otp, "x")));
    EXPECT_EQ(v.at("error").as_integer(), 1010) << v.serialize();
    EXPECT_EQ(resultCode(call(sim, s, "credentials/authorize",
                              codeAuthorization(demo::kRsaPin, "111111"))),
              0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
