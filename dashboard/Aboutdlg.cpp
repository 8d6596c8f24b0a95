#include "dashboard/Aboutdlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/foundation/strings.h"

namespace {
// Fixed texts of the about box, the same in every language.
constexpr const char* kCopyright = "Copyright \u00A9 2021 Dravo. All rights reserved.";
constexpr const char* kDescription = "Dravo Qeltkit v2.0.21.1221";
}  // namespace

Aboutdlg::Aboutdlg(QObject* parent) : appkit::WindowController(parent) {}

Aboutdlg::~Aboutdlg() = default;

std::unique_ptr<QWidget> Aboutdlg::loadWindow() {
  auto window = std::make_unique<QWidget>();
  window->setObjectName(QStringLiteral("Aboutdlg"));
  window->setWindowTitle(QStringLiteral("Qeltkit"));

  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(24, 24, 24, 16);
  layout->setSpacing(10);

  description = new QLabel(window.get());
  description->setObjectName(QStringLiteral("description"));
  QFont title = description->font();
  title.setBold(true);
  title.setPixelSize(16);
  description->setFont(title);
  description->setAlignment(Qt::AlignCenter);

  copyright = new QLabel(window.get());
  copyright->setObjectName(QStringLiteral("copyright"));
  copyright->setAlignment(Qt::AlignCenter);
  copyright->setForegroundRole(QPalette::PlaceholderText);

  btnOK = new QPushButton(window.get());
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setText(QString::fromStdString(foundation::localizedString("_BTN_OK_")));
  btnOK->setDefault(true);
  btnOK->setMinimumWidth(90);
  // The lambda passes the button as the sender. Because the connection uses this as its context,
  // Qt drops it when the controller is destroyed.
  QObject::connect(btnOK, &QPushButton::clicked, this, [this] { btnOKclick(btnOK); });

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(btnOK);
  layout->addWidget(description);
  layout->addWidget(copyright);
  layout->addSpacing(8);
  layout->addLayout(buttons);
  return window;
}

void Aboutdlg::windowDidLoad() {
  copyright->setText(QString::fromUtf8(kCopyright));
  description->setText(QString::fromUtf8(kDescription));
  // The width is at least 380 px and the height is the layout's hint, so a hint of 300×120 gives
  // 380×120. setFixedSize then stops the user from resizing the window.
  window()->setFixedSize(window()->sizeHint().expandedTo(QSize(380, 0)));
}

void Aboutdlg::btnOKclick(QObject*) { close(); }
