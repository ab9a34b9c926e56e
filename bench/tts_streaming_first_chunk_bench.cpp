// Time to the first streamed chunk of a three-sentence paragraph through the
// real speech service, model already loaded (goal: 30 ms): a short first
// sentence, a first sentence spoken phrase first (cut at its comma), and a
// long first sentence cut between words.
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "services/qwen_tts_service.h"

namespace {

using namespace ondrel;

const QString kShortFirst = QStringLiteral(
    "The meeting starts in five minutes. Please bring the report from last week. We will discuss the budget first.");
const QString kPhraseFirst = QStringLiteral(
    "Please give me one more minute, I am almost ready to join you. The car is outside. We can leave soon.");
const QString kLongFirst = QStringLiteral(
    "This is sentence number 1 of a long text that was pasted into the window. It goes on. And it ends.");

void first_chunk(benchmark::State &state, QString speaker, QString paragraph) {
  QTemporaryDir cache;
  QwenTTSService service(QStringLiteral("auto"), QStringLiteral("bfloat16"), QString(), cache.path());
  QCoro::waitFor(service.start());
  QCoro::waitFor(service.preload_model(QwenModelType::CUSTOM_VOICE));
  double latency_sum = 0.0;
  int chunks = 0;
  for (auto _ : state) {
    const auto response = QCoro::waitFor(service.generate_custom_voice(paragraph, speaker, QStringLiteral("English")));
    if (!response.success || !response.first_chunk_latency) {
      state.SkipWithError(response.error_message.toStdString().c_str());
      break;
    }
    latency_sum += *response.first_chunk_latency;
    chunks += response.chunks_generated;
  }
  if (state.iterations() > 0) {
    state.counters["first_chunk_ms"] = latency_sum / double(state.iterations()) * 1000.0;
    state.counters["chunks"] = double(chunks) / double(state.iterations());
  }
  QCoro::waitFor(service.stop());
}

BENCHMARK_CAPTURE(first_chunk, vivian, QStringLiteral("Vivian"), kShortFirst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(first_chunk, ryan, QStringLiteral("Ryan"), kShortFirst)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(first_chunk, ryan_phrase_first, QStringLiteral("Ryan"), kPhraseFirst)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(first_chunk, ryan_long_first, QStringLiteral("Ryan"), kLongFirst)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
