// A voice made in the Voice Design Studio and then spoken, as a user does it:
// the whole program on a real X server (Xvfb) with the sound rig, driven by
// real keys and clicks (xdotool). Design, refine with a second emotion
// (happy), extract, save, close the studio, choose the new voice, press F2
// and speak: the happy sample's voice is heard on the speakers and on the
// virtual cable.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QTest>

#include "app/ondrel_app.h"
#include "engines/tts/voice_analysis.h"
#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/rig_recorder.h"
#include "support/temp_root.h"
#include "support/x11_session.h"
#include "support/x11_test_main.h"
#include "ui/components/emotion_selector.h"
#include "ui/dialogs/voice_design_studio/description_path_panel.h"
#include "ui/dialogs/voice_design_studio/emotion_sample_row.h"
#include "ui/dialogs/voice_design_studio/emotion_tab_widget.h"
#include "ui/dialogs/voice_design_studio/emotions_panel.h"
#include "ui/dialogs/voice_design_studio/refinement_panel.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"
#include "ui/main_window.h"
#include "utils/audio_file_reader.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// Returns the folder for screenshots: ONDREL_SCREENSHOT_DIR when it is set, otherwise
// ondrel_studio_screenshots under the system temp folder. mkpath runs on every call and leaves an
// existing folder as it is, so x11_screenshot always has a folder to write into.
QString screenshot_dir() {
  const QString dir = qEnvironmentVariableIsSet("ONDREL_SCREENSHOT_DIR")
                          ? qEnvironmentVariable("ONDREL_SCREENSHOT_DIR")
                          : QDir::temp().filePath(QStringLiteral("ondrel_studio_screenshots"));
  QDir().mkpath(dir);
  return dir;
}

// Scales the recorders' 16-bit samples into floats by dividing by 32768 (for example -32768
// becomes -1.0 and 16384 becomes 0.5), so a recording goes through the same analyse_voice as a
// decoded file and the two pitches can be compared.
double median_pitch(const std::vector<int16_t> &samples, int rate_hz) {
  std::vector<float> audio(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) audio[i] = samples[i] / 32768.0f;
  return analyse_voice(audio, rate_hz).median_pitch_hz;
}

// Median pitch of a sample on disk, measured with the same analysis as the recordings in
// median_pitch.
double median_pitch_of_file(const QString &path) {
  const DecodedAudio audio = read_audio_file(path);
  return analyse_voice(audio.samples, audio.sample_rate_hz).median_pitch_hz;
}

// A fresh program is built for each test over its own TempAppRoot. Members are destroyed in
// reverse order, so app_ goes before root_ and the program never outlives its data folder.
class StudioVoiceDesktopTest : public ::testing::Test {
 protected:
  // The X server and sound rig checks run before anything of the program is built.
  void SetUp() override {
    REQUIRE_X_SERVER();
    ONDREL_REQUIRE_RIG();
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
    // xdotool's keys go to the active window: until the main window is active, the ctrl+d below
    // could reach nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_));
  }
  void TearDown() override {
    // app_ is null when SetUp stopped early, and then there is nothing to clean up.
    if (app_) test::run(app_->cleanup_async());
  }

  // Speaks |text| with the emotion of |emotion_key| (pressed on the X server)
  // while both monitors record; returns (speakers, cable) recordings.
  std::pair<std::unique_ptr<test::RigRecorder>, std::unique_ptr<test::RigRecorder>> speak(const QString &emotion_key,
                                                                                          const QString &text) {
    // Each recorder listens on a sink's monitor source, so it hears exactly what is played into
    // that sink.
    auto speakers = std::make_unique<test::RigRecorder>(test::rig_speakers_sink() + QStringLiteral(".monitor"));
    auto cable = std::make_unique<test::RigRecorder>(test::rig_cable_sink() + QStringLiteral(".monitor"));
    // Both recorders start before any key is pressed, so the first words are not cut off.
    EXPECT_TRUE(speakers->start());
    EXPECT_TRUE(cable->start());
    // The click focuses the text input, so the emotion key and the typed sentence both reach it.
    test::x11_click_on(window_->text_input());
    test::x11_key(emotion_key);
    // Cleared directly rather than by keys, so text left over from an earlier call cannot end up
    // in front of the sentence.
    window_->text_input()->clear();
    test::x11_type(text);
    test::x11_key(QStringLiteral("Return"));
    // Speech must first start (within 10 s) and then stop (within 60 s). Waiting only for the stop
    // would pass at once, before anything was said.
    EXPECT_TRUE(test::process_events_until([&] { return app_->is_speaking(); }, 10s));
    EXPECT_TRUE(test::process_events_until([&] { return !app_->is_speaking(); }, 60s));
    // Leaves time for the end of the audio still on its way to the monitors before the recorders
    // stop.
    test::x11_pump(800ms);
    speakers->stop();
    cable->stop();
    return {std::move(speakers), std::move(cable)};
  }

  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
};

// One path through real keys and clicks, in the order the studio's tabs require: describe, refine,
// emotions, extract, save, close, then choose the voice and speak.
TEST_F(StudioVoiceDesktopTest, DesignRefineSaveChooseAndHearTheHappySample) {
  test::x11_key(QStringLiteral("ctrl+d"));
  ASSERT_TRUE(test::process_events_until([&] { return window_->voice_design_studio() != nullptr; }, 5s));
  auto *studio = qobject_cast<VoiceDesignStudioDialog *>(window_->voice_design_studio());
  ASSERT_NE(studio, nullptr);
  // A fixed place and size, so every run's screenshots show the same layout.
  studio->move(420, 20);
  studio->resize(760, 720);
  // x11_click_on needs the widget on screen, so clicks wait until the studio has been exposed.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(studio));
  const QString shots = screenshot_dir();

  // Design: a description, five variants, the second one refined.
  DescriptionPathPanel *description = studio->description_panel();
  test::x11_click_on(description->description_edit());
  test::x11_type(QStringLiteral("a bright young female voice, clear and friendly"));
  // The spy exists before the click, so a finish signal that comes quickly is still counted.
  QSignalSpy described(studio, &VoiceDesignStudioDialog::description_generation_finished);
  test::x11_click_on(description->generate_button());
  ASSERT_TRUE(test::process_events_until([&] { return described.count() > 0; }, 120s));
  // Rows count from zero, so row 1 is the second variant.
  test::x11_click_on(description->variant_list()->get_variant_row(1));
  ASSERT_EQ(description->get_selected_variant_index(), 1);
  test::x11_click_on(description->refine_button());
  ASSERT_EQ(studio->tab_widget()->currentIndex(), VoiceDesignStudioDialog::EMOTIONS_TAB);

  // Happy: five variants, the second one chosen.
  EmotionsPanel *emotions = studio->emotions_panel();
  EmotionTabWidget *happy = emotions->get_emotion_tab(QStringLiteral("happy"));
  // Refining opens the emotions tab with happy already current, so no tab needs clicking.
  ASSERT_EQ(emotions->emotion_tabs()->currentWidget(), happy);
  QSignalSpy emotion_done(studio, &VoiceDesignStudioDialog::emotion_generation_finished);
  test::x11_click_on(happy->generate_button());
  ASSERT_TRUE(test::process_events_until([&] { return emotion_done.count() > 0; }, 120s));
  test::x11_click_on(happy->variant_list()->get_variant_row(1));
  ASSERT_EQ(happy->variant_list()->get_selected_index(), 1);
  // Only a selected variant has sample paths, and extraction and saving work from those.
  ASSERT_TRUE(emotions->get_selected_variant_paths(QStringLiteral("happy")).has_value());
  test::x11_pump(200ms);
  EXPECT_TRUE(test::x11_screenshot(QDir(shots).filePath(QStringLiteral("studio_emotions_happy.png"))));
  test::x11_click_on(emotions->proceed_button());
  ASSERT_EQ(studio->tab_widget()->currentIndex(), VoiceDesignStudioDialog::REFINEMENT_TAB);

  // Refinement: extract both emotions, name, save.
  RefinementPanel *refinement = studio->refinement_panel();
  // Extraction and preview finish through separate signals; both spies exist before the click, and
  // the wait needs both.
  QSignalSpy extracted(studio, &VoiceDesignStudioDialog::extraction_finished);
  QSignalSpy previewed(studio, &VoiceDesignStudioDialog::preview_finished);
  test::x11_click_on(refinement->extract_button());
  ASSERT_TRUE(test::process_events_until([&] { return extracted.count() > 0 && previewed.count() > 0; }, 120s));
  EXPECT_EQ(refinement->get_row(QStringLiteral("happy"))->status_text(), "✓ Complete");
  test::x11_click_on(refinement->voice_name_edit());
  test::x11_type(QStringLiteral("Bright Friend"));
  QSignalSpy saved(studio, &VoiceDesignStudioDialog::save_finished);
  test::x11_click_on(refinement->save_button());
  ASSERT_TRUE(test::process_events_until([&] { return saved.count() > 0; }, 30s));
  EXPECT_EQ(refinement->save_status()->text(), "Voice 'Bright Friend' saved successfully!");
  test::x11_pump(200ms);
  EXPECT_TRUE(test::x11_screenshot(QDir(shots).filePath(QStringLiteral("studio_refinement_saved.png"))));

  // Close the studio with its footer button (now "Close").
  ASSERT_EQ(studio->cancel_button()->text(), "Close");
  // After a save the footer button reads Close, and voice_design_studio() returns null once the
  // studio has closed.
  test::x11_click_on(studio->cancel_button());
  ASSERT_TRUE(test::process_events_until([&] { return window_->voice_design_studio() == nullptr; }, 5s));

  // The library has the new voice; choosing it offers only its two emotions.
  ASSERT_TRUE(test::process_events_until(
      [&] { return app_->voice_manager()->get_profiles().count(QStringLiteral("Bright Friend")) > 0; }, 20s));
  // The same signal the voice selector sends when a voice is chosen.
  Q_EMIT window_->voice_changed(QStringLiteral("Bright Friend"));  // as the voice selector does
  // Button 2 turning off shows that the selector has applied the new voice. The loop then checks
  // every button: only neutral and happy stay enabled.
  ASSERT_TRUE(test::process_events_until([&] { return window_->emotion_selector()->get_emotion_buttons().at(2)->isEnabled() == false; }, 5s));
  for (EmotionButton *button : window_->emotion_selector()->get_emotion_buttons()) {
    const bool offered = button->preset().id == QLatin1String("neutral") || button->preset().id == QLatin1String("happy");
    EXPECT_EQ(button->isEnabled(), offered) << button->preset().id.toStdString();
  }
  test::x11_pump(200ms);
  EXPECT_TRUE(test::x11_screenshot(QDir(shots).filePath(QStringLiteral("main_window_new_voice.png"))));

  // F2 and a sentence: the happy sample's voice on both outputs (the saved copy: the
  // studio's session starts clean after a save).
  const QString happy_sample = root_.file(QStringLiteral("voice_files/embeddings/Bright Friend/happy/source_audio.wav"));
  // The reference pitch comes from the saved copy in the voice's folder.
  const double happy_pitch = median_pitch_of_file(happy_sample);
  // F2 picks the happy emotion, as the check on the current preset confirms.
  auto [speakers, cable] = speak(QStringLiteral("F2"), QStringLiteral("What a lovely day it is today."));
  EXPECT_EQ(window_->emotion_selector()->get_current_preset().id, "happy");
  // More than a second of speech must be heard on each output, not only on one of them.
  EXPECT_GT(test::spoken_seconds(*speakers), 1.0);
  EXPECT_GT(test::spoken_seconds(*cable), 1.0);
  const double on_speakers = median_pitch(speakers->samples(), speakers->sample_rate_hz());
  const double on_cable = median_pitch(cable->samples(), cable->sample_rate_hz());
  // Within 10 percent of the sample: a 200 Hz sample accepts anything from 180 to 220 Hz.
  EXPECT_NEAR(on_speakers, happy_pitch, happy_pitch * 0.10);
  EXPECT_NEAR(on_cable, happy_pitch, happy_pitch * 0.10);
  std::cout << "Happy sample " << happy_pitch << " Hz; heard " << on_speakers << " Hz on the speakers, " << on_cable
            << " Hz on the cable\n";

  // F1: the neutral sample's voice.
  const QString neutral_sample =
      root_.file(QStringLiteral("voice_files/embeddings/Bright Friend/neutral/source_audio.wav"));
  const double neutral_pitch = median_pitch_of_file(neutral_sample);
  // F1 switches back to neutral for the same sentence, so the heard pitch must now follow the
  // neutral sample.
  auto [neutral_speakers, neutral_cable] = speak(QStringLiteral("F1"), QStringLiteral("What a lovely day it is today."));
  const double neutral_heard = median_pitch(neutral_speakers->samples(), neutral_speakers->sample_rate_hz());
  EXPECT_NEAR(neutral_heard, neutral_pitch, neutral_pitch * 0.10);
  std::cout << "Neutral sample " << neutral_pitch << " Hz; heard " << neutral_heard << " Hz\n";
}

}  // namespace
}  // namespace ondrel

int main(int argc, char **argv) { return ondrel::test::run_x11_tests(argc, argv); }
