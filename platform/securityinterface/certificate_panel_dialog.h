#pragma once
// The certificate viewer's dialog: a header with the selected certificate's name, issuer and
// expiry, the group list (when shown) and a tree of its fields, then OK.
#include <QDialog>
#include <vector>

#include "platform/security/SecCertificate.h"

class QLabel;
class QListWidget;
class QTreeWidget;

namespace securityinterface {

class CertificatePanelDialog : public QDialog {
 public:
  CertificatePanelDialog(std::vector<SecCertificateRef> certificates, bool showGroup,
                         QWidget* parent = nullptr);

  // Shows the fields of the certificate at `index`.
  void showCertificate(int index);

 private:
  std::vector<SecCertificateRef> certificates_;
  QLabel* name_ = nullptr;
  QLabel* summary_ = nullptr;
  QListWidget* group_ = nullptr;
  QTreeWidget* fields_ = nullptr;
};

}  // namespace securityinterface
