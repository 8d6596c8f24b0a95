// QeltNotifyWeb.so: the web window's page view, the only code that links Qt WebEngine.
#include <QUrl>
#include <QWebEngineView>

#include "notify/web_view_plugin.h"

extern "C" {

__attribute__((visibility("default"))) QWidget* qeltNotifyCreateWebView(QWidget* parent) {
  return new QWebEngineView(parent);
}

__attribute__((visibility("default"))) void qeltNotifyLoadWebAddress(QWidget* view,
                                                                     const QString* address) {
  if (auto* page = qobject_cast<QWebEngineView*>(view))
    page->load(QUrl(*address, QUrl::StrictMode));
}
}
