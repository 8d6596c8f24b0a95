// The module used by clients we did not write: OpenSC's pkcs11-tool lists and signs, openssl
// verifies with the certificate.
#include <sys/wait.h>

#include <cstdlib>

#include "module_fixture.h"

using namespace qelt_test;

namespace {

// Drives the fixture's token through outside programs run by the shell, with the input, signature,
// public key and captured output kept as files under the isolated root.
class Pkcs11ToolTest : public ModuleTest {
 protected:
  // Runs a command line; output in *output. The module under test may be built with the address
  // sanitizer while pkcs11-tool is not: its runtime must then be loaded first.
  int run(const std::string& command, std::string* output = nullptr, bool sanitizedChild = true) {
    std::string prefix;
    if (sanitizedChild && std::string(QELT_ASAN_RUNTIME).size() > 0)
      prefix = "LD_PRELOAD='" + std::string(QELT_ASAN_RUNTIME) + "' ASAN_OPTIONS=detect_leaks=0 ";
    const std::string out = env_->path("command-output");
    // Stdout and stderr both go to one file. The result is the exit code, or -1 when the shell did
    // not exit normally.
    const int status = std::system((prefix + command + " > '" + out + "' 2>&1").c_str());
    if (output != nullptr) *output = readFile(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The trailing space lets options be appended directly.
  std::string tool() const { return std::string("pkcs11-tool --module '") + QELT_TEST_MODULE + "' "; }

  // Signs `input` with pkcs11-tool and verifies with openssl.
  void signAndVerify(const Credential& credential, const std::string& mechanism, const Bytes& input,
                     const std::string& verify) {
    writeFile(env_->path("input"), input);
    writeFile(env_->path("public.pem"), pemPublicKey(credential));
    std::string output;
    // The --id is the uppercase hex SHA-1 of the certificate DER, the same CKA_ID that
    // privateKeyOf searches for.
    ASSERT_EQ(run(tool() + "--sign --id " + hexUpper(sha1(credential.der)) + " -m " + mechanism +
                      " --signature-format openssl -i '" + env_->path("input") + "' -o '" +
                      env_->path("signature") + "'",
                  &output),
              0)
        << output;
    // Verification passes sanitizedChild as false, so openssl runs without the preloaded runtime.
    ASSERT_EQ(run(verify, &output, false), 0) << mechanism << ": " << output;
  }
};

// Eight bytes ending in a newline, signed either whole or as a digest.
const Bytes kMessage = {'s', 'i', 'g', 'n', ' ', 'm', 'e', '\n'};

}  // namespace

TEST_F(Pkcs11ToolTest, ListsSlotAndObjects) {
  std::string output;
  ASSERT_EQ(run(tool() + "-L", &output), 0) << output;
  EXPECT_NE(output.find("token label        : Qeltkit"), std::string::npos) << output;
  ASSERT_EQ(run(tool() + "-O", &output), 0) << output;
  const Credentials& c = credentials();
  // The object listing must show each common name, which is the certificate label, and each
  // thumbprint, which is the key label, as registerToken writes them.
  for (const Credential* credential : {&c.rsa, &c.p256, &c.p384}) {
    EXPECT_NE(output.find(credential->commonName), std::string::npos) << output;
    EXPECT_NE(output.find(credential->thumbprint), std::string::npos) << output;
  }
  EXPECT_NE(output.find("Certificate Object"), std::string::npos);
  EXPECT_NE(output.find("Private Key Object"), std::string::npos);
  EXPECT_NE(output.find("Public Key Object"), std::string::npos);
}

TEST_F(Pkcs11ToolTest, SignaturesVerifyWithOpenssl) {
  const Credentials& c = credentials();
  const std::string pub = "'" + env_->path("public.pem") + "'";
  const std::string in = "'" + env_->path("input") + "'";
  const std::string sig = "'" + env_->path("signature") + "'";

  signAndVerify(c.rsa, "SHA256-RSA-PKCS", kMessage,
                "openssl dgst -sha256 -verify " + pub + " -signature " + sig + " " + in);

  // RSA-PKCS signs its input as given, so the SHA-256 DigestInfo is built here. openssl then
  // recovers it from the signature, and cmp checks that it equals the input.
  const Bytes digestInfo = digestInfoSha256(sha256(kMessage));
  signAndVerify(c.rsa, "RSA-PKCS", digestInfo,
                "openssl pkeyutl -verifyrecover -pubin -inkey " + pub + " -in " + sig + " -out '" +
                    env_->path("recovered") + "' && cmp " + in + " '" + env_->path("recovered") + "'");

  // Plain ECDSA signs a digest, so the input is the SHA-384 of the message, and openssl checks the
  // signature against those bytes directly.
  signAndVerify(c.p384, "ECDSA", sha384(kMessage),
                "openssl pkeyutl -verify -pubin -inkey " + pub + " -in " + in + " -sigfile " + sig);

  signAndVerify(c.p256, "ECDSA-SHA256", kMessage,
                "openssl dgst -sha256 -verify " + pub + " -signature " + sig + " " + in);

  signAndVerify(c.p384, "ECDSA-SHA384", kMessage,
                "openssl dgst -sha384 -verify " + pub + " -signature " + sig + " " + in);
}

TEST_F(Pkcs11ToolTest, SignsAfterThePinPrompt) {
  // The fake token's PIN and the scripted answer are both 4321, and the child process inherits the
  // variable through std::system.
  setenv("QELT_FAKE_PIN", "4321", 1);
  pinentry_->setAnswers({"4321"});
  const std::string pub = "'" + env_->path("public.pem") + "'";
  signAndVerify(credentials().p256, "ECDSA-SHA256", kMessage,
                "openssl dgst -sha256 -verify " + pub + " -signature '" + env_->path("signature") +
                    "' '" + env_->path("input") + "'");
  const auto commands = pinentry_->loggedCommands();
  // setAnswers cleared the log, so exactly one GETPIN means the module prompted once for this
  // signature.
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "GETPIN"), 1);

  // A cancelled prompt must make pkcs11-tool exit nonzero and report CKR_FUNCTION_CANCELED.
  pinentry_->setAnswers({"CANCEL"});
  std::string output;
  EXPECT_NE(run(tool() + "--sign --id " + hexUpper(sha1(credentials().p256.der)) +
                    " -m ECDSA-SHA256 -i '" + env_->path("input") + "' -o '" +
                    env_->path("signature") + "'",
                &output),
            0);
  EXPECT_NE(output.find("CKR_FUNCTION_CANCELED"), std::string::npos) << output;
}
