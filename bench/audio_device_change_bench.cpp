// How long after a sink goes the speakers' fallback is in effect, and how
// long after it returns the user is told it is restored. Measured from the
// pactl call that removes or loads the sink to the resilience manager's
// signal (the device list has been read again by then).
// Run inside the rig: eval "$(tests/rig/start_rig.sh)"; build/bin/audio_device_change_bench
#include <benchmark/benchmark.h>

#include <QElapsedTimer>

#include "services/device_resilience_manager.h"
#include "support/async_test.h"
#include "support/rig_modules.h"
#include "support/rig_recorder.h"

namespace {

using namespace ondrel;

void BM_SinkRemovalToFallbackAndReturnToRestored(benchmark::State &state) {
  if (!test::rig_available()) {
    state.SkipWithError("the sound rig is not running (tests/rig/start_rig.sh)");
    return;
  }
  auto sink = test::RigModule::null_sink(QStringLiteral("bench_headset"), QStringLiteral("Bench Headset"));
  DeviceResilienceManager manager;
  if (!test::run(manager.start())) {
    state.SkipWithError("the resilience manager did not start");
    return;
  }
  std::optional<AudioDevice> device;
  test::process_events_until([&] {
    manager.refresh_devices();
    device = test::find_device_named(manager.enumerate_devices(true), QStringLiteral("Bench Headset"));
    return device.has_value();
  });
  if (!device) {
    state.SkipWithError("the benchmark sink did not appear");
    return;
  }
  manager.register_device(DeviceRole::MONITOR, *device);
  int switches = 0;
  int restorations = 0;
  QObject::connect(&manager, &DeviceResilienceManager::device_recovered, [&](DeviceRole, const AudioDevice &) { ++switches; });
  QObject::connect(&manager, &DeviceResilienceManager::notification_raised, [&](const DeviceNotification &n) {
    if (n.notification_type == NotificationType::DEVICE_RESTORED) ++restorations;
  });
  // The device choice leaves a removed device out as soon as the manager marks it gone.
  bool marked_gone = false;
  QObject::connect(&manager, &DeviceResilienceManager::role_device_changed,
                   [&](DeviceRole, const DeviceChangeEvent &event) { marked_gone = event.event_type == QLatin1String("removed"); });
  std::vector<double> fallback_ms, restored_ms, rerouted_ms;
  for (auto _ : state) {
    QElapsedTimer timer;
    const int switches_before = switches;
    marked_gone = false;
    timer.start();
    sink.unload();
    test::process_events_until([&] { return marked_gone; });
    rerouted_ms.push_back(timer.nsecsElapsed() / 1e6);
    test::process_events_until([&] { return switches > switches_before; });
    fallback_ms.push_back(timer.nsecsElapsed() / 1e6);
    const int restorations_before = restorations;
    timer.restart();
    sink.reload();
    test::process_events_until([&] { return restorations > restorations_before; });
    restored_ms.push_back(timer.nsecsElapsed() / 1e6);
  }
  auto median = [](std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
  };
  auto worst = [](const std::vector<double> &values) {
    return values.empty() ? 0.0 : *std::max_element(values.begin(), values.end());
  };
  state.counters["removal_to_fallback_median_ms"] = median(fallback_ms);
  state.counters["removal_to_fallback_max_ms"] = worst(fallback_ms);
  state.counters["removal_to_speech_rerouted_median_ms"] = median(rerouted_ms);
  state.counters["return_to_restored_median_ms"] = median(restored_ms);
  state.counters["return_to_restored_max_ms"] = worst(restored_ms);
  test::run(manager.stop());
}
BENCHMARK(BM_SinkRemovalToFallbackAndReturnToRestored)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
