// Repairing a damaged settings file at start-up: a file near the 1 MB limit
// with 1,990 lines (the repair looks at files of up to 2,000), cut in the
// middle of its last line (the tail-dropping repair runs), and one damaged
// beyond repair (every cut is considered).
// Goal: under 0.2 s each, so a damaged file never holds the start (trying every
// cut with a full parse took 23 s on the second file; 0.08 s now, 0.11 s the first).
#include <benchmark/benchmark.h>

#include <QString>

#include "services/settings_file_io.h"

namespace {

// 1,990 lines of about 500 bytes: {"key_0": "xxx…", …}, cut inside the last value.
QString large_settings(bool repairable) {
  QString text = QStringLiteral("{\n");
  for (int i = 0; i < 1990; ++i) text += QStringLiteral("  \"key_%1\": \"%2\",\n").arg(i).arg(QString(480, QLatin1Char('x')));
  text += QStringLiteral("  \"last\": \"cut here");
  // Beyond repair: a nested object that never closes holds every line.
  if (!repairable) text.replace(0, 2, QStringLiteral("{\n \"outer\": {\n"));
  return text;
}

void BM_RepairCutSettingsFile(benchmark::State &state) {
  const QString text = large_settings(true);
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::settings_io::repair_json_text(text));
}
BENCHMARK(BM_RepairCutSettingsFile)->Unit(benchmark::kMillisecond);

void BM_RepairUnrepairableSettingsFile(benchmark::State &state) {
  const QString text = large_settings(false);
  for (auto _ : state) benchmark::DoNotOptimize(ondrel::settings_io::repair_json_text(text));
}
BENCHMARK(BM_RepairUnrepairableSettingsFile)->Unit(benchmark::kMillisecond);

}  // namespace
