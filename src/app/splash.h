#pragma once

#include <memory>

#include <QSplashScreen>

namespace ondrel {

// The start-up splash: "icon/Ondrel_Splash.png" from the resources, or a plain
// 600 x 400 "#2c3e50" image when that is missing or unreadable.
std::unique_ptr<QSplashScreen> create_splash_screen();

// Shows a message at the bottom centre in white and lets it paint.
void show_splash_message(QSplashScreen *splash, const QString &message);

}  // namespace ondrel
