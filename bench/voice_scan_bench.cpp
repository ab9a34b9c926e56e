// Scanning a voice folder of 1,000 and of 10,000 recordings: a first start
// without a cache, a restart over the cache written by the first, and a
// rescan within one run. Goals on two cores: under 2 s cold, under 0.2 s with
// a warm cache (1,000); a warm restart at most half the cold scan (10,000).
#include <memory>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "../tests/support/voice_test_files.h"
#include "services/voice_profile_service.h"
#include "utils/portable_paths.h"

namespace {

class VoiceFolder {
 public:
  explicit VoiceFolder(int recordings) {
    ondrel::set_app_root_override(root_.path());
    // One real file, copied: writing 1,000 distinct tones would measure the writer.
    const QString first = voices() + "/speaker_0000.wav";
    ondrel::test::write_pcm_wav(first, 4.0, 16000);
    for (int i = 1; i < recordings; ++i) {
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

// One folder at a time: the one of the benchmark running now.
VoiceFolder &folder(int recordings) {
  static std::unique_ptr<VoiceFolder> instance;
  static int made_for = 0;
  if (made_for != recordings) {
    instance.reset();
    instance = std::make_unique<VoiceFolder>(recordings);
    made_for = recordings;
  }
  return *instance;
}

void start_and_check(ondrel::VoiceProfileManager &manager, benchmark::State &state) {
  if (!QCoro::waitFor(manager.start())) state.SkipWithError("start failed");
  if (manager.get_valid_profiles().size() != size_t(state.range(0)) + 9) state.SkipWithError("wrong number of voices");
}

void BM_StartWithoutCache(benchmark::State &state) {
  auto &voices = folder(int(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    QFile::remove(voices.cache());
    state.ResumeTiming();
    ondrel::VoiceProfileManager manager(voices.voices());
    start_and_check(manager, state);
  }
}
BENCHMARK(BM_StartWithoutCache)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RestartWithWarmCache(benchmark::State &state) {
  auto &voices = folder(int(state.range(0)));
  {
    ondrel::VoiceProfileManager first(voices.voices());
    start_and_check(first, state);
  }
  for (auto _ : state) {
    ondrel::VoiceProfileManager manager(voices.voices());
    start_and_check(manager, state);
  }
}
BENCHMARK(BM_RestartWithWarmCache)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_IncrementalRescanInOneRun(benchmark::State &state) {
  auto &voices = folder(int(state.range(0)));
  ondrel::VoiceProfileManager manager(voices.voices());
  start_and_check(manager, state);
  for (auto _ : state) {
    const QVariantMap result = QCoro::waitFor(manager.scan_voice_directory());
    if (result.value("cached_files").toInt() != state.range(0)) state.SkipWithError("files were read again");
  }
}
BENCHMARK(BM_IncrementalRescanInOneRun)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

}  // namespace
