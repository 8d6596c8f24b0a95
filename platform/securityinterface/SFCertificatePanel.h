#pragma once
// The certificate viewer the manager opens on a certificate: a modal dialog with the subject and
// issuer names, validity, serial number, public key, key usages and fingerprints. With the group
// shown, a list of the given certificates lets the user pick the one whose fields are shown.
// It runs through appkit::runModalDialog, so tests see and answer it.
#include <vector>

#include "platform/security/SecCertificate.h"

class QDialog;

class SFCertificatePanel {
 public:
  static SFCertificatePanel* sharedCertificatePanel();

  // Shows the certificates modally and returns the dialog's result once it was closed.
  int runModalForCertificates(const std::vector<SecCertificateRef>& certificates, bool showGroup);

 private:
  SFCertificatePanel() = default;
};
