#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>

namespace ondrel::test {

// A private X server (Xvfb) on the first free display number, without a window manager.
class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { stop(); }
  XvfbServer(const XvfbServer &) = delete;
  XvfbServer &operator=(const XvfbServer &) = delete;

  // False with |error| set when Xvfb cannot run here.
  bool start(QString &error);
  void stop();
  QString display() const { return display_; }

 private:
  pid_t pid_ = -1;
  QString display_;
};

// Runs xdotool against |display| and returns its trimmed standard output; fails the test when it
// fails, unless |may_fail| (a search while windows come and go can lose a window it was looking at).
QString run_xdotool(const QString &display, const QStringList &arguments, bool may_fail = false);

}  // namespace ondrel::test
