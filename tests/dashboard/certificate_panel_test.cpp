// The certificate viewer: fields read from RSA and EC certificates, checked against openssl.
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QTreeWidget>
#include <algorithm>

#include "dashboard/dashboard_fixture.h"
#include "platform/appkit/modal.h"
#include "platform/securityinterface/SFCertificatePanel.h"
#include "platform/securityinterface/certificate_description.h"

using dashboard_test::afterTag;
using dashboard_test::certificateDer;
using dashboard_test::credentialPem;
using dashboard_test::DashboardTest;
using dashboard_test::openssl;
using securityinterface::describeCertificate;

namespace {

// Removes spaces and colons so that a serial shown as "01:AB" or "01 AB" compares equal to the
// bare hex openssl prints.
std::string withoutSeparators(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c == ' ' || c == ':'; }),
             text.end());
  return text;
}

// "notBefore=2026-12-14 12:20:34Z" → "2026-12-14 12:20:34 UTC".
std::string isoDate(const std::string& file, const char* option, const char* tag) {
  // Asks openssl for ISO 8601 dates and keeps the text after the tag. A final Z is turned into "
  // UTC", the form describeCertificate produces. An empty result is returned unchanged.
  std::string text = afterTag(openssl(file, std::string(option) + " -dateopt iso_8601"), tag);
  if (!text.empty() && text.back() == 'Z') text.replace(text.size() - 1, 1, " UTC");
  return text;
}

// One parameter row. `name` names the instantiation and the screenshot. `curve` is empty for RSA,
// which skips the curve checks. `keyUsage` is the text expected in the viewer's "Usage/Key usage"
// row.
struct Expected {
  const char* name;
  std::string file;
  const char* algorithm;
  int bits;
  const char* curve;
  std::string keyUsage;  // openssl's line
};

class CertificatePanelTest : public dashboard_test::DashboardTest,
                             public ::testing::WithParamInterface<Expected> {};

}  // namespace

TEST_P(CertificatePanelTest, FieldsMatchOpenssl) {
  const Expected& e = GetParam();
  const auto description = describeCertificate(certificateDer(e.file));
  ASSERT_TRUE(description.has_value());

  // With oneline and -esc_msb, openssl prints "type = value" pairs joined by ", " and leaves UTF-8
  // bytes unescaped. The loop rebuilds that exact line from the description's fields in their
  // order.
  const std::string subject = openssl(e.file, "-subject -nameopt oneline,-esc_msb");
  std::string subjectText;
  for (const auto& field : description->subject)
    subjectText += (subjectText.empty() ? "" : ", ") + field.type + " = " + field.value;
  EXPECT_EQ("subject=" + subjectText + "\n", subject);
  // Only the last issuer entry is checked. It must be a CN, and its value must equal the text
  // openssl prints after "CN = ".
  EXPECT_EQ(description->issuer.back().type, "CN");
  EXPECT_EQ(description->issuer.back().value, afterTag(openssl(e.file, "-issuer"), "CN = "));
  EXPECT_EQ(description->notBefore, isoDate(e.file, "-startdate", "notBefore="));
  EXPECT_EQ(description->notAfter, isoDate(e.file, "-enddate", "notAfter="));
  EXPECT_EQ(withoutSeparators(description->serialNumber),
            afterTag(openssl(e.file, "-serial"), "serial="));
  EXPECT_EQ(description->sha1Fingerprint,
            afterTag(openssl(e.file, "-fingerprint -sha1"), "sha1 Fingerprint="));
  EXPECT_EQ(description->sha256Fingerprint,
            afterTag(openssl(e.file, "-fingerprint -sha256"), "sha256 Fingerprint="));
  EXPECT_EQ(description->publicKeyAlgorithm, e.algorithm);
  EXPECT_EQ(description->publicKeyBits, e.bits);
  EXPECT_EQ(description->curve, e.curve);
  const std::string text = openssl(e.file, "-text");
  // The table's key size and curve are also checked against openssl's -text output, so the
  // expected values are confirmed by openssl and not only by describeCertificate.
  EXPECT_NE(text.find("Public-Key: (" + std::to_string(e.bits) + " bit)"), std::string::npos);
  if (e.curve[0] != '\0') {
    EXPECT_NE(text.find(std::string("NIST CURVE: ") + e.curve), std::string::npos);
  }

  // The viewer's window shows them, localised.
  QString shownName;
  std::map<std::string, std::string> rows;
  // The responder receives the panel's dialog. It reads the name label and flattens the two-level
  // field tree into "section/row" keys mapped to the value column. It then saves a screenshot and
  // returns Accepted as the dialog's result.
  appkit::setDialogResponder([&](QDialog& dialog) {
    shownName = dialog.findChild<QLabel*>(QStringLiteral("certificateName"))->text();
    auto* tree = dialog.findChild<QTreeWidget*>(QStringLiteral("certificateFields"));
    for (int s = 0; s < tree->topLevelItemCount(); ++s)
      for (int r = 0; r < tree->topLevelItem(s)->childCount(); ++r)
        rows[tree->topLevelItem(s)->text(0).toStdString() + "/" +
             tree->topLevelItem(s)->child(r)->text(0).toStdString()] =
            tree->topLevelItem(s)->child(r)->text(1).toStdString();
    manager_test::saveScreenshot(&dialog, QStringLiteral("certificate_panel_") + e.name);
    return static_cast<int>(QDialog::Accepted);
  });
  const int result = SFCertificatePanel::sharedCertificatePanel()->runModalForCertificates(
      {SecCertificateCreateWithData(certificateDer(e.file))}, true);
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(shownName.toStdString(), description->commonName);
  // The viewer splits the fingerprint over several lines. Turning each line break into a colon
  // must give back the single colon-separated line of the description.
  std::string shownSha256 = rows["Fingerprints/SHA-256"];  // on lines of 16 bytes
  std::replace(shownSha256.begin(), shownSha256.end(), '\n', ':');
  EXPECT_EQ(shownSha256, description->sha256Fingerprint);
  // operator[] inserts an empty value for a missing key, so a missing row shows up as a mismatch
  // against "" rather than as an exception.
  EXPECT_EQ(rows["Public key/Key size"], std::to_string(e.bits) + " bits");
  EXPECT_EQ(rows["Validity/Not valid after"], description->notAfter);
  EXPECT_EQ(rows["Subject name/Common name"], description->commonName);
  EXPECT_EQ(rows["Usage/Key usage"], e.keyUsage);
}

// The final lambda turns each row's name into the test-name suffix, so the names must be unique
// and valid as identifiers.
INSTANTIATE_TEST_SUITE_P(
    Certificates, CertificatePanelTest,
    ::testing::Values(Expected{"rsa", credentialPem("demo-rsa-pin"), "RSA", 2048, "",
                               "Digital signature, Non-repudiation"},
                      Expected{"p256", credentialPem("demo-p256-pin"), "EC", 256, "P-256",
                               "Digital signature, Non-repudiation"},
                      Expected{"p384", credentialPem("demo-p384-zeq"), "EC", 384, "P-384",
                               "Digital signature, Non-repudiation"}),
    [](const ::testing::TestParamInfo<Expected>& info) { return std::string(info.param.name); });

// The stored signing certificate has a fixed order of subject types. Index 7 is the serialNumber
// entry, which carries its own label key.
TEST_F(DashboardTest, ViewerReadsTheFixtureSigningCertificate) {
  const std::string file = std::string(QELTKIT_TEST_DATA_DIR) + "/signing_cert.der";
  const auto description = describeCertificate(certificateDer(file));
  ASSERT_TRUE(description.has_value());
  std::vector<std::string> types;
  for (const auto& field : description->subject) types.push_back(field.type);
  EXPECT_EQ(types, (std::vector<std::string>{"C", "ST", "L", "O", "OU", "CN", "emailAddress",
                                             "serialNumber"}));
  EXPECT_EQ(description->subject[7].value, "CCCD:001099012345");
  EXPECT_EQ(description->subject[7].labelKey, "_CERTPANEL_DN_SERIAL_");
  EXPECT_EQ(description->publicKeyAlgorithm, "RSA");
  EXPECT_EQ(description->publicKeyBits, 2048);
  const std::string extended = openssl(file, "-ext extendedKeyUsage");
  // The fixture is a signing and e-mail certificate: the known purpose gets its label key and
  // keeps its OID.
  ASSERT_NE(extended.find("E-mail Protection"), std::string::npos) << extended;
  EXPECT_TRUE(std::any_of(description->extendedKeyUsage.begin(),
                          description->extendedKeyUsage.end(), [](const auto& usage) {
                            return usage.labelKey == "_CERTPANEL_EKU_EMAIL_PROTECTION_" &&
                                   usage.oid == "1.3.6.1.5.5.7.3.4";
                          }));
  EXPECT_FALSE(description->keyUsageKeys.empty());

  // Not one certificate: no description.
  std::vector<uint8_t> trailing = certificateDer(file);
  trailing.push_back(0);
  EXPECT_FALSE(describeCertificate(trailing).has_value());
  EXPECT_FALSE(describeCertificate({0x30, 0x03, 0x02, 0x01, 0x01}).has_value());
}
