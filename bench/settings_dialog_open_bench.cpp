// Opening the settings from the main window with 1,000 voices in the library: the first
// opening builds the dialog with its five tabs and fills both voice lists; a later opening
// reloads the settings and refills the lists. Goals: under 300 ms and under 50 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include "services/voice_profile_service.h"
#include "ui/components/settings_dialog.h"
#include "ui/main_window.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"
#include "utils/task_runner.h"

namespace {

// Also the number of valid profiles the Library constructor waits for before the benchmarks start.
constexpr int kRecordedVoices = 1000;

// A short quiet 16-bit mono WAV of |seconds|.
void write_wav(const QString &path, double seconds) {
  // 16 kHz, so 3.2 s gives 51,200 frames and 102,400 bytes of data; frames are truncated to whole
  // numbers.
  const int rate = 16000;
  const auto frames = static_cast<quint32>(seconds * rate);
  QByteArray data(static_cast<int>(frames * 2), '\0');
  for (quint32 i = 0; i < frames; ++i) {
    // A 220 Hz tone at 3000 of the 32767 full scale.
    const auto value = static_cast<qint16>(3000 * std::sin(2 * M_PI * 220.0 * i / rate));
    // Each sample is stored low byte first, as WAV requires.
    data[2 * i] = static_cast<char>(value & 0xff);
    data[2 * i + 1] = static_cast<char>((value >> 8) & 0xff);
  }
  // Encodes v as |bytes| little-endian bytes.
  auto le = [](quint32 v, int bytes) {
    QByteArray out;
    for (int b = 0; b < bytes; ++b) out.append(static_cast<char>((v >> (8 * b)) & 0xff));
    return out;
  };
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  // The 44-byte PCM header: RIFF size is 36 plus the data, format 1, one channel, byte rate rate
  // times 2, block align 2, 16 bits.
  file.write("RIFF" + le(36 + data.size(), 4) + "WAVEfmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) +
             le(rate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(data.size(), 4) + data);
}

// One library of 1,000 recordings (plus the built-in speakers), scanned once for all runs.
struct Library {
  // Members are destroyed in reverse order, so the manager and settings go before the temporary
  // folder they point into is removed.
  QTemporaryDir root;
  std::unique_ptr<ondrel::VoiceProfileManager> manager;
  std::shared_ptr<ondrel::AppSettings> settings;

  Library() {
    ondrel::set_app_root_override(root.path());
    const QString voices = root.path() + QStringLiteral("/voice_files");
    QDir().mkpath(voices);
    for (int i = 0; i < kRecordedVoices; ++i) {
      // Zero-padded to four digits, so i = 500 gives "Voice 0500", the profile made active below;
      // lengths cycle from 3.2 s to 3.8 s over every seven files.
      write_wav(QStringLiteral("%1/Voice %2.wav").arg(voices).arg(i, 4, 10, QLatin1Char('0')), 3.2 + (i % 7) * 0.1);
    }
    manager = std::make_unique<ondrel::VoiceProfileManager>(voices, QString(), 300.0, 4);
    bool started = false;
    ondrel::run_async_task<bool>(ondrel::get_logger("SettingsDialogBench"), [this]() { return manager->start(); }, [&started](bool ok) { started = ok; });
    // Processes events in waits of up to 50 ms and does not return until the start has reported
    // success and all 1,000 recordings are valid profiles.
    while (!started || manager->get_valid_profiles().size() < kRecordedVoices) {
      QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
    }
    manager->set_active_profile(QStringLiteral("Voice 0500"));
    settings = std::make_shared<ondrel::AppSettings>(ondrel::AppSettings::create());
    settings->config_directory = root.path() + QStringLiteral("/config");
    settings->voice_files_directory = voices;
  }
};

// A function-local static, built on the first call from inside a benchmark, after main has created
// the QApplication, and shared by both benchmarks so the scan happens once.
Library &library() {
  static Library instance;
  return instance;
}

// Clicks the settings button and lets the dialog lay out and paint.
void open_settings(ondrel::MainWindow &window) {
  window.findChild<QPushButton *>(QStringLiteral("settings_button"))->click();
  QApplication::processEvents();
}

void close_settings(ondrel::MainWindow &window) {
  window.settings_dialog()->reject();
  QApplication::processEvents();
}

// Each iteration builds a fresh window so the dialog is created from nothing; only the click and
// the layout and paint that follow are timed.
void BM_FirstOpening(benchmark::State &state) {
  auto &lib = library();
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_unique<ondrel::MainWindow>(lib.manager.get(), lib.settings, nullptr);
    window->show();
    QApplication::processEvents();
    state.ResumeTiming();
    open_settings(*window);
    state.PauseTiming();
    close_settings(*window);
    window->set_force_quit(true);
    window->close();
    window.reset();
    // Lets pending events run before the next iteration starts its timing.
    QApplication::processEvents();
    state.ResumeTiming();
  }
  state.counters["voices"] = static_cast<double>(lib.manager->get_valid_profiles().size());
}
// A fixed, small number of iterations, as each one builds and tears down a whole main window.
BENCHMARK(BM_FirstOpening)->Unit(benchmark::kMillisecond)->Iterations(8);

void BM_LaterOpening(benchmark::State &state) {
  auto &lib = library();
  ondrel::MainWindow window(lib.manager.get(), lib.settings, nullptr);
  window.show();
  // The first opening happens before the loop and outside the timing, so the loop measures only
  // later openings of the dialog that already exists.
  open_settings(window);
  close_settings(window);
  for (auto _ : state) {
    open_settings(window);
    state.PauseTiming();
    close_settings(window);
    state.ResumeTiming();
  }
  state.counters["voices"] = static_cast<double>(lib.manager->get_valid_profiles().size());
  window.set_force_quit(true);
  window.close();
}
BENCHMARK(BM_LaterOpening)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Cleared after all benchmarks have run.
  ondrel::set_app_root_override({});
  return 0;
}
