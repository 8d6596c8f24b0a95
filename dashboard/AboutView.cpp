/*
 * Builds the about page's widget: a vertical layout with no margins holding one centred label that
 * shows the about picture.
 */
#include "dashboard/AboutView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "platform/appkit/image.h"

// Only passes the parent on to childrenView; the widget tree is built in loadView, not here.
AboutView::AboutView(QObject* parent) : childrenView(parent) {}

QWidget* AboutView::loadView() {
  auto* view = new QWidget;
  view->setObjectName(QStringLiteral("AboutView"));
  auto* layout = new QVBoxLayout(view);
  layout->setContentsMargins(0, 0, 0, 0);
  imageView = new QLabel(view);
  imageView->setObjectName(QStringLiteral("imageView"));
  imageView->setAlignment(Qt::AlignCenter);
  layout->addWidget(imageView);
  // Set as soon as the layout is there.
  imageView->setPixmap(appkit::imageNamed("about_bg.png"));
  return view;
}
