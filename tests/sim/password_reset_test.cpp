// The simulated service's forgotten-password reset: asked for with the relying party's token, the
// OTP reaches the owner's e-mail, a wrong OTP counts down to a block, and the new password is the
// one that logs in afterwards.
#include <gtest/gtest.h>

#include "sim_test_support.h"
#include "simulated_service.h"

namespace {

using namespace qelt::testing::simtest;
using qelt::testing::SimulatedService;
namespace demo = qelt::testing::demo;

constexpr const char* kEndpoint = "owner/resetPassword";

// The relying party's own session: an "SSL2" login without a user.
Session relyingPartyLogin(SimulatedService& sim) {
  Deployment d = readDeployment(sim);
  value v = json(sim.post("auth/login", jsonHeaders("SSL2 " + buildSsl2(d, {})), loginBody(d)));
  EXPECT_EQ(v.at("error").as_integer(), 0) << v.serialize();
  return {v.at("accessToken").as_string(), ""};
}

value stepBody(const std::string& user, const char* type) {
  value v = value::object();
  v["requestType"] = value::string(type);
  v["userType"] = value::string(demo::kUserType);
  v["user"] = value::string(user);
  return v;
}

value confirmBody(const std::string& requestID, const std::string& code,
                  const std::string& newPassword) {
  value v = stepBody(demo::kUser, "confirm");
  v["requestID"] = value::string(requestID);
  v["authorizeCode"] = value::string(code);
  v["newPassword"] = value::string(newPassword);
  return v;
}

std::string otherThan(const std::string& otp) { return otp == "000000" ? "111111" : "000000"; }

class SimPasswordReset : public ::testing::Test {
 protected:
  SimulatedService sim;
  Session rp = relyingPartyLogin(sim);

  value post(const value& body) { return json(call(sim, rp, kEndpoint, body)); }
  // Step 1 for the demo account; the requestID and the OTP the service sent.
  std::pair<std::string, std::string> request() {
    value v = post(stepBody(demo::kUser, "request"));
    EXPECT_EQ(v.at("error").as_integer(), 0) << v.serialize();
    auto otp = sim.sentOtp({"", demo::kUser, kEndpoint, ""});
    EXPECT_TRUE(otp.has_value());
    if (!otp || !v.has_string_field("responseID")) return {};
    EXPECT_EQ(otp->requestID, v.at("responseID").as_string());
    EXPECT_EQ(otp->sentTo, demo::kEmail);
    return {otp->requestID, otp->otp};
  }
};

TEST_F(SimPasswordReset, NewPasswordLogsInAfterAWrongOtp) {
  auto [requestID, otp] = request();
  ASSERT_FALSE(requestID.empty());
  value v = post(confirmBody(requestID, otherThan(otp), "Fresh#pw1"));
  EXPECT_EQ(v.at("error").as_integer(), 1004) << v.serialize();
  EXPECT_EQ(v.at("remainingCounter").as_integer(), 2);
  EXPECT_EQ(resultCode(loginAs(sim, demo::kUser, "Fresh#pw1")), 3000);
  // The same request takes the right OTP on the next try.
  v = post(confirmBody(requestID, otp, "Fresh#pw1"));
  ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();
  EXPECT_EQ(resultCode(loginAs(sim, demo::kUser, "Fresh#pw1")), 0);
  EXPECT_EQ(resultCode(loginAs(sim, demo::kUser, demo::kPassword)), 3000);
  // A confirmed request is gone.
  EXPECT_EQ(post(confirmBody(requestID, otp, "Other#pw")).at("error").as_integer(), 1009);
}

TEST_F(SimPasswordReset, WrongOtpsBlockTheResetButNotTheLogin) {
  auto [requestID, otp] = request();
  for (int remaining : {2, 1}) {
    value v = post(confirmBody(requestID, otherThan(otp), "x"));
    EXPECT_EQ(v.at("error").as_integer(), 1004) << v.serialize();
    EXPECT_EQ(v.at("remainingCounter").as_integer(), remaining);
  }
  value v = post(confirmBody(requestID, otherThan(otp), "x"));
  EXPECT_EQ(v.at("error").as_integer(), 3011) << v.serialize();
  EXPECT_EQ(v.at("tempLockoutDuration").as_integer(), 300);
  v = post(stepBody(demo::kUser, "request"));
  EXPECT_EQ(v.at("error").as_integer(), 3011) << v.serialize();
  EXPECT_GT(v.at("tempLockoutDuration").as_integer(), 0);
  // The block dropped the open request: even the right OTP no longer resets.
  EXPECT_EQ(post(confirmBody(requestID, otp, "x")).at("error").as_integer(), 3011);
  EXPECT_EQ(resultCode(loginAs(sim, demo::kUser, demo::kPassword)), 0);
}

TEST_F(SimPasswordReset, RefusedRequests) {
  // A user's own token is not the relying party's.
  Session user = login(sim);
  EXPECT_EQ(resultCode(call(sim, user, kEndpoint, stepBody(demo::kUser, "request"))), 1003);
  EXPECT_EQ(resultCode(call(sim, Session{"no-such-token", ""}, kEndpoint,
                            stepBody(demo::kUser, "request"))),
            1003);
  EXPECT_EQ(post(stepBody("nobody", "request")).at("error").as_integer(), 1001);
  auto [requestID, otp] = request();
  EXPECT_EQ(post(confirmBody(requestID, otp, "")).at("error").as_integer(), 1001);
  EXPECT_EQ(post(confirmBody("unknown-id", otp, "x")).at("error").as_integer(), 1009);
  value noCode = confirmBody(requestID, otp, "x");
  noCode.erase("authorizeCode");
  EXPECT_EQ(post(noCode).at("error").as_integer(), 1001);
}

}  // namespace
