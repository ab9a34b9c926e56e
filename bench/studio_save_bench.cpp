// The Voice Design Studio's last step for a voice with all five emotions:
// a voice prompt extracted from each sample for both model sizes (ten
// extractions, each written and read back), then the voice saved into the
// library, from the click on Extract All Embeddings to the saved voice
// (goal: under 3 s on two cores with the built-in engine).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QEventLoop>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <qcoro/qcorotask.h>

#include "models/emotion_preset.h"
#include "services/qwen_tts_service.h"
#include "ui/dialogs/voice_design_studio/emotion_tab_widget.h"
#include "ui/dialogs/voice_design_studio/emotions_panel.h"
#include "ui/dialogs/voice_design_studio/refinement_panel.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"
#include "utils/portable_paths.h"
#include "utils/session_manager.h"
#include "utils/wav_writer.h"

namespace {

using namespace ondrel;
using Clock = std::chrono::steady_clock;

const QString SENTENCE = QStringLiteral("Hello, this is a sample of my voice. I hope you like it.");

template <typename T>
T run_to_end(QCoro::Task<T> task) {
  return QCoro::waitFor(std::move(task));
}

void wait_until(const std::function<bool()> &done) {
  QTimer tick;
  tick.start(2);
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

void extract_and_save_five_emotions(benchmark::State &state) {
  QTemporaryDir root;
  set_app_root_override(root.path());
  QwenTTSService service;
  if (!run_to_end(service.start())) {
    state.SkipWithError("the speech service did not start");
    return;
  }
  // One sample per emotion, made once.
  std::map<QString, QString> samples;
  for (const EmotionPreset &preset : EmotionPreset::all()) {
    const QwenTTSResponse response = run_to_end(service.generate_voice_design(
        SENTENCE, QStringLiteral("a warm female voice\n\nEmotion instruction: ") + preset.instruct,
        QStringLiteral("English"), QString(), false, 1));
    const QString path = QDir(root.path()).filePath(preset.id + QStringLiteral(".wav"));
    if (!response.success || !write_wav_file(path, response.audio_data, response.sample_rate)) {
      state.SkipWithError("a sample could not be made");
      return;
    }
    samples[preset.id] = path;
  }

  double total_ms = 0.0, extraction_ms = 0.0, save_ms = 0.0, cold_ms = 0.0;
  int measured = 0, round = 0;
  for (auto _ : state) {
    VoiceDesignStudioDialog studio(&service, {}, nullptr);
    SessionDataUpdate texts;
    texts.preview_text = SENTENCE;
    studio.session()->save_session_data(texts);
    EmotionsPanel *emotions = studio.emotions_panel();
    emotions->load_neutral_sample(samples.at(QStringLiteral("neutral")), QString(), std::nullopt);
    for (const auto &[emotion, path] : samples) {
      if (emotion == QLatin1String("neutral")) continue;
      emotions->set_variant_complete(emotion, 0, path, path, 3.0);
      emotions->get_emotion_tab(emotion)->variant_list()->select_variant(0);
    }
    emotions->proceed_button()->click();
    RefinementPanel *refinement = studio.refinement_panel();
    refinement->dual_tier_check()->setChecked(true);
    refinement->voice_name_edit()->setText(QStringLiteral("Bench Voice %1").arg(round++));
    bool extracted = false, saved = false, saved_ok = false;
    QObject::connect(&studio, &VoiceDesignStudioDialog::extraction_finished, [&] { extracted = true; });
    QObject::connect(&studio, &VoiceDesignStudioDialog::save_finished, [&](bool ok) {
      saved = true;
      saved_ok = ok;
    });

    const auto started = Clock::now();
    refinement->extract_button()->click();
    wait_until([&] { return extracted; });
    const auto extraction_done = Clock::now();
    refinement->save_button()->click();
    wait_until([&] { return saved; });
    const auto ended = Clock::now();
    if (!saved_ok || refinement->get_embedding_paths().size() != 5) {
      state.SkipWithError("the voice was not extracted and saved whole");
      break;
    }
    const double ms = std::chrono::duration<double, std::milli>(ended - started).count();
    if (cold_ms == 0.0) {
      cold_ms = ms;  // opens the tensor library and loads both Base models the first time
      continue;
    }
    total_ms += ms;
    extraction_ms += std::chrono::duration<double, std::milli>(extraction_done - started).count();
    save_ms += std::chrono::duration<double, std::milli>(ended - extraction_done).count();
    ++measured;
    // The preview that follows the batch is not part of the figure; let it end.
    wait_until([&] { return !service.is_generating(); });
  }
  run_to_end(service.stop());
  set_app_root_override({});
  if (measured > 0) {
    state.counters["extract_and_save_ms"] = total_ms / measured;
    state.counters["extraction_ms"] = extraction_ms / measured;
    state.counters["save_ms"] = save_ms / measured;
  }
  state.counters["cold_extract_and_save_ms"] = cold_ms;
}

BENCHMARK(extract_and_save_five_emotions)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

int main(int argc, char **argv) {
  qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
