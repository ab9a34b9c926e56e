#pragma once

#include <chrono>

#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

namespace ondrel::test {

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
