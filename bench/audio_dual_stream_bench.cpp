// How closely one clip played on both outputs starts the speakers and the virtual
// cable, and how long after the call the first sample reaches each output.
// Both are measured from what the rig's sink monitors recorded.
// Run inside the rig: eval "$(tests/rig/start_rig.sh)"; build/bin/audio_dual_stream_bench
#include <benchmark/benchmark.h>

#include <QFile>

#include <algorithm>
#include <cmath>

#include "models/app_settings.h"
#include "services/audio_coordinator.h"
#include "support/async_test.h"
#include "support/coordinator_clip.h"
#include "support/rig_recorder.h"
#include "support/test_wav.h"

namespace {

using namespace ondrel;
using Clock = std::chrono::steady_clock;

// Returns the signed gap in milliseconds, negative when |to| comes before |from|: a |to| 3.5 ms
// after |from| gives 3.5, and the reverse gives -3.5. Callers that want a skew take its absolute
// value.
double ms_between(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The rig's two outputs as the coordinator lists them; empty (and the
// benchmark marked skipped) when the rig or the coordinator is not there.
std::optional<std::pair<AudioDevice, AudioDevice>> rig_outputs(benchmark::State &state, AudioCoordinator &coordinator) {
  if (!test::rig_available()) {
    state.SkipWithError("the sound rig is not running (tests/rig/start_rig.sh)");
    return std::nullopt;
  }
  if (!test::run(coordinator.start())) {
    state.SkipWithError("the audio coordinator did not start");
    return std::nullopt;
  }
  // The coordinator's device list is grouped under the keys "monitor" and "virtual". QMap::value
  // yields an empty list for a missing key, so a missing group ends in the skip below rather than
  // a crash.
  const auto devices = coordinator.enumerate_all_devices();
  const auto speakers = test::find_device_named(devices.value(QStringLiteral("monitor")), QStringLiteral("Rig Speakers"));
  const auto cable = test::find_device_named(devices.value(QStringLiteral("virtual")), QStringLiteral("CABLE Input (Rig Virtual Cable)"));
  if (!speakers || !cable) {
    state.SkipWithError("the rig's devices are not listed");
    return std::nullopt;
  }
  return std::make_pair(*speakers, *cable);
}

void BM_DualStreamStart(benchmark::State &state) {
  // The coordinator is built here but started inside rig_outputs, which is why it is passed in by
  // reference.
  AudioCoordinator coordinator(std::make_shared<AppSettings>());
  const auto outputs = rig_outputs(state, coordinator);
  if (!outputs) return;
  const auto &[speakers, cable] = *outputs;
  test::RigRecorder speakers_monitor(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  test::RigRecorder cable_monitor(test::rig_cable_sink() + QStringLiteral(".monitor"));
  if (!speakers_monitor.start() || !cable_monitor.start()) {
    state.SkipWithError("the rig's monitors could not be recorded");
    return;
  }
  // A clip that starts at full level, so its first sample is easy to find.
  const QByteArray clip = test::make_wav(test::make_tone(1000.0, 0.25, 24000, 0.6), 24000);
  std::vector<double> skews_ms, monitor_latency_ms, virtual_latency_ms;
  // Each iteration records where both recordings end before the call. The onset search then starts
  // at this clip's audio rather than finding an earlier iteration's clip.
  size_t speakers_from = 0;
  size_t cable_from = 0;

  for (auto _ : state) {
    speakers_from = speakers_monitor.sample_count();
    cable_from = cable_monitor.sample_count();
    const auto called = Clock::now();
    const auto result = test::play_clip_on_both(coordinator, clip, speakers, cable);
    // Only the play call itself is timed. Waiting for the tasks and searching the recordings
    // happen while timing is paused; the reported numbers come from the counters, not from the
    // timer.
    state.PauseTiming();
    test::process_events_until([&] {
      return result.monitor_task->is_finished() && result.virtual_task->is_finished();
    }, std::chrono::seconds(5));
    // The predicate is never true, so this always pumps events for the full 250 ms. That gives the
    // recorders time to take in audio that is still arriving after both tasks report finished.
    test::process_events_until([] { return false; }, std::chrono::milliseconds(250));
    const auto speakers_onset = test::find_onset(speakers_monitor.samples(), 0.05, speakers_from);
    const auto cable_onset = test::find_onset(cable_monitor.samples(), 0.05, cable_from);
    if (!speakers_onset || !cable_onset) {
      state.SkipWithError("the clip did not arrive on both monitors");
      // Leaving the loop here can leave the vectors empty, and that case is checked after the
      // recorders and coordinator are stopped.
      break;
    }
    const auto speakers_time = speakers_monitor.time_of_sample(*speakers_onset);
    const auto cable_time = cable_monitor.time_of_sample(*cable_onset);
    // The skew is absolute because either output may start first. The two latencies stay signed
    // and are both measured from the same |called| instant.
    skews_ms.push_back(std::fabs(ms_between(speakers_time, cable_time)));
    monitor_latency_ms.push_back(ms_between(called, speakers_time));
    virtual_latency_ms.push_back(ms_between(called, cable_time));
    state.ResumeTiming();
  }
  speakers_monitor.stop();
  cable_monitor.stop();
  test::run(coordinator.stop());
  // With no measurement, no counters are set. The median below indexes values[size / 2] and would
  // read past an empty vector.
  if (skews_ms.empty()) return;
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    // For an even count this picks the upper middle value: 4 values give index 2, the third
    // smallest, and 15 values give index 7.
    return values[values.size() / 2];
  };
  state.counters["skew_median_ms"] = median(skews_ms);
  state.counters["skew_max_ms"] = *std::max_element(skews_ms.begin(), skews_ms.end());
  state.counters["first_sample_speakers_ms"] = median(monitor_latency_ms);
  state.counters["first_sample_cable_ms"] = median(virtual_latency_ms);
}
BENCHMARK(BM_DualStreamStart)->Iterations(15)->Unit(benchmark::kMillisecond);

// Calibration: two recorders on the same monitor should agree. Their
// disagreement is the measurement's own error, to be read against the skew.
void BM_RecorderAgreement(benchmark::State &state) {
  if (!test::rig_available()) {
    state.SkipWithError("the sound rig is not running (tests/rig/start_rig.sh)");
    return;
  }
  AudioCoordinator coordinator(std::make_shared<AppSettings>());
  if (!test::run(coordinator.start())) {
    state.SkipWithError("the audio coordinator did not start");
    return;
  }
  const auto speakers = test::find_device_named(coordinator.enumerate_all_devices().value(QStringLiteral("monitor")),
                                     QStringLiteral("Rig Speakers"));
  // Both recorders tap the same monitor and are searched the same way. Any difference between
  // their onset times therefore comes from the recording path itself, not from playback.
  test::RigRecorder first(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  test::RigRecorder second(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  // The || stops at the first failure, so a missing speaker device skips the benchmark without
  // starting either recorder.
  if (!speakers || !first.start() || !second.start()) {
    state.SkipWithError("the rig's speakers could not be played and recorded");
    return;
  }
  const QByteArray clip = test::make_wav(test::make_tone(1000.0, 0.25, 24000, 0.6), 24000);
  std::vector<double> disagreement_ms;
  for (auto _ : state) {
    const size_t first_from = first.sample_count();
    const size_t second_from = second.sample_count();
    // The clip plays on the monitor service alone, since only the speakers' monitor is recorded.
    auto task = coordinator.monitor_service()->play_clip(clip, speakers);
    state.PauseTiming();
    test::process_events_until([&] { return task->is_finished(); }, std::chrono::seconds(5));
    test::process_events_until([] { return false; }, std::chrono::milliseconds(250));
    const auto a = test::find_onset(first.samples(), 0.05, first_from);
    const auto b = test::find_onset(second.samples(), 0.05, second_from);
    if (!a || !b) {
      state.SkipWithError("the clip did not arrive");
      break;
    }
    disagreement_ms.push_back(std::fabs(ms_between(first.time_of_sample(*a), second.time_of_sample(*b))));
    state.ResumeTiming();
  }
  first.stop();
  second.stop();
  test::run(coordinator.stop());
  if (disagreement_ms.empty()) return;
  // Sorting once lets the median be read at index size / 2 and the maximum at back().
  std::sort(disagreement_ms.begin(), disagreement_ms.end());
  state.counters["disagreement_median_ms"] = disagreement_ms[disagreement_ms.size() / 2];
  state.counters["disagreement_max_ms"] = disagreement_ms.back();
}
BENCHMARK(BM_RecorderAgreement)->Iterations(15)->Unit(benchmark::kMillisecond);

// Reads the VmRSS line in kB: "VmRSS:   123456 kB" becomes "123456 kB" after mid(6) and trimmed(),
// and its first word is 123456. An unreadable file or a missing line gives 0.
long resident_kb() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const auto &line : status.readAll().split('\n')) {
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').front().toLong();
  }
  return 0;
}

// Memory over many clips: finished tasks and coordinations must be released.
void BM_ManyDualStreamClipsMemory(benchmark::State &state) {
  AudioCoordinator coordinator(std::make_shared<AppSettings>());
  const auto outputs = rig_outputs(state, coordinator);
  if (!outputs) return;
  const auto &[speakers, cable] = *outputs;
  // A 0.01 s clip keeps each of the 300 iterations short, since this measures memory rather than
  // timing.
  const QByteArray clip = test::make_wav(test::make_tone(800.0, 0.01, 24000), 24000);
  auto play_one = [&] {
    const auto result = test::play_clip_on_both(coordinator, clip, speakers, cable);
    test::process_events_until([&] {
      // A task that was never created counts as finished, so a play that returns no task does not
      // wait out the 5 s limit.
      return (!result.monitor_task || result.monitor_task->is_finished()) &&
             (!result.virtual_task || result.virtual_task->is_finished());
    }, std::chrono::seconds(5));
  };
  // Twenty plays plus a 100 ms settle come before the baseline, so memory grown on first use is
  // not counted as growth.
  for (int i = 0; i < 20; ++i) play_one();  // warm-up: pools and caches reach their size
  test::process_events_until([] { return false; }, std::chrono::milliseconds(100));
  const long before_kb = resident_kb();
  for (auto _ : state) play_one();
  test::process_events_until([] { return false; }, std::chrono::milliseconds(200));
  // The difference can be negative if the process returned memory during the run.
  state.counters["rss_growth_kb"] = static_cast<double>(resident_kb() - before_kb);
  // Read after a 200 ms settle: a count above zero means coordinations were still held after every
  // task had finished.
  state.counters["active_coordinations"] = coordinator.active_coordination_count();
  test::run(coordinator.stop());
}
BENCHMARK(BM_ManyDualStreamClipsMemory)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace
