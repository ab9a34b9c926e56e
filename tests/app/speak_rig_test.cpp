// End to end in the sound rig: the real controller, services and window
// (offscreen); a sentence typed and Enter pressed arrives as speech on both
// the speakers' and the virtual cable's monitor.
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "app/ondrel_app.h"
#include "services/audio_coordinator.h"
#include "services/configuration_service.h"
#include "services/playback_output_service.h"
#include "services/qwen_tts_service.h"
#include "support/async_test.h"
#include "support/qt_printers.h"
#include "support/rig_recorder.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "ui/components/service_status_bar.h"
#include "ui/main_window.h"
#include "utils/audio_file_reader.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// Loudness of |samples| in frames of |frame_ms|.
std::vector<double> loudness_envelope(const std::vector<float> &samples, int sample_rate_hz, int frame_ms = 20) {
  const size_t frame = static_cast<size_t>(sample_rate_hz) * frame_ms / 1000;
  std::vector<double> envelope;
  for (size_t begin = 0; begin + frame <= samples.size(); begin += frame) {
    double energy = 0;
    for (size_t i = begin; i < begin + frame; ++i) energy += double(samples[i]) * samples[i];
    envelope.push_back(std::sqrt(energy / frame));
  }
  return envelope;
}

std::vector<float> to_float(const std::vector<int16_t> &samples) {
  std::vector<float> result(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) result[i] = samples[i] / 32768.0f;
  return result;
}

// Where |clip| sits in |recording| (both loudness envelopes on one frame
// size): the frame offset with the highest correlation, and that correlation.
std::pair<size_t, double> locate(const std::vector<double> &clip, const std::vector<double> &recording) {
  std::pair<size_t, double> best{0, -1.0};
  if (clip.empty() || recording.size() < clip.size()) return best;
  const size_t n = clip.size();
  double clip_mean = 0;
  for (double v : clip) clip_mean += v;
  clip_mean /= n;
  for (size_t offset = 0; offset + n <= recording.size(); ++offset) {
    double mean = 0;
    for (size_t i = 0; i < n; ++i) mean += recording[offset + i];
    mean /= n;
    double product = 0, clip_power = 0, power = 0;
    for (size_t i = 0; i < n; ++i) {
      const double a = clip[i] - clip_mean, b = recording[offset + i] - mean;
      product += a * b;
      clip_power += a * a;
      power += b * b;
    }
    const double correlation = (clip_power > 0 && power > 0) ? product / std::sqrt(clip_power * power) : 0.0;
    if (correlation > best.second) best = {offset, correlation};
  }
  return best;
}

class SpeakRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    if (app_) test::run(app_->cleanup_async());
  }

  // Waits for |status| while remembering every status text shown on the way.
  bool wait_for_status(const QString &status, std::chrono::milliseconds timeout = 60s) {
    return test::process_events_until(
        [&] {
          const QString now = window_->status_text();
          if (seen_.isEmpty() || seen_.last() != now) seen_ << now;
          return now == status;
        },
        timeout);
  }

  QStringList logged_statuses(const test::LogCapture &log) const {
    QStringList statuses;
    for (const QString &line : log.text().split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("OndrelApp - Status: "))) statuses << line.mid(20);
    }
    return statuses;
  }

  QPushButton *generate_button() const { return window_->findChild<QPushButton *>(QStringLiteral("generate_button")); }

  test::TempAppRoot root_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
  QStringList seen_;
};

TEST_F(SpeakRigTest, EnterSpeaksOnTheSpeakersAndTheCableAndReplayPlaysItAgain) {
  // First start found the rig's "CABLE Input" and stored it with its name.
  auto settings = app_->settings();
  ASSERT_TRUE(settings->virtual_microphone_device_id.has_value());
  EXPECT_TRUE(settings->virtual_microphone_device_name->contains(QStringLiteral("CABLE Input")));
  EXPECT_EQ(settings->virtual_microphone_device_host_api, std::optional<QString>(QStringLiteral("ALSA")));
  // ...and the "Mic" indicator says the cable is there.
  const auto *mic = window_->service_status_bar()->get_indicator(QStringLiteral("Mic"));
  ASSERT_NE(mic, nullptr);
  ASSERT_TRUE(mic->get_current_status().has_value());
  EXPECT_EQ(mic->get_current_status()->health_status, ServiceHealthStatus::HEALTHY);
  EXPECT_EQ(mic->toolTip(), QStringLiteral("Virtual microphone connected: ") + *settings->virtual_microphone_device_name);

  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers.start());
  ASSERT_TRUE(cable.start());

  test::LogCapture log;
  QTest::keyClicks(window_->text_input(), QStringLiteral("Hello there, this sentence goes to both outputs."));
  QTest::keyClick(window_->text_input(), Qt::Key_Return);
  ASSERT_TRUE(wait_for_status(QStringLiteral("Audio playback completed"))) << seen_.join(" | ").toStdString();
  // Every status shown, in order.
  EXPECT_EQ(logged_statuses(log), QStringList({"Generating speech...", "Playing audio on speakers and virtual microphone",
                                               "Audio playback completed"}));

  // No voice was chosen yet: the first built-in speaker spoke, and the label says so.
  EXPECT_EQ(window_->findChild<QLabel *>(QStringLiteral("voice_label"))->text(), QStringLiteral("Voice: Aiden"));

  test::process_events_until(
      [&] { return test::spoken_seconds(speakers) > 1.5 && test::spoken_seconds(cable) > 1.5; }, 15s);
  const double first_speakers = test::spoken_seconds(speakers);
  EXPECT_GT(first_speakers, 1.5);
  EXPECT_GT(test::spoken_seconds(cable), 1.5);

  seen_.clear();
  Q_EMIT window_->replay_last_requested();
  ASSERT_TRUE(wait_for_status(QStringLiteral("Replay complete"))) << seen_.join(" | ").toStdString();
  test::process_events_until([&] { return test::spoken_seconds(speakers) > first_speakers + 1.5; }, 15s);
  EXPECT_GT(test::spoken_seconds(speakers), first_speakers + 1.5);
  speakers.stop();
  cable.stop();
}

// Where the speech goes for the device choices a user can have stored.
TEST_F(SpeakRigTest, SpeechGoesToTheStoredDevicesFoundByName) {
  auto settings = app_->settings();
  const auto monitors = app_->audio_coordinator()->monitor_service()->enumerate_devices();
  const auto found_speakers = test::find_device_named(monitors, QStringLiteral("Rig Speakers"));
  const auto found_cable = test::find_device_named(monitors, QStringLiteral("CABLE Input (Rig Virtual Cable)"));
  ASSERT_TRUE(found_speakers && found_cable);
  const AudioDevice &rig_speakers = *found_speakers;
  const AudioDevice &rig_cable = *found_cable;
  struct Stored {
    std::optional<QString> id, name, host_api;
  };
  auto stored = [](const AudioDevice &device) { return Stored{device.device_id, device.name, device.host_api_name}; };
  struct Case {
    const char *what;
    Stored monitor, virtual_microphone;
    QString status;
    bool on_speakers, on_cable;
  };
  const Case cases[] = {
      {"speakers only", stored(rig_speakers), {}, QStringLiteral("Playing audio on speakers"), true, false},
      // The list was re-read and the stored index now names the cable: the
      // stored name wins, so the speech does not leak into the call.
      {"stale speakers index", {rig_cable.device_id, rig_speakers.name, rig_speakers.host_api_name}, {},
       QStringLiteral("Playing audio on speakers"), true, false},
      // Speakers stored as the cable itself: they move to the default output.
      {"speakers are the cable", stored(rig_cable), stored(rig_cable),
       QStringLiteral("Playing audio on speakers and virtual microphone"), true, true},
      {"cable unplugged", stored(rig_speakers), {QStringLiteral("99"), QStringLiteral("CABLE Input (Gone)"), {}},
       QStringLiteral("Playing audio on speakers (virtual microphone failed: the configured device was not found)"),
       true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    settings->monitor_device_id = c.monitor.id;
    settings->monitor_device_name = c.monitor.name;
    settings->monitor_device_host_api = c.monitor.host_api;
    settings->virtual_microphone_device_id = c.virtual_microphone.id;
    settings->virtual_microphone_device_name = c.virtual_microphone.name;
    settings->virtual_microphone_device_host_api = c.virtual_microphone.host_api;

    test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
    test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
    ASSERT_TRUE(speakers.start());
    ASSERT_TRUE(cable.start());
    test::LogCapture log;
    window_->text_input()->setPlainText(QStringLiteral("Where does this sentence go?"));
    QTest::keyClick(window_->text_input(), Qt::Key_Return);
    // A failed output is still named when the speech has ended.
    const QString note = c.status.contains(QLatin1Char('(')) ? c.status.mid(c.status.indexOf(QLatin1Char('(')) - 1) : QString();
    const QString completed = QStringLiteral("Audio playback completed") + note;
    ASSERT_TRUE(wait_for_status(completed)) << seen_.join(" | ").toStdString();
    EXPECT_EQ(logged_statuses(log), QStringList({"Generating speech...", c.status, completed}));
    // Wait for the whole sentence on every output that should have it, then
    // a little longer, so late audio on the other one would show too.
    test::process_events_until(
        [&] {
          return (!c.on_speakers || test::spoken_seconds(speakers) > 1.0) &&
                 (!c.on_cable || test::spoken_seconds(cable) > 1.0);
        },
        15s);
    test::process_events_until([] { return false; }, 1500ms);
    EXPECT_EQ(test::spoken_seconds(speakers) > 1.0, c.on_speakers) << test::spoken_seconds(speakers);
    EXPECT_EQ(test::spoken_seconds(cable) > 0.05, c.on_cable) << test::spoken_seconds(cable);
    speakers.stop();
    cable.stop();
  }
}

TEST_F(SpeakRigTest, BlankTextIsNotSpoken) {
  QTest::keyClicks(window_->text_input(), QStringLiteral("    "));
  QTest::keyClick(window_->text_input(), Qt::Key_Return);
  test::process_events_until([] { return false; }, 300ms);
  EXPECT_NE(window_->status_text(), QStringLiteral("Generating speech..."));
}

TEST_F(SpeakRigTest, CtrlEnterBreaksTheLineAndSpeaksNothing) {
  QSignalSpy requests(window_, &MainWindow::text_generate_requested);
  test::LogCapture log;
  QTest::keyClicks(window_->text_input(), QStringLiteral("First line"));
  QTest::keyClick(window_->text_input(), Qt::Key_Return, Qt::ControlModifier);
  QTest::keyClicks(window_->text_input(), QStringLiteral("second line"));
  QTest::keyClick(window_->text_input(), Qt::Key_Enter, Qt::ControlModifier);  // the keypad's Enter too
  test::process_events_until([] { return false; }, 500ms);
  EXPECT_EQ(window_->text_input()->toPlainText(), QStringLiteral("First line\nsecond line\n"));
  EXPECT_EQ(requests.count(), 0);
  EXPECT_TRUE(logged_statuses(log).isEmpty()) << log.text().toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("QwenTTSService - Generation: ")));
  EXPECT_TRUE(generate_button()->isEnabled());
}

TEST_F(SpeakRigTest, EnterWhileSpeakingQueuesTheSentenceAndTheCableNeverCarriesTwoVoices) {
  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers.start());
  ASSERT_TRUE(cable.start());

  // Every finished generation, as written for replay.
  struct Clips {
    std::vector<std::vector<float>> samples;
    int rate_hz = 0;
  };
  auto generated_clips = std::make_shared<Clips>();
  app_->tts_service()->set_generation_complete_callback([generated_clips](const QString &path) {
    const DecodedAudio audio = read_audio_file(path);
    generated_clips->samples.push_back(audio.samples);
    generated_clips->rate_hz = audio.sample_rate_hz;
  });
  const auto &clips = generated_clips->samples;
  test::LogCapture log;
  QSignalSpy requests(window_, &MainWindow::text_generate_requested);

  // The second Enter comes while the first sentence is being generated.
  const QString first = QStringLiteral("Good morning, everyone.");
  const QString second = QStringLiteral("This second sentence is a good deal longer, so it takes a while to speak.");
  QTest::keyClicks(window_->text_input(), first);
  QTest::keyClick(window_->text_input(), Qt::Key_Return);
  EXPECT_TRUE(window_->text_input()->toPlainText().isEmpty());
  // While speech plays or waits the generate button is the Stop button.
  EXPECT_TRUE(window_->is_speaking());
  EXPECT_TRUE(generate_button()->isEnabled());
  EXPECT_EQ(generate_button()->toolTip(), QStringLiteral("Stop speaking (Esc)"));
  QTest::keyClicks(window_->text_input(), second);
  QTest::keyClick(window_->text_input(), Qt::Key_Return);
  ASSERT_EQ(requests.count(), 2);
  EXPECT_EQ(requests.at(0).at(0).toString(), first);
  EXPECT_EQ(requests.at(1).at(0).toString(), second);
  EXPECT_EQ(app_->queued_speech_count(), 1);

  const QString playing = QStringLiteral("Playing audio on speakers and virtual microphone");
  const QString completed = QStringLiteral("Audio playback completed");
  ASSERT_TRUE(test::process_events_until([&] { return logged_statuses(log).count(completed) == 2; }, 90s))
      << logged_statuses(log).join(" | ").toStdString();
  // One request after the other, the second said to be waiting.
  EXPECT_EQ(logged_statuses(log),
            QStringList({"Generating speech...", "Queued: speaks when the current speech ends (1 waiting)", playing,
                         completed, "Generating speech...", playing, completed}));
  EXPECT_FALSE(window_->is_speaking());
  EXPECT_EQ(generate_button()->toolTip(), QStringLiteral("Generate speech (Enter)"));

  // Generated in the order asked: the short sentence first.
  ASSERT_EQ(clips.size(), 2u);
  const int clip_rate_hz = generated_clips->rate_hz;
  const double first_seconds = double(clips[0].size()) / clip_rate_hz;
  const double second_seconds = double(clips[1].size()) / clip_rate_hz;
  EXPECT_LT(first_seconds * 1.5, second_seconds);

  // Both were heard on both outputs, the second only after the first ended.
  test::process_events_until([] { return false; }, 1000ms);
  speakers.stop();
  cable.stop();
  const auto first_envelope = loudness_envelope(clips[0], clip_rate_hz);
  const auto second_envelope = loudness_envelope(clips[1], clip_rate_hz);
  for (const auto *recorder : {&speakers, &cable}) {
    const auto recording = loudness_envelope(to_float(recorder->samples()), recorder->sample_rate_hz());
    const auto [first_at, first_match] = locate(first_envelope, recording);
    const auto [second_at, second_match] = locate(second_envelope, recording);
    EXPECT_GT(first_match, 0.6);
    EXPECT_GT(second_match, 0.6);
    // Frames of 20 ms: the second starts no earlier than one frame before the first's end.
    EXPECT_GE(second_at + 1, first_at + first_envelope.size()) << "two voices at once";
  }
}

}  // namespace
}  // namespace ondrel
