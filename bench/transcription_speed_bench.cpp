// Transcribing a 10-second clip of English speech with the built-in
// recogniser, through the service as the program calls it. Goal on two
// cores: at most 2 s per clip once the service has its model (the first call
// also loads the model; reported as "cold_seconds").
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "engines/tts/builtin_tts_engine.h"
#include "models/tts_model_types.h"
#include "services/whisper_subprocess.h"
#include "utils/portable_paths.h"
#include "utils/wav_writer.h"

namespace {

// Processor time of the whole process (the recogniser runs on a worker
// thread): on a shared machine this is the fair figure beside the wall clock.
double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Sentences spoken one after another with short pauses, cut to 10 s.
QString write_ten_second_clip(const QString &folder) {
  ondrel::BuiltinTtsRuntime runtime;
  auto model = runtime.load_model(ondrel::get_model_id(ondrel::QwenModelType::CUSTOM_VOICE, ondrel::ModelQualityTier::QUALITY),
                                  QStringLiteral("cpu"), QStringLiteral("bfloat16"), QString());
  const QStringList sentences{QStringLiteral("I would like a cup of coffee with milk please."),
                              QStringLiteral("The weather is nice today."),
                              QStringLiteral("We will meet at the station after lunch."),
                              QStringLiteral("Thank you very much for your help."),
                              QStringLiteral("The train leaves at seven in the morning.")};
  std::vector<float> clip;
  const size_t ten_seconds = 24000 * 10;
  for (int i = 0; clip.size() < ten_seconds; ++i) {
    const auto audio = model->generate_custom_voice(sentences[i % sentences.size()], QStringLiteral("English"),
                                                    QStringLiteral("Ryan"), std::nullopt);
    clip.insert(clip.end(), audio.samples.begin(), audio.samples.end());
    clip.insert(clip.end(), 24000 / 3, 0.0f);
  }
  clip.resize(ten_seconds);
  const QString path = folder + QStringLiteral("/ten_seconds.wav");
  ondrel::write_wav_file(path, clip, 24000);
  return path;
}

void BM_TranscribeTenSecondClip(benchmark::State &state) {
  QTemporaryDir root;
  ondrel::set_app_root_override(root.path());
  const QString clip = write_ten_second_clip(root.path());
  ondrel::WhisperSubprocessService service;
  QCoro::waitFor(service.start());
  QElapsedTimer cold;
  cold.start();
  if (!QCoro::waitFor(service.transcribe_file(clip)).ok()) state.SkipWithError("the clip was not transcribed");
  state.counters["cold_seconds"] = double(cold.elapsed()) / 1000.0;
  const double cpu_before = process_cpu_seconds();
  for (auto _ : state) {
    const ondrel::TranscriptionResult result = QCoro::waitFor(service.transcribe_file(clip));
    if (!result.ok()) state.SkipWithError("the clip was not transcribed");
  }
  state.counters["cpu_seconds_per_clip"] = (process_cpu_seconds() - cpu_before) / double(state.iterations());
  QCoro::waitFor(service.stop());
  ondrel::set_app_root_override({});
}
BENCHMARK(BM_TranscribeTenSecondClip)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace
