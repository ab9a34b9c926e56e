// From the Enter key to the first sample of speech written to the speakers'
// output, for one sentence, with the built-in engine and through the
// stand-in speech server (which has its first chunk ready at once): what the
// server path adds on its own (goal: at most 30 ms above the built-in engine).
// The real controller, services and window run in this process (offscreen).
// Run inside the rig: eval "$(tests/rig/start_rig.sh)"; build/bin/audio_server_speak_latency_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QTest>

#include "app/ondrel_app.h"
#include "app/ondrel_application.h"
#include "services/audio_coordinator.h"
#include "services/playback_output_service.h"
#include "support/async_test.h"
#include "support/rig_recorder.h"
#include "support/stand_in_speech_server.h"
#include "support/temp_root.h"
#include "ui/main_window.h"

namespace {

using namespace ondrel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString kSentence = QStringLiteral("Please give me one more minute, I am almost ready to join you.");

std::optional<double> first_write_ms(AudioCoordinator &audio, Clock::time_point pressed) {
  for (const auto &task : audio.monitor_service()->active_tasks())
    if (const auto written = task->first_write_time(); written && *written >= pressed)
      return std::chrono::duration<double, std::milli>(*written - pressed).count();
  return std::nullopt;
}

std::vector<double> measure(OndrelApp &app, MainWindow &window, int runs) {
  std::vector<double> values;
  for (int run = 0; run <= runs; ++run) {  // run 0 warms up
    window.text_input()->setPlainText(kSentence);
    const auto pressed = Clock::now();
    QTest::keyClick(window.text_input(), Qt::Key_Return);
    std::optional<double> written;
    test::process_events_until([&] { return (written = first_write_ms(*app.audio_coordinator(), pressed)).has_value(); }, 20s);
    test::process_events_until([&] { return window.status_text() == QStringLiteral("Audio playback completed"); }, 20s);
    if (run > 0 && written) values.push_back(*written);
  }
  std::sort(values.begin(), values.end());
  return values;
}

double median(const std::vector<double> &values) { return values.empty() ? 0.0 : values[values.size() / 2]; }

void report(const char *name, const std::vector<double> &values) {
  if (values.empty()) {
    std::printf("%s: no measurement\n", name);
    return;
  }
  std::printf("%s runs=%zu min=%.1f median=%.1f max=%.1f ms\n", name, values.size(), values.front(), median(values),
              values.back());
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  OndrelApplication application(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 10;
  if (!test::rig_available()) {
    std::fprintf(stderr, "the sound rig is not running (tests/rig/start_rig.sh)\n");
    return 1;
  }
  test::StandInSpeechServer server;  // streamed, 0.1 s pieces, the first at once
  if (!server.started()) return 1;
  test::TempAppRoot root;
  OndrelApp app(&application);
  if (!test::run(app.initialize_async())) return 1;
  MainWindow *window = app.main_window();

  const auto builtin = measure(app, *window, runs);
  auto settings = std::make_shared<AppSettings>(*app.settings());
  settings->tts_engine = QStringLiteral("server");
  settings->tts_server_url = server.base_url();
  app._on_settings_changed(settings);
  const auto through_server = measure(app, *window, runs);

  report("enter_to_first_sample_written_builtin", builtin);
  report("enter_to_first_sample_written_server", through_server);
  std::printf("server_minus_builtin_median=%.1f ms (goal: at most 30 ms)\n", median(through_server) - median(builtin));
  test::run(app.cleanup_async());
  return 0;
}
