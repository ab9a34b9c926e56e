// Voice clone prompt extraction from a 10-second reference recording, and
// loading the saved prompt back (the first load opens the tensor library).
#include <benchmark/benchmark.h>

#include <QDir>
#include <QTemporaryDir>

#include "engines/tts/builtin_tts_engine.h"
#include "engines/tts/embedding_file.h"
#include "engines/tts/speech_synthesizers.h"
#include "utils/wav_writer.h"

namespace {

using namespace ondrel;

QString ten_second_reference(const QTemporaryDir &dir) {
  std::vector<float> samples;
  int rate = 22050;
  while (samples.size() < size_t(rate) * 10) {
    const RawSpeech part = espeak_synthesize(
        QStringLiteral("My name is Anna, I live near the old harbour and I walk my dog along the water every morning."),
        QStringLiteral("en-us+f3"), 150, 65, 50);
    rate = part.sample_rate_hz;
    samples.insert(samples.end(), part.samples.begin(), part.samples.end());
  }
  samples.resize(size_t(rate) * 10);
  const QString path = QDir(dir.path()).filePath(QStringLiteral("reference.wav"));
  write_wav_file(path, samples, rate);
  return path;
}

void extraction(benchmark::State &state, ModelQualityTier tier) {
  QTemporaryDir dir;
  const QString reference = ten_second_reference(dir);
  BuiltinTtsRuntime runtime;
  auto model = runtime.load_model(get_model_id(QwenModelType::BASE, tier), QStringLiteral("cpu"), QStringLiteral("bfloat16"), QString());
  for (auto _ : state) {
    auto item = model->create_voice_clone_prompt(reference, QStringLiteral("My name is Anna."));
    benchmark::DoNotOptimize(item.ref_spk_embedding.data());
  }
}

void prompt_file_load(benchmark::State &state) {
  QTemporaryDir dir;
  BuiltinTtsRuntime runtime;
  auto model = runtime.load_model(get_model_id(QwenModelType::BASE, ModelQualityTier::QUALITY), QStringLiteral("cpu"),
                                  QStringLiteral("bfloat16"), QString());
  const QString path = QDir(dir.path()).filePath(QStringLiteral("embedding.pt"));
  save_embedding_file(model->create_voice_clone_prompt(ten_second_reference(dir), QString()), path);
  for (auto _ : state) benchmark::DoNotOptimize(load_embedding_file(path).ref_spk_embedding.size());
}

BENCHMARK_CAPTURE(extraction, quality_10s, ModelQualityTier::QUALITY)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(extraction, small_10s, ModelQualityTier::SMALL)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(prompt_file_load)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
