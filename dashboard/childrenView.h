#pragma once
// The base of every page that the dashboard's sidebar shows in its page area (the account page,
// the about page). A page builds its view on first use, like a window controller its window.
#include <QObject>
#include <QPointer>
#include <QWidget>

class Dashboarddlg;

class childrenView : public QObject {
  Q_OBJECT
 public:
  explicit childrenView(QObject* parent = nullptr);
  ~childrenView() override;

  // The page's view; built by loadView and set up by viewDidLoad the first time it is asked for.
  // The page area that shows it becomes its Qt parent; the page deletes it if it still owns it.
  QWidget* view();
  bool isViewLoaded() const { return !view_.isNull(); }

 protected:
  virtual QWidget* loadView() = 0;
  virtual void viewDidLoad() {}

 private:
  QPointer<QWidget> view_;
};
