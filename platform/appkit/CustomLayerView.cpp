#include "platform/appkit/CustomLayerView.h"

#include <QPainter>

#include "platform/appkit/image.h"

CustomLayerView::CustomLayerView(QWidget* parent) : QFrame(parent) {}

void CustomLayerView::paintEvent(QPaintEvent* event) {
  {
    QPainter painter(this);
    painter.fillRect(rect(),
                     CreateCGColorWithPatternFromNSImage(appkit::imageNamed("bg_rightside.png")));
  }
  QFrame::paintEvent(event);  // the frame, when it has one, over the background
}
