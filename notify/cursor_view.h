#pragma once
// A plain view over which the pointer shows the open hand.
#include <QWidget>

namespace notify {

class CursorView : public QWidget {
  Q_OBJECT
 public:
  explicit CursorView(QWidget* parent = nullptr);
};

}  // namespace notify
