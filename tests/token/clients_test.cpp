// The module through programs the project did not write: pkcs11-tool lists and signs, openssl
// verifies with the token's certificate; openssl's pkcs11 engine signs by a pkcs11: URI.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <fstream>

#include "Utils/encoding.h"
#include "platform/foundation/strings.h"
#include "platform/pkcs11/pin_prompt.h"
#include "platform/security/SecCertificate.h"
#include "token_environment.h"

namespace token_test {
namespace {

// The digest of a file's bytes.
std::string digestOf(const std::string& file, const char* digestName) {
  const std::string bytes = qelt_test::IsolatedEnvironment::readFile(file);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_get_digestbyname(digestName),
             nullptr);
  return std::string(reinterpret_cast<char*>(digest), length);
}

// The SHA-256 DigestInfo of a file's bytes, as a caller of CKM_RSA_PKCS hands it over.
std::string sha256DigestInfo(const std::string& file) {
  const std::string prefix(
      "\x30\x31\x30\x0d\x06\x09\x60\x86\x48\x01\x65\x03\x04\x02\x01"
      "\x05\x00\x04\x20",
      19);
  return prefix + digestOf(file, "SHA256");
}

class ClientsTest : public ::testing::Test {
 protected:
  TokenEnvironment world;

  std::string path(const std::string& name) const { return world.tempDir() + "/" + name; }

  CommandResult tool(const std::string& arguments) const {
    return world.run("pkcs11-tool --module " + world.modulePath() + " " + arguments);
  }

  // Writes the credential's certificate (read back through the token) and its public key.
  std::string publicKeyOf(const std::string& credentialID) {
    const std::string id = world.cert(credentialID).thumbprint;
    const CommandResult read =
        tool("--read-object --type cert --id " + id + " -o " + path(credentialID + ".der"));
    EXPECT_EQ(read.status, 0) << read.output;
    const std::string pub = path(credentialID + ".pub.pem");
    const CommandResult extract =
        world.run("openssl x509 -inform DER -in " + path(credentialID + ".der") +
                  " -pubkey -noout -out " + pub);
    EXPECT_EQ(extract.status, 0) << extract.output;
    return pub;
  }

  // A CKM_RSA_PKCS signature of a small document's SHA-256 DigestInfo: a single-part mechanism,
  // so pkcs11-tool does not try a failed signature again as a multi-part one.
  CommandResult signDigestInfo(const std::string& credentialID) {
    const std::string data = path("document.txt");
    qelt_test::IsolatedEnvironment::writeFile(data, "one signature\n");
    const std::string input = path("document.digestinfo");
    qelt_test::IsolatedEnvironment::writeFile(input, sha256DigestInfo(data));
    return sign(credentialID, "RSA-PKCS", input, path("document.sig"));
  }

  // Code authorisations (with "authorizeCode") and OTP requests (without) in the request log.
  std::pair<size_t, size_t> codeAuthorisationsAndOtpRequests() const {
    size_t codes = 0, otps = 0;
    for (const auto& request : world.sim->requestLog()) {
      if (request.path != "/rssp/v2/credentials/authorize") continue;
      ++(request.body.find("\"authorizeCode\"") != std::string::npos ? codes : otps);
    }
    return {codes, otps};
  }

  CommandResult sign(const std::string& credentialID, const std::string& mechanism,
                     const std::string& input, const std::string& output,
                     const std::string& extra = "") {
    return tool("--sign --mechanism " + mechanism + " --id " + world.cert(credentialID).thumbprint +
                " --input-file " + input + " --output-file " + output + " " + extra);
  }
};

TEST_F(ClientsTest, ListsTokenCertificatesAndKeys) {
  const CommandResult slots = tool("--list-slots");
  ASSERT_EQ(slots.status, 0) << slots.output;
  EXPECT_NE(slots.output.find("Qeltkit"), std::string::npos) << slots.output;

  const CommandResult objects = tool("--list-objects");
  ASSERT_EQ(objects.status, 0) << objects.output;
  for (const CertInfo& cert : world.stored._certs.certs) {
    std::string lowerID = cert.thumbprint;
    for (char& c : lowerID) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_NE(objects.output.find(lowerID), std::string::npos) << cert.agreementUUID;
    EXPECT_NE(objects.output.find("label:      " + cert.thumbprint), std::string::npos)
        << cert.agreementUUID << "\n"
        << objects.output;
  }
  EXPECT_NE(objects.output.find("Private Key Object; RSA"), std::string::npos) << objects.output;
  EXPECT_NE(objects.output.find("Private Key Object; EC"), std::string::npos) << objects.output;
  EXPECT_NE(objects.output.find("Certificate Object"), std::string::npos) << objects.output;
}

// pkcs11-tool's own tests of a module: a forked child initialises the module afresh, and
// threads initialise it and list its slots while the main thread signs.
TEST_F(ClientsTest, Pkcs11ToolForkAndThreadTestsPass) {
  const CommandResult forked = tool("--test-fork --list-slots");
  EXPECT_EQ(forked.status, 0) << forked.output;
  EXPECT_NE(forked.output.find("Calling C_Initialize in forked child process"), std::string::npos)
      << forked.output;
  EXPECT_EQ(forked.output.find("C_Initialize in child"), std::string::npos) << forked.output;

  world.setPinAnswers({"PIN:111111"});
  const std::string data = path("threads.txt");
  qelt_test::IsolatedEnvironment::writeFile(data, "signed while threads list the slots\n");
  const CommandResult threads =
      sign("demo-rsa-pin", "SHA256-RSA-PKCS", data, path("threads.sig"),
           "--test-threads ILGISL --test-threads ILGISL --test-threads INGISL");
  EXPECT_EQ(threads.status, 0) << threads.output;
  EXPECT_NE(threads.output.find("test_threads all threads have ended with CKR_OK"),
            std::string::npos)
      << threads.output;
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 1u);
}

// Listing makes no network call and posts nothing: the module loads neither the REST library nor
// the session-bus library for it, only its signing side does (when a session is first used).
// Listing the objects and the mechanisms (what applications do on opening the slot) needs none
// of the signing side's libraries.
TEST_F(ClientsTest, ListingLoadsNoRestOrBusLibrary) {
  const struct {
    const char* arguments;
    const char* shown;
  } listings[] = {{"--list-objects", "Certificate Object"}, {"--list-mechanisms", "ECDSA"}};
  for (const auto& l : listings) {
    const CommandResult listing = world.run("LD_DEBUG=files pkcs11-tool --module " +
                                            world.modulePath() + " " + l.arguments);
    ASSERT_EQ(listing.status, 0) << listing.output;
    ASSERT_NE(listing.output.find(l.shown), std::string::npos) << listing.output;
    for (const char* library : {"libcpprest", "libsdbus-c++", "libssl", "QeltTokenSession"})
      EXPECT_EQ(listing.output.find(std::string("file=") + library), std::string::npos)
          << l.arguments << ": " << library;
  }
}

struct SignCase {
  const char* credentialID;
  const char* pin;
  const char* mechanism;
  const char* extraSignArgs;
  // How openssl verifies: the input is the data file, or its digest (pkeyutl).
  const char* verifyCommand;  // %PUB% %IN% %SIG% replaced
};

class ClientSignTest : public ClientsTest, public ::testing::WithParamInterface<SignCase> {};

TEST_P(ClientSignTest, SignatureVerifiesWithTheCertificate) {
  const SignCase& c = GetParam();
  world.setPinAnswers({std::string("PIN:") + c.pin});
  const std::string pub = publicKeyOf(c.credentialID);
  const std::string data = path("data.txt");
  qelt_test::IsolatedEnvironment::writeFile(data, "Qeltkit signs this document.\n");

  std::string input = data;
  const std::string mechanism = c.mechanism;
  if (mechanism == "RSA-PKCS") {
    // The caller hands over the SHA-256 DigestInfo.
    input = path("digestinfo.bin");
    qelt_test::IsolatedEnvironment::writeFile(input, sha256DigestInfo(data));
  } else if (mechanism == "ECDSA") {
    input = path("digest.bin");
    qelt_test::IsolatedEnvironment::writeFile(input, digestOf(data, "SHA384"));
  }
  const std::string sig = path("sig.bin");
  const CommandResult signing = sign(c.credentialID, c.mechanism, input, sig, c.extraSignArgs);
  ASSERT_EQ(signing.status, 0) << signing.output << world.run("od -An -tx1 " + input).output
                               << ::testing::PrintToString(world.notifications());
  EXPECT_EQ(world.pinPromptCount(), 1);

  std::string verify = c.verifyCommand;
  for (auto [key, value] : {std::pair<std::string, std::string>{"%PUB%", pub},
                            {"%IN%", input},
                            {"%DATA%", data},
                            {"%SIG%", sig}}) {
    for (size_t at; (at = verify.find(key)) != std::string::npos;)
      verify.replace(at, key.size(), value);
  }
  const CommandResult verified = world.run(verify);
  EXPECT_EQ(verified.status, 0) << verify << "\n" << verified.output;
  EXPECT_TRUE(verified.output.find("Verified OK") != std::string::npos ||
              verified.output.find("Signature Verified Successfully") != std::string::npos)
      << verified.output;
}

INSTANTIATE_TEST_SUITE_P(
    Mechanisms, ClientSignTest,
    ::testing::Values(
        SignCase{"demo-rsa-pin", "111111", "RSA-PKCS", "",
                 "openssl dgst -sha256 -verify %PUB% -signature %SIG% %DATA%"},
        SignCase{"demo-rsa-pin", "111111", "SHA256-RSA-PKCS", "",
                 "openssl dgst -sha256 -verify %PUB% -signature %SIG% %DATA%"},
        SignCase{"demo-p256-pin", "222222", "ECDSA-SHA256", "--signature-format openssl",
                 "openssl dgst -sha256 -verify %PUB% -signature %SIG% %DATA%"},
        SignCase{"demo-p384-pin", "333333", "ECDSA", "--signature-format openssl",
                 "openssl pkeyutl -verify -pubin -inkey %PUB% -in %IN% -sigfile %SIG%"},
        SignCase{"demo-p384-pin", "333333", "ECDSA-SHA384", "--signature-format openssl",
                 "openssl dgst -sha384 -verify %PUB% -signature %SIG% %DATA%"}),
    [](const ::testing::TestParamInfo<SignCase>& info) {
      std::string name = std::string(info.param.credentialID) + "_" + info.param.mechanism;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The id of a key as a pkcs11: URI writes it.
std::string uriID(const std::string& thumbprint) {
  std::string id;
  for (size_t i = 0; i + 1 < thumbprint.size(); i += 2) id += "%" + thumbprint.substr(i, 2);
  return id;
}

TEST_F(ClientsTest, OpensslEngineSignsByUriAndTheSignatureVerifies) {
  world.setPinAnswers({"PIN:111111"});
  const std::string pub = publicKeyOf("demo-rsa-pin");
  const std::string data = path("document.txt");
  qelt_test::IsolatedEnvironment::writeFile(data, "A document signed through the engine.\n");
  const std::string uri =
      "pkcs11:token=Qeltkit;id=" + uriID(world.cert("demo-rsa-pin").thumbprint) + ";type=private";
  const CommandResult signing =
      world.run("env PKCS11_MODULE_PATH=" + world.modulePath() +
                " openssl dgst -engine pkcs11 -keyform engine -sign '" + uri + "' -sha256 -out " +
                path("engine.sig") + " " + data);
  ASSERT_EQ(signing.status, 0) << signing.output;
  EXPECT_EQ(world.pinPromptCount(), 1);
  const CommandResult verified = world.run("openssl dgst -sha256 -verify " + pub + " -signature " +
                                           path("engine.sig") + " " + data);
  EXPECT_EQ(verified.status, 0) << verified.output;
  EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;
}

// TLS 1.2 client authentication with the P-384 credential, where the server asks for a SHA-256
// signature (a client signs a SHA-256 digest with a P-384 key): openssl's client signs through
// the module by a pkcs11: URI, and the server verifies the certificate and the signature.
TEST_F(ClientsTest, Tls12ClientAuthenticationWithP384SignsASha256Digest) {
  world.setPinAnswers({"PIN:333333"});
  const std::string credentialID = "demo-p384-pin";
  const std::string clientCert = path("client.pem");
  qelt_test::IsolatedEnvironment::writeFile(path("client.der"),
                                            base64_decode(world.cert(credentialID).derEncode));
  ASSERT_EQ(world.run("openssl x509 -inform DER -in " + path("client.der") + " -out " + clientCert)
                .status,
            0);
  const CommandResult serverKey = world.run(
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost "
      "-days 1 -keyout " +
      path("server.key") + " -out " + path("server.pem"));
  ASSERT_EQ(serverKey.status, 0) << serverKey.output;

  const std::string uri =
      "pkcs11:token=Qeltkit;id=" + uriID(world.cert(credentialID).thumbprint) + ";type=private";
  const std::string server = path("server.out");
  // The server takes one connection and answers it with a page that describes the session; the
  // client waits for the server's port.
  const std::string script =
      "openssl s_server -accept 127.0.0.1:0 -naccept 1 -www -tls1_2 -cert " + path("server.pem") +
      " -key " + path("server.key") + " -Verify 1 -verify_return_error -CAfile " +
      world.sim->stateDir() + "/signing-ca.pem -client_sigalgs ECDSA+SHA256 > " + server +
      " 2>&1 < /dev/null &\n"
      "for i in $(seq 200); do\n"
      "  port=$(sed -n 's/^ACCEPT .*:\\([0-9]*\\)$/\\1/p' " +
      server +
      ")\n"
      "  [ -n \"$port\" ] && break; sleep 0.05\n"
      "done\n"
      "printf 'GET / HTTP/1.0\\r\\n\\r\\n' | env PKCS11_MODULE_PATH=" +
      world.modulePath() +
      " openssl s_client -connect 127.0.0.1:$port -tls1_2 -engine pkcs11 -keyform engine -key '" +
      uri + "' -cert " + clientCert + " -CAfile " + path("server.pem") +
      " -verify_return_error -ign_eof\n"
      "client=$?\n"
      "[ $client -eq 0 ] || kill $! 2>/dev/null\n"  // a client that never connected
      "wait $!\n"
      "server=$?\n"
      "echo \"client=$client server=$server\"\n";
  qelt_test::IsolatedEnvironment::writeFile(path("tls.sh"), script);
  const CommandResult session = world.run("sh " + path("tls.sh"));
  EXPECT_NE(session.output.find("client=0 server=0"), std::string::npos)
      << session.output << qelt_test::IsolatedEnvironment::readFile(server);
  // The server's page: the client's certificate, and its signature made over SHA-256.
  const size_t page = session.output.find("Ciphers common between both SSL end points");
  ASSERT_NE(page, std::string::npos) << session.output;
  EXPECT_NE(session.output.find("Peer signing digest: SHA256", page), std::string::npos)
      << session.output;
  EXPECT_NE(session.output.find("Client certificate", page), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("Protocol  : TLSv1.2", page), std::string::npos) << session.output;
  EXPECT_EQ(world.pinPromptCount(), 1);
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 1u);
}

struct PinFlow {
  const char* name;
  std::vector<std::string> answers;
  bool blockCredential;  // the service answers the code authorisation with 1005
  int expectedPrompts;
  const char* expectedOutput;  // in pkcs11-tool's output; nullptr: the signature succeeds
};

class ClientPinFlowTest : public ClientsTest, public ::testing::WithParamInterface<PinFlow> {};

TEST_P(ClientPinFlowTest, PromptsAsTheServiceAnswers) {
  const PinFlow& flow = GetParam();
  world.setPinAnswers(flow.answers);
  if (flow.blockCredential) {
    qelt::testing::InjectedFailure blocked;
    blocked.endpoint = "credentials/authorize";
    blocked.error = 1005;
    blocked.fieldsJson =
        R"({"errorDescription": "Credential temporarily blocked", "tempLockoutDuration": 5})";
    for (int i = 0; i < flow.expectedPrompts; ++i) world.sim->injectFailure(blocked);
  }
  const std::string data = path("data.txt");
  qelt_test::IsolatedEnvironment::writeFile(data, "pin flow\n");
  const CommandResult signing = sign("demo-rsa-pin", "SHA256-RSA-PKCS", data, path("sig.bin"));
  EXPECT_EQ(world.pinPromptCount(), flow.expectedPrompts);
  if (flow.expectedOutput == nullptr) {
    EXPECT_EQ(signing.status, 0) << signing.output;
    EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 1u);
  } else {
    EXPECT_NE(signing.status, 0);
    EXPECT_NE(signing.output.find(flow.expectedOutput), std::string::npos) << signing.output;
    EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Flows, ClientPinFlowTest,
    ::testing::Values(PinFlow{"right_code", {"PIN:111111"}, false, 1, nullptr},
                      PinFlow{"wrong_then_right", {"PIN:000000", "PIN:111111"}, false, 2, nullptr},
                      // pkcs11-tool tries a failed signature once more as a multi-part one.
                      PinFlow{"cancel", {"CANCEL", "CANCEL"}, false, 2, "CKR_FUNCTION_CANCELED"},
                      // A blocked credential is locked, not a wrong code.
                      PinFlow{"blocked", {"PIN:111111", "PIN:111111"}, true, 2, "CKR_PIN_LOCKED"}),
    [](const ::testing::TestParamInfo<PinFlow>& info) { return std::string(info.param.name); });

TEST_F(ClientsTest, OtpModeSendsExactlyOneOtpPerSignature) {
  world.setPinAnswers({"OTP:demo-rsa-otp-sms", "OTP:demo-rsa-otp-sms"});
  const std::string pub = publicKeyOf("demo-rsa-otp-sms");
  const std::string data = path("data.txt");
  qelt_test::IsolatedEnvironment::writeFile(data, "signed with a one-time password\n");
  for (int signature = 1; signature <= 2; ++signature) {
    const CommandResult signing =
        sign("demo-rsa-otp-sms", "SHA256-RSA-PKCS", data, path("otp.sig"));
    ASSERT_EQ(signing.status, 0) << signing.output;
    const CommandResult verified = world.run("openssl dgst -sha256 -verify " + pub +
                                             " -signature " + path("otp.sig") + " " + data);
    EXPECT_EQ(verified.status, 0) << verified.output;
    const auto [codeAuthorisations, otpRequests] = codeAuthorisationsAndOtpRequests();
    EXPECT_EQ(otpRequests, static_cast<size_t>(signature));
    EXPECT_EQ(codeAuthorisations, static_cast<size_t>(signature));
  }
  EXPECT_EQ(world.pinPromptCount(), 2);
}

TEST_F(ClientsTest, ThirdRefusedCodeEndsTheSignatureWithoutAFourthOtp) {
  world.setPinAnswers({"PIN:000000", "PIN:000001", "PIN:000002", "OTP:demo-rsa-otp-sms"});
  const CommandResult signing = signDigestInfo("demo-rsa-otp-sms");
  EXPECT_EQ(signing.status, 1) << signing.output;  // pkcs11-tool's own failure exit
  EXPECT_EQ(world.pinPromptCount(), 3);
  const auto [codeAuthorisations, otpRequests] = codeAuthorisationsAndOtpRequests();
  EXPECT_EQ(codeAuthorisations, 3u);
  EXPECT_EQ(otpRequests, 3u);  // one per prompt, none after the last refusal
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), 0u);
}

struct MalformedCase {
  const char* name;
  const char* endpoint;
  size_t signHashRequests;
  const char* notification;
};

class MalformedAnswerTest : public ClientsTest,
                            public ::testing::WithParamInterface<MalformedCase> {};

// An answer that is not JSON reaches the module's error paths (an exception inside the REST
// library): the signature fails, the application goes on, and the next signature works.
TEST_P(MalformedAnswerTest, FailsTheSignatureAndTheNextOneWorks) {
  const MalformedCase& c = GetParam();
  qelt::testing::InjectedFailure malformed;
  malformed.endpoint = c.endpoint;
  malformed.malformedBody = true;
  world.sim->injectFailure(malformed);
  world.setPinAnswers({"PIN:111111"});
  const CommandResult failed = signDigestInfo("demo-rsa-pin");
  // pkcs11-tool's own failure exit (an exception out of the module would abort it) and the
  // user told that the service did not answer.
  EXPECT_EQ(failed.status, 1) << failed.output;
  EXPECT_EQ(failed.output.find("AddressSanitizer"), std::string::npos) << failed.output;
  EXPECT_EQ(world.waitForNotifications(1), std::vector<std::string>{c.notification});
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), c.signHashRequests);

  world.setPinAnswers({"PIN:111111"});
  const CommandResult next = signDigestInfo("demo-rsa-pin");
  EXPECT_EQ(next.status, 0) << next.output;
  EXPECT_EQ(requestCount(*world.sim, "signatures/signHash"), c.signHashRequests + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Endpoints, MalformedAnswerTest,
    ::testing::Values(MalformedCase{"code_authorisation", "credentials/authorize", 0,
                                    "Unknown error: the service did not answer."},
                      MalformedCase{"signature", "signatures/signHash", 1,
                                    "Unknown error: the service did not answer."}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) {
      return std::string(info.param.name);
    });

struct PromptTextCase {
  const char* language;
  int32_t storedLanguage;  // the language the manager stored with the login
};

class PinPromptTextTest : public ClientsTest,
                          public ::testing::WithParamInterface<PromptTextCase> {};

// The prompt speaks the interface language: its description names the certificate, and after a
// refused code the second prompt carries the error line.
TEST_P(PinPromptTextTest, PromptTextsComeFromTheStringTables) {
  const std::string language = GetParam().language;
  world.stored._lang.language = GetParam().storedLanguage;
  world.saveStored();
  world.setPinAnswers({"PIN:000000", "PIN:111111"});
  const CommandResult signing = signDigestInfo("demo-rsa-pin");
  ASSERT_EQ(signing.status, 0) << signing.output;

  const auto text = [&](const char* key) {
    return qelt::pkcs11::assuanEscape(foundation::localizedString(key, language));
  };
  const std::string der = base64_decode(world.cert("demo-rsa-pin").derEncode);
  std::string commonName;
  ASSERT_EQ(
      SecCertificateCopyCommonName(
          SecCertificateCreateWithData(std::vector<uint8_t>(der.begin(), der.end())), &commonName),
      errSecSuccess);
  const std::string description = qelt::pkcs11::assuanEscape(foundation::formatLocalized(
      foundation::localizedString("_PIN_PROMPT_DESCRIPTION_", language), {commonName}));
  ASSERT_NE(text("_PIN_PROMPT_"), text("_PIN_PROMPT_ERROR_"));
  const std::vector<std::string> expected = {
      "SETDESC " + description, "SETPROMPT " + text("_PIN_PROMPT_"), "SETDESC " + description,
      "SETPROMPT " + text("_PIN_PROMPT_"), "SETERROR " + text("_PIN_PROMPT_ERROR_")};
  EXPECT_EQ(world.pinentryTextLines(), expected);
}

INSTANTIATE_TEST_SUITE_P(Languages, PinPromptTextTest,
                         ::testing::Values(PromptTextCase{"en", 1033}, PromptTextCase{"vi", 1066}),
                         [](const ::testing::TestParamInfo<PromptTextCase>& info) {
                           return std::string(info.param.language);
                         });

}  // namespace
}  // namespace token_test
