/*
 * Builds the certificate viewer from CertificateDescription values. The constructor lays out an
 * optional group list, a name label, a summary label, a two-column field tree and an OK button,
 * then shows the first certificate. showCertificate clears and refills the labels and the tree for
 * one index, calling describeCertificate on the certificate's copied data each time. When the
 * group list exists, its row-change signal is what calls showCertificate after construction.
 */
#include "platform/securityinterface/certificate_panel_dialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/foundation/strings.h"
#include "platform/securityinterface/certificate_description.h"

namespace securityinterface {

namespace {

QString localized(const std::string& key) {
  return QString::fromStdString(foundation::localizedString(key));
}

// The localized text of key is used as a format with argument as its single substitution, for
// example the issued-by text with the issuer's CN.
QString format(const std::string& key, const std::string& argument) {
  return QString::fromStdString(
      foundation::formatLocalized(foundation::localizedString(key), {argument}));
}

QTreeWidgetItem* addSection(QTreeWidget* tree, const std::string& key) {
  auto* section = new QTreeWidgetItem(tree, QStringList{localized(key)});
  // Spanning the first column gives the section title the row's whole width, while its children
  // carry the label and value in columns 0 and 1.
  section->setFirstColumnSpanned(true);
  QFont bold = section->font(0);
  bold.setBold(true);
  section->setFont(0, bold);
  return section;
}

void addField(QTreeWidgetItem* section, const QString& label, const QString& value) {
  auto* item = new QTreeWidgetItem(section, QStringList{label, value});
  // The tooltip repeats the value so that one cut off by the column can still be read.
  item->setToolTip(1, value);
}

void addNameFields(QTreeWidgetItem* section, const std::vector<NameField>& fields) {
  for (const NameField& field : fields)
    addField(
        section,
        field.labelKey.empty() ? QString::fromStdString(field.type) : localized(field.labelKey),
        QString::fromStdString(field.value));
}

// A fingerprint on lines of 16 bytes, so that a long one is not cut off.
QString fingerprintLines(const std::string& fingerprint) {
  QString text = QString::fromStdString(fingerprint);
  // Each byte takes three characters ("AB:"), so the colon after every 16th byte sits at 47, 95
  // and so on. SHA-256's 95 characters become two lines of 16 bytes, and SHA-1's 59 become a line
  // of 16 bytes and one of 4.
  for (int at = 16 * 3 - 1; at < text.size(); at += 16 * 3) text[at] = QLatin1Char('\n');
  return text;
}

std::string issuerCommonName(const CertificateDescription& description) {
  for (const NameField& field : description.issuer)
    if (field.type == "CN") return field.value;
  return std::string();
}

}  // namespace

CertificatePanelDialog::CertificatePanelDialog(std::vector<SecCertificateRef> certificates,
                                               bool showGroup, QWidget* parent)
    : QDialog(parent), certificates_(std::move(certificates)) {
  setObjectName(QStringLiteral("certificatePanel"));
  setWindowTitle(localized("_CERTPANEL_TITLE_"));
  resize(640, 540);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(16, 16, 16, 12);
  layout->setSpacing(8);

  // The group list lets the user pick among several certificates; one needs no list.
  if (showGroup && certificates_.size() > 1) {
    group_ = new QListWidget(this);
    group_->setObjectName(QStringLiteral("certificateGroup"));
    for (const SecCertificateRef& certificate : certificates_) {
      // Each row shows that certificate's subject CN; a certificate that cannot be described gets
      // an empty row, so rows stay index-aligned with certificates_.
      const auto description = describeCertificate(SecCertificateCopyData(certificate));
      group_->addItem(description ? QString::fromStdString(description->commonName) : QString());
    }
    const int rows = std::min(4, group_->count());
    // The list is sized for at most 4 rows, each the font height plus 6 pixels, plus the frame on
    // both sides; with more certificates it scrolls.
    group_->setFixedHeight(rows * (group_->fontMetrics().height() + 6) + 2 * group_->frameWidth());
    connect(group_, &QListWidget::currentRowChanged, this,
            [this](int row) { showCertificate(row); });
    layout->addWidget(group_);
  }

  name_ = new QLabel(this);
  name_->setObjectName(QStringLiteral("certificateName"));
  QFont large = name_->font();
  large.setBold(true);
  large.setPixelSize(18);
  name_->setFont(large);
  name_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  layout->addWidget(name_);

  summary_ = new QLabel(this);
  summary_->setObjectName(QStringLiteral("certificateSummary"));
  summary_->setForegroundRole(QPalette::PlaceholderText);
  layout->addWidget(summary_);

  fields_ = new QTreeWidget(this);
  fields_->setObjectName(QStringLiteral("certificateFields"));
  fields_->setColumnCount(2);
  fields_->setHeaderLabels({localized("_CERTPANEL_FIELD_"), localized("_CERTPANEL_VALUE_")});
  fields_->header()->setSectionResizeMode(0, QHeaderView::Interactive);
  fields_->header()->resizeSection(0, 200);
  fields_->header()->setStretchLastSection(true);
  fields_->setWordWrap(true);
  fields_->setAlternatingRowColors(true);
  fields_->setSelectionMode(QAbstractItemView::SingleSelection);
  layout->addWidget(fields_, 1);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(localized("_BTN_OK_"), QDialogButtonBox::AcceptRole);
  ok->setObjectName(QStringLiteral("btnOK"));
  ok->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  layout->addWidget(buttons);

  // setCurrentRow(0) emits currentRowChanged, so the lambda shows the first certificate; without
  // the list it is called directly. Both paths must run after fields_, name_ and summary_ exist,
  // because showCertificate uses them.
  if (group_ != nullptr && group_->count() > 0)
    group_->setCurrentRow(0);  // shows the first certificate
  else
    showCertificate(0);
}

void CertificatePanelDialog::showCertificate(int index) {
  fields_->clear();
  name_->clear();
  summary_->clear();
  // Clearing comes first, so an out-of-range index or a certificate that cannot be described
  // leaves the dialog empty rather than showing the previous certificate.
  if (index < 0 || index >= static_cast<int>(certificates_.size())) return;
  const auto description = describeCertificate(SecCertificateCopyData(certificates_[index]));
  if (!description) return;

  name_->setText(QString::fromStdString(description->commonName));
  // The summary has two lines: the issuer's CN, then the notAfter text.
  summary_->setText(format("_CERTPANEL_ISSUED_BY_", issuerCommonName(*description)) +
                    QStringLiteral("\n") + format("_CERTPANEL_EXPIRES_", description->notAfter));

  addNameFields(addSection(fields_, "_CERTPANEL_SUBJECT_"), description->subject);
  addNameFields(addSection(fields_, "_CERTPANEL_ISSUER_"), description->issuer);

  QTreeWidgetItem* validity = addSection(fields_, "_CERTPANEL_VALIDITY_");
  addField(validity, localized("_CERTPANEL_NOT_BEFORE_"),
           QString::fromStdString(description->notBefore));
  addField(validity, localized("_CERTPANEL_NOT_AFTER_"),
           QString::fromStdString(description->notAfter));
  addField(validity, localized("_CERTPANEL_SERIAL_"),
           QString::fromStdString(description->serialNumber));

  QTreeWidgetItem* key = addSection(fields_, "_CERTPANEL_PUBLIC_KEY_");
  addField(key, localized("_CERTPANEL_ALGORITHM_"),
           QString::fromStdString(description->publicKeyAlgorithm));
  addField(key, localized("_CERTPANEL_KEY_SIZE_"),
           format("_CERTPANEL_BITS_", std::to_string(description->publicKeyBits)));
  if (!description->curve.empty())
    addField(key, localized("_CERTPANEL_CURVE_"), QString::fromStdString(description->curve));

  // The usage section appears only when at least one usage extension produced entries.
  if (!description->keyUsageKeys.empty() || !description->extendedKeyUsage.empty()) {
    QTreeWidgetItem* usage = addSection(fields_, "_CERTPANEL_USAGE_");
    QStringList usages;
    for (const std::string& usageKey : description->keyUsageKeys) usages << localized(usageKey);
    if (!usages.isEmpty())
      addField(usage, localized("_CERTPANEL_KEY_USAGE_"), usages.join(QStringLiteral(", ")));
    QStringList extended;
    for (const auto& purpose : description->extendedKeyUsage)
      extended << (purpose.labelKey.empty() ? QString::fromStdString(purpose.oid)
                                            : localized(purpose.labelKey));
    if (!extended.isEmpty())
      addField(usage, localized("_CERTPANEL_EXT_KEY_USAGE_"), extended.join(QStringLiteral(", ")));
  }

  QTreeWidgetItem* prints = addSection(fields_, "_CERTPANEL_FINGERPRINTS_");
  addField(prints, QStringLiteral("SHA-1"), fingerprintLines(description->sha1Fingerprint));
  addField(prints, QStringLiteral("SHA-256"), fingerprintLines(description->sha256Fingerprint));

  // Expanding all sections shows every field at once.
  fields_->expandAll();
}

}  // namespace securityinterface
