#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "utils/user_notices.h"

namespace ondrel {

class MainWindow;

// Shows the notices about the user's files in the window's status line, one
// after another, each for as long as the status line keeps it, so that two
// notices at start-up do not hide each other.
class UserNoticePresenter : public QObject {
  Q_OBJECT

 public:
  explicit UserNoticePresenter(MainWindow *window, QObject *parent = nullptr);

 private:
  void enqueue(const UserNotice &notice);
  void show_next();

  QPointer<MainWindow> window_;
  QList<UserNotice> queue_;
  QTimer next_;
};

}  // namespace ondrel
