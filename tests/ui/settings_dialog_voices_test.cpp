// The settings dialog's voice choice on a real voice library: a voice picked in the dialog
// survives every refresh until OK or Cancel, and Reset to Defaults names a voice that exists
// while keeping the engines and the program's own virtual microphone.
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QMenu>
#include <gtest/gtest.h>

#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "support/voice_test_files.h"
#include "ui/components/settings_dialog.h"
#include "ui/components/voice_library_widget.h"
#include "ui/components/voice_selector.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

class SettingsDialogVoicesTest : public ::testing::Test {
 protected:
  SettingsDialogVoicesTest() {
    settings_ = std::make_shared<AppSettings>(AppSettings::create());
    settings_->config_directory = root_.file(QStringLiteral("config"));
    settings_->voice_files_directory = root_.file(QStringLiteral("voice_files"));
    QDir().mkpath(settings_->voice_files_directory);
    test::write_pcm_wav(voice(QStringLiteral("Nova.wav")), 2.0);
  }

  QString voice(const QString &name) const { return settings_->voice_files_directory + QLatin1Char('/') + name; }

  VoiceProfileManager &manager() {
    if (!manager_) {
      manager_ = std::make_unique<VoiceProfileManager>(settings_->voice_files_directory, QString(), 300.0, 4);
      EXPECT_TRUE(test::run(manager_->start()));
    }
    return *manager_;
  }

  // The dialog as the main window opens it: the library, then the lists refreshed.
  SettingsDialog &open_dialog() {
    if (!dialog_) {
      dialog_ = std::make_unique<SettingsDialog>(settings_, &window_);
      dialog_->setWindowModality(Qt::NonModal);
    }
    dialog_->load_settings(*settings_);
    dialog_->set_voice_manager(&manager());
    dialog_->refresh_voice_list();
    return *dialog_;
  }

  static void pick_in_selector(SettingsDialog &d, const QString &name) {
    QComboBox *combo = d.voice_selector()->combo();
    for (int i = 0; i < combo->count(); ++i) {
      if (combo->itemText(i).contains(QLatin1Char(' ') + name + QStringLiteral(" ("))) {
        combo->setCurrentIndex(i);  // as a click in the drop-down does
        return;
      }
    }
    ADD_FAILURE() << "no entry for " << name.toStdString();
  }

  static QString shown_in_selector(SettingsDialog &d) { return d.voice_selector()->get_selected_profile_name(); }
  static QString shown_in_library(SettingsDialog &d) { return d.voice_library()->get_selected_profile_name(); }

  test::TempAppRoot root_;
  std::shared_ptr<AppSettings> settings_;
  QWidget window_;
  std::unique_ptr<VoiceProfileManager> manager_;
  std::unique_ptr<SettingsDialog> dialog_;
};

// Each refresh used to put the active voice back (the library announced its restored
// selection), so OK then sent the active voice and the pick was lost.
TEST_F(SettingsDialogVoicesTest, AVoicePickedSurvivesEveryRefreshUntilOk) {
  ASSERT_TRUE(manager().set_active_profile(QStringLiteral("Ryan")));
  SettingsDialog &d = open_dialog();
  ASSERT_EQ(d.selected_voice(), QStringLiteral("Ryan"));
  QSignalSpy chosen(&d, &SettingsDialog::voice_changed);
  pick_in_selector(d, QStringLiteral("Vivian"));
  ASSERT_EQ(d.selected_voice(), QStringLiteral("Vivian"));

  const struct {
    const char *what;
    std::function<void()> refresh;
  } refreshes[] = {
      {"the periodic refresh after a rescan", [&] { d.refresh_voice_list(); }},
      {"the library's Refresh button",
       [&] {
         for (auto *button : d.voice_library()->findChildren<QPushButton *>()) {
           if (button->text() == QStringLiteral("Refresh")) button->click();
         }
       }},
      {"the selector's Refresh Status entry",
       [&] {
         auto *menu = d.voice_selector()->findChild<QToolButton *>(QStringLiteral("transcription_button"))->menu();
         menu->actions().last()->trigger();
       }},
      {"a rescan that found a new voice",
       [&] {
         test::write_pcm_wav(voice(QStringLiteral("Zed.wav")), 1.5);
         test::run(manager().force_rescan());
         d.refresh_voice_list();
       }},
  };
  for (const auto &step : refreshes) {
    SCOPED_TRACE(step.what);
    step.refresh();
    EXPECT_EQ(d.selected_voice(), QStringLiteral("Vivian"));
    EXPECT_EQ(shown_in_selector(d), QStringLiteral("Vivian"));
    EXPECT_EQ(shown_in_library(d), QStringLiteral("Vivian"));
  }
  // The folder line counts what is there after the rescan, not what was there at opening.
  EXPECT_TRUE(d.voice_folder_status()->text().startsWith(QStringLiteral("✓ Found 2 voice file(s)")))
      << d.voice_folder_status()->text().toStdString();
  EXPECT_EQ(d.get_current_settings().selected_voice_profile, QStringLiteral("Vivian"));

  // Cancel forgets the pick: the next opening shows the active voice again.
  d.reject();
  SettingsDialog &again = open_dialog();
  EXPECT_EQ(again.selected_voice(), QStringLiteral("Ryan"));
  EXPECT_EQ(shown_in_selector(again), QStringLiteral("Ryan"));
  EXPECT_TRUE(chosen.isEmpty());
}

TEST_F(SettingsDialogVoicesTest, ResetNamesAVoiceThatExistsAndKeepsTheEnginesAndTheVirtualMicrophone) {
  settings_->tts_engine = QStringLiteral("qwen3");
  settings_->recognition_engine = QStringLiteral("whisper");
  settings_->python_interpreter = QStringLiteral("/opt/venv/bin/python3");
  settings_->create_virtual_microphone = true;
  settings_->window_transparency = 0.5;
  ASSERT_TRUE(manager().set_active_profile(QStringLiteral("Nova")));

  // No default recording: the first built-in speaker in the order the lists show.
  SettingsDialog &d = open_dialog();
  d.reset_to_defaults(false);
  EXPECT_EQ(d.selected_voice(), QStringLiteral("Aiden"));
  EXPECT_EQ(shown_in_selector(d), QStringLiteral("Aiden"));
  const AppSettings reset = d.get_current_settings();
  EXPECT_EQ(reset.selected_voice_profile, QStringLiteral("Aiden"));
  EXPECT_DOUBLE_EQ(reset.window_transparency, 1.0) << "the rest is reset";
  EXPECT_EQ(reset.tts_engine, QStringLiteral("qwen3"));
  EXPECT_EQ(reset.recognition_engine, QStringLiteral("whisper"));
  EXPECT_EQ(reset.python_interpreter, QStringLiteral("/opt/venv/bin/python3"));
  EXPECT_TRUE(reset.create_virtual_microphone) << "a reset must not remove the microphone other programs record from";
  d.reject();

  // With the default recording in the library, the default voice it is.
  test::write_pcm_wav(voice(QStringLiteral("Sarira-F.wav")), 3.0);
  test::run(manager().force_rescan());
  SettingsDialog &again = open_dialog();
  again.reset_to_defaults(false);
  EXPECT_EQ(again.selected_voice(), QStringLiteral("Sarira-F"));
  EXPECT_EQ(shown_in_selector(again), QStringLiteral("Sarira-F"));
}

}  // namespace
}  // namespace ondrel
