/*
 * Builds a page's view once, on first request, and deletes it on destruction unless it is already
 * gone.
 */
#include "dashboard/childrenView.h"

childrenView::childrenView(QObject* parent) : QObject(parent) {}

childrenView::~childrenView() { delete view_.data(); }

QWidget* childrenView::view() {
  if (view_.isNull()) {
    view_ = loadView();
    viewDidLoad();
  }
  return view_.data();
}
