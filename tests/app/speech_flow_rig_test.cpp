// The speech road as a user meets it, in the sound rig with the real program
// and window: long text starts at once, Stop silences both outputs and drops
// what waits, and a missing cable is said, not hidden.
#include <QPushButton>
#include <cstdio>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ondrel_app.h"
#include "services/device_resilience_manager.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/rig_modules.h"
#include "support/rig_recorder.h"
#include "support/temp_root.h"
#include "ui/components/service_status_bar.h"
#include "ui/main_window.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

using Clock = std::chrono::steady_clock;

QString twenty_sentences() {
  QStringList sentences;
  for (int i = 1; i <= 20; ++i) {
    sentences << QStringLiteral("This is sentence number %1 of a long text that was pasted into the window.").arg(i);
  }
  return sentences.join(QLatin1Char(' '));
}

// When the first sound at or after |since| arrived in |recorder|.
std::optional<Clock::time_point> first_sound_after(const test::RigRecorder &recorder, Clock::time_point since) {
  const auto samples = recorder.samples();
  size_t from = 0;
  while (from < samples.size() && recorder.time_of_sample(from) < since) from += 480;
  const auto onset = test::find_onset(samples, 0.01, from);
  if (!onset) return std::nullopt;
  return recorder.time_of_sample(*onset);
}

// When the last sound of |recorder| was recorded (empty when it has none).
std::optional<Clock::time_point> last_sound(const test::RigRecorder &recorder) {
  const auto samples = recorder.samples();
  const auto segments = test::find_sound_segments(samples, recorder.sample_rate_hz(), 0.01, 30);
  if (segments.empty()) return std::nullopt;
  return recorder.time_of_sample(segments.back().end_index - 1);
}

double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

class SpeechFlowRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
    ASSERT_TRUE(app_->settings()->virtual_microphone_device_id.has_value());
  }
  void TearDown() override {
    if (app_) test::run(app_->cleanup_async());
  }

  bool wait_for(const std::function<bool()> &done, std::chrono::milliseconds timeout = 60s) {
    return test::process_events_until(done, timeout);
  }
  bool status_starts_with(const QString &prefix) const { return window_->status_text().startsWith(prefix); }
  // Types |text| and presses Enter; returns when Enter was pressed.
  Clock::time_point speak(const QString &text) {
    window_->text_input()->setPlainText(text);
    const auto pressed = Clock::now();
    QTest::keyClick(window_->text_input(), Qt::Key_Return);
    return pressed;
  }

  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
};

TEST_F(SpeechFlowRigTest, ALongPasteStartsAsSoonAsOneSentenceAndStopSilencesBothOutputsAtOnce) {
  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers.start());
  ASSERT_TRUE(cable.start());

  // One sentence, for comparison (the model is already loaded after it).
  const auto single_pressed = speak(QStringLiteral("One short sentence to begin with."));
  ASSERT_TRUE(wait_for([&] { return window_->status_text() == QStringLiteral("Audio playback completed"); }));
  const auto single_heard = first_sound_after(speakers, single_pressed);
  ASSERT_TRUE(single_heard);
  const double single_ms = ms_between(single_pressed, *single_heard);
  test::process_events_until([] { return false; }, 500ms);

  test::LogCapture log;
  const auto paste_pressed = speak(twenty_sentences());
  ASSERT_TRUE(wait_for([&] { return status_starts_with(QStringLiteral("Playing audio on speakers and virtual")); }));
  ASSERT_TRUE(wait_for([&] {
    return first_sound_after(speakers, paste_pressed) && first_sound_after(cable, paste_pressed);
  }, 10s));
  const double paste_ms = ms_between(paste_pressed, *first_sound_after(speakers, paste_pressed));
  const double paste_cable_ms = ms_between(paste_pressed, *first_sound_after(cable, paste_pressed));
  std::cout << "Enter -> first sound heard: one sentence " << single_ms << " ms, 20 sentences " << paste_ms
            << " ms (cable " << paste_cable_ms << " ms)\n";
  // The paste is not generated whole first: it starts like one sentence does.
  EXPECT_LT(paste_ms, single_ms + 400.0);
  EXPECT_LT(std::abs(paste_cable_ms - paste_ms), 60.0);

  // Let it play a little, queue another request, then Esc on the empty field.
  test::process_events_until([] { return false; }, 2500ms);
  speak(QStringLiteral("This request waits and must never be heard."));
  EXPECT_EQ(app_->queued_speech_count(), 1);
  EXPECT_TRUE(window_->text_input()->toPlainText().isEmpty());
  const auto stop_pressed = Clock::now();
  QTest::keyClick(window_->text_input(), Qt::Key_Escape);
  EXPECT_EQ(window_->status_text(), QStringLiteral("Speech stopped"));
  EXPECT_FALSE(app_->is_speaking());
  EXPECT_EQ(app_->queued_speech_count(), 0);
  EXPECT_FALSE(window_->is_speaking());

  // Nothing more comes, neither the rest of the paste nor the queued request.
  test::process_events_until([] { return false; }, 3s);
  speakers.stop();
  cable.stop();
  for (const auto *recorder : {&speakers, &cable}) {
    const auto last = last_sound(*recorder);
    ASSERT_TRUE(last);
    const double silent_after_ms = ms_between(stop_pressed, *last);
    std::cout << "Stop -> silence: " << silent_after_ms << " ms\n";
    EXPECT_LT(silent_after_ms, 150.0);  // the goal is 100 ms; the recorder's own delay is on top
  }
  // Replay stays available after a stop.
  EXPECT_TRUE(window_->findChild<QPushButton *>(QStringLiteral("replay_button"))->isEnabled());
  // Only the paste was ever synthesised: the queued request was dropped.
  EXPECT_EQ(log.text().count(QStringLiteral("QwenTTSService - Generation: ")), 1) << log.text().toStdString();
}

TEST_F(SpeechFlowRigTest, TheGenerateButtonBecomesStopWhileSpeaking) {
  auto *button = window_->findChild<QPushButton *>(QStringLiteral("generate_button"));
  ASSERT_NE(button, nullptr);
  speak(twenty_sentences());
  ASSERT_TRUE(wait_for([&] { return status_starts_with(QStringLiteral("Playing audio")); }));
  EXPECT_EQ(button->toolTip(), QStringLiteral("Stop speaking (Esc)"));
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(window_->status_text(), QStringLiteral("Speech stopped"));
  EXPECT_FALSE(app_->is_speaking());
  EXPECT_EQ(button->toolTip(), QStringLiteral("Generate speech (Enter)"));

  // Stop with nothing to stop changes nothing.
  QTest::keyClick(window_->text_input(), Qt::Key_Escape);
  EXPECT_EQ(window_->status_text(), QStringLiteral("Speech stopped"));
  EXPECT_FALSE(app_->is_speaking());
}

// Whether the sound server has a stream playing into the sink |sink_name| now.
bool sink_has_stream(const QString &sink_name) {
  const auto sinks = test::run_pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sinks")});
  const auto inputs = test::run_pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sink-inputs")});
  if (!sinks || !inputs) return false;
  QString sink_index;
  for (const QString &line : sinks->split(QLatin1Char('\n'))) {
    if (line.section(QLatin1Char('\t'), 1, 1) == sink_name) sink_index = line.section(QLatin1Char('\t'), 0, 0);
  }
  if (sink_index.isEmpty()) return false;
  for (const QString &line : inputs->split(QLatin1Char('\n'))) {
    if (line.section(QLatin1Char('\t'), 1, 1) == sink_index) return true;
  }
  return false;
}

// The cable is reloaded (a virtual cable driver restarted) while a long text
// plays: the speakers go on, and the cable carries the speech again as soon
// as it is back.
TEST_F(SpeechFlowRigTest, ACableThatComesBackDuringALongTextCarriesTheSpeechAgainAtOnce) {
  auto cable_module = test::RigModule::existing_null_sink(test::rig_cable_sink(),
                                                          QStringLiteral("CABLE Input (Rig Virtual Cable)"));
  ASSERT_TRUE(cable_module && cable_module->loaded());
  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers.start());
  QStringList sentences;
  for (int i = 1; i <= 6; ++i)
    sentences << QStringLiteral("Here is the sentence number %1 of a text that takes twenty seconds to say.").arg(i);
  speak(sentences.join(QLatin1Char(' ')));
  ASSERT_TRUE(wait_for([&] { return sink_has_stream(test::rig_cable_sink()); }, 20s)) << "speech reaches the cable";
  test::process_events_until([] { return false; }, 2s);

  ASSERT_TRUE(cable_module->unload());
  test::process_events_until([] { return false; }, 3s);
  ASSERT_TRUE(cable_module->reload());
  const auto back = Clock::now();
  ASSERT_TRUE(wait_for([&] { return sink_has_stream(test::rig_cable_sink()); }, 5s)) << "the cable is used again";
  const double used_after_ms = ms_between(back, Clock::now());
  std::printf("the cable carried speech again %.0f ms after it came back\n", used_after_ms);
  EXPECT_LT(used_after_ms, 500.0);
  {
    test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
    ASSERT_TRUE(cable.start());
    test::process_events_until([] { return false; }, 1500ms);
    cable.stop();
    EXPECT_GT(test::spoken_seconds(cable), 0.5) << "what the cable carries is the speech";
  }
  QTest::keyClick(window_->text_input(), Qt::Key_Escape);  // the field is empty: stop
  test::process_events_until([] { return false; }, 500ms);
  speakers.stop();
  // The speakers never stopped: one stretch of speech, pauses between words and sentences aside.
  const auto spoken = test::find_sound_segments(speakers.samples(), speakers.sample_rate_hz(), 0.01, 800);
  ASSERT_FALSE(spoken.empty());
  double longest = 0.0;
  for (const auto &segment : spoken) longest = std::max(longest, segment.duration_seconds);
  EXPECT_GT(longest, 6.0) << spoken.size() << " stretches on the speakers";
}

// The cable goes away either before the program has heard of it, so the request
// starts with the cable in its plan and the sound server's list changes while the
// first sentence is made, or after the program has taken it off its list.
class CableUnloadedRigTest : public SpeechFlowRigTest, public ::testing::WithParamInterface<bool> {};

TEST_P(CableUnloadedRigTest, SpeechReachesTheSpeakersAndTheFailureIsShown) {
  const bool wait_until_noticed = GetParam();
  const auto modules = test::run_pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
  ASSERT_TRUE(modules);
  QString cable_module;
  for (const QString &line : modules->split(QLatin1Char('\n'))) {
    if (line.contains(QStringLiteral("sink_name=") + test::rig_cable_sink())) cable_module = line.section(QLatin1Char('\t'), 0, 0);
  }
  ASSERT_FALSE(cable_module.isEmpty()) << modules->toStdString();
  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers.start());
  ASSERT_TRUE(test::run_pactl({QStringLiteral("unload-module"), cable_module}));
  // The cable comes back for the tests after this one, whatever happens here.
  struct Restore {
    ~Restore() {
      test::run_pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                       QStringLiteral("sink_name=") + test::rig_cable_sink(), QStringLiteral("rate=48000"),
                       QStringLiteral("channels=2"),
                       QStringLiteral("sink_properties=\"device.description='CABLE Input (Rig Virtual Cable)'\"")});
    }
  } restore;
  if (wait_until_noticed) {
    ASSERT_TRUE(wait_for([&] { return !app_->resilience_manager()->absent_device_names().isEmpty(); }, 10s));
  }

  const auto pressed = speak(QStringLiteral("Can anyone in the call hear me?"));
  ASSERT_TRUE(wait_for([&] { return status_starts_with(QStringLiteral("Audio playback completed")); }, 30s))
      << window_->status_text().toStdString();
  EXPECT_TRUE(window_->status_text().contains(QStringLiteral("virtual microphone failed: ")))
      << window_->status_text().toStdString();
  test::process_events_until([&] { return first_sound_after(speakers, pressed).has_value(); }, 5s);
  EXPECT_TRUE(first_sound_after(speakers, pressed).has_value());
  speakers.stop();
  const auto *mic = window_->service_status_bar()->get_indicator(QStringLiteral("Mic"));
  ASSERT_NE(mic, nullptr);
  ASSERT_TRUE(mic->get_current_status().has_value());
  EXPECT_EQ(mic->get_current_status()->health_status, ServiceHealthStatus::WARNING);
  // The tool tip names the problem: the failed output, or (once the sound server has
  // reported the sink gone) the cable that is no longer there.
  EXPECT_TRUE(mic->toolTip().contains(QStringLiteral("Virtual microphone failed: ")) ||
              mic->toolTip().startsWith(QStringLiteral("Virtual microphone not detected")))
      << mic->toolTip().toStdString();
}

INSTANTIATE_TEST_SUITE_P(BeforeOrAfterTheProgramNoticed, CableUnloadedRigTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &info) {
                           return info.param ? std::string("Noticed") : std::string("NotYetNoticed");
                         });

}  // namespace
}  // namespace ondrel
