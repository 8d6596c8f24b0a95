/*
 * Builds the single-sign-on web window. The top is an address bar: a CursorView holding a globe
 * icon and a selectable address label. Below it is the page view from the web view library, or a
 * plain placeholder widget when that library cannot be used. windowDidLoad then fills the bar from
 * nsInfo and loads the page only when isWebAddress accepts the text.
 */
#include "notify/display_view.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QUrl>
#include <QVBoxLayout>

#include "notify/cursor_view.h"
#include "notify/web_view_plugin.h"

namespace notify {

bool isWebAddress(const std::string& text) {
  const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  return (scheme == QLatin1String("http") || scheme == QLatin1String("https")) && !url.host().isEmpty();
}

DisplayView::DisplayView(QObject* parent) : appkit::WindowController(parent) {}

DisplayView::~DisplayView() = default;

std::unique_ptr<QWidget> DisplayView::loadWindow() {
  auto window = std::make_unique<QWidget>();
  window->setObjectName(QStringLiteral("WebView"));
  window->setWindowTitle(QStringLiteral("Qeltkit"));
  window->setWindowIcon(QIcon(QStringLiteral(":/notify/images/phone.svg")));

  auto* root = new QVBoxLayout(window.get());
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* bar = new CursorView(window.get());
  bar->setObjectName(QStringLiteral("addressBar"));
  bar->setAutoFillBackground(true);
  bar->setStyleSheet(QStringLiteral("QWidget#addressBar { background: #eef1f5; border-bottom: 1px solid #d5dae1; }"));
  auto* barRow = new QHBoxLayout(bar);
  barRow->setContentsMargins(12, 8, 12, 8);
  auto* lock = new QLabel(bar);
  lock->setPixmap(QIcon(QStringLiteral(":/notify/images/globe.svg")).pixmap(18, 18));
  barRow->addWidget(lock);
  txtInfo = new QLabel(bar);
  txtInfo->setObjectName(QStringLiteral("txtInfo"));
  txtInfo->setTextInteractionFlags(Qt::TextSelectableByMouse);
  txtInfo->setStyleSheet(QStringLiteral("color: #2d3a48;"));
  barRow->addWidget(txtInfo, 1);
  root->addWidget(bar);

  // The page view's code (Qt WebEngine) is loaded now, when the first web window is built.
  showView = createWebPageView(window.get());
  // Without the library the window still builds: the placeholder keeps the layout, and loadWebPage
  // later does nothing for it.
  if (showView == nullptr) showView = new QWidget(window.get());
  showView->setObjectName(QStringLiteral("showView"));
  root->addWidget(showView, 1);

  window->resize(960, 720);
  return window;
}

void DisplayView::windowDidLoad() {
  // An unset address leaves the bar empty and loads nothing.
  if (!nsInfo) return;
  txtInfo->setText(QString::fromStdString(*nsInfo));
  // Only web addresses are loaded; anything else (file:, javascript:, data:, …) is shown as text.
  if (isWebAddress(*nsInfo)) loadWebPage(showView, QString::fromStdString(*nsInfo));
}

}  // namespace notify
