// The virtual cable's stream as the sound server sees it: it plays on the cable
// or nowhere (never on the speakers the server would move it to), it never
// clips for a program that records the cable in mono, and each output shows
// under its own name with its own saved volume.
#include <gtest/gtest.h>

#include "support/async_test.h"
#include "support/playback_services_rig_fixture.h"
#include "support/rig_modules.h"
#include "support/rig_recorder.h"
#include "support/test_wav.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

double sound_seconds(const test::RigRecorder &recorder) {
  double total = 0.0;
  for (const auto &segment : test::find_sound_segments(recorder.samples(), recorder.sample_rate_hz(), 0.02, 30)) {
    total += segment.duration_seconds;
  }
  return total;
}

using CableStreamRigTest = test::PlaybackServicesRigFixture;

TEST_F(CableStreamRigTest, ACableRemovedWhilePlayingIsCutOffNotMovedToTheSpeakers) {
  auto cable_module = test::RigModule::existing_null_sink(test::rig_cable_sink(), test::kRigCableDeviceName);
  ASSERT_TRUE(cable_module);
  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  ASSERT_TRUE(speakers.start());

  auto task = virtual_.play_clip(test::make_wav(test::make_tone(660.0, 3.0, 24000), 24000), cable_);
  ASSERT_TRUE(task);
  ASSERT_TRUE(test::process_events_until([&] { return task->status() == PlaybackStatus::PLAYING; }, 5s));
  test::process_events_until([] { return false; }, 800ms);
  ASSERT_TRUE(cable_module->unload());

  ASSERT_TRUE(test::wait_finished(task, 5s));
  EXPECT_EQ(task->status(), PlaybackStatus::FAILED);
  EXPECT_TRUE(task->error_message().contains(test::kRigCableDeviceName)) << task->error_message().toStdString();
  test::process_events_until([] { return false; }, 1500ms);  // what would have followed on the speakers
  speakers.stop();
  // The server may mix a few milliseconds before the stream is cut off; the
  // rest of the clip (about two seconds) must never reach the speakers.
  const double leaked = sound_seconds(speakers);
  std::cout << "Cable speech heard on the speakers after the cable went: " << leaked * 1000.0 << " ms\n";
  EXPECT_LT(leaked, 0.1);
}

TEST_F(CableStreamRigTest, AMonoRecorderOfTheCableHearsNoClipping) {
  // The loudest speech the engines make peaks at -1 dBFS.
  // A mono recording program: the server mixes the cable's channels down for it.
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"), 48000, 1);
  ASSERT_TRUE(cable.start());
  auto task = virtual_.play_clip(
      test::make_wav(test::make_tone(440.0, 0.8, 24000, 0.891), 24000), cable_);
  ASSERT_TRUE(task);
  ASSERT_TRUE(test::wait_finished(task, 5s));
  EXPECT_EQ(task->status(), PlaybackStatus::COMPLETED) << task->error_message().toStdString();
  test::process_events_until([] { return false; }, 300ms);
  cable.stop();
  const auto samples = cable.samples();
  int peak = 0;
  size_t clipped = 0;
  for (const int16_t sample : samples) {
    const int level = std::abs(static_cast<int>(sample));
    peak = std::max(peak, level);
    if (level >= 32767) ++clipped;
  }
  std::cout << "Mono recorder of the cable: peak " << peak / 327.68 << "% of full scale\n";
  EXPECT_EQ(clipped, 0u);
  EXPECT_GT(peak, 0.55 * 32768);  // heard at a sensible level, not made quiet to dodge the check
}

// What the sound server says about every playing stream: one block of properties each.
QStringList sink_input_blocks() {
  const auto listing = test::run_pactl({QStringLiteral("list"), QStringLiteral("sink-inputs")});
  if (!listing) return {};
  QStringList blocks = listing->split(QStringLiteral("Sink Input #"), Qt::SkipEmptyParts);
  return blocks;
}

QString property_of(const QString &block, const QString &key) {
  for (const QString &line : block.split(QLatin1Char('\n'))) {
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(key + QStringLiteral(" = "))) {
      return trimmed.mid(key.size() + 3).remove(QLatin1Char('"'));
    }
  }
  return {};
}

TEST_F(CableStreamRigTest, EachOutputShowsUnderItsOwnNameAndId) {
  const QByteArray clip = test::make_wav(test::make_tone(330.0, 1.5, 24000), 24000);
  auto on_speakers = monitor_.play_clip(clip, speakers_);
  auto on_cable = virtual_.play_clip(clip, cable_);
  ASSERT_TRUE(on_speakers && on_cable);
  QStringList names;
  QStringList ids;
  test::process_events_until(
      [&] {
        names.clear();
        ids.clear();
        for (const QString &block : sink_input_blocks()) {
          const QString name = property_of(block, QStringLiteral("application.name"));
          if (!name.startsWith(QStringLiteral("Ondrel"))) continue;
          names << name;
          ids << property_of(block, QStringLiteral("application.id"));
        }
        return names.size() >= 2;
      },
      5s);
  names.sort();
  EXPECT_EQ(names, (QStringList{QStringLiteral("Ondrel speakers"), QStringLiteral("Ondrel virtual microphone")}));
  ids.sort();
  EXPECT_EQ(ids, (QStringList{QStringLiteral("ondrel.speakers"), QStringLiteral("ondrel.virtual-microphone")}));
  ASSERT_TRUE(test::wait_finished(on_speakers, 5s));
  ASSERT_TRUE(test::wait_finished(on_cable, 5s));
  EXPECT_EQ(on_speakers->status(), PlaybackStatus::COMPLETED);
  EXPECT_EQ(on_cable->status(), PlaybackStatus::COMPLETED);
}

}  // namespace
}  // namespace ondrel
