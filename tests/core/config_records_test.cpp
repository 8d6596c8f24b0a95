// Configuration records: defaults and value semantics.
#include "Utils/config_records.h"

#include <gtest/gtest.h>

#include "support/isolated_env.h"

namespace {

using qelt_test::IsolatedTest;

// A fresh ServiceInfo takes its REST fields from the deployment defaults, so these values must
// match those DeploymentDefaultsWithoutFile checks. Login and owner caching are on, single sign-on
// is off, and the certificate list starts empty.
TEST_F(IsolatedTest, DefaultServiceInfoShowsLoginOnFirstStart) {
  const ServiceInfo info;
  EXPECT_EQ(info._rest.service_url, "https://rssp.qeltkit.example/rssp/v2/");
  EXPECT_EQ(info._rest.tokenType, "Bearer");
  EXPECT_EQ(info._rest.lifeTime, 0);
  EXPECT_EQ(info._rest.channel_code, "qPort");
  EXPECT_EQ(info._rest.channel_username, "qport");
  EXPECT_EQ(info._rest.channel_userpw, "Wq5#rLz2");
  EXPECT_EQ(info._rest.channel_p12_pw, "Hn3!vR8&kM2^pX6?");
  EXPECT_EQ(info._rest.channel_sig, "");
  EXPECT_EQ(info._rest.channel_p12_data, "");
  EXPECT_FALSE(info._rest.ssoEnabled);
  EXPECT_TRUE(info._proxy.enabled);
  EXPECT_TRUE(info._proxy.auto_detect);
  EXPECT_EQ(info._proxy.proxy_port, 80);
  EXPECT_EQ(info._lang.language, 1066);
  EXPECT_TRUE(info._cache.enabled);
  EXPECT_TRUE(info._cache.requireLogin);
  EXPECT_EQ(info._cache.timeCache, 15);
  EXPECT_EQ(info._cache.owner_timeCache, 0);
  EXPECT_TRUE(info._cache.owner_cacheEnable);
  EXPECT_TRUE(info._certs.certs.empty());
}

// RestInfo reads the deployment settings when it is built, so writeDeployment has to come first.
// The non-string pinentry in the same file does not stop the other fields from loading.
TEST_F(IsolatedTest, RestDefaultsComeFromDeploymentSettings) {
  env.writeDeployment(R"({"service_url": "https://127.0.0.1:4443/rssp/v2/", "channel_code": "sim",
      "channel_username": "simuser", "channel_userpw": "simpw", "channel_sig": "c2ln",
      "channel_p12_data": "cDEy", "channel_p12_pw": "p12pw", "pinentry": 5})");
  const RestInfo rest;
  EXPECT_EQ(rest.service_url, "https://127.0.0.1:4443/rssp/v2/");
  EXPECT_EQ(rest.channel_code, "sim");
  EXPECT_EQ(rest.channel_username, "simuser");
  EXPECT_EQ(rest.channel_userpw, "simpw");
  EXPECT_EQ(rest.channel_sig, "c2ln");
  EXPECT_EQ(rest.channel_p12_data, "cDEy");
  EXPECT_EQ(rest.channel_p12_pw, "p12pw");
}

// CertInfo needs no environment, so a plain TEST is enough. SCAL 1 and remainingSigningCounter -1
// are its only non-zero numeric defaults checked here.
TEST(CertInfoRecord, Defaults) {
  const CertInfo cert;
  EXPECT_EQ(cert.SCAL, 1);
  EXPECT_EQ(cert.remainingSigningCounter, -1);
  EXPECT_TRUE(cert.cacheEnable);
  EXPECT_EQ(cert.MaxAllow, 0);
  EXPECT_EQ(cert.NumSig, 0);
  EXPECT_EQ(cert.version, 0);
  // Member pointers let one loop check all fifteen string fields; a new string member is covered
  // only once it is added to this list.
  for (const std::string* text :
       {&cert.container, &cert.derEncode, &cert.agreementUUID, &cert.authMode, &cert.SAD,
        &cert.certProfile, &cert.certProfileDesc, &cert.validFrom, &cert.validTo,
        &cert.serialNumber, &cert.purpose, &cert.authorizationEmail, &cert.authorizationPhone,
        &cert.subjectDN, &cert.thumbprint})
    EXPECT_TRUE(text->empty());
}

// Copying a ServiceInfo must copy its certificate vector. Renaming and shrinking the copy's
// entries must leave the source's two entries and thumbprints as they were.
TEST_F(IsolatedTest, CopiesDoNotShareCertificates) {
  ServiceInfo source;
  source._certs.certs.resize(2);
  source._certs.certs[0].thumbprint = "AA";
  source._certs.certs[1].thumbprint = "BB";
  ServiceInfo copy = source;
  copy._certs.certs[0].thumbprint = "CC";
  copy._certs.certs.pop_back();
  // ASSERT rather than EXPECT, so the index reads below never run on a shrunk vector.
  ASSERT_EQ(source._certs.certs.size(), 2u);
  EXPECT_EQ(source._certs.certs[0].thumbprint, "AA");
  EXPECT_EQ(source._certs.certs[1].thumbprint, "BB");
}

}  // namespace
