// Opening the Quick Speak menu over a profile of 1,000 phrases: reading the profile file,
// building the items and showing the popup. Goal: under 50 ms.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include "services/quick_speak_service.h"
#include "ui/components/quick_speak_menu.h"
#include "utils/portable_paths.h"

namespace {

constexpr int kPhrases = 1000;

void BM_OpenMenuWith1000Phrases(benchmark::State &state) {
  QTemporaryDir root;
  ondrel::set_app_root_override(root.path());
  ondrel::QuickSpeakService store(root.path() + QStringLiteral("/config"));
  QList<ondrel::QuickSpeakEntry> phrases;
  for (int i = 0; i < kPhrases; ++i) {
    // Mixed lengths, some labelled, some with a comma that needs quoting.
    const QString text = QStringLiteral("Phrase number %1, said when the moment calls for it %2").arg(i).arg(QString(i % 40, QLatin1Char('x')));
    phrases << ondrel::QuickSpeakEntry::create(text, i % 3 == 0 ? QStringLiteral("Label %1").arg(i) : QString());
  }
  store.save_entries(phrases);

  QWidget host;
  auto *button = new QPushButton(QStringLiteral("QS"), &host);
  host.show();
  ondrel::QuickSpeakMenu menu(&store, &host);
  for (auto _ : state) {
    menu.show_at_button(button, true);
    QApplication::processEvents();  // lay out and paint the popup
    state.PauseTiming();
    menu.close();
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["phrases"] = static_cast<double>(menu.phrase_actions().size());
  ondrel::set_app_root_override({});
}
BENCHMARK(BM_OpenMenuWith1000Phrases)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The part of opening spent reading the file and building the items.
void BM_RebuildItemsFor1000Phrases(benchmark::State &state) {
  QTemporaryDir root;
  ondrel::QuickSpeakService store(root.path() + QStringLiteral("/config"));
  QList<ondrel::QuickSpeakEntry> phrases;
  for (int i = 0; i < kPhrases; ++i) phrases << ondrel::QuickSpeakEntry::create(QStringLiteral("Phrase %1").arg(i));
  store.save_entries(phrases);
  ondrel::QuickSpeakMenu menu(&store);
  for (auto _ : state) menu.refresh_entries();
}
BENCHMARK(BM_RebuildItemsFor1000Phrases)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
