// Time to the first streamed chunk of a three-sentence paragraph through the
// real speech service, model already loaded (goal: under 100 ms).
#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "services/qwen_tts_service.h"

namespace {

using namespace ondrel;

void first_chunk(benchmark::State &state, QString speaker) {
  QTemporaryDir cache;
  QwenTTSService service(QStringLiteral("auto"), QStringLiteral("bfloat16"), QString(), cache.path());
  QCoro::waitFor(service.start());
  QCoro::waitFor(service.preload_model(QwenModelType::CUSTOM_VOICE));
  const QString paragraph = QStringLiteral(
      "The meeting starts in five minutes. Please bring the report from last week. We will discuss the budget first.");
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

BENCHMARK_CAPTURE(first_chunk, vivian, QStringLiteral("Vivian"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(first_chunk, ryan, QStringLiteral("Ryan"))->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
