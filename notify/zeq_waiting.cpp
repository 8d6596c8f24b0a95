/*
 * Builds the waiting window for a mobile-app confirmation and drives its spinner. loadWindow lays
 * out the header, notice, spinner area, code and store buttons. windowDidLoad then copies the set
 * texts into the labels and starts a ProgressOverlay on waitingView, whose task, showIn, sleeps
 * for the shared wait duration. When the overlay reports it is hidden, hudWasHidden detaches and
 * frees it and clears HUD_.
 */
#include "notify/zeq_waiting.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>

#include "notify/cursor_view.h"
#include "platform/appkit/progress_overlay.h"
#include "platform/foundation/deployment.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/workspace.h"

namespace notify {

namespace {
// Spinner length in milliseconds, shared by every window: 360,000 ms, or six minutes, by default.
// It is atomic, so a write and a read on different threads do not race.
std::atomic<long long> g_waitMs{360'000};

QString localized(const char* key) { return QString::fromStdString(foundation::localizedString(key)); }

QLabel* makeLabel(QWidget* parent, const char* name, Qt::Alignment align) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setAlignment(align);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

void setText(QLabel* field, const std::optional<std::string>& text) {
  // Unset text or a missing label leaves the field as it is.
  if (field != nullptr && text) field->setText(QString::fromStdString(*text));
}

void openServiceWebRoot() { foundation::workspace::openURL(foundation::deploymentSettings().service_web_root); }
}  // namespace

ZEQWaiting::ZEQWaiting(QObject* parent) : appkit::WindowController(parent) {}

ZEQWaiting::~ZEQWaiting() = default;

std::chrono::milliseconds ZEQWaiting::waitDuration() { return std::chrono::milliseconds(g_waitMs.load()); }

// Affects only overlays whose task reads the duration afterwards, since showIn reads it when it
// runs.
void ZEQWaiting::setWaitDuration(std::chrono::milliseconds duration) { g_waitMs = duration.count(); }

void ZEQWaiting::showIn(appkit::TaskControl& control) { control.sleepFor(waitDuration()); }

std::unique_ptr<QWidget> ZEQWaiting::loadWindow() {
  auto window = std::make_unique<QWidget>();
  window->setObjectName(QStringLiteral("ZEQWaiting"));
  window->setWindowTitle(QStringLiteral("Qeltkit"));
  window->setWindowIcon(QIcon(QStringLiteral(":/notify/images/phone.svg")));
  window->setStyleSheet(QStringLiteral(
      "QWidget#ZEQWaiting { background: #ffffff; }"
      "QLabel { color: #1d2733; }"
      "QLabel#txtAppName { font-size: 17px; font-weight: 600; }"
      "QLabel#txtAppNameDetail { color: #5b6775; }"
      "QLabel#txtNoticeInfo { font-size: 14px; }"
      "QLabel#txtVCDetail { color: #5b6775; }"
      "QLabel#txtVerificationCode { font-size: 38px; font-weight: 700; color: #1f5fbf;"
      "  font-family: monospace; letter-spacing: 4px; padding: 6px; background: #eef4fc;"
      "  border: 1px solid #c9dbf3; border-radius: 8px; }"
      "QLabel#txtOtherInfo { color: #5b6775; }"
      "QPushButton { padding: 6px 14px; }"));

  auto* root = new QVBoxLayout(window.get());
  root->setContentsMargins(24, 20, 24, 20);
  root->setSpacing(10);

  // Header: the phone image beside the application's name.
  auto* header = new CursorView(window.get());
  auto* headerRow = new QHBoxLayout(header);
  headerRow->setContentsMargins(0, 0, 0, 0);
  auto* icon = new QLabel(header);
  icon->setObjectName(QStringLiteral("imgPhone"));
  icon->setPixmap(QIcon(QStringLiteral(":/notify/images/phone.svg")).pixmap(48, 48));
  headerRow->addWidget(icon, 0, Qt::AlignTop);
  auto* names = new QVBoxLayout;
  txtAppName = makeLabel(header, "txtAppName", Qt::AlignLeft | Qt::AlignVCenter);
  txtAppNameDetail = makeLabel(header, "txtAppNameDetail", Qt::AlignLeft | Qt::AlignVCenter);
  names->addWidget(txtAppName);
  names->addWidget(txtAppNameDetail);
  headerRow->addLayout(names, 1);
  root->addWidget(header);

  txtNoticeInfo = makeLabel(window.get(), "txtNoticeInfo", Qt::AlignLeft | Qt::AlignTop);
  root->addWidget(txtNoticeInfo);

  // An empty area at least 100 pixels high; windowDidLoad places the spinner overlay on it.
  waitingView = new QWidget(window.get());
  waitingView->setObjectName(QStringLiteral("waitingView"));
  waitingView->setMinimumHeight(100);
  root->addWidget(waitingView);

  txtVCDetail = makeLabel(window.get(), "txtVCDetail", Qt::AlignCenter);
  root->addWidget(txtVCDetail);
  txtVerificationCode = makeLabel(window.get(), "txtVerificationCode", Qt::AlignCenter);
  // makeLabel turns wrapping on; it is turned off again so the code stays on one line.
  txtVerificationCode->setWordWrap(false);
  root->addWidget(txtVerificationCode);
  txtOtherInfo = makeLabel(window.get(), "txtOtherInfo", Qt::AlignCenter);
  root->addWidget(txtOtherInfo);

  root->addSpacing(6);
  // The store prompt and the button captions come from the localized strings by key.
  auto* getApp = makeLabel(window.get(), "txtGetApp", Qt::AlignCenter);
  getApp->setText(localized("_ZEQ_GET_APP_"));
  root->addWidget(getApp);
  auto* stores = new QHBoxLayout;
  stores->addStretch(1);
  btnAppStore = new QPushButton(QIcon(QStringLiteral(":/notify/images/store_download.svg")),
                                localized("_ZEQ_APPSTORE_"), window.get());
  btnAppStore->setObjectName(QStringLiteral("btnAppStore"));
  btnGooglePlay = new QPushButton(QIcon(QStringLiteral(":/notify/images/store_play.svg")),
                                  localized("_ZEQ_GOOGLEPLAY_"), window.get());
  btnGooglePlay->setObjectName(QStringLiteral("btnGooglePlay"));
  // Both buttons get the same icon size and the pointing-hand cursor. They sit between two
  // stretches, which centres them.
  for (QPushButton* b : {btnAppStore, btnGooglePlay}) {
    b->setIconSize(QSize(20, 20));
    b->setCursor(Qt::PointingHandCursor);
    stores->addWidget(b);
  }
  stores->addStretch(1);
  root->addLayout(stores);

  connect(btnAppStore, &QPushButton::clicked, this, &ZEQWaiting::appStoreClick);
  connect(btnGooglePlay, &QPushButton::clicked, this, &ZEQWaiting::googlePlayClick);

  window->setMinimumWidth(540);
  return window;
}

void ZEQWaiting::windowDidLoad() {
  // The labels exist only after loadWindow, so the texts are copied here and must be set on the
  // fields before the window loads.
  setText(txtAppName, appName);
  setText(txtVCDetail, vcDetail);
  setText(txtOtherInfo, oherInfo);
  setText(txtVerificationCode, verificationCode);
  setText(txtNoticeInfo, notiInfo);
  setText(txtAppNameDetail, appNameDetail);

  // A new overlay is made on each load, created as a child of waitingView.
  HUD_ = new appkit::ProgressOverlay(waitingView);
  connect(HUD_, &appkit::ProgressOverlay::hidden, this, &ZEQWaiting::hudWasHidden);
  // A 90% opaque blue.
  HUD_->setColor(QColor::fromRgbF(0.23f, 0.5f, 0.82f, 0.9f));
  HUD_->showWhileExecuting(&ZEQWaiting::showIn, true);
}

void ZEQWaiting::hudWasHidden(appkit::ProgressOverlay* overlay) {
  // The overlay emits hidden itself. So it is detached from waitingView now and deleted later,
  // once its signal has returned, rather than during its own emission.
  overlay->setParent(nullptr);
  overlay->deleteLater();
  // HUD() returns null from here on.
  HUD_ = nullptr;
}

// Both store buttons open the same address, the deployment's service web root.
void ZEQWaiting::appStoreClick() { openServiceWebRoot(); }

void ZEQWaiting::googlePlayClick() { openServiceWebRoot(); }

}  // namespace notify
