#pragma once
// A text field veiled by a translucent white fill inside a 2-point blue frame.
#include <QLineEdit>

class CusTextField : public QLineEdit {
  Q_OBJECT
 public:
  using QLineEdit::QLineEdit;

  static const QColor& frameColor();  // the system blue
  static const QColor& veilColor();   // white at 39.4 % opacity
  static constexpr qreal kFrameWidth = 2.0;

 protected:
  void paintEvent(QPaintEvent* event) override;
};
