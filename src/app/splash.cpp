/*
 * Builds the start-up splash window: it loads the resource image and falls back to a solid 600 x
 * 400 pixmap when the file is absent or unreadable. It then shows the window above others and
 * pumps events so it paints before start-up continues. Later text goes through
 * show_splash_message. Diagnostics go to standard output.
 */
#include "app/splash.h"

#include <cstdio>

#include <QApplication>
#include <QBitmap>
#include <QFileInfo>
#include <QPixmap>

#include "utils/portable_paths.h"

namespace ondrel {
namespace {
// Flushed at once so the line appears even if start-up stops right after.
void say(const QString &text) {
  std::printf("%s\n", text.toUtf8().constData());
  std::fflush(stdout);
}
}  // namespace

std::unique_ptr<QSplashScreen> create_splash_screen() {
  const QString splash_path = get_resource_path(QStringLiteral("icon/Ondrel_Splash.png"));
  QPixmap pixmap;
  if (!QFileInfo::exists(splash_path)) {
    say(QStringLiteral("Splash path does not exist: %1").arg(splash_path));
  } else if (!pixmap.load(splash_path)) {
    say(QStringLiteral("Failed to load splash image from: %1").arg(splash_path));
  }
  if (pixmap.isNull()) {
    say(QStringLiteral("Using fallback colored splash screen"));
    pixmap = QPixmap(600, 400);
    pixmap.fill(QColor(QStringLiteral("#2c3e50")));
  }
  auto splash = std::make_unique<QSplashScreen>(pixmap, Qt::WindowStaysOnTopHint);
  splash->setObjectName(QStringLiteral("OndrelSplash"));
  // A transparent image gets a window mask, so its clear parts are not drawn as a box.
  if (pixmap.hasAlphaChannel()) splash->setMask(pixmap.mask());
  splash->show();
  QApplication::processEvents();
  return splash;
}

void show_splash_message(QSplashScreen *splash, const QString &message) {
  if (!splash) return;
  splash->showMessage(message, Qt::AlignBottom | Qt::AlignHCenter, Qt::white);
  QApplication::processEvents();
}

}  // namespace ondrel
