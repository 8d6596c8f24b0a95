/*
 * Resolves the two C entry points of QeltNotifyWeb.so, from the bundle directory, once through the
 * function-local static in webLibrary. createWebPageView and loadWebPage forward to those entry
 * points.
 */
#include "notify/web_view_plugin.h"

#include <QLibrary>
#include <QWidget>

#include "platform/foundation/bundle.h"
#include "platform/foundation/log.h"

namespace notify {
namespace {

using CreateView = QWidget* (*)(QWidget*);
using LoadAddress = void (*)(QWidget*, const QString*);

struct WebLibrary {
  CreateView create = nullptr;
  LoadAddress load = nullptr;
};

// Loaded once, on the main thread, when the first web window is built; stays loaded.
const WebLibrary& webLibrary() {
  // The static is initialised once even with concurrent callers. A failed load is remembered too,
  // so later windows neither retry nor log again.
  static const WebLibrary library = [] {
    WebLibrary loaded;
    const QString path =
        QString::fromStdString(foundation::bundleDirectory() + "/QeltNotifyWeb.so");
    QLibrary file(path);
    // Keeps the library mapped after file goes out of scope, so the resolved pointers stay valid.
    file.setLoadHints(QLibrary::PreventUnloadHint);
    if (!file.load()) {
      foundation::writeSystemLog("[QeltManagerNotify] web view not loaded: " +
                                 file.errorString().toStdString());
      return loaded;
    }
    loaded.create = reinterpret_cast<CreateView>(file.resolve("qeltNotifyCreateWebView"));
    loaded.load = reinterpret_cast<LoadAddress>(file.resolve("qeltNotifyLoadWebAddress"));
    if (loaded.create == nullptr || loaded.load == nullptr) {
      foundation::writeSystemLog("[QeltManagerNotify] web view library incomplete: " +
                                 path.toStdString());
      // Both pointers are cleared together, so callers see either a usable pair or none.
      loaded = {};
    }
    return loaded;
  }();
  return library;
}

}  // namespace

QWidget* createWebPageView(QWidget* parent) {
  const WebLibrary& library = webLibrary();
  return library.create != nullptr ? library.create(parent) : nullptr;
}

void loadWebPage(QWidget* view, const QString& address) {
  const WebLibrary& library = webLibrary();
  if (view != nullptr && library.load != nullptr) library.load(view, &address);
}

}  // namespace notify
