#pragma once
// The about page of the dashboard's sidebar: the about picture.
#include "dashboard/childrenView.h"

class QLabel;

class AboutView : public childrenView {
  Q_OBJECT
 public:
  explicit AboutView(QObject* parent = nullptr);

  QLabel* imageView = nullptr;  // outlet: shows "about_bg.png"

 protected:
  QWidget* loadView() override;
};
