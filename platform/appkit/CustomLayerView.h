#pragma once
// A panel whose background is the image "bg_rightside.png" repeated across it; its children are
// drawn on top.
#include <QFrame>

class CustomLayerView : public QFrame {
  Q_OBJECT
 public:
  explicit CustomLayerView(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
