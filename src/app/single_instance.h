#pragma once

#include <memory>

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

namespace ondrel {

// One running program per data folder: two would write the same settings and
// lists over each other. The first start holds a lock and listens on a local
// socket in the user's runtime folder; a second start on the same folder asks
// the first to bring its window to the front, and ends.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // Claims |data_folder| for this process. Empty when another process holds
  // it: that process was asked to show its window, and |message| says so.
  static std::unique_ptr<SingleInstance> claim(const QString &data_folder, QString *message);
  ~SingleInstance() override;

  QString lock_path() const { return lock_.fileName(); }
  QString socket_path() const { return socket_path_; }

 Q_SIGNALS:
  // A later start on the same folder handed over to this one.
  void activation_requested();

 private:
  SingleInstance(const QString &lock_path, const QString &socket_path);
  void listen();

  QLockFile lock_;
  QString socket_path_;
  QLocalServer server_;
};

}  // namespace ondrel
