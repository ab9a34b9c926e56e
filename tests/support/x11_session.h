#pragma once

#include <sys/types.h>

#include <chrono>

#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

namespace ondrel::test {

// A private X server (Xvfb) on the first free display, without a window manager.
class XvfbServer {
 public:
  ~XvfbServer() { stop(); }
  bool start(QString &error);
  void stop();
  QString display() const { return display_; }

 private:
  pid_t pid_ = -1;
  QString display_;
};

// Starts Xvfb and points Qt at it (xcb) when Xvfb and xdotool are installed; otherwise
// returns why not and leaves Qt offscreen. Call before the application object exists.
QString start_x11_session(XvfbServer &server);

// Real input through the X server (xdotool): it reaches whichever window has the focus.
void x11_key(const QString &keys);
void x11_type(const QString &text);
void x11_click(const QPoint &global);
void x11_click_on(QWidget *widget);
// Lets the events of |duration| arrive.
void x11_pump(std::chrono::milliseconds duration);
// The whole screen as the X server shows it, saved as a PNG at |path|.
bool x11_screenshot(const QString &path);

}  // namespace ondrel::test
