/*
 * Queues user notices and shows them in the main window one at a time, each for a time set by its
 * severity. Notices posted before construction are drained from the pending list. Later ones
 * arrive through a queued connection. A single-shot timer calls show_next once the current
 * notice's time is up.
 */
#include "app/user_notice_presenter.h"

#include "ui/main_window.h"

namespace ondrel {
namespace {

// How long the status line shows a message of each severity.
int shown_for_ms(const QString &severity) {
  // Error 10 s, warning 5 s, any other severity 3 s.
  if (severity == QLatin1String("error")) return 10000;
  if (severity == QLatin1String("warning")) return 5000;
  return 3000;
}

}  // namespace

UserNoticePresenter::UserNoticePresenter(MainWindow *window, QObject *parent) : QObject(parent), window_(window) {
  next_.setSingleShot(true);
  connect(&next_, &QTimer::timeout, this, &UserNoticePresenter::show_next);
  connect(&UserNotices::instance(), &UserNotices::notice_posted, this, &UserNoticePresenter::enqueue,
          Qt::QueuedConnection);
  for (const UserNotice &notice : UserNotices::instance().take_pending()) enqueue(notice);
}

void UserNoticePresenter::enqueue(const UserNotice &notice) {
  queue_.append(notice);
  // A running timer means a notice is still on screen, so the new one waits for the timeout to
  // reach it.
  if (!next_.isActive()) show_next();
}

void UserNoticePresenter::show_next() {
  if (queue_.isEmpty() || !window_) return;
  const UserNotice notice = queue_.takeFirst();
  window_->show_service_notification(notice.title, notice.message, notice.severity);
  next_.start(shown_for_ms(notice.severity));
}

}  // namespace ondrel
