// The engine worker protocol with the stand-in Qwen3-TTS package
// (tests/fixtures/python):
// - worker start to first result: Python starts, the worker script and the
//   package load, the first sentence comes back (goal: under 1 s);
// - protocol overhead per second of audio: a long waveform streamed in float32
//   parts, measured against the same worker answering with no audio
//   (goal: under 5 ms per second of audio).
#include <chrono>

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include "engines/tts/qwen_worker_tts_engine.h"
#include "test_paths.h"

namespace {

using namespace ondrel;

void use_stand_in() { qputenv("PYTHONPATH", ONDREL_TEST_FIXTURES "/python"); }

std::shared_ptr<TtsModel> load_custom_voice() {
  QwenWorkerTtsRuntime runtime(QStringLiteral("/usr/bin/python3"));
  return runtime.load_model(QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice"), QStringLiteral("cpu"),
                            QStringLiteral("bfloat16"), QString());
}

void worker_start_to_first_result(benchmark::State &state) {
  use_stand_in();
  for (auto _ : state) {
    auto model = load_custom_voice();
    const GeneratedAudio audio = model->generate_custom_voice(QStringLiteral("Hello there."), QStringLiteral("English"),
                                                              QStringLiteral("Ryan"), std::nullopt);
    benchmark::DoNotOptimize(audio.samples.data());
    state.PauseTiming();
    model.reset();  // the stop is not part of the start
    state.ResumeTiming();
  }
}
BENCHMARK(worker_start_to_first_result)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

// |characters| of text: 20 ms of stand-in audio each, so 50 characters are one second.
void protocol_cost(benchmark::State &state) {
  use_stand_in();
  auto model = load_custom_voice();
  auto *worker_model = dynamic_cast<QwenWorkerTtsModel *>(model.get());
  const int seconds = int(state.range(0));
  const QString text(50 * seconds, QLatin1Char('a'));
  // A round trip without audio, for comparison.
  const auto ping_started = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) worker_model->worker().call({{"op", "ping"}});
  const double ping_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - ping_started).count() / 20;
  double audio_seconds = 0, spent_ms = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    const GeneratedAudio audio = model->generate_custom_voice(text, QStringLiteral("English"), QStringLiteral("Ryan"), std::nullopt);
    spent_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    audio_seconds += double(audio.samples.size()) / audio.sample_rate_hz;
  }
  state.counters["audio_s_per_call"] = audio_seconds / double(state.iterations());
  // An upper bound: it includes the stand-in computing its sine.
  state.counters["ms_per_audio_s"] = spent_ms / audio_seconds;
  state.counters["empty_round_trip_ms"] = ping_ms;
}
BENCHMARK(protocol_cost)->Arg(1)->Arg(10)->Arg(60)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
