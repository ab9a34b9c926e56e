// The Voice Design Studio's five variants of one sentence, from the click on
// Generate to the fifth row (goal: under 2 s on two cores with the built-in
// engine), and to the first row that can be played (goal: within 300 ms).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "services/qwen_tts_service.h"
#include "ui/dialogs/voice_design_studio/description_path_panel.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"
#include "ui/dialogs/voice_design_studio/voice_variant_list.h"
#include "utils/portable_paths.h"

namespace {

using namespace ondrel;
using Clock = std::chrono::steady_clock;

template <typename T>
T run_to_end(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

// Waits for |done| without spinning (the loop sleeps until an event comes).
void wait_until(const std::function<bool()> &done) {
  QTimer tick;
  tick.start(2);
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void five_variants(benchmark::State &state) {
  QTemporaryDir root;
  set_app_root_override(root.path());
  QwenTTSService service;
  if (!run_to_end(service.start())) {
    state.SkipWithError("the speech service did not start");
    return;
  }
  double first_row_ms = 0.0, all_rows_ms = 0.0, cold_all_rows_ms = 0.0;
  int measured = 0;
  bool cold = true;
  for (auto _ : state) {
    VoiceDesignStudioDialog studio(&service, {}, nullptr);
    studio.show();
    auto *panel = studio.description_panel();
    auto *list = panel->variant_list();
    panel->description_edit()->setPlainText(QStringLiteral("a warm, deep male voice, slow and calm"));
    Clock::time_point first_ready{};
    auto connection = QObject::connect(list, &VoiceVariantList::generation_progress, [&](int done, int) {
      if (done == 1) first_ready = Clock::now();
    });
    bool finished = false;
    QObject::connect(&studio, &VoiceDesignStudioDialog::description_generation_finished, [&] { finished = true; });
    const auto started = Clock::now();
    panel->generate_button()->click();
    wait_until([&] { return finished; });
    const auto ended = Clock::now();
    QObject::disconnect(connection);
    if (list->get_complete_count() != 5) {
      state.SkipWithError("not every variant was made");
      break;
    }
    const double total_ms = std::chrono::duration<double, std::milli>(ended - started).count();
    if (cold) {
      cold_all_rows_ms = total_ms;  // includes loading the model
      cold = false;
      continue;
    }
    all_rows_ms += total_ms;
    first_row_ms += std::chrono::duration<double, std::milli>(first_ready - started).count();
    ++measured;
  }
  run_to_end(service.stop());
  set_app_root_override({});
  if (measured > 0) {
    state.counters["first_row_playable_ms"] = first_row_ms / measured;
    state.counters["five_variants_ms"] = all_rows_ms / measured;
  }
  state.counters["cold_five_variants_ms"] = cold_all_rows_ms;
}

BENCHMARK(five_variants)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
