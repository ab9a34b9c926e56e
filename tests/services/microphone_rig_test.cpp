// The microphone in the call, heard on the rig: a tone played into the rig's
// microphone feed is recorded by the capture service, passed into the
// virtual cable, mixed with speech as each mode says, muted, monitored on the
// speakers, and survives its microphone being unplugged.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTimer>

#include <cmath>
#include <cstdio>

#include "models/app_settings.h"
#include "services/audio_coordinator.h"
#include "support/async_test.h"
#include "support/rig_modules.h"
#include "support/rig_player.h"
#include "support/rig_recorder.h"
#include "support/test_wav.h"

namespace ondrel {
namespace {

using test::RigPlayer;
using test::RigRecorder;

constexpr int kRate = 48000;
constexpr int kSpeechRate = 24000;
const QString kSpeakersName = QStringLiteral("Rig Speakers");
const QString kCableName = QStringLiteral("CABLE Input (Rig Virtual Cable)");
const QString kMicrophoneName = QStringLiteral("Rig Microphone");

// Energy of one frequency over [begin, end) (Goertzel), as an RMS-like amplitude (full scale 1.0).
double tone_level(const std::vector<int16_t> &samples, size_t begin, size_t end, double frequency_hz) {
  end = std::min(end, samples.size());
  if (begin >= end) return 0.0;
  const double omega = 2.0 * M_PI * frequency_hz / kRate;
  const double coefficient = 2.0 * std::cos(omega);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = begin; i < end; ++i) {
    const double s = samples[i] / 32768.0 + coefficient * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 2.0 * std::sqrt(std::max(0.0, power)) / static_cast<double>(end - begin) / std::sqrt(2.0);
}

// How one frequency shows over [begin, end), judged in 40 ms windows. A short
// gap delays the tone after it and so shifts its phase: over the whole span
// the two sides can cancel (one 24 ms gap in the middle reads as a fifth of
// the level), while in windows it costs only the one or two it touches.
struct TonePresence {
  double mean_level = 0.0;  // the windows' mean level
  int missing_ms = 0;       // how long the tone was below |present_level|
};
TonePresence tone_presence(const std::vector<int16_t> &samples, size_t begin, size_t end, double frequency_hz,
                           double present_level) {
  constexpr size_t kWindow = kRate / 25;
  end = std::min(end, samples.size());
  TonePresence presence;
  int windows = 0;
  for (size_t at = begin; at + kWindow <= end; at += kWindow, ++windows) {
    const double level = tone_level(samples, at, at + kWindow, frequency_hz);
    presence.mean_level += level;
    if (level <= present_level) presence.missing_ms += 1000 * static_cast<int>(kWindow) / kRate;
  }
  if (windows > 0) presence.mean_level /= windows;
  return presence;
}

void wait_ms(int milliseconds) {
  test::process_events_until([] { return false; }, std::chrono::milliseconds(milliseconds));
}

class MicrophoneRigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ONDREL_REQUIRE_RIG();
    start_coordinator();
  }

  void start_coordinator() {
    settings_ = std::make_shared<AppSettings>();
    coordinator_ = std::make_unique<AudioCoordinator>(settings_);
    ASSERT_TRUE(test::run(coordinator_->start()));
    const auto devices = coordinator_->enumerate_all_devices();
    speakers_ = test::find_device_named(devices.value(QStringLiteral("monitor")), kSpeakersName);
    cable_ = test::find_device_named(devices.value(QStringLiteral("virtual")), kCableName);
    microphone_ = test::find_device_named(coordinator_->enumerate_mic_devices(), kMicrophoneName);
    ASSERT_TRUE(speakers_ && cable_ && microphone_) << "the rig's devices are not all listed";
    auto chosen = std::make_shared<AppSettings>(*settings_);
    chosen->virtual_microphone_device_id = cable_->device_id;
    chosen->virtual_microphone_device_name = cable_->name;
    coordinator_->update_device_settings(chosen);
  }

  void TearDown() override {
    player_.finish();
    if (coordinator_) test::run(coordinator_->stop());
  }

  // The rig's microphone is an idle null sink's monitor: like any recorder of
  // one, capture gets nothing for a second or two after it opens (a real
  // microphone delivers at once). Waits until chunks flow.
  void wait_until_microphone_flows() {
    auto *capture = coordinator_->mic_capture_service();
    ASSERT_TRUE(capture);
    const uint64_t at_start = capture->buffer()->chunks_written();
    ASSERT_TRUE(test::process_events_until([&] { return capture->buffer()->chunks_written() >= at_start + 5; },
                                           std::chrono::seconds(5)))
        << "the microphone delivered nothing";
  }

  // Capture on the rig's microphone with mixing on, and the passthrough running.
  void start_passthrough() {
    coordinator_->enable_mic_mixing(true);
    ASSERT_TRUE(test::run(coordinator_->start_mic_capture(microphone_)));
    wait_until_microphone_flows();
    ASSERT_TRUE(coordinator_->start_continuous_mic_passthrough());
    ASSERT_TRUE(test::process_events_until([&] { return coordinator_->passthrough_has_stream(); },
                                           std::chrono::seconds(5)));
  }

  std::shared_ptr<AppSettings> settings_;
  std::unique_ptr<AudioCoordinator> coordinator_;
  std::optional<AudioDevice> speakers_, cable_, microphone_;
  RigPlayer player_{test::rig_mic_feed_sink()};
};

TEST_F(MicrophoneRigTest, MicrophonesAreListedWithoutTheSpeakersOrTheCable) {
  const auto microphones = coordinator_->enumerate_mic_devices();
  ASSERT_FALSE(microphones.isEmpty());
  for (const auto &device : microphones) {
    EXPECT_EQ(device.device_type, DeviceType::INPUT);
    EXPECT_TRUE(device.device_id.startsWith(QStringLiteral("idx_")));
    EXPECT_FALSE(device.name.contains(QStringLiteral("CABLE")));
    EXPECT_FALSE(device.name.startsWith(QStringLiteral("Monitor of")));
  }
  EXPECT_TRUE(test::find_device_named(microphones, kMicrophoneName));
}

TEST_F(MicrophoneRigTest, CaptureRecordsTheMicrophoneAndMuteTurnsItIntoSilence) {
  ASSERT_TRUE(test::run(coordinator_->start_mic_capture(microphone_)));
  auto *capture = coordinator_->mic_capture_service();
  wait_until_microphone_flows();
  ASSERT_TRUE(player_.play(test::make_tone(440.0, 3.0, kRate)));
  wait_ms(500);
  capture->get_all_available_chunks();

  std::vector<int16_t> heard;
  for (int i = 0; i < 40; ++i) {
    const auto chunk = capture->get_audio_chunk_blocking(0.5);
    ASSERT_TRUE(chunk) << "no chunk within half a second; "
                       << QJsonDocument::fromVariant(capture->get_statistics()).toJson().toStdString();
    ASSERT_EQ(chunk->size(), 2048) << "chunks are 1024 frames of 16-bit mono";
    const auto *samples = reinterpret_cast<const int16_t *>(chunk->constData());
    heard.insert(heard.end(), samples, samples + 1024);
  }
  EXPECT_NEAR(test::estimate_frequency_hz(heard, 0, heard.size(), kRate), 440.0, 5.0);
  EXPECT_GT(test::rms_level(heard, 0, heard.size()), 0.2);

  coordinator_->set_mic_muted(true);
  EXPECT_TRUE(coordinator_->is_mic_muted());
  capture->get_audio_chunk_blocking(0.5);  // a chunk recorded before the mute may still be queued
  capture->get_all_available_chunks();
  for (int i = 0; i < 10; ++i) {
    const auto chunk = capture->get_audio_chunk_blocking(0.5);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(*chunk, QByteArray(2048, '\0')) << "a muted chunk is silence of the recorded length";
  }
  const QVariantMap stats = coordinator_->get_mic_capture_statistics();
  EXPECT_GT(stats.value(QStringLiteral("chunks_captured")).toLongLong(), 40);
  EXPECT_TRUE(stats.value(QStringLiteral("muted")).toBool());
  EXPECT_TRUE(stats.value(QStringLiteral("capturing")).toBool());
}

TEST_F(MicrophoneRigTest, PassthroughCarriesTheMicrophoneIntoTheCable) {
  RigRecorder cable_monitor(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(cable_monitor.start());
  start_passthrough();
  ASSERT_TRUE(player_.play(test::make_tone(440.0, 1.5, kRate)));
  player_.finish();
  wait_ms(400);
  cable_monitor.stop();

  const auto recorded = cable_monitor.samples();
  const auto segments = test::find_sound_segments(recorded, kRate, 0.05);
  ASSERT_EQ(segments.size(), 1u) << "the tone should arrive as one unbroken sound; "
                                 << QJsonDocument::fromVariant(coordinator_->get_mic_capture_statistics())
                                        .toJson(QJsonDocument::Compact)
                                        .toStdString();
  EXPECT_NEAR(segments.front().duration_seconds, 1.5, 0.06);
  // Zero crossings count a little low across the rare gap of a loaded machine.
  EXPECT_NEAR(segments.front().frequency_hz, 440.0, 15.0);
  EXPECT_NEAR(segments.front().rms, 0.5 / std::sqrt(2.0), 0.06);
  EXPECT_GT(coordinator_->passthrough_chunks_sent(), 60);
}

// What one speech, played while the microphone hums, left on the cable.
struct MixedSpeechLevels {
  TonePresence mic_loud, speech_loud, mic_pause;
  // The microphone itself over the same spans, recorded from the rig's
  // microphone by the sound server: missing there, the rig itself dropped audio.
  TonePresence own_mic_loud, own_mic_pause;
};

TEST_F(MicrophoneRigTest, DuringSpeechEachModeGivesTheCableWhatItSays) {
  struct Case {
    MicrophoneMixingMode mode;
    bool mic_while_speaking, speech_heard, mic_in_pause;
  };
  const Case cases[] = {
      {MicrophoneMixingMode::MIXED, true, true, true},
      {MicrophoneMixingMode::MIC_ONLY, true, false, true},
      {MicrophoneMixingMode::MIC_WHEN_SILENT, false, true, true},
      {MicrophoneMixingMode::TTS_ONLY, false, true, false},
  };
  const double present = 0.1, absent = 0.02;  // the tones are at 0.3/sqrt(2) ~ 0.21
  // A block that finds too little microphone audio (a late chunk on a busy
  // machine) costs its shortfall and one chunk, under 40 ms: at most two
  // windows, and one window more is margin. What a shortfall may cost exactly
  // is for the mixer's own tests; here the microphone must be heard throughout.
  const int most_missing_ms = 120;
  start_passthrough();
  auto speak_while_humming = [&](MixedSpeechLevels &levels) {
    RigRecorder cable_monitor(test::rig_cable_sink() + QStringLiteral(".monitor"));
    RigRecorder speakers_monitor(test::rig_speakers_sink() + QStringLiteral(".monitor"));
    RigRecorder own_microphone(test::rig_mic_source(), kRate, 1);
    ASSERT_TRUE(cable_monitor.start());
    ASSERT_TRUE(speakers_monitor.start());
    ASSERT_TRUE(own_microphone.start());
    // The microphone hums at 440 Hz throughout; the speech is 880 Hz, a pause, 880 Hz.
    ASSERT_TRUE(player_.play(test::make_tone(440.0, 4.0, kRate, 0.3)));
    wait_ms(300);
    auto speech = test::make_tone(880.0, 0.8, kSpeechRate, 0.3);
    speech.resize(speech.size() + kSpeechRate * 6 / 10, 0);
    const auto second = test::make_tone(880.0, 0.8, kSpeechRate, 0.3);
    speech.insert(speech.end(), second.begin(), second.end());
    const auto started = test::run(coordinator_->start_feed_playback(speakers_, cable_, true));
    ASSERT_TRUE(started.success);
    coordinator_->feed_audio(started.coordination_id, PcmFormat{kSpeechRate, 1, 16},
                             QByteArray(reinterpret_cast<const char *>(speech.data()),
                                        static_cast<qsizetype>(speech.size() * 2)));
    coordinator_->close_feed(started.coordination_id);
    ASSERT_TRUE(test::process_events_until([&] { return coordinator_->active_coordination_count() == 0; },
                                           std::chrono::seconds(10)));
    player_.finish();
    wait_ms(200);
    cable_monitor.stop();
    speakers_monitor.stop();
    own_microphone.stop();

    // Where the speech was, from the speakers (which get it unmixed), on the cable's clock.
    const auto speaker_samples = speakers_monitor.samples();
    // (A dropout shorter than the pause does not split a part.)
    const auto parts = test::find_sound_segments(speaker_samples, kRate, 0.05, 300);
    ASSERT_EQ(parts.size(), 2u) << "the speech's two parts on the speakers";
    const auto on = [&](const RigRecorder &recorder, size_t speaker_index) {
      const auto when = speakers_monitor.time_of_sample(speaker_index);
      const double seconds = std::chrono::duration<double>(when - recorder.time_of_sample(0)).count();
      return static_cast<size_t>(std::max(0.0, seconds * kRate));
    };
    const size_t margin = kRate / 8;
    const auto level_over = [&](const RigRecorder &recorder, const std::vector<int16_t> &samples, bool loud,
                                double frequency_hz) {
      // The second part (the stream has settled by then), or the pause before it.
      const size_t begin = on(recorder, loud ? parts[1].start_index : parts[0].end_index) + margin;
      const size_t end = on(recorder, loud ? parts[1].end_index : parts[1].start_index) - margin;
      return tone_presence(samples, begin, end, frequency_hz, present);
    };
    const auto cable = cable_monitor.samples();
    ASSERT_LT(on(cable_monitor, parts[1].end_index) - margin, cable.size());
    levels.mic_loud = level_over(cable_monitor, cable, true, 440.0);
    levels.speech_loud = level_over(cable_monitor, cable, true, 880.0);
    levels.mic_pause = level_over(cable_monitor, cable, false, 440.0);
    const auto own = own_microphone.samples();
    levels.own_mic_loud = level_over(own_microphone, own, true, 440.0);
    levels.own_mic_pause = level_over(own_microphone, own, false, 440.0);
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(to_string(c.mode).toStdString());
    coordinator_->set_mixing_mode(c.mode);
    MixedSpeechLevels levels;
    // A busy machine makes the rig's own player and microphone drop audio
    // now and then; what the program did cannot be judged then, so that
    // case is spoken once more. A dropout of the program's own shows only
    // on the cable and is never retried.
    for (int attempt = 1; attempt <= 2; ++attempt) {
      speak_while_humming(levels);
      if (HasFatalFailure()) return;
      const auto shown = [](const TonePresence &p) {
        return QStringLiteral("%1 (missing %2 ms)").arg(p.mean_level, 0, 'f', 3).arg(p.missing_ms).toStdString();
      };
      std::printf("%s: microphone %s and speech %s while speaking, microphone %s in the pause "
                  "(the microphone itself: %s and %s)\n",
                  qPrintable(to_string(c.mode)), shown(levels.mic_loud).c_str(), shown(levels.speech_loud).c_str(),
                  shown(levels.mic_pause).c_str(), shown(levels.own_mic_loud).c_str(),
                  shown(levels.own_mic_pause).c_str());
      if (levels.own_mic_loud.missing_ms <= most_missing_ms && levels.own_mic_pause.missing_ms <= most_missing_ms) break;
      std::printf("the rig's microphone itself dropped audio: this mode is spoken once more\n");
    }
    ASSERT_LE(levels.own_mic_loud.missing_ms, most_missing_ms) << "the rig's microphone dropped audio twice";
    ASSERT_LE(levels.own_mic_pause.missing_ms, most_missing_ms) << "the rig's microphone dropped audio twice";
    const auto expect_heard = [&](const TonePresence &p, bool heard, const char *what) {
      if (heard) {
        EXPECT_GT(p.mean_level, present) << what;
        EXPECT_LE(p.missing_ms, most_missing_ms) << what;
      } else {
        EXPECT_LT(p.mean_level, absent) << what;
      }
    };
    expect_heard(levels.mic_loud, c.mic_while_speaking, "the microphone while speaking");
    expect_heard(levels.speech_loud, c.speech_heard, "the speech");
    expect_heard(levels.mic_pause, c.mic_in_pause, "the microphone in the pause");
  }
}

TEST_F(MicrophoneRigTest, MuteSilencesTheCableAtOnce) {
  RigRecorder cable_monitor(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(cable_monitor.start());
  start_passthrough();
  ASSERT_TRUE(player_.play(test::make_tone(440.0, 2.0, kRate)));
  wait_ms(1000);
  const auto muted_at = std::chrono::steady_clock::now();
  coordinator_->set_mic_muted(true);
  player_.finish();
  wait_ms(300);
  cable_monitor.stop();

  const auto recorded = cable_monitor.samples();
  const auto segments = test::find_sound_segments(recorded, kRate, 0.05);
  ASSERT_EQ(segments.size(), 1u);
  const auto tone_ended = cable_monitor.time_of_sample(segments.front().end_index);
  const double after_mute_ms = std::chrono::duration<double, std::milli>(tone_ended - muted_at).count();
  std::printf("tone ended %.0f ms after the mute\n", after_mute_ms);
  // One chunk (21 ms) at the microphone, plus the relay's and the sound server's buffers.
  EXPECT_LT(after_mute_ms, 150.0);
}

TEST_F(MicrophoneRigTest, TheMonitorPlaysTheMicrophoneOnTheSpeakers) {
  RigRecorder speakers_monitor(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers_monitor.start());
  ASSERT_TRUE(test::run(coordinator_->start_mic_monitor_to_speakers(microphone_, speakers_)));
  EXPECT_TRUE(coordinator_->is_mic_monitor_active());
  EXPECT_TRUE(coordinator_->is_mic_capturing()) << "the monitor starts capture itself";
  wait_until_microphone_flows();
  wait_ms(100);
  ASSERT_TRUE(player_.play(test::make_tone(660.0, 1.0, kRate)));
  player_.finish();
  wait_ms(300);
  speakers_monitor.stop();
  EXPECT_TRUE(test::run(coordinator_->stop_mic_monitor_to_speakers()));
  EXPECT_FALSE(coordinator_->is_mic_monitor_active());

  const auto segments = test::find_sound_segments(speakers_monitor.samples(), kRate, 0.05);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(segments.front().frequency_hz, 660.0, 20.0);
  EXPECT_NEAR(segments.front().duration_seconds, 1.0, 0.06);
}

TEST_F(MicrophoneRigTest, UnpluggingTheMicrophoneNeitherCrashesNorBlocks) {
  // A microphone of this test's own, so that unplugging it leaves the rig whole.
  test::run(coordinator_->stop());
  auto plug = test::RigModule::remapped_source(QStringLiteral("test_unplug_mic"),
                                               test::rig_mic_feed_sink() + QStringLiteral(".monitor"),
                                               QStringLiteral("Unplugged Test Microphone"));
  ASSERT_TRUE(plug.loaded());
  start_coordinator();
  const auto own = test::find_device_named(coordinator_->enumerate_mic_devices(),
                                           QStringLiteral("Unplugged Test Microphone"));
  ASSERT_TRUE(own);
  microphone_ = own;
  start_passthrough();
  ASSERT_TRUE(player_.play(test::make_tone(440.0, 3.0, kRate)));
  wait_ms(500);

  // The window's thread keeps its pace while the microphone goes away.
  QElapsedTimer since_tick;
  qint64 longest_gap_ms = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (since_tick.isValid()) longest_gap_ms = std::max(longest_gap_ms, since_tick.elapsed());
    since_tick.restart();
  });
  ticker.start(5);
  ASSERT_TRUE(plug.unload());
  wait_ms(800);
  test::run(coordinator_->on_microphone_removed());
  EXPECT_FALSE(coordinator_->is_mic_capturing());
  EXPECT_TRUE(test::process_events_until([&] { return !coordinator_->passthrough_has_stream(); }))
      << "without a microphone the passthrough holds no stream";
  EXPECT_TRUE(coordinator_->is_continuous_passthrough_active()) << "it waits for the microphone";
  ticker.stop();
  std::printf("longest gap on the GUI thread while unplugging: %lld ms\n", static_cast<long long>(longest_gap_ms));
  EXPECT_LT(longest_gap_ms, 100);
  player_.finish();

  // Plugged back: capture resumes on it and the cable hears it again.
  ASSERT_TRUE(plug.reload());
  auto &session = PortAudioSession::instance();
  ASSERT_TRUE(test::process_events_until([&] { return session.refresh().first; }, std::chrono::seconds(5)))
      << "the device list can be read again once the microphone's streams are closed";
  const auto back = test::find_device_named(coordinator_->enumerate_mic_devices(),
                                            QStringLiteral("Unplugged Test Microphone"));
  ASSERT_TRUE(back);
  RigRecorder cable_monitor(test::rig_cable_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(cable_monitor.start());
  ASSERT_TRUE(test::run(coordinator_->on_microphone_restored(*back)));
  EXPECT_TRUE(coordinator_->is_mic_mixing_active());
  wait_until_microphone_flows();
  ASSERT_TRUE(test::process_events_until([&] { return coordinator_->passthrough_has_stream(); }));
  ASSERT_TRUE(player_.play(test::make_tone(440.0, 1.0, kRate)));
  player_.finish();
  wait_ms(300);
  cable_monitor.stop();
  const auto segments = test::find_sound_segments(cable_monitor.samples(), kRate, 0.05);
  ASSERT_FALSE(segments.empty());
  EXPECT_NEAR(segments.back().frequency_hz, 440.0, 15.0);
}

}  // namespace
}  // namespace ondrel
