// Synthesis speed of the built-in engine in multiples of real time
// (goal: at least 50x on two cores). The one-sentence case is a pasted
// text's first sentence: its synthesis is most of the wait before a paste is heard.
#include <benchmark/benchmark.h>

#include <chrono>


#include "engines/tts/builtin_tts_engine.h"

namespace {

using namespace ondrel;

const QString kParagraph = QStringLiteral(
    "Good morning everyone, and thank you for joining the call today. We have three things to cover: the new release, "
    "the support queue, and the plans for next month. Please keep your questions until the end.");

void synthesis(benchmark::State &state, QString speaker, QString language, std::optional<QString> instruct, QString text) {
  BuiltinTtsRuntime runtime;
  auto model = runtime.load_model(get_model_id(QwenModelType::CUSTOM_VOICE, ModelQualityTier::QUALITY), QStringLiteral("cpu"),
                                  QStringLiteral("bfloat16"), QString());
  model->generate_custom_voice(QStringLiteral("Warm up."), language, speaker, instruct);
  double audio_seconds = 0.0, compute_seconds = 0.0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const auto audio = model->generate_custom_voice(text, language, speaker, instruct);
    compute_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    audio_seconds += double(audio.samples.size()) / audio.sample_rate_hz;
    benchmark::DoNotOptimize(audio.samples.data());
  }
  state.counters["audio_s"] = audio_seconds / double(state.iterations());
  state.counters["x_realtime"] = compute_seconds > 0 ? audio_seconds / compute_seconds : 0.0;
}

BENCHMARK_CAPTURE(synthesis, vivian_english, QStringLiteral("Vivian"), QStringLiteral("English"), std::nullopt, kParagraph)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(synthesis, ryan_english, QStringLiteral("Ryan"), QStringLiteral("English"), std::nullopt, kParagraph)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(synthesis, ryan_happy, QStringLiteral("Ryan"), QStringLiteral("English"),
                  std::optional<QString>(QStringLiteral("Speak happily and cheerfully")), kParagraph)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(synthesis, eric_english, QStringLiteral("Eric"), QStringLiteral("English"), std::nullopt, kParagraph)
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(synthesis, aiden_one_sentence, QStringLiteral("Aiden"), QStringLiteral("English"), std::nullopt,
                  QStringLiteral("This is sentence number 1 of a long text that was pasted into the window."))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
// The first phrase of a streamed text: what comes before the first sound.
BENCHMARK_CAPTURE(synthesis, ryan_first_phrase, QStringLiteral("Ryan"), QStringLiteral("English"), std::nullopt,
                  QStringLiteral("Please give me one more minute,"))
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(synthesis, vivian_german, QStringLiteral("Vivian"), QStringLiteral("German"), std::nullopt,
                  QStringLiteral("Guten Morgen zusammen, und vielen Dank, dass ihr heute dabei seid. Wir haben drei Themen: "
                                 "die neue Version, die Anfragen und die Pläne für den nächsten Monat."))
    ->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
