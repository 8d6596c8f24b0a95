// The token through the desktop's own signing stacks: GnuTLS (p11tool, finding the module by
// p11-kit's module file) and NSS (a certificate database with the module added, CMS signatures
// that openssl verifies).
#include <gtest/gtest.h>
#include <unistd.h>

#include "Utils/encoding.h"
#include "token_environment.h"

namespace token_test {
namespace {

using qelt_test::shellQuoted;

class DesktopClientsTest : public ::testing::Test {
 protected:
  TokenEnvironment world;

  std::string path(const std::string& name) const { return world.tempDir() + "/" + name; }

  // p11-kit reads no user configuration in a program run as root (as tests may be): p11tool then
  // runs as an unmapped user of a user namespace of its own, still the owner of the test's files.
  CommandResult p11tool(const std::string& arguments) const {
    return world.run((::getuid() == 0 ? "unshare --user p11tool " : "p11tool ") + arguments);
  }

  // p11-kit's user module file, as an installation leaves it in the system directory.
  void installModuleFile() {
    const std::string dir = world.env.configHome() + "/pkcs11/modules";
    ASSERT_EQ(world.run("mkdir -p " + shellQuoted(dir)).status, 0);
    qelt_test::IsolatedEnvironment::writeFile(dir + "/qeltkit.module",
                                              "module: " + world.modulePath() + "\n");
  }

  // The common name of a credential's certificate, as the token labels the certificate.
  std::string commonName(const std::string& credentialID) {
    const std::string der = path(credentialID + ".der");
    qelt_test::IsolatedEnvironment::writeFile(der,
                                              base64_decode(world.cert(credentialID).derEncode));
    const CommandResult subject = world.run("openssl x509 -inform DER -in " + shellQuoted(der) +
                                            " -noout -subject -nameopt multiline");
    const std::string marker = "commonName                = ";
    const size_t at = subject.output.find(marker);
    if (at == std::string::npos) return {};
    const size_t start = at + marker.size();
    return subject.output.substr(start, subject.output.find('\n', start) - start);
  }
};

struct GnutlsCase {
  const char* credentialID;
  const char* pin;
  const char* hash;  // the digest p11tool signs, whatever the curve
};

class GnutlsSignTest : public DesktopClientsTest,
                       public ::testing::WithParamInterface<GnutlsCase> {};

TEST_P(GnutlsSignTest, P11toolListsAndTestSignsThroughTheModuleFile) {
  const GnutlsCase& c = GetParam();
  installModuleFile();
  world.setPinAnswers({std::string("PIN:") + c.pin});

  const CommandResult listed = p11tool("--list-all 'pkcs11:token=Qeltkit'");
  ASSERT_EQ(listed.status, 0) << listed.output;
  const std::string name = commonName(c.credentialID);
  ASSERT_FALSE(name.empty());
  EXPECT_NE(listed.output.find("Type: X.509 Certificate"), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Label: " + name), std::string::npos) << listed.output;
  EXPECT_NE(listed.output.find("Label: " + world.cert(c.credentialID).thumbprint),
            std::string::npos)
      << listed.output;

  const std::string uri =
      "pkcs11:token=Qeltkit;object=" + world.cert(c.credentialID).thumbprint + ";type=private";
  const CommandResult tested =
      p11tool(std::string("--test-sign --hash ") + c.hash + " " + shellQuoted(uri));
  EXPECT_EQ(tested.status, 0) << tested.output;
  EXPECT_NE(tested.output.find("Verifying against public key in the token... ok"),
            std::string::npos)
      << tested.output;
  EXPECT_EQ(world.pinPromptCount(), 1);
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Keys, GnutlsSignTest,
                         ::testing::Values(GnutlsCase{"demo-rsa-pin", "111111", "SHA256"},
                                           GnutlsCase{"demo-p256-pin", "222222", "SHA256"},
                                           GnutlsCase{"demo-p384-pin", "333333", "SHA384"},
                                           GnutlsCase{"demo-p384-pin", "333333", "SHA256"}),
                         [](const ::testing::TestParamInfo<GnutlsCase>& info) {
                           std::string name =
                               std::string(info.param.credentialID) + "_" + info.param.hash;
                           for (char& ch : name)
                             if (ch == '-') ch = '_';
                           return name;
                         });

TEST_F(DesktopClientsTest, NssListsCertificatesAndSignsCmsThatOpensslVerifies) {
  const std::string db = "sql:" + path("nssdb");
  ASSERT_EQ(world.run("mkdir -p " + shellQuoted(path("nssdb"))).status, 0);
  const CommandResult created =
      world.run("certutil -N -d " + shellQuoted(db) + " --empty-password");
  ASSERT_EQ(created.status, 0) << created.output;
  const CommandResult added =
      world.run("modutil -force -dbdir " + shellQuoted(db) + " -add Qeltkit -libfile " +
                shellQuoted(world.modulePath()));
  ASSERT_EQ(added.status, 0) << added.output;

  const CommandResult listed = world.run("certutil -L -d " + shellQuoted(db) + " -h Qeltkit");
  ASSERT_EQ(listed.status, 0) << listed.output;
  for (const char* credentialID : {"demo-rsa-pin", "demo-p256-pin", "demo-p384-pin"})
    EXPECT_NE(listed.output.find("Qeltkit:" + commonName(credentialID)), std::string::npos)
        << credentialID << "\n"
        << listed.output;

  const std::string data = path("document.txt");
  qelt_test::IsolatedEnvironment::writeFile(data, "A document signed through NSS.\n");
  const std::string signingCA = world.sim->stateDir() + "/signing-ca.pem";
  struct Case {
    const char* credentialID;
    const char* pin;
  };
  for (const Case& c : {Case{"demo-rsa-pin", "111111"}, Case{"demo-p256-pin", "222222"}}) {
    SCOPED_TRACE(c.credentialID);
    world.setPinAnswers({std::string("PIN:") + c.pin});
    // -G: signed attributes (a signing time), as mail clients make them; without any, NSS writes
    // an EC signature as bare r||s where CMS wants DER. -Y NONE: the signing certificates
    // cannot encrypt, so no encryption-key preference.
    const std::string cms = path(std::string(c.credentialID) + ".p7s");
    const CommandResult signing =
        world.run("cmsutil -S -G -d " + shellQuoted(db) + " -N " +
                  shellQuoted("Qeltkit:" + commonName(c.credentialID)) +
                  " -H SHA256 -T -Y NONE -i " + shellQuoted(data) + " -o " + shellQuoted(cms));
    ASSERT_EQ(signing.status, 0) << signing.output;
    EXPECT_EQ(world.pinPromptCount(), 1);
    const CommandResult verified = world.run(
        "openssl cms -verify -binary -inform DER -in " + shellQuoted(cms) + " -content " +
        shellQuoted(data) + " -CAfile " + shellQuoted(signingCA) + " -purpose any -out /dev/null");
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("Verification successful"), std::string::npos)
        << verified.output;
  }
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 2u);
}

}  // namespace
}  // namespace token_test
