// From the Enter key to the first sample of speech on each output (the
// speakers' and the virtual cable's monitors), for a 12-word sentence with the
// built-in engine, and the same for replay. The real controller, services and
// window run in this process (offscreen); the rig's monitors are recorded.
// Run inside the rig: eval "$(tests/rig/start_rig.sh)"; build/bin/audio_speak_latency_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <QPlainTextEdit>
#include <QTest>

#include "app/ondrel_app.h"
#include "app/ondrel_application.h"
#include "services/audio_coordinator.h"
#include "support/async_test.h"
#include "support/rig_recorder.h"
#include "support/temp_root.h"
#include "ui/main_window.h"

namespace {

using namespace ondrel;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const QString kSentence = QStringLiteral("Please give me one more minute, I am almost ready to join you.");

// Time from |pressed| to the first loud sample recorded after |from_index|.
std::optional<double> latency_ms(const test::RigRecorder &recorder, size_t from_index, Clock::time_point pressed) {
  const auto onset = test::find_onset(recorder.samples(), 0.01, from_index);
  if (!onset) return std::nullopt;
  return std::chrono::duration<double, std::milli>(recorder.time_of_sample(*onset) - pressed).count();
}

void report(const char *name, std::vector<double> values) {
  if (values.empty()) {
    std::printf("%s: no measurement\n", name);
    return;
  }
  std::sort(values.begin(), values.end());
  std::printf("%s runs=%zu min=%.1f median=%.1f max=%.1f ms\n", name, values.size(), values.front(),
              values[values.size() / 2], values.back());
}

// The first sample one of |tasks| handed to its output after |pressed|.
template <typename Tasks>
std::optional<double> first_write_ms(const Tasks &tasks, Clock::time_point pressed) {
  for (const auto &task : tasks)
    if (const auto written = task->first_write_time(); written && *written >= pressed)
      return std::chrono::duration<double, std::milli>(*written - pressed).count();
  return std::nullopt;
}

// Latencies of one output: to the first sample written, and to the first
// sample heard on the output's monitor.
struct OutputSeries {
  std::vector<double> written_ms, heard_ms;
};

// One request: |trigger| starts it; waits until both outputs have sound.
void measure(const std::function<void()> &trigger, AudioCoordinator &audio, test::RigRecorder &speakers,
             test::RigRecorder &cable, OutputSeries &on_speakers, OutputSeries &on_cable) {
  const size_t speakers_from = speakers.sample_count();
  const size_t cable_from = cable.sample_count();
  const auto pressed = Clock::now();
  trigger();
  std::optional<double> written_speakers, written_cable, heard_speakers, heard_cable;
  test::process_events_until(
      [&] {
        if (!written_speakers) written_speakers = first_write_ms(audio.monitor_service()->active_tasks(), pressed);
        if (!written_cable) written_cable = first_write_ms(audio.virtual_service()->active_tasks(), pressed);
        heard_speakers = latency_ms(speakers, speakers_from, pressed);
        heard_cable = latency_ms(cable, cable_from, pressed);
        return heard_speakers && heard_cable && written_speakers && written_cable;
      },
      20s);
  if (written_speakers) on_speakers.written_ms.push_back(*written_speakers);
  if (written_cable) on_cable.written_ms.push_back(*written_cable);
  if (heard_speakers) on_speakers.heard_ms.push_back(*heard_speakers);
  if (heard_cable) on_cable.heard_ms.push_back(*heard_cable);
  test::process_events_until([] { return false; }, 5s);  // let the sentence finish
}

void report(const char *name, const OutputSeries &series, const char *output) {
  report((std::string(name) + "_written_" + output).c_str(), series.written_ms);
  report((std::string(name) + "_heard_" + output).c_str(), series.heard_ms);
}

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  OndrelApplication application(argc, argv);
  const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
  if (!test::rig_available()) {
    std::fprintf(stderr, "the sound rig is not running (tests/rig/start_rig.sh)\n");
    return 1;
  }
  test::TempAppRoot root;
  OndrelApp app(&application);
  if (!test::run(app.initialize_async())) return 1;
  MainWindow *window = app.main_window();
  test::RigRecorder speakers(test::rig_speakers_sink() + QStringLiteral(".monitor"));
  test::RigRecorder cable(test::rig_cable_sink() + QStringLiteral(".monitor"));
  if (!speakers.start() || !cable.start()) return 1;

  AudioCoordinator &audio = *app.audio_coordinator();
  OutputSeries speak_speakers, speak_cable, replay_speakers, replay_cable;
  for (int run = 0; run < runs; ++run) {
    measure(
        [&] {
          window->text_input()->setPlainText(kSentence);
          QTest::keyClick(window->text_input(), Qt::Key_Return);
        },
        audio, speakers, cable, speak_speakers, speak_cable);
    measure([&] { Q_EMIT window->replay_last_requested(); }, audio, speakers, cable, replay_speakers, replay_cable);
  }
  // "written": the sample reached the audio library; "heard": it came out of
  // the output's monitor (adds the sound server's own latency).
  report("enter_to_first_sample", speak_speakers, "speakers");
  report("enter_to_first_sample", speak_cable, "cable");
  report("replay_to_first_sample", replay_speakers, "speakers");
  report("replay_to_first_sample", replay_cable, "cable");
  test::run(app.cleanup_async());
  return 0;
}
