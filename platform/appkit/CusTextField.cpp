#include "platform/appkit/CusTextField.h"

#include <QPainter>

const QColor& CusTextField::frameColor() {
  static const QColor blue(0, 122, 255);
  return blue;
}

const QColor& CusTextField::veilColor() {
  static const QColor veil = QColor::fromRgbF(1.0f, 1.0f, 1.0f, 0.394f);
  return veil;
}

void CusTextField::paintEvent(QPaintEvent* event) {
  QLineEdit::paintEvent(event);  // the text first, then the veil and the frame over it
  QPainter painter(this);
  painter.setBrush(veilColor());
  painter.setPen(QPen(frameColor(), kFrameWidth));
  painter.drawRect(QRectF(rect()));
}
