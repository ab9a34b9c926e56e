// From the Enter key to the first sample of speech on each output (the
// speakers' and the virtual cable's monitors), for a 12-word sentence, for a
// 20-sentence paste and for replay, with the built-in engine; and from Esc
// (Stop) during the paste to the last sound on each monitor. The real
// controller, services and window run in this process (offscreen); the rig's
// monitors are recorded.
// Run inside the rig: eval "$(tests/rig/start_rig.sh)"; build/bin/audio_speak_latency_bench [RUNS]
#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include <QFile>
#include <QPlainTextEdit>
#include <QtEndian>
#include <QTest>

#include "app/ondrel_app.h"
#include "app/ondrel_application.h"
#include "services/audio_coordinator.h"
#include "services/qwen_tts_service.h"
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

// Where the first loud sample lies in a 16-bit mono WAV file written by the
// speech service: the speech's own soft start, which is not latency.
std::optional<double> loud_onset_in_file_ms(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  constexpr int kHeaderBytes = 44, kRateOffset = 24;
  if (bytes.size() <= kHeaderBytes) return std::nullopt;
  const auto rate = qFromLittleEndian<quint32>(bytes.constData() + kRateOffset);
  std::vector<int16_t> samples(size_t(bytes.size() - kHeaderBytes) / 2);
  std::memcpy(samples.data(), bytes.constData() + kHeaderBytes, samples.size() * 2);
  const auto onset = test::find_onset(samples, 0.01, 0);
  if (!onset || rate == 0) return std::nullopt;
  return 1000.0 * double(*onset) / rate;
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
  std::vector<double> written_ms, heard_ms, loud_heard_ms;
};

// One request: |trigger| starts it; waits until both outputs have sound.
// Returns when both were heard (or gave up); the request may still be playing.
// |lead_ms|: where the first loud sample lies in the speech itself.
void measure(const std::function<void()> &trigger, double lead_ms, AudioCoordinator &audio, test::RigRecorder &speakers,
             test::RigRecorder &cable, OutputSeries &on_speakers, OutputSeries &on_cable) {
  const size_t speakers_from = speakers.sample_count();
  const size_t cable_from = cable.sample_count();
  const auto pressed = Clock::now();
  trigger();
  std::optional<double> written_speakers, written_cable;
  // Only the cheap look at the playing clips while the request runs: the
  // recordings are searched afterwards, so measuring takes no processor time
  // away from the work being measured.
  test::process_events_until(
      [&] {
        if (!written_speakers) written_speakers = first_write_ms(audio.monitor_service()->active_tasks(), pressed);
        if (!written_cable) written_cable = first_write_ms(audio.virtual_service()->active_tasks(), pressed);
        return written_speakers && written_cable;
      },
      20s);
  std::optional<double> heard_speakers, heard_cable;
  test::process_events_until(
      [&] {
        heard_speakers = latency_ms(speakers, speakers_from, pressed);
        heard_cable = latency_ms(cable, cable_from, pressed);
        return heard_speakers && heard_cable;
      },
      5s);
  if (written_speakers) on_speakers.written_ms.push_back(*written_speakers);
  if (written_cable) on_cable.written_ms.push_back(*written_cable);
  for (auto [heard, series] : {std::pair{heard_speakers, &on_speakers}, std::pair{heard_cable, &on_cable}}) {
    if (!heard) continue;
    series->loud_heard_ms.push_back(*heard);
    series->heard_ms.push_back(*heard - lead_ms);
  }
}

// When the last loud sample recorded after |from_index| was recorded.
std::optional<Clock::time_point> last_sound(const test::RigRecorder &recorder, size_t from_index) {
  const auto samples = recorder.samples();
  if (from_index >= samples.size()) return std::nullopt;
  const std::vector<int16_t> tail(samples.begin() + static_cast<std::ptrdiff_t>(from_index), samples.end());
  const auto segments = test::find_sound_segments(tail, recorder.sample_rate_hz(), 0.01, 30);
  if (segments.empty()) return std::nullopt;
  return recorder.time_of_sample(from_index + segments.back().end_index - 1);
}

// Stop (Esc on the empty text field) while speech plays: from the key to the
// last sound each monitor carries.
void measure_stop(MainWindow &window, test::RigRecorder &speakers, test::RigRecorder &cable,
                  std::vector<double> &on_speakers, std::vector<double> &on_cable) {
  test::process_events_until([] { return false; }, 1500ms);  // well into the paste
  const size_t speakers_from = speakers.sample_count();
  const size_t cable_from = cable.sample_count();
  window.text_input()->clear();
  const auto pressed = Clock::now();
  QTest::keyClick(window.text_input(), Qt::Key_Escape);
  test::process_events_until([] { return false; }, 1500ms);  // whatever still comes
  for (auto [recorder, from, series] : {std::tuple{&speakers, speakers_from, &on_speakers},
                                        std::tuple{&cable, cable_from, &on_cable}}) {
    const auto last = last_sound(*recorder, from);
    series->push_back(last ? std::max(0.0, std::chrono::duration<double, std::milli>(*last - pressed).count()) : 0.0);
  }
}

void report(const char *name, const OutputSeries &series, const char *output) {
  report((std::string(name) + "_written_" + output).c_str(), series.written_ms);
  report((std::string(name) + "_heard_" + output).c_str(), series.heard_ms);
  report((std::string(name) + "_loud_heard_" + output).c_str(), series.loud_heard_ms);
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
  QStringList paste;
  for (int i = 1; i <= 20; ++i) {
    paste << QStringLiteral("This is sentence number %1 of a long text that was pasted into the window.").arg(i);
  }
  const auto type_and_enter = [window](const QString &text) {
    return [window, text] {
      window->text_input()->setPlainText(text);
      QTest::keyClick(window->text_input(), Qt::Key_Return);
    };
  };
  const auto let_it_finish = [] { test::process_events_until([] { return false; }, 5s); };
  // Each text spoken once first (also a warm-up): the replay file then tells
  // where its first loud sample lies.
  const auto lead_of = [&](const QString &text) {
    type_and_enter(text)();
    let_it_finish();
    const auto lead = loud_onset_in_file_ms(app.tts_service()->cache_file_path());
    std::printf("first loud sample of \"%s...\": %.1f ms into the speech\n", qPrintable(text.left(20)), lead.value_or(0.0));
    return lead.value_or(0.0);
  };
  const double paste_lead_ms = lead_of(paste.first());
  const double sentence_lead_ms = lead_of(kSentence);
  OutputSeries speak_speakers, speak_cable, paste_speakers, paste_cable, replay_speakers, replay_cable;
  std::vector<double> stop_speakers, stop_cable;
  for (int run = 0; run < runs; ++run) {
    measure(type_and_enter(kSentence), sentence_lead_ms, audio, speakers, cable, speak_speakers, speak_cable);
    let_it_finish();
    measure([&] { Q_EMIT window->replay_last_requested(); }, sentence_lead_ms, audio, speakers, cable, replay_speakers,
            replay_cable);
    let_it_finish();
    measure(type_and_enter(paste.join(QLatin1Char(' '))), paste_lead_ms, audio, speakers, cable, paste_speakers,
            paste_cable);
    measure_stop(*window, speakers, cable, stop_speakers, stop_cable);
  }
  // "written": the sample reached the audio library; "heard": it came out of
  // the output's monitor (adds the sound server's own latency); "loud_heard":
  // the first loud sample came out, which includes the speech's soft start.
  report("enter_to_first_sample", speak_speakers, "speakers");
  report("enter_to_first_sample", speak_cable, "cable");
  report("paste_enter_to_first_sample", paste_speakers, "speakers");
  report("paste_enter_to_first_sample", paste_cable, "cable");
  report("replay_to_first_sample", replay_speakers, "speakers");
  report("replay_to_first_sample", replay_cable, "cable");
  // "heard": the last sound on the monitor after Esc (the sound server's own
  // buffering included).
  report("stop_to_silence_heard_speakers", stop_speakers);
  report("stop_to_silence_heard_cable", stop_cable);
  test::run(app.cleanup_async());
  return 0;
}
