// From the Enter key to the first sample of speech on each output (the
// speakers' and the virtual cable's monitors), for a 12-word sentence with the
// built-in engine, and the same for replay. The real controller, services and
// window run in this process (offscreen); the rig's monitors are recorded.
// Run inside the rig: eval "$(tests/rig/start_rig.sh)"; build/bin/audio_speak_latency_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <QPlainTextEdit>
#include <QTest>

#include "app/ondrel_app.h"
#include "app/ondrel_application.h"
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

// One request: |trigger| starts it; waits until both outputs have sound.
void measure(const std::function<void()> &trigger, test::RigRecorder &speakers, test::RigRecorder &cable,
             std::vector<double> &speakers_ms, std::vector<double> &cable_ms) {
  const size_t speakers_from = speakers.sample_count();
  const size_t cable_from = cable.sample_count();
  const auto pressed = Clock::now();
  trigger();
  std::optional<double> on_speakers, on_cable;
  test::process_events_until(
      [&] {
        on_speakers = latency_ms(speakers, speakers_from, pressed);
        on_cable = latency_ms(cable, cable_from, pressed);
        return on_speakers && on_cable;
      },
      20s);
  if (on_speakers) speakers_ms.push_back(*on_speakers);
  if (on_cable) cable_ms.push_back(*on_cable);
  test::process_events_until([] { return false; }, 5s);  // let the sentence finish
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

  std::vector<double> speak_speakers, speak_cable, replay_speakers, replay_cable;
  for (int run = 0; run < runs; ++run) {
    measure(
        [&] {
          window->text_input()->setPlainText(kSentence);
          QTest::keyClick(window->text_input(), Qt::Key_Return);
        },
        speakers, cable, speak_speakers, speak_cable);
    measure([&] { Q_EMIT window->replay_last_requested(); }, speakers, cable, replay_speakers, replay_cable);
  }
  report("enter_to_first_sample_speakers", speak_speakers);
  report("enter_to_first_sample_cable", speak_cable);
  report("replay_to_first_sample_speakers", replay_speakers);
  report("replay_to_first_sample_cable", replay_cable);
  test::run(app.cleanup_async());
  return 0;
}
