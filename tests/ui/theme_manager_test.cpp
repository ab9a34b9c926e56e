// The theme manager with real style-sheet files on disk: loading, the cache, validation of
// broken files, the failure announcements, and the dark title bar.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWidget>

#include "platform/window_title_bar.h"
#include "support/file_helpers.h"
#include "support/log_capture.h"
#include "support/qt_printers.h"
#include "support/unreadable_file.h"
#include "ui/styles/theme_manager.h"

namespace ondrel {
namespace {

// Two sheets with different colours, so that the one a widget ends up with shows which theme was
// applied. The fixture writes them as minimal_dark.qss and minimal_light.qss.
const QByteArray kDarkSheet = "QWidget { background-color: #101010; }";
const QByteArray kLightSheet = "QWidget { background-color: #fafafa; }";

// Records the title bars it is asked to switch.
class RecordingTitleBar : public WindowTitleBarStyler {
 public:
  // Keeps a pointer to the caller's vector, which must outlive the styler. It reports itself
  // available, so the manager always tries it, and it records each window id whatever the dark
  // flag is.
  explicit RecordingTitleBar(std::vector<quintptr> *calls) : calls_(calls) {}
  bool is_available() const override { return true; }
  bool set_dark(quintptr window, bool) override {
    calls_->push_back(window);
    return true;
  }

 private:
  std::vector<quintptr> *calls_;
};

// Members are built in declaration order: folder_ before themes_, which takes its path, then the
// spies on themes_. The sheets are written after the manager exists, so the manager reads the
// files no earlier than a load.
class ThemeManagerTest : public ::testing::Test {
 protected:
  ThemeManagerTest() : themes_(folder_.path()), changed_(&themes_, &ThemeManager::theme_changed),
                       failed_(&themes_, &ThemeManager::theme_load_failed) {
    write("minimal_dark.qss", kDarkSheet);
    write("minimal_light.qss", kLightSheet);
  }
  // An apply without a target sets the application's sheet, so it is reset here and cannot leak
  // into later tests.
  ~ThemeManagerTest() override { qApp->setStyleSheet(QString()); }

  QString path(const QString &name) const { return QDir(folder_.path()).filePath(name); }
  void write(const QString &name, const QByteArray &bytes) const { test::write_file(path(name), bytes); }
  QString last_failure() const { return failed_.isEmpty() ? QString() : failed_.last().at(1).toString(); }

  QTemporaryDir folder_;
  ThemeManager themes_;
  QSignalSpy changed_;
  QSignalSpy failed_;
};

TEST_F(ThemeManagerTest, AppliesToOneWidgetAndAnnouncesIt) {
  QWidget window;
  ASSERT_TRUE(themes_.apply_theme(QStringLiteral("dark"), &window));
  EXPECT_EQ(window.styleSheet(), QString::fromUtf8(kDarkSheet));
  EXPECT_TRUE(qApp->styleSheet().isEmpty());
  EXPECT_EQ(themes_.get_current_theme(), QStringLiteral("dark"));
  ASSERT_EQ(changed_.count(), 1);
  EXPECT_EQ(changed_.at(0).at(0).toString(), QStringLiteral("dark"));
  EXPECT_TRUE(failed_.isEmpty());

  // Without a target the whole application takes it.
  ASSERT_TRUE(themes_.apply_theme(QStringLiteral("light")));
  EXPECT_EQ(qApp->styleSheet(), QString::fromUtf8(kLightSheet));
  // The widget keeps its own sheet from the first apply, because the application-wide apply sets
  // only qApp's sheet.
  EXPECT_EQ(window.styleSheet(), QString::fromUtf8(kDarkSheet));
  EXPECT_EQ(themes_.get_current_theme(), QStringLiteral("light"));
}

TEST_F(ThemeManagerTest, ReadsAFileOnceUntilTheCacheIsCleared) {
  QWidget window;
  ASSERT_TRUE(themes_.apply_theme(QStringLiteral("dark"), &window));
  write("minimal_dark.qss", "QWidget { background-color: #202020; }");
  // The file has changed but the cached text is used. changed_ still counts 2, so each successful
  // apply announces the theme, even when it is already current.
  ASSERT_TRUE(themes_.apply_theme(QStringLiteral("dark"), &window));
  EXPECT_EQ(window.styleSheet(), QString::fromUtf8(kDarkSheet));  // from the cache
  EXPECT_EQ(changed_.count(), 2);

  // Clearing the cache marks the theme unloaded, so the next apply reads the file again;
  // force_reload below rereads without clearing.
  themes_.clear_cache();
  EXPECT_FALSE(themes_.get_theme_info(QStringLiteral("dark"))->is_loaded);
  ASSERT_TRUE(themes_.apply_theme(QStringLiteral("dark"), &window));
  EXPECT_EQ(window.styleSheet(), QStringLiteral("QWidget { background-color: #202020; }"));

  write("minimal_dark.qss", "QWidget { background-color: #303030; }");
  ASSERT_TRUE(themes_.load_theme(QStringLiteral("dark"), /*force_reload=*/true));
  EXPECT_EQ(themes_.cached_style_sheet(QStringLiteral("dark")), QStringLiteral("QWidget { background-color: #303030; }"));
}

// A broken theme file: what validation finds, what loading announces, and nothing applied.
TEST(ThemeFileTest, ValidationAndLoadFailuresOfBrokenFiles) {
  // One broken-file case; an empty failure text means the theme is expected to load, and the check
  // tests its first character.
  struct Case {
    const char *what;
    std::function<void(const QString &file)> break_it;
    bool file_readable;
    bool content_valid;
    const char *failure;  // start of the announced reason; empty when the theme loads
    QString applied;      // the style sheet the target then has
  };
  const QString intact = QString::fromUtf8(kDarkSheet);
  const QString before = QStringLiteral("QWidget { color: red; }");
  // In every case exists stays true because the name "dark" is known; only a missing file, or a
  // folder in its place, makes the file unreadable. Bytes that are not UTF-8 can be read but are
  // not valid content, and they still fail with the read message.
  const std::vector<Case> cases = {
      {"intact", [](const QString &) {}, true, true, "", intact},
      {"missing", [](const QString &file) { QFile::remove(file); }, false, false, "Theme file not found: ", before},
      {"not UTF-8", [](const QString &file) { test::write_file(file, "QWidget { color: \xff\xfe; }"); }, true, false,
       "Failed to read theme file: ", before},
      {"a folder in its place",
       [](const QString &file) {
         QFile::remove(file);
         QDir().mkpath(file);
       },
       false, false, "Failed to read theme file: ", before},
      // White space only is an empty style sheet: it clears the target's styling.
      {"only white space", [](const QString &file) { test::write_file(file, " \n\t\n"); }, true, true, "",
       QStringLiteral(" \n\t\n")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets its own folder and manager, so no cache or current theme carries over from an
    // earlier case.
    QTemporaryDir folder;
    const QString file = QDir(folder.path()).filePath(QStringLiteral("minimal_dark.qss"));
    test::write_file(file, kDarkSheet);
    c.break_it(file);
    ThemeManager themes(folder.path());
    QSignalSpy failed(&themes, &ThemeManager::theme_load_failed);

    const ThemeValidation found = themes.validate_theme(QStringLiteral("dark"));
    EXPECT_TRUE(found.exists);
    EXPECT_EQ(found.file_readable, c.file_readable);
    EXPECT_EQ(found.content_valid, c.content_valid);
    // In every case here, can_load is the same as content_valid.
    EXPECT_EQ(found.can_load, c.content_valid);

    QWidget window;
    // A sheet set beforehand shows that a failed apply leaves the widget's styling as it was.
    window.setStyleSheet(before);
    const bool applied = themes.apply_theme(QStringLiteral("dark"), &window);
    EXPECT_EQ(applied, !*c.failure);
    EXPECT_EQ(window.styleSheet(), c.applied);
    if (*c.failure) {
      ASSERT_FALSE(failed.isEmpty());
      EXPECT_EQ(failed.last().at(0).toString(), QStringLiteral("dark"));
      // The announced reason is the case's prefix followed by the full path of the file.
      EXPECT_EQ(failed.last().at(1).toString(), QString::fromLatin1(c.failure) + file);
      // After a failure no theme is current, since nothing was applied before in this manager.
      EXPECT_TRUE(themes.get_current_theme().isEmpty());
    } else {
      EXPECT_TRUE(failed.isEmpty());
      EXPECT_EQ(themes.get_current_theme(), QStringLiteral("dark"));
    }
  }
}

// A file the program may not open (as root too: the test gives up its override rights).
TEST(ThemeFileTest, AnUnreadableFileIsNotReadableAndDoesNotLoad) {
  QTemporaryDir folder;
  const QString file = QDir(folder.path()).filePath(QStringLiteral("minimal_light.qss"));
  test::write_file(file, kLightSheet);
  ThemeManager themes(folder.path());
  QSignalSpy failed(&themes, &ThemeManager::theme_load_failed);
  // The manager is built while the file is still readable; the permission is taken away only for
  // the lifetime of this guard.
  test::UnreadableFile unreadable(file);
  const ThemeValidation found = themes.validate_theme(QStringLiteral("light"));
  EXPECT_TRUE(found.exists);
  EXPECT_FALSE(found.file_readable);
  EXPECT_FALSE(found.can_load);
  EXPECT_FALSE(themes.apply_theme(QStringLiteral("light")));
  ASSERT_EQ(failed.count(), 1);
  EXPECT_EQ(failed.at(0).at(1).toString(), QStringLiteral("Failed to read theme file: ") + file);
}

TEST_F(ThemeManagerTest, AnUnknownNameFailsAndLeavesTheCurrentThemeAlone) {
  QWidget window;
  ASSERT_TRUE(themes_.apply_theme(QStringLiteral("dark"), &window));
  test::LogCapture log;
  EXPECT_FALSE(themes_.apply_theme(QStringLiteral("neon"), &window));
  ASSERT_EQ(failed_.count(), 1);
  EXPECT_EQ(failed_.at(0).at(0).toString(), QStringLiteral("neon"));
  // For an unknown name the reason is just "Theme not found", with no path, and the log names the
  // theme.
  EXPECT_EQ(failed_.at(0).at(1).toString(), QStringLiteral("Theme not found"));
  EXPECT_TRUE(log.contains(QStringLiteral("Theme 'neon' not found in available themes")));
  EXPECT_EQ(themes_.get_current_theme(), QStringLiteral("dark"));
  EXPECT_EQ(window.styleSheet(), QString::fromUtf8(kDarkSheet));
  // Only the first apply counted, so a failed apply emits no theme_changed.
  EXPECT_EQ(changed_.count(), 1);

  const ThemeValidation found = themes_.validate_theme(QStringLiteral("neon"));
  EXPECT_FALSE(found.exists || found.file_readable || found.content_valid || found.can_load);
  // get_theme_info gives an empty result for the unknown name, and theme_path gives an empty
  // string.
  EXPECT_FALSE(themes_.get_theme_info(QStringLiteral("neon")));
  EXPECT_TRUE(themes_.theme_path(QStringLiteral("neon")).isEmpty());
}

TEST_F(ThemeManagerTest, SwitchingAndReloading) {
  QWidget window;
  test::LogCapture log;
  // Before any theme is applied there is nothing to reload: the call fails and logs it.
  EXPECT_FALSE(themes_.reload_current_theme(&window));
  EXPECT_TRUE(log.contains(QStringLiteral("No current theme to reload")));

  ASSERT_TRUE(themes_.switch_theme(QStringLiteral("light"), &window));
  EXPECT_EQ(changed_.count(), 1);
  window.setStyleSheet(QString());
  // switch_theme to the current theme returns true without applying or announcing it, so the
  // widget's sheet, cleared just above, stays empty.
  EXPECT_TRUE(themes_.switch_theme(QStringLiteral("light"), &window));  // already current: nothing applied
  EXPECT_EQ(changed_.count(), 1);
  EXPECT_TRUE(window.styleSheet().isEmpty());

  // Reloading applies the current theme again, from the cache even when the file is gone.
  QFile::remove(path("minimal_light.qss"));
  // Reload applies the cached sheet again and announces it, although the file has been deleted.
  EXPECT_TRUE(themes_.reload_current_theme(&window));
  EXPECT_EQ(window.styleSheet(), QString::fromUtf8(kLightSheet));
  EXPECT_EQ(changed_.count(), 2);
}

TEST_F(ThemeManagerTest, TheThemeTable) {
  // The table lists dark before light, with fixed display names and descriptions, whatever files
  // are on disk.
  const QList<ThemeInfo> themes = themes_.get_available_themes();
  ASSERT_EQ(themes.size(), 2);
  EXPECT_EQ(themes.at(0).name, QStringLiteral("dark"));
  EXPECT_EQ(themes.at(0).display_name, QStringLiteral("Dark"));
  EXPECT_EQ(themes.at(0).description, QStringLiteral("Professional dark theme optimized for low-light environments"));
  EXPECT_EQ(themes.at(1).name, QStringLiteral("light"));
  EXPECT_EQ(themes.at(1).display_name, QStringLiteral("Light"));
  EXPECT_EQ(themes.at(1).description, QStringLiteral("Clean light theme with high contrast"));
  EXPECT_EQ(themes_.theme_path(QStringLiteral("light")), path("minimal_light.qss"));

  ASSERT_TRUE(themes_.load_theme(QStringLiteral("light")));
  // load_theme only fills the cache (is_loaded), while apply makes a theme current; a nullptr
  // target applies it application-wide, and the destructor resets that afterwards.
  ASSERT_TRUE(themes_.apply_theme(QStringLiteral("dark"), nullptr));
  const auto light = themes_.get_theme_info(QStringLiteral("light"));
  const auto dark = themes_.get_theme_info(QStringLiteral("dark"));
  ASSERT_TRUE(light && dark);
  EXPECT_TRUE(light->is_loaded);
  EXPECT_FALSE(light->is_current);
  EXPECT_TRUE(dark->is_current);
  EXPECT_EQ(dark->file_name, QStringLiteral("minimal_dark.qss"));
}

// Dark switches the native title bar of the target's window, or of every visible window when
// applied application-wide; light never switches one back.
TEST_F(ThemeManagerTest, DarkSwitchesTitleBarsWhereThePlatformAllows) {
  std::vector<quintptr> switched;
  themes_.set_title_bar_styler(std::make_unique<RecordingTitleBar>(&switched));
  QWidget window;
  auto *child = new QWidget(&window);
  QWidget hidden;
  window.show();
  // The target is a child, but the id recorded is its top-level window's, so the styler works on
  // native windows.
  ASSERT_TRUE(themes_.apply_theme(QStringLiteral("dark"), child));
  ASSERT_EQ(switched.size(), 1u);
  EXPECT_EQ(switched.at(0), static_cast<quintptr>(window.winId()));

  switched.clear();
  ASSERT_TRUE(themes_.apply_theme(QStringLiteral("light"), &window));
  ASSERT_TRUE(themes_.apply_theme(QStringLiteral("light")));
  // Light applies, targeted or application-wide, reach the styler not once.
  EXPECT_TRUE(switched.empty());

  ASSERT_TRUE(themes_.apply_theme(QStringLiteral("dark")));
  // Searched for rather than counted, because an application-wide apply may switch other visible
  // windows too. The hidden widget was never shown, so it must be absent.
  EXPECT_NE(std::find(switched.begin(), switched.end(), static_cast<quintptr>(window.winId())), switched.end());
  EXPECT_EQ(std::find(switched.begin(), switched.end(), static_cast<quintptr>(hidden.winId())), switched.end());
}

// The window manager's attribute: 20, and 19 on Windows 10 builds that refuse 20.
TEST(ImmersiveDarkModeTest, FallsBackToTheOlderAttribute) {
  // One call sequence: results are what the fake setter returns on each call in turn, dark is the
  // requested mode, done the expected return, and attributes the expected order of attributes
  // tried.
  struct Case {
    std::vector<long> results;  // per call
    bool dark;
    bool done;
    std::vector<unsigned> attributes;
  };
  // Success at once stops after 20; a refusal of 20 and then success tries 19 and succeeds; two
  // refusals give false after trying both.
  const Case cases[] = {
      {{0}, true, true, {20}},
      {{-2147024809L, 0}, true, true, {20, 19}},
      {{-2147024809L, -2147024809L}, false, false, {20, 19}},
  };
  for (const auto &c : cases) {
    std::vector<unsigned> attributes;
    std::vector<int> values;
    const bool done = set_immersive_dark_mode(
        [&](unsigned attribute, int value) {
          attributes.push_back(attribute);
          values.push_back(value);
          // at() throws if set_immersive_dark_mode calls more often than the case lists results,
          // and that fails the case.
          return c.results.at(attributes.size() - 1);
        },
        c.dark);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(attributes, c.attributes);
    // Every call passes 1 for dark and 0 for light.
    for (int value : values) EXPECT_EQ(value, c.dark ? 1 : 0);
  }
}

}  // namespace
}  // namespace ondrel
