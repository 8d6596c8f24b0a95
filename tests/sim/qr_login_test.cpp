// The simulated service's QR-code login: the code is a real QR code of the requested size, and the
// result is pending until the code is confirmed or expired through the control interface.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "sim_test_support.h"
#include "simulated_service.h"

namespace {

using namespace qelt::testing::simtest;
using qelt::testing::HttpReply;
using qelt::testing::SimulatedService;
namespace demo = qelt::testing::demo;

// Fixture for the QR login endpoints: each test gets a fresh simulated service and its deployment
// settings, which are used to sign every request's SSL2 header.
class RsspSimQr : public ::testing::Test {
 protected:
  SimulatedService sim;
  Deployment deployment = readDeployment(sim);

  // Adds lang, profile and relyingParty to every body and signs with an SSL2 header built from
  // default parts, so tests set only the endpoint's own fields.
  HttpReply post(const std::string& endpoint, value body) {
    body["lang"] = value::string("EN");
    body["profile"] = value::string(kProfile);
    body["relyingParty"] = value::string(deployment.get("channel_code"));
    return sim.post(endpoint, jsonHeaders("SSL2 " + buildSsl2(deployment, {})), body.serialize());
  }
  // Asks for a square PNG login code; width and height are always equal here.
  HttpReply sendRequest(int side) {
    value body = value::object();
    body["action"] = value::string("LOGIN");
    body["format"] = value::string("png");
    body["width"] = value::number(side);
    body["height"] = value::number(side);
    body["clientInfo"] = clientInfo();
    return post("qrCode/sendRequest", body);
  }
  HttpReply getResult(const std::string& requestID, const std::string& uuid) {
    value body = value::object();
    body["requestID"] = value::string(requestID);
    body["qrCodeUUID"] = value::string(uuid);
    return post("qrCode/getResult", body);
  }
};

// Reads four bytes from the given offset as a big-endian unsigned number. at() throws rather than
// reading past the end of a short buffer.
uint32_t bigEndian(const Bytes& b, size_t at) {
  return uint32_t(b.at(at)) << 24 | uint32_t(b.at(at + 1)) << 16 | uint32_t(b.at(at + 2)) << 8 |
         uint32_t(b.at(at + 3));
}

// What zbarimg reads from the PNG ("QR-Code:" prefix removed).
std::string decodeQr(const Bytes& png, const std::string& path) {
  // Writes the PNG to a file zbarimg can read. The temporary stream is closed at the end of this
  // statement, before popen runs.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  // pclose is the deleter. A failed popen leaves the pointer null, which the read loop checks, so
  // the result is then empty.
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(
      popen(("zbarimg --quiet --raw '" + path + "' 2>/dev/null").c_str(), "r"), &pclose);
  std::string out;
  char buf[256];
  while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(RsspSimQr, CodeIsAQrPngOfTheRequestedSizeThatDecodesToTheLoginContent) {
  for (int side : {300, 200}) {
    SCOPED_TRACE(side);
    value v = json(sendRequest(side));
    ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();
    Bytes png = unb64(v.at("qrCode").as_string());
    // More than 24 bytes are needed to hold the signature plus the IHDR width and height.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(std::string(png.begin() + 1, png.begin() + 4), "PNG");
    // In a PNG the IHDR chunk follows the 8-byte signature, which puts its width at offset 16 and
    // its height at offset 20.
    EXPECT_EQ(bigEndian(png, 16), uint32_t(side));
    EXPECT_EQ(bigEndian(png, 20), uint32_t(side));
    // qrLogin reports the code the service holds, which must match the answer, keep the requested
    // width and still be pending.
    auto held = sim.qrLogin();
    ASSERT_TRUE(held);
    EXPECT_EQ(held->qrCodeUUID, v.at("qrCodeUUID").as_string());
    EXPECT_EQ(held->responseID, v.at("responseID").as_string());
    EXPECT_EQ(held->width, side);
    EXPECT_EQ(held->state, "pending");
    EXPECT_FALSE(held->content.empty());
    // The decoded text must equal the content the service says it encoded, which shows the image
    // is a readable QR code.
    EXPECT_EQ(decodeQr(png, sim.stateDir() + "/qr.png"), held->content);
  }
}

TEST_F(RsspSimQr, ResultIsPendingUntilConfirmedThenTheSessionOnce) {
  value code = json(sendRequest(300));
  const std::string id = code.at("responseID").as_string();
  const std::string uuid = code.at("qrCodeUUID").as_string();
  // Before confirmation the answer is 3035, the pending result. Swapping the two identifiers makes
  // the request unknown, which answers 1009.
  EXPECT_EQ(resultCode(getResult(id, uuid)), 3035);
  EXPECT_EQ(resultCode(getResult(uuid, id)), 1009);  // identifiers swapped
  ASSERT_TRUE(sim.confirmQrLogin());
  // expireQrLogin fails once the code has been confirmed.
  EXPECT_FALSE(sim.expireQrLogin());  // no longer pending

  value v = json(getResult(id, uuid));
  ASSERT_EQ(v.at("error").as_integer(), 0) << v.serialize();
  EXPECT_EQ(v.at("ownerInfo").at("fullName").as_string(), demo::kOwnerName);
  EXPECT_EQ(v.at("ownerInfo").at("email").as_string(), demo::kEmail);
  EXPECT_EQ(v.at("expiresIn").as_integer(), demo::kExpiresIn);
  EXPECT_FALSE(v.at("refreshToken").as_string().empty());
  Session session{v.at("accessToken").as_string(), v.at("refreshToken").as_string()};
  // Using the returned tokens on credentials/list shows the QR session works like an ordinary user
  // session.
  value conditions = value::object();
  conditions["certificateStatus"] = value::string("GOOD");
  conditions["certificatePurpose"] = value::string("SIGNATURE");
  value query = value::object();
  query["searchConditions"] = conditions;
  value list = json(call(sim, session, "credentials/list", query));
  EXPECT_EQ(list.at("error").as_integer(), 0) << list.serialize();

  // The result is handed out once; a second fetch finds no request.
  EXPECT_EQ(resultCode(getResult(id, uuid)), 1009);  // answered once
}

TEST_F(RsspSimQr, ExpiredCodeAnswersExpiryAndAnOtherAccountCanConfirm) {
  value first = json(sendRequest(300));
  // Expiring the code through the control interface makes getResult answer 3253, and qrLogin then
  // reports the state "expired".
  ASSERT_TRUE(sim.expireQrLogin());
  EXPECT_EQ(
      resultCode(getResult(first.at("responseID").as_string(), first.at("qrCodeUUID").as_string())),
      3253);
  EXPECT_EQ(sim.qrLogin()->state, "expired");

  // A new request gets a new UUID. confirmQrLogin refuses an unknown user and accepts the second
  // demo account, whose name then appears in the result.
  value second = json(sendRequest(200));
  EXPECT_NE(second.at("qrCodeUUID").as_string(), first.at("qrCodeUUID").as_string());
  EXPECT_FALSE(sim.confirmQrLogin("nobody"));
  ASSERT_TRUE(sim.confirmQrLogin(qelt::testing::demo2::kUser));
  value v =
      json(getResult(second.at("responseID").as_string(), second.at("qrCodeUUID").as_string()));
  EXPECT_EQ(v.at("ownerInfo").at("fullName").as_string(), qelt::testing::demo2::kOwnerName);
}

TEST_F(RsspSimQr, RefusesBadRequests) {
  value body = value::object();
  body["action"] = value::string("LOGIN");
  body["format"] = value::string("png");
  // A zero width answers 1001.
  body["width"] = value::number(0);
  body["height"] = value::number(300);
  body["clientInfo"] = clientInfo();
  EXPECT_EQ(resultCode(post("qrCode/sendRequest", body)), 1001);
  body["width"] = value::number(10);  // too small for one pixel per module
  body["height"] = value::number(10);
  EXPECT_EQ(resultCode(post("qrCode/sendRequest", body)), 1001);
  body["width"] = value::number(300);
  body["height"] = value::number(300);
  // With a valid size, any action other than LOGIN still answers 1001.
  body["action"] = value::string("SIGN");
  EXPECT_EQ(resultCode(post("qrCode/sendRequest", body)), 1001);

  value getBody = value::object();
  getBody["requestID"] = value::string("x");
  getBody["qrCodeUUID"] = value::string("y");
  getBody["lang"] = value::string("EN");
  getBody["profile"] = value::string(kProfile);
  getBody["relyingParty"] = value::string(deployment.get("channel_code"));
  // A stamp an hour old answers 1002, although the same body with a fresh stamp reaches the
  // unknown-identifier answer 1009; the stamp is therefore checked first.
  Ssl2Parts oldStamp;
  oldStamp.stamp = nowStamp(-3600);
  EXPECT_EQ(resultCode(sim.post("qrCode/getResult",
                                jsonHeaders("SSL2 " + buildSsl2(deployment, oldStamp)),
                                getBody.serialize())),
            1002);
  EXPECT_EQ(resultCode(post("qrCode/getResult", getBody)), 1009);
}

}  // namespace
