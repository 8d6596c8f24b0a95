/*
 * A spinner widget that covers its host, follows its resizes and runs one task at a time on a
 * worker thread. showWhileExecuting stops any earlier task, shows the overlay and starts the
 * worker; the worker queues taskFinished back to the overlay's thread, which joins it, hides and
 * emits hidden. The TaskControl is shared by the overlay and the worker, so interrupting it on
 * stop or destruction cuts the task's sleeps short.
 */
#include "platform/appkit/progress_overlay.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace appkit {

namespace {
constexpr int kSpokes = 12;
constexpr int kBezelSize = 84;
constexpr std::chrono::milliseconds kSpinInterval{80};
}  // namespace

bool TaskControl::sleepFor(std::chrono::milliseconds duration) {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for with a predicate returns the predicate's last value; negated, the result is true only
  // when the full time passed without an interrupt.
  return !wake_.wait_for(lock, duration, [this] { return interrupted_; });
}

void TaskControl::interrupt() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    interrupted_ = true;
  }
  // The flag is set under the mutex, so a sleeper checking the predicate cannot miss it; the
  // notification then wakes every sleeper.
  wake_.notify_all();
}

bool TaskControl::interrupted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return interrupted_;
}

ProgressOverlay::ProgressOverlay(QWidget* host) : QWidget(host) {
  setAttribute(Qt::WA_NoSystemBackground);
  if (host != nullptr) {
    setGeometry(host->rect());
    host->installEventFilter(this);
  }
  spin_.setInterval(kSpinInterval);
  connect(&spin_, &QTimer::timeout, this, [this] {
    // step_ cycles 0 to 11, one spoke per 80 ms tick, a full turn every 960 ms.
    step_ = (step_ + 1) % kSpokes;
    update();
  });
  hide();
}

ProgressOverlay::~ProgressOverlay() { stopTask(); }

void ProgressOverlay::stopTask() {
  if (control_) control_->interrupt();
  // Interrupting first lets a task sleeping in sleepFor return early, so the join does not wait
  // out the sleep.
  if (worker_.joinable()) worker_.join();
}

void ProgressOverlay::setColor(const QColor& color) {
  color_ = color;
  update();
}

void ProgressOverlay::showWhileExecuting(Task task, bool animated) {
  stopTask();
  control_ = std::make_shared<TaskControl>();
  running_ = true;
  if (animated) spin_.start();
  raise();
  show();
  // The worker holds its own shared_ptr to the control, so replacing control_ on the next call
  // does not free it under the running task.
  worker_ = std::thread([this, task = std::move(task), control = control_] {
    if (task) task(*control);
    QMetaObject::invokeMethod(this, "taskFinished", Qt::QueuedConnection);
  });
}

void ProgressOverlay::taskFinished() {
  // Runs on the overlay's thread after the worker queued this call as its last step, so the join
  // waits only for the thread to end.
  if (worker_.joinable()) worker_.join();
  running_ = false;
  spin_.stop();
  hide();
  emit hidden(this);
}

bool ProgressOverlay::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) setGeometry(parentWidget()->rect());
  return QWidget::eventFilter(watched, event);
}

void ProgressOverlay::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF bezel((width() - kBezelSize) / 2.0, (height() - kBezelSize) / 2.0, kBezelSize, kBezelSize);
  QPainterPath path;
  path.addRoundedRect(bezel, 10, 10);
  p.fillPath(path, color_);

  // Twelve spokes; the leading one is opaque and the trail fades, turning one step per tick.
  const QPointF centre = bezel.center();
  const double inner = kBezelSize * 0.16, outer = kBezelSize * 0.34;
  for (int i = 0; i < kSpokes; ++i) {
    // Example: with step_ 3, spoke 3 has age 0 and is opaque, spoke 2 has age 1, and spoke 4 has
    // age 11 with alpha 1 − 11/12 × 0.85 ≈ 0.22.
    const int age = (kSpokes + step_ - i) % kSpokes;
    QColor c(Qt::white);
    c.setAlphaF(1.0 - age / static_cast<double>(kSpokes) * 0.85);
    p.setPen(QPen(c, 4, Qt::SolidLine, Qt::RoundCap));
    // Each spoke is 30 degrees from the next, drawn from 16 % to 34 % of the bezel size out from
    // the centre.
    const double angle = 2 * M_PI * i / kSpokes;
    p.drawLine(centre + QPointF(std::cos(angle) * inner, std::sin(angle) * inner),
               centre + QPointF(std::cos(angle) * outer, std::sin(angle) * outer));
  }
}

}  // namespace appkit
