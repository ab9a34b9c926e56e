/*
 * A process-wide notice hub. post logs each notice and either emits notice_posted or, until
 * take_pending first runs, queues it in a bounded list. post_once suppresses repeats of a key
 * until forget.
 */
#include "utils/user_notices.h"

#include "utils/logging.h"

namespace ondrel {

UserNotices &UserNotices::instance() {
  // A function-local static is initialised once even under concurrent calls; registering the
  // metatype lets queued connections carry UserNotice.
  static UserNotices *notices = [] {
    qRegisterMetaType<UserNotice>();
    return new UserNotices;  // lives as long as the process
  }();
  return *notices;
}

void UserNotices::post(const QString &title, const QString &message, const QString &severity) {
  get_logger("UserNotices")->warn("{}: {}", title, message);
  const UserNotice notice{title, message, severity};
  {
    std::lock_guard lock(mutex_);
    if (!listened_) {
      // Nobody may ever listen (a tool, a test): only the latest few wait.
      constexpr qsizetype kMaxPending = 50;
      // At 50 waiting notices, the oldest is dropped first.
      if (pending_.size() >= kMaxPending) pending_.removeFirst();
      pending_.append(notice);
      return;
    }
  }
  // Emitted after the lock is released, so a directly connected slot that posts again does not
  // block on mutex_.
  Q_EMIT notice_posted(notice);
}

void UserNotices::post_once(const QString &key, const QString &title, const QString &message,
                            const QString &severity) {
  {
    std::lock_guard lock(mutex_);
    // insert reports false for a key already shown, and the notice is skipped.
    if (!shown_keys_.insert(key).second) return;
  }
  post(title, message, severity);
}

void UserNotices::forget(const QString &key) {
  std::lock_guard lock(mutex_);
  shown_keys_.erase(key);
}

QList<UserNotice> UserNotices::take_pending() {
  std::lock_guard lock(mutex_);
  listened_ = true;
  return std::exchange(pending_, {});
}

}  // namespace ondrel
