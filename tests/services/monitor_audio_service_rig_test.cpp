// The speaker and virtual-microphone services on the rig: refusing bad clips,
// stopping, volume, callbacks on the GUI thread, and releasing finished work.
#include <gtest/gtest.h>

#include <QThread>

#include "support/async_test.h"
#include "support/playback_services_rig_fixture.h"
#include "support/rig_recorder.h"
#include "support/test_wav.h"

namespace ondrel {
namespace {

using PlaybackServicesRigTest = test::PlaybackServicesRigFixture;

// A bad clip still gets a task and fails inside it rather than being refused up front. The error
// callback records each message and whether every call ran on the GUI thread. Because
// on_gui_thread is ANDed on each call, one call from another thread keeps it false.
TEST_F(PlaybackServicesRigTest, BadClipsFailWithAClearMessageAndReachTheErrorCallbackOnTheGuiThread) {
  struct Case {
    const char *what;
    QByteArray bytes;
    QString message;
  };
  // A 0.2 s tone cut to its first 40 bytes, which is less than the 44-byte canonical WAV header.
  // It is expected to give the same "too short" message as an empty clip.
  QByteArray truncated = test::make_wav(test::make_tone(440.0, 0.2, 24000), 24000).left(40);
  const std::vector<Case> cases{
      {"zero bytes", QByteArray(), QStringLiteral("WAV parsing failed: WAV data too short")},
      {"truncated", truncated, QStringLiteral("WAV parsing failed: WAV data too short")},
      {"float", test::make_wav_raw(QByteArray(800, '\0'), 24000, 1, 32, 3),
       QStringLiteral("WAV parsing failed: Unsupported WAV format: 32-bit floating point (only 16, 24 and 32-bit "
                      "integer PCM can be played)")},
      {"8-bit", test::make_wav_raw(QByteArray(800, '\x80'), 24000, 1, 8),
       QStringLiteral("WAV parsing failed: Unsupported WAV format: 8-bit samples (only 16, 24 and 32-bit integer PCM "
                      "can be played)")},
  };
  QStringList errors;
  bool on_gui_thread = true;
  monitor_.set_playback_error_callback([&](const QString &, const QString &message) {
    // The comparison is made inside the callback, so it reports the thread the service delivered
    // on, not the thread that later reads the flag.
    on_gui_thread = on_gui_thread && QThread::currentThread() == qApp->thread();
    errors << message;
  });
  // The task finishing does not mean the callback has run, so the messages are counted only after
  // the loop.
  for (const auto &c : cases) {
    auto task = monitor_.play_clip(c.bytes, speakers_);
    ASSERT_TRUE(task) << c.what;
    ASSERT_TRUE(test::wait_finished(task, std::chrono::seconds(5))) << c.what;
    EXPECT_EQ(task->status(), PlaybackStatus::FAILED) << c.what;
    EXPECT_EQ(task->error_message(), c.message) << c.what;
  }
  // Callbacks arrive through the event loop, so events are processed until all four messages are
  // in; the count is four because there are four cases.
  EXPECT_TRUE(test::process_events_until([&] { return errors.size() == static_cast<int>(cases.size()); }));
  EXPECT_TRUE(on_gui_thread);

  // The virtual microphone refuses a clip without a WAV header before starting anything.
  EXPECT_EQ(virtual_.play_clip(QByteArray("not a wav file at all, just some text bytes.."), cable_),
            nullptr);
  // Reuses the float case (WAV format code 3, IEEE float). It passes the virtual microphone's
  // header check, then fails inside its task with the same message the speakers gave.
  auto float_task = virtual_.play_clip(cases[2].bytes, cable_);
  ASSERT_TRUE(float_task);
  ASSERT_TRUE(test::wait_finished(float_task, std::chrono::seconds(5)));
  EXPECT_EQ(float_task->error_message(), cases[2].message);
}

// Records the speakers' sink through its ".monitor" source to prove that a virtual clip with no
// device chosen does not fall back to the speakers.
TEST_F(PlaybackServicesRigTest, AVirtualClipWithoutADeviceFailsInsteadOfPlayingOnTheSpeakers) {
  test::RigRecorder speakers_monitor(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers_monitor.start());
  auto task = virtual_.play_clip(test::make_wav(test::make_tone(440.0, 0.3, 24000), 24000));
  ASSERT_TRUE(task);
  ASSERT_TRUE(test::wait_finished(task, std::chrono::seconds(5)));
  // -1 is what the task reports for the device id when none was chosen.
  EXPECT_EQ(task->error_message(), QStringLiteral("Virtual device -1 not available"));
  // The predicate is always false, so this just pumps events for 300 ms, giving any stray audio
  // time to reach the recorder before it stops.
  test::process_events_until([] { return false; }, std::chrono::milliseconds(300));
  speakers_monitor.stop();
  EXPECT_FALSE(test::find_onset(speakers_monitor.samples(), 0.01));
}

TEST_F(PlaybackServicesRigTest, WithoutAChosenDeviceTheSystemDefaultOutputPlays) {
  // The rig's default sink is its speakers: what the user set up as the system default.
  test::RigRecorder speakers_monitor(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers_monitor.start());
  // Precondition: no device has been chosen, so the clip must go to the system default.
  ASSERT_FALSE(monitor_.current_device());
  auto task = monitor_.play_clip(test::make_wav(test::make_tone(523.0, 0.4, 24000), 24000));
  ASSERT_TRUE(task);
  // A task with no device means the default output; the service does not resolve it to a named
  // device up front.
  EXPECT_FALSE(task->device.has_value());
  ASSERT_TRUE(test::wait_finished(task, std::chrono::seconds(5)));
  EXPECT_EQ(task->status(), PlaybackStatus::COMPLETED) << task->error_message().toStdString();
  test::process_events_until([] { return false; }, std::chrono::milliseconds(300));
  speakers_monitor.stop();
  // The recording runs at 48000 Hz and the threshold is 0.05. Exactly one segment should be found,
  // lasting 0.4 s within 0.03 s at 523 Hz within 6 Hz.
  const auto segments = test::find_sound_segments(speakers_monitor.samples(), 48000, 0.05);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(segments.front().duration_seconds, 0.4, 0.03);
  EXPECT_NEAR(segments.front().frequency_hz, 523.0, 6.0);
  EXPECT_TRUE(monitor_.get_health().value(QStringLiteral("default_device_available")).toBool());
}

TEST_F(PlaybackServicesRigTest, StoppingAPlayingClipEndsItWithinTwoSecondsWithoutACallback) {
  int callbacks = 0;
  monitor_.set_playback_complete_callback([&](const QString &) { ++callbacks; });
  monitor_.set_playback_error_callback([&](const QString &, const QString &) { ++callbacks; });
  // A 20 s clip, far longer than the test runs, so it can only end by being stopped.
  auto task = monitor_.play_clip(test::make_wav(test::make_tone(440.0, 20.0, 24000), 24000), speakers_);
  ASSERT_TRUE(task);
  // Waits for the first write so that the stop hits a stream that is really playing, not one still
  // opening.
  ASSERT_TRUE(test::process_events_until([&] { return task->first_write_time().has_value(); }));
  const auto before = std::chrono::steady_clock::now();
  EXPECT_TRUE(monitor_.stop_playback(task->playback_id));
  // Stopping is timed as a blocking call: once it returns, the status and the active-task count
  // must already show the stop.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2100));
  EXPECT_EQ(task->status(), PlaybackStatus::STOPPED);
  EXPECT_EQ(monitor_.active_task_count(), 0);
  // A second stop of the same id returns false, since the task is no longer active.
  EXPECT_FALSE(monitor_.stop_playback(task->playback_id));
  // Pumps events for 200 ms so that any queued callback would have run; a stopped clip must raise
  // neither the completion nor the error callback.
  test::process_events_until([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(callbacks, 0);
}

TEST_F(PlaybackServicesRigTest, VolumeScalesWhatTheSpeakersReceive) {
  test::RigRecorder speakers_monitor(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers_monitor.start());
  // Peak 0.8 at volume 0.25 gives a peak of 0.2 at the speakers. A sine's RMS is peak/sqrt(2), so
  // about 0.141 is expected, within 0.02.
  auto task = monitor_.play_clip(test::make_wav(test::make_tone(440.0, 0.5, 24000, 0.8), 24000), speakers_,
                                          0.25);
  ASSERT_TRUE(task);
  ASSERT_TRUE(test::wait_finished(task, std::chrono::seconds(5)));
  test::process_events_until([] { return false; }, std::chrono::milliseconds(300));
  speakers_monitor.stop();
  const auto segments = test::find_sound_segments(speakers_monitor.samples(), 48000, 0.02);
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_NEAR(segments.front().rms, 0.8 * 0.25 / std::sqrt(2.0), 0.02);
}

// Sixty 20 ms clips are played one after another, each awaited before the next. Afterwards no task
// may remain active and no PortAudio stream may remain open, so every finished clip must release
// its stream.
TEST_F(PlaybackServicesRigTest, ManyClipsLeaveNothingBehind) {
  const QByteArray clip = test::make_wav(test::make_tone(440.0, 0.02, 24000), 24000);
  int completed = 0;
  bool on_gui_thread = true;
  monitor_.set_playback_complete_callback([&](const QString &) {
    on_gui_thread = on_gui_thread && QThread::currentThread() == qApp->thread();
    ++completed;
  });
  constexpr int kClips = 60;
  for (int i = 0; i < kClips; ++i) {
    auto task = monitor_.play_clip(clip, speakers_);
    ASSERT_TRUE(task);
    ASSERT_TRUE(test::wait_finished(task, std::chrono::seconds(5)));
  }
  // The completion count is waited on through the event loop for the same reason as the error
  // messages in the first test.
  EXPECT_TRUE(test::process_events_until([&] { return completed == kClips; }));
  EXPECT_TRUE(on_gui_thread);
  EXPECT_EQ(monitor_.active_task_count(), 0);
  EXPECT_EQ(PortAudioSession::instance().open_stream_count(), 0);
}

}  // namespace
}  // namespace ondrel
