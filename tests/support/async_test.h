#pragma once

#include <chrono>
#include <functional>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <qcoro/qcorotask.h>

namespace ondrel::test {

// Runs a task to completion on the current (GUI) thread's event loop.
template <typename T>
T run(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// Processes events until |done| holds or |timeout| passes; returns done().
inline bool process_events_until(const std::function<bool()> &done,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > timeout.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

}  // namespace ondrel::test
