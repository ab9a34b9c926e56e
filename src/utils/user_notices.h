#pragma once

#include <mutex>
#include <set>

#include <QList>
#include <QObject>
#include <QString>

namespace ondrel {

// What the user must hear about their own files: a damaged file that was set
// aside, a save that could not be made. Any thread may post; the window shows
// each notice (queued to the GUI thread). Notices posted before any window
// listens wait in pending() until it does.
struct UserNotice {
  QString title;
  QString message;
  QString severity;  // "info", "warning" or "error"
};

class UserNotices : public QObject {
  Q_OBJECT

 public:
  static UserNotices &instance();

  void post(const QString &title, const QString &message, const QString &severity = QStringLiteral("warning"));
  // Posts only the first time |key| is seen (until forget(key)): a save that
  // fails again and again is shown once.
  void post_once(const QString &key, const QString &title, const QString &message,
                 const QString &severity = QStringLiteral("error"));
  void forget(const QString &key);

  // Hands over what waited and marks the notices as listened to from now on.
  QList<UserNotice> take_pending();

 Q_SIGNALS:
  void notice_posted(const ondrel::UserNotice &notice);

 private:
  UserNotices() = default;
  std::mutex mutex_;
  std::set<QString> shown_keys_;
  QList<UserNotice> pending_;
  bool listened_ = false;
};

}  // namespace ondrel

Q_DECLARE_METATYPE(ondrel::UserNotice)
