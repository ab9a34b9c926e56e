/*
 * Checks the compact main window on its own. It covers the layout and start state and how Enter,
 * buttons and shortcuts turn typed text into text_generate_requested. It also covers how the
 * status line chooses between lasting and short messages, emotion keys, service and microphone
 * indicators, settings, accessibility, tab order and resize grips, and closing. The fixture window
 * gets null for all three constructor arguments and is shown and made active before each test.
 * Tests that need voices, settings or a plain close build their own window.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTabWidget>
#include <QTest>
#include <QTimer>

#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/dialog_script.h"
#include "support/qt_printers.h"
#include "support/shipped_styles.h"
#include "support/temp_root.h"
#include "ui/components/emotion_selector.h"
#include "ui/components/mic_control_widget.h"
#include "ui/components/service_status_bar.h"
#include "ui/components/settings_dialog.h"
#include "ui/components/voice_selector.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"
#include "ui/main_window.h"
#include "ui/styles/theme_manager.h"

namespace ondrel {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  // The spy is built after the window, in declaration order. Focus goes to the text input so key
  // clicks land where a user types.
  MainWindowTest() : window_(nullptr, nullptr, nullptr), spoken_(&window_, &MainWindow::text_generate_requested) {
    window_.show();
    window_.activateWindow();
    // Window-wide shortcuts need the window to be the active one.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window_));
    window_.focus_text_input();
  }
  // Force quit lets close skip the confirmation box, which would otherwise wait for an answer
  // during teardown.
  ~MainWindowTest() override {
    window_.set_force_quit(true);
    window_.close();
  }

  // Finds buttons by object name; a wrong name gives null.
  QPushButton *button(const char *name) const { return window_.findChild<QPushButton *>(QString::fromLatin1(name)); }
  // Sets the whole text at once, then sends one key to the input: by default Return with no
  // modifiers.
  void type_and_press(const QString &text, Qt::Key key = Qt::Key_Return, Qt::KeyboardModifiers mods = {}) {
    window_.text_input()->setPlainText(text);
    QTest::keyClick(window_.text_input(), key, mods);
  }
  // A negative index reads the last emission's text; other values read that emission.
  QString spoken_text(int i = -1) const {
    return spoken_.at(i < 0 ? spoken_.count() - 1 : i).at(0).toString();
  }

  test::TempAppRoot root_;
  MainWindow window_;
  QSignalSpy spoken_;
};

TEST_F(MainWindowTest, LayoutAndStartState) {
  EXPECT_EQ(window_.windowTitle(), QStringLiteral("Ondrel"));
  EXPECT_TRUE(window_.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window_.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window_.minimumSize(), QSize(320, 200));
  EXPECT_EQ(window_.maximumSize(), QSize(600, 300));
  EXPECT_EQ(window_.size(), QSize(400, 220));
  EXPECT_EQ(window_.property("class").toString(), QStringLiteral("compact"));
  EXPECT_EQ(window_.text_input()->placeholderText(), QStringLiteral("Enter text to convert to speech..."));
  // With nothing spoken yet, replay is disabled and its tooltip says why.
  EXPECT_FALSE(button("replay_button")->isEnabled());
  EXPECT_EQ(button("replay_button")->toolTip(), QStringLiteral("No audio to replay"));
  EXPECT_EQ(window_.findChild<QLabel *>(QStringLiteral("voice_label"))->text(), QStringLiteral("Voice: (None)"));
  // The status bar starts with exactly two indicators, TTS and Mic, in that order.
  EXPECT_EQ(window_.service_status_bar()->get_service_names(), (QStringList{"TTS", "Mic"}));
  EXPECT_FALSE(window_.mic_controls()->isVisible());
  // No health report yet: the speech service is not known to work.
  EXPECT_EQ(window_.status_text(), QStringLiteral("TTS Unavailable"));
}

TEST_F(MainWindowTest, EnterSpeaksTrimmedTextThenClearsAndKeepsFocus) {
  // Leading and trailing spaces and the newline are trimmed before the text is emitted. The input
  // is emptied but keeps focus.
  type_and_press(QStringLiteral("  Hello there, friend.  \n"));
  ASSERT_EQ(spoken_.count(), 1);
  EXPECT_EQ(spoken_text(), QStringLiteral("Hello there, friend."));
  EXPECT_TRUE(window_.text_input()->toPlainText().isEmpty());
  EXPECT_TRUE(window_.text_input()->hasFocus());
  EXPECT_EQ(window_.status_text(), QStringLiteral("Generating speech..."));
  // While generating, the generate button is disabled and the TTS indicator pulses.
  EXPECT_FALSE(button("generate_button")->isEnabled());
  EXPECT_EQ(button("generate_button")->toolTip(), QStringLiteral("Generating speech..."));
  EXPECT_TRUE(window_.service_status_bar()->get_indicator(QStringLiteral("TTS"))->is_pulsing());

  // Enter still works while the previous request is generating; only the button is disabled.
  type_and_press(QStringLiteral("Second"), Qt::Key_Enter);
  ASSERT_EQ(spoken_.count(), 2);
  EXPECT_EQ(spoken_text(), QStringLiteral("Second"));

  // false as the second argument ends the generating state: the button returns with its normal
  // tooltip and the pulse stops.
  window_.set_generation_status(QStringLiteral("Playing audio on speakers"), false);
  EXPECT_TRUE(button("generate_button")->isEnabled());
  EXPECT_EQ(button("generate_button")->toolTip(), QStringLiteral("Generate speech (Enter)"));
  EXPECT_FALSE(window_.service_status_bar()->get_indicator(QStringLiteral("TTS"))->is_pulsing());
  EXPECT_EQ(window_.status_text(), QStringLiteral("Playing audio on speakers"));
}

// A failure longer than the window was cut off at its edge ("Playing audio on speakers and v")
// and read whole only on hover: now it wraps inside the window.
TEST_F(MainWindowTest, TheWholeStatusIsReadableInTheWindow) {
  const QString failure = QStringLiteral(
      "Playing audio on speakers; virtual microphone failed: 'CABLE Input (VB-Audio Virtual Cable)' is no longer available");
  window_.set_generation_status(failure, false);
  QLabel *line = window_.status_label();
  ASSERT_NE(line, nullptr);
  // The layout settles on the next turns of the event loop.
  test::process_events_until(
      [&] { return window_.rect().contains(QRect(line->mapTo(&window_, QPoint(0, 0)), line->size())); },
      std::chrono::seconds(2));
  // The failure is wider than the label, so the test only passes if the label wraps rather than
  // shows one long line.
  EXPECT_GT(line->fontMetrics().horizontalAdvance(failure), line->width()) << "the text is longer than one line";
  EXPECT_EQ(window_.status_text(), failure);
  EXPECT_TRUE(line->isVisible());
  // Every wrapped line fits: the label is as high as its text needs, and lies inside the window.
  EXPECT_GE(line->height(), line->heightForWidth(line->width()));
  const QRect in_window(line->mapTo(&window_, QPoint(0, 0)), line->size());
  EXPECT_TRUE(window_.rect().contains(in_window)) << in_window.x() << "," << in_window.y() << " " << in_window.width()
                                                   << "x" << in_window.height();
  // The status bar's tooltip holds the whole failure as well.
  EXPECT_EQ(window_.statusBar()->toolTip(), failure);
  // The rest of the window keeps its place: the bar once took the whole window.
  EXPECT_LT(window_.statusBar()->height(), window_.height() / 2);
  EXPECT_GE(window_.text_input()->height(), 60);
  EXPECT_GE(window_.centralWidget()->y(), 0);

  // A short message that runs out gives the line back to the lasting one.
  window_.show_service_notification(QStringLiteral("Microphone"), QStringLiteral("Microphone muted"), QStringLiteral("info"));
  EXPECT_EQ(window_.status_text(), QStringLiteral("Microphone muted"));
  // The notification is short-lived: within six seconds the line returns to the failure.
  EXPECT_TRUE(test::process_events_until([&] { return window_.status_text() == failure; }, std::chrono::seconds(6)));
}

// A voice saved in the studio was never confirmed in the window.
TEST_F(MainWindowTest, AVoiceSavedInTheStudioIsConfirmed) {
  // Ctrl+D opens the voice design studio as a child of the window.
  QTest::keyClick(window_.text_input(), Qt::Key_D, Qt::ControlModifier);
  auto *studio = window_.findChild<VoiceDesignStudioDialog *>();
  ASSERT_NE(studio, nullptr);
  QSignalSpy rescan(&window_, &MainWindow::voice_refresh_requested);
  // The studio's voice_saved makes the window confirm the save and ask once for a voice rescan.
  Q_EMIT studio->voice_saved(QStringLiteral("Nova"));
  EXPECT_EQ(window_.status_text(), QStringLiteral("Voice 'Nova' saved successfully"));
  EXPECT_EQ(rescan.count(), 1);
  studio->close();
}

TEST_F(MainWindowTest, BlankTextIsRefusedAndLeftInPlace) {
  // Whitespace-only text is refused: nothing is emitted, the text stays as typed and the status
  // asks for text. The button refuses it too.
  type_and_press(QStringLiteral("   \t "));
  EXPECT_EQ(spoken_.count(), 0);
  EXPECT_EQ(window_.text_input()->toPlainText(), QStringLiteral("   \t "));
  EXPECT_EQ(window_.status_text(), QStringLiteral("Please enter text to generate speech"));
  QTest::mouseClick(button("generate_button"), Qt::LeftButton);
  EXPECT_EQ(spoken_.count(), 0);
}

TEST_F(MainWindowTest, CtrlEnterBreaksTheLineAtTheCursor) {
  // Ctrl+Return inserts a line break instead of speaking.
  type_and_press(QStringLiteral("Line one"), Qt::Key_Return, Qt::ControlModifier);
  EXPECT_EQ(spoken_.count(), 0);
  // setPlainText leaves the cursor at the start.
  EXPECT_EQ(window_.text_input()->toPlainText(), QStringLiteral("\nLine one"));
}

TEST_F(MainWindowTest, GenerateButtonSpeaks) {
  window_.text_input()->setPlainText(QStringLiteral("From the button"));
  QTest::mouseClick(button("generate_button"), Qt::LeftButton);
  ASSERT_EQ(spoken_.count(), 1);
  EXPECT_EQ(spoken_text(), QStringLiteral("From the button"));
}

TEST_F(MainWindowTest, AFailingSpeakHandlerLeavesTheButtonUsable) {
  // The extra handler throws during emission. The window still re-enables the button and puts the
  // exception's message into the status line.
  QObject::connect(&window_, &MainWindow::text_generate_requested, &window_,
                   [](const QString &) { throw std::runtime_error("controller gone"); });
  window_.text_input()->setPlainText(QStringLiteral("Hello"));
  QTest::mouseClick(button("generate_button"), Qt::LeftButton);
  EXPECT_TRUE(button("generate_button")->isEnabled());
  EXPECT_EQ(window_.status_text(), QStringLiteral("Generation failed: controller gone"));
}

TEST_F(MainWindowTest, ClearKeepsTheTextUpToTheFirstApostrophe) {
  // Clear keeps the text up to and including the first apostrophe unless that apostrophe is the
  // last character, in which case everything goes. Text with no apostrophe is emptied.
  const struct {
    const char *before;
    const char *after;
  } cases[] = {
      {"Tell them I'm late", "Tell them I'"},
      {"Tell them'", ""},
      {"No apostrophe here", ""},
      {"It's Bob's turn", "It'"},
      {"", ""},
  };
  for (const auto &c : cases) {
    window_.text_input()->setPlainText(QString::fromUtf8(c.before));
    QTest::mouseClick(button("clear_button"), Qt::LeftButton);
    EXPECT_EQ(window_.text_input()->toPlainText(), QString::fromUtf8(c.after)) << c.before;
  }
}

TEST_F(MainWindowTest, QuickSpeakPhraseAppendsToAnApostrophePrefix) {
  // Called directly, the phrase follows the same prefix rule as the menu. It is spoken even while
  // the previous phrase is still generating.
  const struct {
    const char *before;
    const char *spoken;
  } cases[] = {
      {"Tell them'", "Tell them' Hello"},
      {"Tell them I'm", "Hello"},
      {"", "Hello"},
  };
  for (const auto &c : cases) {
    window_.text_input()->setPlainText(QString::fromUtf8(c.before));
    window_.on_quick_speak_phrase_selected(QStringLiteral("Hello"));
    EXPECT_EQ(spoken_text(), QString::fromUtf8(c.spoken)) << c.before;
    EXPECT_EQ(window_.text_input()->toPlainText(), QString::fromUtf8(c.spoken));  // left in the field
    EXPECT_EQ(window_.status_text(), QStringLiteral("Generating speech..."));
  }
}

TEST_F(MainWindowTest, AppliedSettingsRestyleTheWindowAndAreReported) {
  // Copies the shipped styles into the temporary root and clears the theme cache, so themes load
  // from there and none cached by an earlier test is reused.
  test::copy_shipped_styles(root_.path());
  get_theme_manager()->clear_cache();
  QSignalSpy changed(&window_, &MainWindow::settings_changed);
  auto settings = std::make_shared<AppSettings>();
  settings->ui_theme = QStringLiteral("light");
  settings->always_on_top = false;
  settings->window_transparency = 0.5;
  // Applying emits settings_changed once, keeps the same settings pointer, applies the light theme
  // and drops the stays-on-top flag.
  window_.on_settings_applied(settings);
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(window_.app_settings(), settings);
  EXPECT_EQ(window_.applied_theme(), QStringLiteral("light"));
  EXPECT_FALSE(window_.windowFlags() & Qt::WindowStaysOnTopHint);
  // An unknown theme falls back to dark.
  settings->ui_theme = QStringLiteral("neon");
  window_.on_settings_applied(settings);
  EXPECT_EQ(window_.applied_theme(), QStringLiteral("dark"));
  // The cache is cleared again so later tests do not reuse these themes.
  get_theme_manager()->clear_cache();
}

TEST_F(MainWindowTest, EscapeClearsEverything) {
  window_.text_input()->setPlainText(QStringLiteral("Tell them I'm late"));
  // Escape empties the text entirely, unlike the clear button, which can keep an apostrophe
  // prefix.
  QTest::keyClick(window_.text_input(), Qt::Key_Escape);
  EXPECT_TRUE(window_.text_input()->toPlainText().isEmpty());
}

TEST_F(MainWindowTest, ReplayShortcutFollowsTheButton) {
  QSignalSpy replay(&window_, &MainWindow::replay_last_requested);
  // Ctrl+R follows the button's state: while replay is disabled it emits nothing and explains why
  // in the status.
  QTest::keyClick(window_.text_input(), Qt::Key_R, Qt::ControlModifier);
  EXPECT_EQ(replay.count(), 0);
  EXPECT_EQ(window_.status_text(), QStringLiteral("No audio to replay"));

  window_.set_replay_enabled(true);
  EXPECT_EQ(button("replay_button")->toolTip(), QStringLiteral("Replay last audio (Ctrl+R)"));
  // Once replay is enabled, the shortcut and a click each emit once, two in all.
  QTest::keyClick(window_.text_input(), Qt::Key_R, Qt::ControlModifier);
  QTest::mouseClick(button("replay_button"), Qt::LeftButton);
  EXPECT_EQ(replay.count(), 2);
}

TEST_F(MainWindowTest, FunctionKeysPickEmotionsOnlyWhileEnabled) {
  // F-keys map to presets in order, F2 to happy and F5 to flirtatious, and report the choice in
  // the status line.
  QTest::keyClick(window_.text_input(), Qt::Key_F2);
  EXPECT_EQ(window_.get_emotion_preset().id, QStringLiteral("happy"));
  EXPECT_EQ(window_.get_emotion_preset_id(), QStringLiteral("happy"));
  EXPECT_EQ(window_.get_emotion_instruct(), EmotionPreset::from_id(QStringLiteral("happy"))->instruct);
  EXPECT_EQ(window_.status_text(), QStringLiteral("Emotion: Happy"));
  QTest::keyClick(window_.text_input(), Qt::Key_F5);
  EXPECT_EQ(window_.get_emotion_preset().id, QStringLiteral("flirtatious"));

  // A cloned voice: the selector is disabled and F3 changes nothing.
  window_.set_emotion_enabled(false);
  QTest::keyClick(window_.text_input(), Qt::Key_F3);
  EXPECT_EQ(window_.get_emotion_preset().id, QStringLiteral("flirtatious"));

  // An embedding voice with only some emotions: the keys offer exactly what the buttons offer
  // (F4 used to select Angry, named it in the window, and the voice then spoke neutral).
  window_.update_voice_emotions({QStringLiteral("neutral"), QStringLiteral("sad")}, QStringLiteral("Nova"));
  EXPECT_EQ(window_.get_emotion_preset().id, QStringLiteral("neutral"));
  window_.set_generation_status(QStringLiteral("Ready"), false);
  for (const Qt::Key absent : {Qt::Key_F2, Qt::Key_F4, Qt::Key_F5}) {
    QTest::keyClick(window_.text_input(), absent);
    EXPECT_EQ(window_.get_emotion_preset().id, QStringLiteral("neutral"));
    EXPECT_EQ(window_.status_text(), QStringLiteral("Ready"));
  }
  QTest::keyClick(window_.text_input(), Qt::Key_F3);
  EXPECT_EQ(window_.get_emotion_preset().id, QStringLiteral("sad"));
  EXPECT_EQ(window_.status_text(), QStringLiteral("Emotion: Sad"));
}

// The studio's extraction loads another model: its "Loading ... from cache" line once stayed
// as the window's status for good, because the short "ready" message gave the line back to it.
TEST_F(MainWindowTest, AModelLoadThatIsOverNeverComesBackAsTheStatus) {
  struct Case {
    const char *before;  // the lasting line when the load starts
    const char *after;   // what the line says once "ready" has run out
  };
  // The first case has a lasting line that must come back. The second starts empty, so once ready
  // runs out the line falls back to TTS Unavailable.
  for (const Case &c : {Case{"Audio playback completed", "Audio playback completed"}, Case{"", "TTS Unavailable"}}) {
    window_.set_generation_status(QString::fromUtf8(c.before), false);
    window_.on_model_loading(QStringLiteral("Loading Base (Clone)..."));
    window_.on_model_loading(QStringLiteral("Loading Base (Clone) from cache..."));
    // endsWith is used because loading and ready messages are shown after a leading symbol.
    EXPECT_TRUE(window_.status_text().endsWith(QStringLiteral("Loading Base (Clone) from cache...")));
    window_.on_model_ready(QStringLiteral("Base (Clone)"));
    EXPECT_TRUE(window_.status_text().endsWith(QStringLiteral("Base (Clone) ready")));
    EXPECT_TRUE(test::process_events_until([&] { return window_.status_text() == QString::fromUtf8(c.after); },
                                           std::chrono::seconds(5)))
        << "before: '" << c.before << "', now: " << window_.status_text().toStdString();
  }
}

TEST_F(MainWindowTest, CustomEmotionFromSettingsReplacesTheInstruction) {
  // Custom text from settings replaces the preset's instruction until a preset key, here F1 for
  // neutral, is pressed.
  window_.apply_custom_emotion(QStringLiteral("Speak like a sleepy cat"));
  EXPECT_EQ(window_.get_emotion_instruct(), QStringLiteral("Speak like a sleepy cat"));
  EXPECT_EQ(window_.status_text(), QStringLiteral("Custom emotion applied"));
  QTest::keyClick(window_.text_input(), Qt::Key_F1);
  EXPECT_EQ(window_.get_emotion_instruct(), EmotionPreset::neutral().instruct);
}

TEST_F(MainWindowTest, VoiceLabelAndTtsHealth) {
  window_.update_voice_label(QStringLiteral("Sarira-F"));
  EXPECT_EQ(window_.findChild<QLabel *>(QStringLiteral("voice_label"))->text(), QStringLiteral("Voice: Sarira-F"));

  // A running, healthy TTS report makes TTS available, shows Ready and gives its indicator the
  // healthy symbol.
  ServiceStatusInfo healthy;
  healthy.service_name = QStringLiteral("TTS");
  healthy.status = ServiceStatus::RUNNING;
  healthy.health_status = ServiceHealthStatus::HEALTHY;
  window_.update_service_status(QStringLiteral("TTS"), healthy);
  EXPECT_TRUE(window_.is_tts_available());
  EXPECT_EQ(window_.status_text(), QStringLiteral("Ready"));
  EXPECT_EQ(window_.service_status_bar()->get_indicator(QStringLiteral("TTS"))->symbol(),
            QString::fromUtf8("\U0001F7E2"));

  ServiceStatusInfo failed = healthy;
  failed.status = ServiceStatus::ERROR;
  failed.health_status = ServiceHealthStatus::ERROR;
  failed.error_message = QStringLiteral("Model failed to load");
  window_.update_service_status(QStringLiteral("tts"), failed);  // any letter case
  // Availability and the stored state match the name without regard to letter case.
  EXPECT_FALSE(window_.is_tts_available());
  EXPECT_EQ(window_.status_text(), QStringLiteral("Service issues detected"));
  EXPECT_TRUE(window_.ui_state().service_status.contains(QStringLiteral("tts")));

  // A name in another letter case is a service of its own for the indicators.
  EXPECT_EQ(window_.service_status_bar()->get_service_names(), (QStringList{"TTS", "Mic", "tts"}));

  // With TTS healthy again, a warning on Mic changes the line to Service warnings.
  ServiceStatusInfo warning = healthy;
  warning.service_name = QStringLiteral("Mic");
  warning.health_status = ServiceHealthStatus::WARNING;
  window_.update_service_status(QStringLiteral("tts"), healthy);
  EXPECT_TRUE(window_.is_tts_available());
  window_.update_service_status(QStringLiteral("Mic"), warning);
  EXPECT_EQ(window_.status_text(), QStringLiteral("Service warnings"));
}

TEST_F(MainWindowTest, ShortMessagesGiveTheLineBackToTheLastingOne) {
  // true as the second argument marks generation as running. The F2 message is short, and the
  // generating line returns within five seconds.
  window_.set_generation_status(QStringLiteral("Generating speech..."), true);
  QTest::keyClick(window_.text_input(), Qt::Key_F2);
  EXPECT_EQ(window_.status_text(), QStringLiteral("Emotion: Happy"));
  EXPECT_TRUE(test::process_events_until(
      [&] { return window_.status_text() == QStringLiteral("Generating speech..."); }, std::chrono::seconds(5)));
}

TEST_F(MainWindowTest, ModelLoadingAndReadyShowInStatusAndIndicator) {
  auto *tts = window_.service_status_bar()->get_indicator(QStringLiteral("TTS"));
  // Loading sets the indicator's loading state and symbol and prefixes the status with a symbol.
  // Ready clears loading and names the model in the tooltip.
  window_.on_model_loading(QStringLiteral("Loading Qwen3-TTS model..."));
  EXPECT_EQ(window_.status_text(), QString::fromUtf8("\U0001F504 Loading Qwen3-TTS model..."));
  EXPECT_TRUE(tts->is_loading());
  EXPECT_EQ(tts->symbol(), QString::fromUtf8("\U0001F7E1"));
  window_.on_model_ready(QStringLiteral("Quality"));
  EXPECT_EQ(window_.status_text(), QString::fromUtf8("\u2713 Quality ready"));
  EXPECT_FALSE(tts->is_loading());
  EXPECT_EQ(tts->toolTip(), QStringLiteral("Active model: Quality"));
}

TEST_F(MainWindowTest, VirtualMicIndicator) {
  window_.update_virtual_mic_status(true, QStringLiteral("CABLE Input"));
  auto *mic = window_.service_status_bar()->get_indicator(QStringLiteral("Mic"));
  EXPECT_EQ(mic->toolTip(), QStringLiteral("Virtual microphone connected: CABLE Input"));
  QSignalSpy clicked(&window_, &MainWindow::service_status_clicked);
  // A missing microphone turns the indicator to a warning and its tooltip points to setup.
  window_.update_virtual_mic_status(false);
  EXPECT_EQ(mic->get_current_status()->health_status, ServiceHealthStatus::WARNING);
  EXPECT_EQ(mic->toolTip(), QStringLiteral("Virtual microphone not detected. Click for setup help."));
  test::DialogScript guide;  // the setup guide opens, modal; the user closes it
  guide.cancel();
  // A click inside the indicator emits service_status_clicked with Mic and opens the guide, which
  // the script records by title.
  QTest::mouseClick(mic, Qt::LeftButton, {}, QPoint(4, 4));
  ASSERT_EQ(clicked.count(), 1);
  EXPECT_EQ(clicked.at(0).at(0).toString(), QStringLiteral("Mic"));
  EXPECT_EQ(guide.seen(), QStringList{QStringLiteral("Virtual Microphone Setup: ")});
}

TEST_F(MainWindowTest, MicStripAndCtrlM) {
  QSignalSpy muted(&window_, &MainWindow::mic_mute_toggled);
  QSignalSpy volume(&window_, &MainWindow::mic_volume_changed);
  QTest::keyClick(window_.text_input(), Qt::Key_M, Qt::ControlModifier);
  EXPECT_EQ(muted.count(), 0);  // hidden strip: Ctrl+M does nothing

  // Showing the strip lets Ctrl+M toggle mute. The first toggle mutes, and the tooltip then offers
  // unmute with the device name on a second line.
  window_.show_mic_controls(true, QStringLiteral("USB Mic"));
  EXPECT_TRUE(window_.mic_controls()->isVisible());
  QTest::keyClick(window_.text_input(), Qt::Key_M, Qt::ControlModifier);
  ASSERT_EQ(muted.count(), 1);
  EXPECT_TRUE(muted.at(0).at(0).toBool());
  EXPECT_TRUE(window_.mic_controls()->is_muted());
  EXPECT_EQ(window_.mic_controls()->mute_button()->toolTip(), QStringLiteral("Unmute microphone\nUSB Mic"));

  // A click on the mute button toggles back and emits false.
  QTest::mouseClick(window_.mic_controls()->mute_button(), Qt::LeftButton);
  ASSERT_EQ(muted.count(), 2);
  EXPECT_FALSE(muted.at(1).at(0).toBool());

  // set_mic_volume emits mic_volume_changed with the same value.
  window_.set_mic_volume(0.3);
  ASSERT_EQ(volume.count(), 1);
  EXPECT_DOUBLE_EQ(volume.at(0).at(0).toDouble(), 0.3);
}

TEST_F(MainWindowTest, TransparencyIsClamped) {
  // Opacity is kept between 0.2 and 1.0: 0.1 rises to 0.2, 1.5 falls to 1.0, and 0.75 passes
  // unchanged.
  const struct {
    double asked;
    double shown;
  } cases[] = {{0.1, 0.2}, {0.75, 0.75}, {1.5, 1.0}};
  for (const auto &c : cases) {
    window_.set_window_transparency(c.asked);
    EXPECT_NEAR(window_.windowOpacity(), c.shown, 0.01) << c.asked;
  }
}

TEST_F(MainWindowTest, AlwaysOnTopToggleKeepsGeometryAndTheme) {
  // setWindowFlags hides the window, so the test checks that geometry, visibility, the frameless
  // flag and the style sheet survive both changes.
  window_.setGeometry(100, 120, 450, 250);
  const QRect before = window_.geometry();
  window_.set_always_on_top(false);
  EXPECT_FALSE(window_.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_TRUE(window_.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(window_.isVisible());
  EXPECT_EQ(window_.geometry(), before);
  EXPECT_FALSE(window_.styleSheet().isEmpty());
  window_.set_always_on_top(true);
  EXPECT_TRUE(window_.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(window_.geometry(), before);
}

TEST_F(MainWindowTest, EveryControlHasAnAccessibleName) {
  // Counts every button, plain text edit, slider and the voice label as a control, and lists by
  // name and class any that has no accessible name.
  QStringList unnamed;
  for (auto *widget : window_.findChildren<QWidget *>()) {
    const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QPlainTextEdit *>(widget) ||
                         qobject_cast<QAbstractSlider *>(widget) || widget->objectName() == "voice_label";
    if (control && widget->accessibleName().isEmpty()) unnamed << widget->objectName() + "/" + widget->metaObject()->className();
  }
  EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
  EXPECT_EQ(window_.text_input()->accessibleDescription(), QStringLiteral("Enter the text you want to convert to speech"));
  EXPECT_EQ(window_.statusBar()->accessibleName(), QStringLiteral("Status"));
  EXPECT_EQ(window_.findChild<QLabel *>(QStringLiteral("voice_label"))->focusPolicy(), Qt::NoFocus);
}

TEST_F(MainWindowTest, TabOrderRunsThroughTheControls) {
  QStringList expected{"text_input",         "quick_speak_button",    "generate_button",
                       "replay_button",      "clear_button",          "settings_button",
                       "emotion_button_neutral", "emotion_button_happy", "emotion_button_sad",
                       "emotion_button_angry",   "emotion_button_flirtatious"};
  window_.set_replay_enabled(true);  // a disabled button is skipped by Tab
  QStringList visited;
  window_.focus_text_input();
  // Records the focused widget's name, then presses Tab from it, once per expected name.
  for (int i = 0; i < expected.size(); ++i) {
    visited << QApplication::focusWidget()->objectName();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  EXPECT_EQ(visited, expected);
}

TEST_F(MainWindowTest, ButtonsForLaterDialogsSayWhatIsMissing) {
  // The fixture window has no quick speak service and no settings record, so both buttons just
  // report that in the status line.
  QTest::mouseClick(button("quick_speak_button"), Qt::LeftButton);
  EXPECT_EQ(window_.status_text(), QStringLiteral("Quick Speak not available"));
  QTest::mouseClick(button("settings_button"), Qt::LeftButton);
  EXPECT_EQ(window_.status_text(), QStringLiteral("Settings not available"));  // no settings record
}

TEST_F(MainWindowTest, GripsHugTheEdgesAfterResize) {
  // After a resize to 500x260 the grips are 6 pixels thick. The right one starts at x 494 (500 -
  // 6) and spans y 6 to 254 (260 - 6), leaving 6 by 6 corners such as the bottom-right at (494,
  // 254). The top one is 488 wide (500 - 12).
  window_.resize(500, 260);
  QApplication::processEvents();
  auto *right = window_.findChild<QWidget *>(QStringLiteral("side_grip_right"));
  auto *bottom_right = window_.findChild<QWidget *>(QStringLiteral("corner_grip_bottom_right"));
  auto *top = window_.findChild<QWidget *>(QStringLiteral("side_grip_top"));
  ASSERT_TRUE(right && bottom_right && top);
  EXPECT_EQ(right->geometry(), QRect(494, 6, 6, 248));
  EXPECT_EQ(bottom_right->geometry(), QRect(494, 254, 6, 6));
  EXPECT_EQ(top->geometry(), QRect(6, 0, 488, 6));
}

// Ahead of the close tests: one of them ends the application's event loop.
TEST(MainWindowVoiceLabelTest, TheVoiceLabelNamesTheVoiceAtOnceAndOpensTheVoiceDropDown) {
  test::TempAppRoot root;
  QDir().mkpath(root.file(QStringLiteral("voice_files")));
  // A voice manager over a new voice_files folder in the temporary root. Its start is awaited
  // through test::run.
  VoiceProfileManager voices(root.file(QStringLiteral("voice_files")), QString(), 300.0, 4);
  ASSERT_TRUE(test::run(voices.start()));
  // Settings put their config folder inside the temporary root.
  auto settings = std::make_shared<AppSettings>(AppSettings::create());
  settings->config_directory = root.file(QStringLiteral("config"));
  MainWindow window(&voices, settings, nullptr);
  auto *label = window.findChild<QLabel *>(QStringLiteral("voice_label"));
  ASSERT_NE(label, nullptr);
  // Nothing chosen yet: the label names the voice the first sentence would use.
  EXPECT_NE(label->text(), QStringLiteral("Voice: (None)"));
  ASSERT_TRUE(voices.set_active_profile(QStringLiteral("Vivian")));
  EXPECT_EQ(label->text(), QStringLiteral("Voice: Vivian"));

  window.show();
  // Clicking the voice label opens settings on the TTS tab, with the active voice selected in its
  // voice selector.
  QTest::mouseClick(label, Qt::LeftButton);
  ASSERT_NE(window.settings_dialog(), nullptr);
  EXPECT_TRUE(window.settings_dialog()->isVisible());
  EXPECT_EQ(window.settings_dialog()->tabs()->currentIndex(), SettingsDialog::TTS_TAB);
  EXPECT_EQ(window.settings_dialog()->voice_selector()->get_selected_profile_name(), QStringLiteral("Vivian"));
  window.settings_dialog()->reject();
  window.set_force_quit(true);
  window.close();
}

// Closing asks first; "No" keeps the window.
TEST(MainWindowCloseTest, CloseAsksAndNoKeepsTheWindow) {
  test::TempAppRoot root;
  MainWindow window;
  window.show();
  // Schedules one answer 50 ms ahead, so it runs while the close question waits. It records
  // whether the box had the expected text with No as default, then clicks choice.
  auto answer = [](QMessageBox::StandardButton choice, bool *asked) {
    QTimer::singleShot(50, [choice, asked] {
      auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
      if (!box) return;
      *asked = box->text() == QStringLiteral("Are you sure you wish to close Ondrel?") &&
               box->defaultButton() == box->button(QMessageBox::No);
      box->button(choice)->click();
    });
  };
  bool asked = false;
  answer(QMessageBox::No, &asked);
  // No makes close return false and keeps the window; Yes lets close return true.
  EXPECT_FALSE(window.close());
  EXPECT_TRUE(asked);
  EXPECT_TRUE(window.isVisible());
  asked = false;
  answer(QMessageBox::Yes, &asked);
  EXPECT_TRUE(window.close());
  EXPECT_TRUE(asked);
  // Once closed, closing again while the program ends asks nothing.
  asked = false;
  answer(QMessageBox::No, &asked);
  EXPECT_TRUE(window.close());
  // The wait gives the scheduled answer time to run, and it finds no box.
  QTest::qWait(100);
  EXPECT_FALSE(asked);
}

// Asking the whole program to quit (a signal, a logout) closes the window without the question.
TEST(MainWindowCloseTest, ProgramQuitClosesWithoutAsking) {
  test::TempAppRoot root;
  MainWindow window;
  window.show();
  bool asked = false;
  // A timer answers any box that appears, so a question is detected instead of waiting forever.
  QTimer::singleShot(200, [&asked] {
    if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
      asked = true;
      box->button(QMessageBox::No)->click();
    }
  });
  QEvent quit(QEvent::Quit);
  // Sends a Quit event straight to the application object, the way a program-wide quit arrives.
  QCoreApplication::sendEvent(QCoreApplication::instance(), &quit);
  QTest::qWait(300);
  EXPECT_FALSE(asked);
  EXPECT_FALSE(window.isVisible());
}

// The launcher's splash process id is read from the temp folder at close; only a process that
// really is the splash is ended, and the file is always removed.
TEST(MainWindowCloseTest, LauncherPidFileNeverEndsAnotherProcess) {
  test::TempAppRoot root;
  // TMPDIR points at the temporary root so the window looks for the pid file there. The old value
  // is restored at the end, or unset if it was empty.
  const QByteArray old_tmpdir = qgetenv("TMPDIR");
  qputenv("TMPDIR", root.path().toUtf8());
  const QString pid_file = QDir(root.path()).filePath(QStringLiteral("ondrel_splash.pid"));
  // Three contents: this process's own id with a newline, text that is not a number, and an empty
  // file. In each case close succeeds and the file is removed.
  for (const QByteArray &content : {QByteArray::number(QCoreApplication::applicationPid()) + "\n",
                                    QByteArray("12x; rm -rf /"), QByteArray("")}) {
    QFile file(pid_file);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    MainWindow window;
    // Force quit keeps close from asking, so no answer needs scheduling.
    window.set_force_quit(true);
    window.show();
    EXPECT_TRUE(window.close());  // we are still alive: our own id was not taken for the splash
    EXPECT_FALSE(QFile::exists(pid_file)) << content.toStdString();
  }
  if (old_tmpdir.isEmpty()) {
    qunsetenv("TMPDIR");
  } else {
    qputenv("TMPDIR", old_tmpdir);
  }
}

TEST(MainWindowSettingsTest, SettingsApplyThemeOnTopAndTransparency) {
  test::TempAppRoot root;
  test::copy_shipped_styles(root.path());
  get_theme_manager()->clear_cache();
  auto settings = std::make_shared<AppSettings>();
  settings->always_on_top = false;
  settings->window_transparency = 0.1;
  settings->ui_theme = QStringLiteral("light");
  MainWindow window(nullptr, settings, nullptr);
  // The constructor applies the settings: no stays-on-top flag, opacity raised from 0.1 to the 0.2
  // floor, and the light theme.
  EXPECT_FALSE(window.windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_NEAR(window.windowOpacity(), 0.2, 0.01);
  EXPECT_EQ(window.applied_theme(), QStringLiteral("light"));
  get_theme_manager()->clear_cache();
  window.show();
  QTest::mouseClick(window.findChild<QPushButton *>(QStringLiteral("settings_button")), Qt::LeftButton);
  ASSERT_NE(window.settings_dialog(), nullptr);
  EXPECT_TRUE(window.settings_dialog()->isVisible());
  EXPECT_EQ(window.settings_dialog()->windowTitle(), QStringLiteral("Ondrel Settings"));
  // The slider shows opacity as a percentage, so 0.2 is 20.
  EXPECT_EQ(window.settings_dialog()->transparency_slider()->value(), 20);
  // Moving the slider previews; Cancel puts the stored opacity back.
  window.settings_dialog()->transparency_slider()->setValue(90);
  EXPECT_NEAR(window.windowOpacity(), 0.9, 0.01);
  // Cancel puts 0.2 back and hides the dialog.
  window.settings_dialog()->cancel_button()->click();
  EXPECT_NEAR(window.windowOpacity(), 0.2, 0.01);
  EXPECT_FALSE(window.settings_dialog()->isVisible());
  window.set_force_quit(true);
  window.close();
}

}  // namespace
}  // namespace ondrel
