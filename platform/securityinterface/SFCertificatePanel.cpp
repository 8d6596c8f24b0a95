/*
 * Keeps one process-wide panel whose runModalForCertificates builds a CertificatePanelDialog,
 * parents it to the active window and runs it through appkit::runModalDialog, returning the
 * dialog's result.
 */
#include "platform/securityinterface/SFCertificatePanel.h"

#include <QApplication>

#include "platform/appkit/modal.h"
#include "platform/securityinterface/certificate_panel_dialog.h"

SFCertificatePanel* SFCertificatePanel::sharedCertificatePanel() {
  static SFCertificatePanel panel;
  return &panel;
}

int SFCertificatePanel::runModalForCertificates(const std::vector<SecCertificateRef>& certificates,
                                                bool showGroup) {
  securityinterface::CertificatePanelDialog dialog(certificates, showGroup,
                                                   QApplication::activeWindow());
  return appkit::runModalDialog(dialog);
}
