// The microphone passed into the virtual cable, measured on the rig:
// - latency: how much later a click reaches the cable's monitor than the
//   microphone itself (both recorded the same way), next to the same route
//   through the sound server's own recorder and player with one-chunk
//   buffers; goal: at most 50 ms above that;
// - the same latency outside and during speech, followed slice by slice with
//   a keyed signal, and what was lost or repeated of it; goals: at most 60 ms
//   above the server's own route, at most 10 ms apart;
// - the GUI thread's longest stall while passthrough and monitor run for 60 s
//   (goal: under 16 ms), next to the same process idle for as long;
// - CPU time the passthrough costs per second of audio once it runs, and
//   what starting it costs.
// Run inside the rig: eval "$(tests/rig/start_rig.sh)"; build/bin/audio_mic_passthrough_bench
#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>

#include "models/app_settings.h"
#include "services/audio_coordinator.h"
#include "support/async_test.h"
#include "support/keyed_signal.h"
#include "support/rig_player.h"
#include "support/rig_recorder.h"
#include "support/test_wav.h"

extern char **environ;

namespace {

using namespace ondrel;
using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;

struct Rig {
  std::unique_ptr<AudioCoordinator> coordinator;
  std::optional<AudioDevice> speakers, cable, microphone;
};

// A coordinator with capture on the rig's microphone and the passthrough into
// its cable; empty (the benchmark skipped) without the rig.
std::optional<Rig> start_rig(benchmark::State &state) {
  if (!test::rig_available()) {
    state.SkipWithError("the sound rig is not running (tests/rig/start_rig.sh)");
    return std::nullopt;
  }
  Rig rig;
  rig.coordinator = std::make_unique<AudioCoordinator>(std::make_shared<AppSettings>());
  if (!test::run(rig.coordinator->start())) {
    state.SkipWithError("the audio coordinator did not start");
    return std::nullopt;
  }
  const auto devices = rig.coordinator->enumerate_all_devices();
  rig.speakers = test::find_device_named(devices.value(QStringLiteral("monitor")), QStringLiteral("Rig Speakers"));
  rig.cable = test::find_device_named(devices.value(QStringLiteral("virtual")),
                                      QStringLiteral("CABLE Input (Rig Virtual Cable)"));
  rig.microphone = test::find_device_named(rig.coordinator->enumerate_mic_devices(), QStringLiteral("Rig Microphone"));
  if (!rig.speakers || !rig.cable || !rig.microphone) {
    state.SkipWithError("the rig's devices are not listed");
    return std::nullopt;
  }
  auto settings = std::make_shared<AppSettings>();
  settings->virtual_microphone_device_id = rig.cable->device_id;
  settings->virtual_microphone_device_name = rig.cable->name;
  rig.coordinator->update_device_settings(settings);
  rig.coordinator->enable_mic_mixing(true);
  if (!test::run(rig.coordinator->start_mic_capture(rig.microphone)) ||
      !rig.coordinator->start_continuous_mic_passthrough() ||
      !test::process_events_until([&] { return rig.coordinator->passthrough_has_stream(); })) {
    state.SkipWithError("the passthrough did not start");
    return std::nullopt;
  }
  return rig;
}

void stop_rig(Rig &rig) { test::run(rig.coordinator->stop()); }

void wait_ms(int milliseconds) {
  test::process_events_until([] { return false; }, std::chrono::milliseconds(milliseconds));
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The same route done by the sound server's own tools: a recorder of the
// microphone piped into a player on the cable, each buffering one chunk
// (21 ms). What the program adds on top of this is what it costs.
class ServerLoop {
 public:
  ServerLoop() {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return;
    const std::string latency = "--latency-msec=21";
    recorder_ = spawn({"parec", "--device=rig_microphone", "--format=s16le", "--rate=48000", "--channels=1", "--raw",
                       latency},
                      -1, pipe_fds[1], pipe_fds[0]);
    player_ = spawn({"pacat", "--playback", "--device=" + test::rig_cable_sink().toStdString(), "--format=s16le",
                     "--rate=48000", "--channels=1", "--raw", latency},
                    pipe_fds[0], -1, pipe_fds[1]);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
  }
  ~ServerLoop() {
    for (pid_t pid : {recorder_, player_}) {
      if (pid <= 0) continue;
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  }
  bool running() const { return recorder_ > 0 && player_ > 0; }

 private:
  static pid_t spawn(std::vector<std::string> args, int stdin_fd, int stdout_fd, int unused_fd) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdin_fd, STDIN_FILENO);
    if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, unused_fd);
    std::vector<char *> argv;
    for (auto &arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }
  pid_t recorder_ = -1;
  pid_t player_ = -1;
};

// Plays ten short bursts into the microphone and measures how much later
// each reaches the cable's monitor than the microphone itself.
std::vector<double> click_latencies_ms() {
  std::vector<double> latencies_ms;
  test::RigRecorder microphone(QStringLiteral("rig_microphone"));
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  if (!microphone.start() || !cable.start()) return latencies_ms;
  std::vector<int16_t> clicks;
  for (int i = 0; i < 10; ++i) {
    const auto burst = test::make_tone(1000.0, 0.03, kRate, 0.6);
    clicks.insert(clicks.end(), burst.begin(), burst.end());
    clicks.resize(clicks.size() + kRate * 37 / 100, 0);
  }
  test::RigPlayer player(test::rig_mic_feed_sink());
  player.play(clicks);
  player.finish();
  wait_ms(400);
  microphone.stop();
  cable.stop();
  const auto heard = microphone.samples();
  const auto passed = cable.samples();
  size_t from_heard = 0, from_passed = 0;
  for (int i = 0; i < 10; ++i) {
    const auto onset_heard = test::find_onset(heard, 0.1, from_heard);
    const auto onset_passed = test::find_onset(passed, 0.1, from_passed);
    if (!onset_heard || !onset_passed) break;
    latencies_ms.push_back(std::chrono::duration<double, std::milli>(cable.time_of_sample(*onset_passed) -
                                                                     microphone.time_of_sample(*onset_heard))
                               .count());
    from_heard = *onset_heard + kRate / 5;
    from_passed = *onset_passed + kRate / 5;
  }
  std::sort(latencies_ms.begin(), latencies_ms.end());
  return latencies_ms;
}

void BM_MicToCableLatency(benchmark::State &state) {
  if (!test::rig_available()) {
    state.SkipWithError("the sound rig is not running (tests/rig/start_rig.sh)");
    return;
  }
  std::vector<double> server_ms, ours_ms;
  for (auto _ : state) {
    {
      ServerLoop loop;
      if (!loop.running()) {
        state.SkipWithError("parec and pacat could not be started");
        return;
      }
      wait_ms(1500);
      server_ms = click_latencies_ms();
    }
    auto rig = start_rig(state);
    if (!rig) return;
    ours_ms = click_latencies_ms();
    const QVariantMap stats = rig->coordinator->get_mic_capture_statistics();
    state.counters["trimmed_chunks"] = stats.value(QStringLiteral("passthrough_chunks_trimmed")).toDouble();
    state.counters["capture_input_latency_ms"] =
        rig->coordinator->mic_capture_service()->input_latency_seconds() * 1000.0;
    stop_rig(*rig);
  }
  if (ours_ms.empty() || server_ms.empty()) {
    state.SkipWithError("the bursts were not found in the recordings");
    return;
  }
  const double ours = ours_ms[ours_ms.size() / 2];
  const double server = server_ms[server_ms.size() / 2];
  state.counters["median_ms"] = ours;
  state.counters["max_ms"] = ours_ms.back();
  state.counters["server_loop_ms"] = server;
  // Goal: at most 50 ms.
  state.counters["above_server_ms"] = ours - server;
  state.counters["clicks"] = static_cast<double>(ours_ms.size());
}
BENCHMARK(BM_MicToCableLatency)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The delay of every 20 ms slice of a keyed signal played into the
// microphone, as the cable's monitor carries it; |meanwhile| runs while it
// plays (after |lead_ms|) and returns when it is done.
struct KeyedDelays {
  std::vector<std::pair<Clock::time_point, double>> delays_ms;  // when heard, and how late
  test::FlowAccount flow;
};
KeyedDelays keyed_delays(double seconds, int lead_ms, const std::function<void()> &meanwhile) {
  KeyedDelays result;
  test::RigRecorder microphone(QStringLiteral("rig_microphone"), kRate, 1);
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  if (!microphone.start() || !cable.start()) return result;
  test::RigPlayer player(test::rig_mic_feed_sink());
  player.play(test::make_keyed_noise(seconds, kRate, 0.1));
  wait_ms(lead_ms);
  if (meanwhile) meanwhile();
  player.finish();
  wait_ms(300);
  microphone.stop();
  cable.stop();
  const auto matches =
      test::follow_signal(test::high_band(microphone.samples(), kRate), test::high_band(cable.samples(), kRate), kRate);
  result.flow = test::account_flow(matches, kRate);
  for (const auto &match : matches) {
    if (match.correlation < 0.8) continue;
    const auto heard = cable.time_of_sample(match.recording_index);
    result.delays_ms.emplace_back(
        heard,
        std::chrono::duration<double, std::milli>(heard - microphone.time_of_sample(match.reference_index)).count());
  }
  return result;
}

double median_of(std::vector<double> values) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A keyed signal in the microphone, four seconds of speech mixed over it: the
// delay of every 20 ms slice on the cable, outside and during the speech,
// next to the server's own route measured the same way.
void BM_MicToCableLatencyThroughSpeech(benchmark::State &state) {
  if (!test::rig_available()) {
    state.SkipWithError("the sound rig is not running (tests/rig/start_rig.sh)");
    return;
  }
  std::vector<double> server_ms;
  {
    ServerLoop loop;
    if (!loop.running()) {
      state.SkipWithError("parec and pacat could not be started");
      return;
    }
    // The loop's player starts on an idle cable, which holds the first
    // second or two back: only the second half of the signal counts.
    wait_ms(1500);
    const auto measured = keyed_delays(6.0, 0, {}).delays_ms;
    for (size_t i = measured.size() / 2; i < measured.size(); ++i) server_ms.push_back(measured[i].second);
  }
  auto rig = start_rig(state);
  if (!rig) return;
  std::vector<double> outside_ms, during_ms;
  test::FlowAccount flow;
  for (auto _ : state) {
    Clock::time_point speech_from, speech_to;
    const KeyedDelays measured = keyed_delays(10.0, 3000, [&] {
      const auto speech = test::make_tone(440.0, 4.0, 24000, 0.4);
      const auto started = test::run(rig->coordinator->start_feed_playback(rig->speakers, rig->cable, true));
      speech_from = Clock::now();
      rig->coordinator->feed_audio(started.coordination_id, PcmFormat{24000, 1, 16},
                                   QByteArray(reinterpret_cast<const char *>(speech.data()),
                                              static_cast<qsizetype>(speech.size() * 2)));
      rig->coordinator->close_feed(started.coordination_id);
      test::process_events_until([&] { return rig->coordinator->active_coordination_count() == 0; },
                                 std::chrono::seconds(10));
      speech_to = Clock::now();
    });
    flow = measured.flow;
    for (const auto &[heard, delay] : measured.delays_ms) {
      if (heard > speech_from + std::chrono::milliseconds(300) && heard < speech_to - std::chrono::milliseconds(300))
        during_ms.push_back(delay);
      if (heard < speech_from - std::chrono::milliseconds(300) || heard > speech_to + std::chrono::milliseconds(300))
        outside_ms.push_back(delay);
    }
  }
  stop_rig(*rig);
  if (outside_ms.empty() || during_ms.empty() || server_ms.empty()) {
    state.SkipWithError("the keyed signal was not found on the cable");
    return;
  }
  const double server = median_of(server_ms);
  const double outside = median_of(outside_ms);
  const double during = median_of(during_ms);
  state.counters["server_loop_ms"] = server;
  state.counters["outside_speech_ms"] = outside;
  state.counters["during_speech_ms"] = during;
  // Goals: at most 60 ms above the server's route; at most 10 ms apart.
  state.counters["outside_above_server_ms"] = outside - server;
  state.counters["during_above_server_ms"] = during - server;
  state.counters["speech_minus_outside_ms"] = during - outside;
  state.counters["lost_or_repeated_ms"] = flow.lost_ms + flow.repeated_ms;
  state.counters["unmatched_slices"] = flow.unmatched_slices;
}
BENCHMARK(BM_MicToCableLatencyThroughSpeech)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The GUI thread's stalls over |seconds|: a 1 ms timer's longest gap, when it
// ended, and how many gaps reached 16 ms (a missed frame).
struct GuiStalls {
  qint64 longest_ms = 0, longest_at_ms = 0;
  int frames_missed = 0;
};
GuiStalls measure_gui_stalls(int seconds) {
  GuiStalls stalls;
  QElapsedTimer since_tick, since_start;
  since_start.start();
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (since_tick.isValid()) {
      const qint64 gap = since_tick.elapsed();
      if (gap >= 16) ++stalls.frames_missed;
      if (gap > stalls.longest_ms) {
        stalls.longest_ms = gap;
        stalls.longest_at_ms = since_start.elapsed();
      }
    }
    since_tick.restart();
  });
  ticker.start(1);
  wait_ms(seconds * 1000);
  return stalls;
}

void BM_GuiStallWithPassthroughAndMonitor(benchmark::State &state) {
  auto rig = start_rig(state);
  if (!rig) return;
  const int seconds = static_cast<int>(state.range(0));
  // The same measurement with nothing running first: what the machine
  // itself takes from an idle event loop (a virtual machine's hiccups).
  const GuiStalls idle = measure_gui_stalls(seconds);
  GuiStalls busy;
  for (auto _ : state) {
    if (!test::run(rig->coordinator->start_mic_monitor_to_speakers(rig->microphone, rig->speakers))) {
      state.SkipWithError("the monitor did not start");
      break;
    }
    test::RigPlayer player(test::rig_mic_feed_sink());
    player.play(test::make_tone(300.0, seconds, kRate, 0.3));
    busy = measure_gui_stalls(seconds);
    player.finish();
    test::run(rig->coordinator->stop_mic_monitor_to_speakers());
  }
  state.counters["longest_gui_stall_ms"] = static_cast<double>(busy.longest_ms);
  // When it ended, in seconds after the monitor had started: the start-up's
  // device scans, or the steady state.
  state.counters["longest_stall_at_s"] = static_cast<double>(busy.longest_at_ms) / 1000.0;
  state.counters["stalls_16ms_or_more"] = busy.frames_missed;
  state.counters["idle_longest_gui_stall_ms"] = static_cast<double>(idle.longest_ms);
  state.counters["idle_stalls_16ms_or_more"] = idle.frames_missed;
  state.counters["passthrough_chunks"] = static_cast<double>(rig->coordinator->passthrough_chunks_sent());
  stop_rig(*rig);
}
BENCHMARK(BM_GuiStallWithPassthroughAndMonitor)->Arg(60)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PassthroughCpuPerSecond(benchmark::State &state) {
  if (!test::rig_available()) {
    state.SkipWithError("the sound rig is not running (tests/rig/start_rig.sh)");
    return;
  }
  const int seconds = 10;
  // The same process idle for as long, so that what remains is the microphone's share.
  AudioCoordinator idle(std::make_shared<AppSettings>());
  test::run(idle.start());
  const double idle_start = cpu_seconds();
  wait_ms(seconds * 1000);
  const double idle_cpu = cpu_seconds() - idle_start;
  test::run(idle.stop());

  const double starting = cpu_seconds();
  auto rig = start_rig(state);
  if (!rig) return;
  double busy_cpu = 0.0, start_cpu = 0.0;
  for (auto _ : state) {
    test::RigPlayer player(test::rig_mic_feed_sink());
    player.play(test::make_tone(300.0, seconds + 4, kRate, 0.3));
    // Starting costs over a second of CPU spread over the first seconds (the
    // audio library's device scans as each stream opens): counted apart, the
    // rate from when that has settled.
    wait_ms(3000);
    const double start = cpu_seconds();
    start_cpu = start - starting;
    wait_ms(seconds * 1000);
    busy_cpu = cpu_seconds() - start;
    player.finish();
  }
  state.counters["cpu_ms_per_audio_s"] = (busy_cpu - idle_cpu) * 1000.0 / seconds;
  state.counters["cpu_ms_per_s_total"] = busy_cpu * 1000.0 / seconds;
  state.counters["cpu_ms_to_start"] = start_cpu * 1000.0;
  stop_rig(*rig);
}
BENCHMARK(BM_PassthroughCpuPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
