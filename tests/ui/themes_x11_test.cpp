// Both themes on a real X server (Xvfb): the main window and its Quick Speak menu, opened
// with a real click, as the X server composes them, and the built-in style shown when no
// theme file can be read. Screenshots land in the system temporary folder
// ("ondrel_theme_{theme}_*.png").
#include <gtest/gtest.h>

#include <iostream>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPushButton>
#include <QStatusBar>
#include <QTest>

#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/shipped_styles.h"
#include "support/temp_root.h"
#include "support/x11_session.h"
#include "support/x11_test_main.h"
#include "ui/components/quick_speak_menu.h"
#include "ui/main_window.h"
#include "ui/styles/theme_manager.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

QString screenshot_path(const QString &theme, const char *what) {
  return QDir(QDir::tempPath()).filePath(QStringLiteral("ondrel_theme_%1_%2.png").arg(theme, QLatin1String(what)));
}

// The most common lightness in a region: its background, whatever is drawn on it.
int background_lightness(const QImage &image) {
  QMap<int, int> counts;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) ++counts[image.pixelColor(x, y).lightness() / 8];
  }
  int best = 0, best_count = -1;
  for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
    if (it.value() > best_count) best = it.key(), best_count = it.value();
  }
  return best * 8 + 4;
}

class ThemesDesktopTest : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override {
    REQUIRE_X_SERVER();
    test::copy_shipped_styles(root_.path());
    // "fallback": no theme file at all, so the window shows its built-in light style.
    if (theme() == QLatin1String("fallback")) {
      for (const char *file : {"minimal_dark.qss", "minimal_light.qss"})
        QFile::remove(root_.file(QStringLiteral("resources/styles/") + QLatin1String(file)));
    }
    get_theme_manager()->clear_cache();
  }
  void TearDown() override { get_theme_manager()->clear_cache(); }
  QString theme() const { return QString::fromLatin1(GetParam()); }

  test::TempAppRoot root_;
};

TEST_P(ThemesDesktopTest, MainWindowAndQuickSpeakMenu) {
  auto settings = std::make_shared<AppSettings>();
  settings->ui_theme = theme();
  settings->always_on_top = false;
  settings->config_directory = root_.file(QStringLiteral("config"));
  MainWindow window(nullptr, settings, nullptr);
  ASSERT_EQ(window.applied_theme(), theme() == QLatin1String("fallback") ? QString() : theme());
  window.move(40, 40);
  window.show_and_raise();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  window.text_input()->setPlainText(QStringLiteral("Tell them I'll be five minutes late"));
  window.update_voice_label(QStringLiteral("Ryan"));
  ServiceStatusInfo healthy;
  healthy.service_name = QStringLiteral("TTS");
  healthy.status = ServiceStatus::RUNNING;
  healthy.health_status = ServiceHealthStatus::HEALTHY;
  window.update_service_status(QStringLiteral("TTS"), healthy);
  window.update_virtual_mic_status(false);
  test::x11_pump(400ms);

  const bool dark = theme() == QLatin1String("dark");
  const QString window_shot = screenshot_path(theme(), "main_window");
  ASSERT_TRUE(test::x11_screenshot(window_shot));
  const QImage screen(window_shot);
  ASSERT_FALSE(screen.isNull());
  const QImage on_screen = screen.copy(window.frameGeometry());
  const int window_lightness = background_lightness(on_screen);
  if (dark) {
    EXPECT_LT(window_lightness, 80) << "see " << window_shot.toStdString();
  } else {
    EXPECT_GT(window_lightness, 200) << "see " << window_shot.toStdString();
  }
  std::cout << "Main window (" << theme().toStdString() << "): " << window_shot.toStdString() << "\n";

  // The Quick Speak menu, opened with the pointer, is drawn in the same theme.
  test::x11_click_on(window.findChild<QPushButton *>(QStringLiteral("quick_speak_button")));
  ASSERT_TRUE(test::process_events_until(
      [&] { return window.quick_speak_menu() && window.quick_speak_menu()->isVisible(); }, 5s));
  test::x11_pump(400ms);
  const QString menu_shot = screenshot_path(theme(), "quick_speak_menu");
  ASSERT_TRUE(test::x11_screenshot(menu_shot));
  const QImage with_menu(menu_shot);
  QuickSpeakMenu *menu = window.quick_speak_menu();
  const QImage menu_on_screen = with_menu.copy(menu->geometry());
  const int menu_lightness = background_lightness(menu_on_screen);
  if (dark) {
    EXPECT_LT(menu_lightness, 80) << "see " << menu_shot.toStdString();
  } else {
    EXPECT_GT(menu_lightness, 200) << "see " << menu_shot.toStdString();
  }
  std::cout << "Quick Speak menu (" << theme().toStdString() << "): " << menu_shot.toStdString() << "\n";
  test::x11_key(QStringLiteral("Escape"));
  EXPECT_TRUE(test::process_events_until([&] { return !menu->isVisible(); }, 5s));

  window.set_force_quit(true);
  window.close();
}

INSTANTIATE_TEST_SUITE_P(BothThemes, ThemesDesktopTest, ::testing::Values("dark", "light", "fallback"));

}  // namespace
}  // namespace ondrel

int main(int argc, char **argv) { return ondrel::test::run_x11_tests(argc, argv); }
