// The settings as a user reaches them: the whole program on a real X server (Xvfb) with the
// sound rig, driven by real keys and mouse clicks through xdotool. Ctrl+S, the voice
// drop-down, OK: the window names the voice, the next sentence is spoken in it, and it is
// still chosen after a restart. Every tab is photographed in both themes.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>

#include "app/ondrel_app.h"
#include "engines/tts/audio_dsp.h"
#include "services/configuration_service.h"
#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/rig_recorder.h"
#include "support/shipped_styles.h"
#include "support/temp_root.h"
#include "support/x11_session.h"
#include "support/x11_test_main.h"
#include "ui/components/settings_dialog.h"
#include "ui/components/voice_selector.h"
#include "ui/main_window.h"
#include "ui/styles/theme_switch.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

double median_pitch_of(const test::RigRecorder &recorder) {
  const auto recorded = recorder.samples();
  std::vector<float> samples(recorded.size());
  for (size_t i = 0; i < recorded.size(); ++i) samples[i] = static_cast<float>(recorded[i]) / 32768.0f;
  return dsp::median_pitch_hz(samples, recorder.sample_rate_hz()).value_or(0.0);
}

int colour_count(const QImage &image) {
  QSet<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  }
  return static_cast<int>(colours.size());
}

QString screenshot_path(const QString &name) { return QDir(QDir::tempPath()).filePath(name); }

QPoint centre_of(QWidget *widget, const QRect &rect) { return widget->mapToGlobal(rect.center()); }

class SettingsDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::copy_shipped_styles(root_.path());  // the themes the program ships
    REQUIRE_X_SERVER();
    ONDREL_REQUIRE_RIG();
    start_program();
  }
  void TearDown() override { stop_program(); }

  void start_program() {
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }
  void stop_program() {
    if (app_) test::run(app_->cleanup_async());
    app_.reset();
    window_ = nullptr;
  }

  QString voice_label_text() const { return window_->findChild<QLabel *>(QStringLiteral("voice_label"))->text(); }

  SettingsDialog *open_settings_with_ctrl_s() {
    test::x11_click_on(window_->text_input());
    test::x11_key(QStringLiteral("ctrl+s"));
    EXPECT_TRUE(test::process_events_until(
        [&] { return window_->settings_dialog() && window_->settings_dialog()->isVisible(); }, 5s));
    SettingsDialog *dialog = window_->settings_dialog();
    if (dialog) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
    }
    test::x11_pump(300ms);
    return dialog;
  }

  // Types |text| into the window, presses Enter and returns the median pitch heard on the speakers.
  double speak_and_measure(const QString &text) {
    test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
    EXPECT_TRUE(speakers.start());
    test::x11_click_on(window_->text_input());
    test::x11_type(text);
    test::x11_key(QStringLiteral("Return"));
    EXPECT_TRUE(test::process_events_until([&] { return test::spoken_seconds(speakers) > 1.2; }, 60s))
        << test::spoken_seconds(speakers) << " s heard";
    EXPECT_TRUE(test::process_events_until([&] { return !app_->is_speaking(); }, 30s));
    test::x11_pump(300ms);
    speakers.stop();
    return median_pitch_of(speakers);
  }

  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
};

TEST_F(SettingsDesktopTest, VivianChosenInTheSettingsSpeaksTheNextSentenceAndStaysAfterARestart) {
  const QString sentence = QStringLiteral("The quick brown fox jumps over the lazy dog near the river bank.");
  // Ryan first, for the comparison.
  app_->_on_voice_changed(QStringLiteral("Ryan"));
  ASSERT_EQ(voice_label_text(), QStringLiteral("Voice: Ryan"));
  const double ryan_hz = speak_and_measure(sentence);

  SettingsDialog *dialog = open_settings_with_ctrl_s();
  ASSERT_NE(dialog, nullptr);
  // The TTS tab, then the voice drop-down, then Vivian in its list: all by mouse.
  QTabBar *tab_bar = dialog->tabs()->tabBar();
  test::x11_click(centre_of(tab_bar, tab_bar->tabRect(SettingsDialog::TTS_TAB)));
  ASSERT_TRUE(test::process_events_until([&] { return dialog->tabs()->currentIndex() == SettingsDialog::TTS_TAB; }, 3s));
  QComboBox *voices = dialog->voice_selector()->combo();
  test::x11_click_on(voices);
  ASSERT_TRUE(test::process_events_until([&] { return voices->view()->isVisible(); }, 3s));
  int vivian = -1;
  for (int i = 0; i < voices->count(); ++i) {
    if (voices->itemText(i).contains(QStringLiteral(" Vivian ("))) vivian = i;
  }
  ASSERT_GE(vivian, 0);
  QAbstractItemView *list = voices->view();
  list->scrollTo(voices->model()->index(vivian, 0));
  test::x11_pump(200ms);
  test::x11_click(list->viewport()->mapToGlobal(list->visualRect(voices->model()->index(vivian, 0)).center()));
  ASSERT_TRUE(test::process_events_until(
      [&] { return dialog->voice_selector()->get_selected_profile_name() == QLatin1String("Vivian"); }, 3s));
  test::x11_pump(200ms);
  test::x11_screenshot(screenshot_path(QStringLiteral("ondrel_settings_vivian_chosen.png")));
  test::x11_click_on(dialog->ok_button());
  ASSERT_TRUE(test::process_events_until([&] { return !dialog->isVisible(); }, 5s));

  EXPECT_EQ(voice_label_text(), QStringLiteral("Voice: Vivian"));
  const double vivian_hz = speak_and_measure(sentence);
  std::cout << "Median pitch: Ryan " << ryan_hz << " Hz, Vivian " << vivian_hz << " Hz\n";
  EXPECT_GT(ryan_hz, 50.0);
  EXPECT_GT(vivian_hz, ryan_hz * 1.3) << "Vivian speaks higher than Ryan";

  // The choice is saved: after a restart she is still the voice.
  ASSERT_TRUE(test::process_events_until(
      [&] { return app_->settings() && app_->settings()->selected_voice_profile == QStringLiteral("Vivian"); }, 5s));
  stop_program();
  start_program();
  ASSERT_TRUE(test::process_events_until(
      [&] {
        return app_->voice_manager() && app_->voice_manager()->get_active_profile() &&
               app_->voice_manager()->get_active_profile()->name == QLatin1String("Vivian");
      },
      10s));
  EXPECT_EQ(voice_label_text(), QStringLiteral("Voice: Vivian"));
}

TEST_F(SettingsDesktopTest, EveryTabInBothThemes) {
  SettingsDialog *dialog = open_settings_with_ctrl_s();
  ASSERT_NE(dialog, nullptr);
  const QStringList tab_names{"audio", "voices", "tts", "interface", "quick_speak"};
  for (const QString &theme : {QStringLiteral("dark"), QStringLiteral("light")}) {
    ASSERT_TRUE(switch_theme(window_, theme));
    for (int tab = 0; tab < dialog->tabs()->count(); ++tab) {
      QTabBar *tab_bar = dialog->tabs()->tabBar();
      test::x11_click(centre_of(tab_bar, tab_bar->tabRect(tab)));
      ASSERT_TRUE(test::process_events_until([&] { return dialog->tabs()->currentIndex() == tab; }, 3s));
      test::x11_pump(250ms);
      const QString shot =
          screenshot_path(QStringLiteral("ondrel_settings_%1_%2.png").arg(theme, tab_names.value(tab)));
      ASSERT_TRUE(test::x11_screenshot(shot));
      const QImage screen(shot);
      ASSERT_FALSE(screen.isNull());
      const QImage on_screen = screen.copy(dialog->frameGeometry());
      on_screen.save(shot);
      EXPECT_GT(colour_count(on_screen), 15) << "see " << shot.toStdString();
      // The theme's background fills the dialog (a corner well inside the frame).
      const QColor corner = on_screen.pixelColor(on_screen.width() - 12, on_screen.height() - 12);
      if (theme == QLatin1String("dark")) {
        EXPECT_LT(corner.lightness(), 90) << shot.toStdString();
      } else {
        EXPECT_GT(corner.lightness(), 180) << shot.toStdString();
      }
    }
  }
  test::x11_key(QStringLiteral("Escape"));
  ASSERT_TRUE(test::process_events_until([&] { return !dialog->isVisible(); }, 3s));
}

// Test Monitor and Test Virtual answer in the dialog's own lines, where the user pressed the
// button (the lines stayed "Testing device..." for good), and so do their errors (they went
// to the main window behind the modal dialog).
TEST_F(SettingsDesktopTest, DeviceTestsAnswerInTheDialog) {
  SettingsDialog *dialog = open_settings_with_ctrl_s();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(test::process_events_until([&] { return dialog->test_monitor_button()->isEnabled(); }, 10s));
  // The speakers of the rig, and its cable as the virtual microphone.
  auto select_containing = [](QComboBox *combo, const QString &part) {
    for (int i = 0; i < combo->count(); ++i) {
      if (combo->itemText(i).contains(part, Qt::CaseInsensitive)) {
        combo->setCurrentIndex(i);
        return true;
      }
    }
    return false;
  };
  ASSERT_TRUE(test::process_events_until([&] { return dialog->virtual_combo()->count() > 1; }, 10s));
  ASSERT_TRUE(select_containing(dialog->virtual_combo(), QStringLiteral("cable")))
      << dialog->virtual_combo()->itemText(1).toStdString();

  test::x11_click_on(dialog->test_monitor_button());
  EXPECT_TRUE(test::process_events_until(
      [&] { return dialog->device_status()->text().startsWith(QStringLiteral("Test successful on ")); }, 10s))
      << dialog->device_status()->text().toStdString();
  EXPECT_EQ(dialog->device_status()->property("status").toString(), QStringLiteral("success"));
  test::x11_click_on(dialog->test_virtual_button());
  EXPECT_TRUE(test::process_events_until(
      [&] {
        return dialog->virtual_status()->text().startsWith(QStringLiteral("Virtual device test successful: "));
      },
      10s))
      << dialog->virtual_status()->text().toStdString();
  // The answers stay (the opening's "Device list updated" notice does not cover them).
  test::x11_pump(4s);
  EXPECT_TRUE(dialog->device_status()->text().startsWith(QStringLiteral("Test successful on ")))
      << dialog->device_status()->text().toStdString();
  const QString shot = screenshot_path(QStringLiteral("ondrel_settings_after_device_test.png"));
  ASSERT_TRUE(test::x11_screenshot(shot));
  QImage(shot).copy(dialog->frameGeometry()).save(shot);
  std::cout << "Settings after the device tests: " << shot.toStdString() << "\n";

  // A device that is gone: the error is in the dialog, whole.
  app_->_on_device_test_requested(QStringLiteral("no_such_device"));
  EXPECT_EQ(dialog->device_status()->text(), QStringLiteral("Test error: Monitor device no_such_device not found"));
  EXPECT_EQ(dialog->device_status()->property("status").toString(), QStringLiteral("error"));
  app_->_on_virtual_device_test_requested(QStringLiteral("no_such_cable"));
  EXPECT_EQ(dialog->virtual_status()->text(), QStringLiteral("Test error: Virtual device no_such_cable not found"));
  EXPECT_FALSE(window_->status_text().contains(QStringLiteral("not found"))) << "not behind the modal dialog";
  test::x11_key(QStringLiteral("Escape"));
  ASSERT_TRUE(test::process_events_until([&] { return !dialog->isVisible(); }, 3s));
}

// Esc in an open drop-down closes the drop-down, not the whole dialog; the next Esc closes
// the dialog.
TEST_F(SettingsDesktopTest, EscInTheVoiceDropDownClosesOnlyTheDropDown) {
  SettingsDialog *dialog = open_settings_with_ctrl_s();
  ASSERT_NE(dialog, nullptr);
  QTabBar *tab_bar = dialog->tabs()->tabBar();
  test::x11_click(centre_of(tab_bar, tab_bar->tabRect(SettingsDialog::TTS_TAB)));
  ASSERT_TRUE(test::process_events_until([&] { return dialog->tabs()->currentIndex() == SettingsDialog::TTS_TAB; }, 3s));
  QComboBox *voices = dialog->voice_selector()->combo();
  test::x11_click_on(voices);
  ASSERT_TRUE(test::process_events_until([&] { return voices->view()->isVisible(); }, 3s));
  test::x11_pump(200ms);
  test::x11_key(QStringLiteral("Escape"));
  ASSERT_TRUE(test::process_events_until([&] { return !voices->view()->isVisible(); }, 3s));
  test::x11_pump(500ms);
  EXPECT_TRUE(dialog->isVisible()) << "Esc in the drop-down closed the settings";
  test::x11_key(QStringLiteral("Escape"));
  EXPECT_TRUE(test::process_events_until([&] { return !dialog->isVisible(); }, 3s));

  // The same from the main window's voice label, which opens the drop-down at once.
  test::x11_pump(300ms);
  test::x11_click_on(window_->findChild<QLabel *>(QStringLiteral("voice_label")));
  ASSERT_TRUE(test::process_events_until([&] { return dialog->isVisible() && voices->view()->isVisible(); }, 5s));
  test::x11_pump(500ms);
  test::x11_key(QStringLiteral("Escape"));
  ASSERT_TRUE(test::process_events_until([&] { return !voices->view()->isVisible(); }, 3s));
  test::x11_pump(500ms);
  EXPECT_TRUE(dialog->isVisible()) << "Esc in the drop-down opened from the voice label closed the settings";
  test::x11_key(QStringLiteral("Escape"));
  EXPECT_TRUE(test::process_events_until([&] { return !dialog->isVisible(); }, 3s));
}

}  // namespace
}  // namespace ondrel

int main(int argc, char **argv) { return ondrel::test::run_x11_tests(argc, argv); }
