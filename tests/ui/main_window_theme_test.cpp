// The main window's theme with real style-sheet files under a temporary program root: the
// start, the settings, the fallback chain when files are missing, and the re-application
// after the native window is re-created.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/qt_printers.h"
#include "support/shipped_styles.h"
#include "support/temp_root.h"
#include "ui/components/quick_speak_menu.h"
#include "ui/main_window.h"
#include "ui/styles/fallback_style.h"
#include "ui/styles/theme_manager.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

class MainWindowThemeTest : public ::testing::Test {
 protected:
  MainWindowThemeTest() {
    test::copy_shipped_styles(root_.path());
    get_theme_manager()->clear_cache();
  }
  ~MainWindowThemeTest() override { get_theme_manager()->clear_cache(); }

  QString style_file(const QString &theme) const {
    return root_.file(QStringLiteral("resources/styles/minimal_%1.qss").arg(theme));
  }
  QString sheet(const QString &theme) const { return QString::fromUtf8(test::read_file(style_file(theme))); }
  std::shared_ptr<AppSettings> settings_with(const QString &theme) const {
    auto settings = std::make_shared<AppSettings>();
    settings->ui_theme = theme;
    settings->always_on_top = false;
    return settings;
  }
  static void close(MainWindow &window) {
    window.set_force_quit(true);
    window.close();
  }

  test::TempAppRoot root_;
};

TEST_F(MainWindowThemeTest, StartsDarkAndFollowsTheSettings) {
  MainWindow window;
  EXPECT_EQ(window.applied_theme(), QStringLiteral("dark"));
  EXPECT_EQ(window.styleSheet(), sheet(QStringLiteral("dark")));
  EXPECT_EQ(window.property("class").toString(), QStringLiteral("compact"));

  window.on_settings_applied(settings_with(QStringLiteral("light")));
  EXPECT_EQ(window.applied_theme(), QStringLiteral("light"));
  EXPECT_EQ(window.styleSheet(), sheet(QStringLiteral("light")));
  EXPECT_EQ(get_theme_manager()->get_current_theme(), QStringLiteral("light"));
  close(window);
}

// Which theme the window ends up with when theme files are missing.
TEST_F(MainWindowThemeTest, FallsBackThroughDarkLightAndTheBuiltInStyle) {
  struct Case {
    const char *what;
    QStringList removed;
    const char *at_start;        // empty: the built-in fallback
    const char *wanted;          // ui_theme in the settings
    const char *from_settings;
  };
  const Case cases[] = {
      {"all there", {}, "dark", "light", "light"},
      {"light missing", {"light"}, "dark", "light", "dark"},
      {"dark missing", {"dark"}, "light", "dark", "light"},
      {"unknown name in the settings", {}, "dark", "neon", "dark"},
      {"both missing", {"dark", "light"}, "", "light", ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    test::copy_shipped_styles(root_.path());
    for (const QString &theme : c.removed) ASSERT_TRUE(QFile::remove(style_file(theme)));
    get_theme_manager()->clear_cache();

    MainWindow window;
    const auto expect_look = [&](const QString &theme) {
      EXPECT_EQ(window.applied_theme(), theme);
      EXPECT_EQ(window.styleSheet(), theme.isEmpty() ? fallback_style_sheet() : sheet(theme));
    };
    expect_look(QString::fromLatin1(c.at_start));
    window.set_app_settings(settings_with(QString::fromLatin1(c.wanted)));
    expect_look(QString::fromLatin1(c.from_settings));
    close(window);
  }
}

// Changing always-on-top re-creates the native window; the theme is applied again, several
// times, and the window keeps its place, its size and its theme.
TEST_F(MainWindowThemeTest, AlwaysOnTopKeepsGeometryAndTheme) {
  MainWindow window(nullptr, settings_with(QStringLiteral("light")), nullptr);
  window.show();
  window.setGeometry(100, 120, 450, 250);
  const QRect before = window.geometry();
  for (bool on_top : {true, false}) {
    window.set_always_on_top(on_top);
    test::process_events_until([] { return false; }, 200ms);  // the delayed re-applications
    EXPECT_EQ(bool(window.windowFlags() & Qt::WindowStaysOnTopHint), on_top);
    EXPECT_EQ(window.geometry(), before);
    EXPECT_EQ(window.applied_theme(), QStringLiteral("light"));
    EXPECT_EQ(window.styleSheet(), sheet(QStringLiteral("light")));
  }
  close(window);
}

// Validating or applying a broken theme elsewhere (the settings dialog does both) announces a
// failure; the window keeps the theme it shows.
TEST_F(MainWindowThemeTest, AFailureElsewhereLeavesTheWindowsLookAlone) {
  MainWindow window;
  ASSERT_EQ(window.applied_theme(), QStringLiteral("dark"));
  ASSERT_TRUE(QFile::remove(style_file(QStringLiteral("light"))));
  EXPECT_FALSE(get_theme_manager()->validate_theme(QStringLiteral("light")).can_load);
  EXPECT_FALSE(get_theme_manager()->apply_theme(QStringLiteral("light")));
  EXPECT_EQ(window.styleSheet(), sheet(QStringLiteral("dark")));
  EXPECT_EQ(window.applied_theme(), QStringLiteral("dark"));
  close(window);
}

// The Quick Speak menu pops up over the window in the window's theme: dark on dark.
TEST_F(MainWindowThemeTest, TheQuickSpeakMenuTakesTheWindowsColours) {
  for (const QString theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
    SCOPED_TRACE(theme.toStdString());
    auto settings = settings_with(theme);
    settings->config_directory = root_.file(QStringLiteral("config"));
    MainWindow window(nullptr, settings, nullptr);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("quick_speak_button")), Qt::LeftButton);
    QuickSpeakMenu *menu = window.quick_speak_menu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(test::process_events_until([&] { return menu->isVisible(); }, 2s));
    const QImage image = menu->grab().toImage();
    // A point in the menu's margin, away from items and the highlight.
    const QColor background = image.pixelColor(image.width() - 3, image.height() / 2);
    if (theme == QLatin1String("dark")) {
      EXPECT_LT(background.lightness(), 90) << background.name().toStdString();
    } else {
      EXPECT_GT(background.lightness(), 200) << background.name().toStdString();
    }
    // Its text is readable on it.
    const QColor text = menu->palette().color(QPalette::WindowText);
    EXPECT_GT(std::abs(text.lightness() - background.lightness()), 100)
        << text.name().toStdString() << " on " << background.name().toStdString();
    menu->close();
    close(window);
  }
}

}  // namespace
}  // namespace ondrel
