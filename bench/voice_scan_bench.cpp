// Scanning a voice folder of 1,000 recordings: a first start without a cache,
// a restart over the cache written by the first, and a rescan within one run.
// Goals on two cores: under 2 s cold, under 0.2 s with a warm cache.
#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "../tests/support/voice_test_files.h"
#include "services/voice_profile_service.h"
#include "utils/portable_paths.h"

namespace {

constexpr int kRecordings = 1000;

class VoiceFolder {
 public:
  VoiceFolder() {
    ondrel::set_app_root_override(root_.path());
    // One real file, copied: writing 1,000 distinct tones would measure the writer.
    const QString first = voices() + "/speaker_0000.wav";
    ondrel::test::write_pcm_wav(first, 4.0, 16000);
    for (int i = 1; i < kRecordings; ++i) {
      const QString folder = voices() + QStringLiteral("/group_%1").arg(i % 20, 2, 10, QLatin1Char('0'));
      QDir().mkpath(folder);
      QFile::copy(first, folder + QStringLiteral("/speaker_%1.wav").arg(i, 4, 10, QLatin1Char('0')));
    }
  }
  ~VoiceFolder() { ondrel::set_app_root_override({}); }
  QString voices() const { return root_.path() + "/voice_files"; }
  QString cache() const { return root_.path() + "/config/.voice_cache.json"; }

 private:
  QTemporaryDir root_;
};

VoiceFolder &folder() {
  static VoiceFolder instance;
  return instance;
}

void start_and_check(ondrel::VoiceProfileManager &manager, benchmark::State &state) {
  if (!QCoro::waitFor(manager.start())) state.SkipWithError("start failed");
  if (manager.get_valid_profiles().size() != kRecordings + 9) state.SkipWithError("wrong number of voices");
}

void BM_StartWithoutCache(benchmark::State &state) {
  auto &voices = folder();
  for (auto _ : state) {
    state.PauseTiming();
    QFile::remove(voices.cache());
    state.ResumeTiming();
    ondrel::VoiceProfileManager manager(voices.voices());
    start_and_check(manager, state);
  }
}
BENCHMARK(BM_StartWithoutCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_RestartWithWarmCache(benchmark::State &state) {
  auto &voices = folder();
  {
    ondrel::VoiceProfileManager first(voices.voices());
    start_and_check(first, state);
  }
  for (auto _ : state) {
    ondrel::VoiceProfileManager manager(voices.voices());
    start_and_check(manager, state);
  }
}
BENCHMARK(BM_RestartWithWarmCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_IncrementalRescanInOneRun(benchmark::State &state) {
  auto &voices = folder();
  ondrel::VoiceProfileManager manager(voices.voices());
  start_and_check(manager, state);
  for (auto _ : state) {
    const QVariantMap result = QCoro::waitFor(manager.scan_voice_directory());
    if (result.value("cached_files").toInt() != kRecordings) state.SkipWithError("files were read again");
  }
}
BENCHMARK(BM_IncrementalRescanInOneRun)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
