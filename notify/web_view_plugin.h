#pragma once
// The web window's page view lives in a library of its own (QeltNotifyWeb.so beside the
// program), so that Qt WebEngine and its many libraries are loaded only when the first web
// message arrives; most runs of the notification application never open that window.
#include <QString>

class QWidget;

namespace notify {

// The page view of the web window (a QWebEngineView) as a child of `parent`, loading the
// library on first use. Null, after one log line, when the library cannot be loaded.
QWidget* createWebPageView(QWidget* parent);

// Starts loading `address` into a view made by createWebPageView.
void loadWebPage(QWidget* view, const QString& address);

}  // namespace notify

// The library's entry points (C linkage: looked up by name).
extern "C" {
QWidget* qeltNotifyCreateWebView(QWidget* parent);
void qeltNotifyLoadWebAddress(QWidget* view, const QString* address);
}
