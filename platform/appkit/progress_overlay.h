#pragma once
// The spinner overlay shown over a view while a task runs on a background thread. When the task
// returns the overlay hides itself and emits hidden(); its owner then removes it.
#include <QColor>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace appkit {

// Handed to the overlay's task: a sleep that ends early when the overlay goes away, so that a
// long task never keeps the program from quitting.
class TaskControl {
 public:
  // Sleeps for `duration`; false when interrupted before the time was up.
  bool sleepFor(std::chrono::milliseconds duration);
  void interrupt();
  bool interrupted() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool interrupted_ = false;  // guarded by mutex_
};

class ProgressOverlay : public QWidget {
  Q_OBJECT
 public:
  using Task = std::function<void(TaskControl&)>;

  // The overlay covers `host` and follows its size.
  explicit ProgressOverlay(QWidget* host);
  ~ProgressOverlay() override;

  void setColor(const QColor& color);
  QColor color() const { return color_; }

  // Shows the overlay and runs `task` on a background thread; hides when it returns.
  void showWhileExecuting(Task task, bool animated = true);
  bool isTaskRunning() const { return running_; }

 signals:
  void hidden(appkit::ProgressOverlay* overlay);

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private slots:
  void taskFinished();

 private:
  void stopTask();

  QColor color_{Qt::darkGray};
  QTimer spin_;
  int step_ = 0;
  bool running_ = false;
  std::shared_ptr<TaskControl> control_;
  std::thread worker_;
};

}  // namespace appkit
