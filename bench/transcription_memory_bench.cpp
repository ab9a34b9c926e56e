// Peak memory while transcribing a 2-hour recording (44.1 kHz stereo WAV,
// 1.2 GB: far more than the goal if it were read whole). Goal: the process
// stays under 300 MB. The recording is written at run time and removed after:
// low background noise with a spoken sentence every five minutes.
//
// transcription_memory_bench [--hours H] [--keep FILE]
#include <cstdio>
#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <qcoro/qcorotask.h>

#include "engines/tts/audio_dsp.h"
#include "engines/tts/builtin_tts_engine.h"
#include "models/tts_model_types.h"
#include "services/whisper_subprocess.h"
#include "utils/portable_paths.h"

namespace {

constexpr int kRateHz = 44100;

double peak_rss_mb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_maxrss) / 1024.0;
}

void put_u32(QByteArray &out, quint32 value) { out.append(reinterpret_cast<const char *>(&value), 4); }
void put_u16(QByteArray &out, quint16 value) { out.append(reinterpret_cast<const char *>(&value), 2); }

// Streams the file to disk a second at a time, as a recorder would.
bool write_long_recording(const QString &path, double hours) {
  ondrel::BuiltinTtsRuntime runtime;
  auto model = runtime.load_model(ondrel::get_model_id(ondrel::QwenModelType::CUSTOM_VOICE, ondrel::ModelQualityTier::QUALITY),
                                  QStringLiteral("cpu"), QStringLiteral("bfloat16"), QString());
  const auto spoken = model->generate_custom_voice(QStringLiteral("This is a long recording of a meeting."),
                                                   QStringLiteral("English"), QStringLiteral("Ryan"), std::nullopt);
  const std::vector<float> sentence = ondrel::dsp::resample(spoken.samples, spoken.sample_rate_hz, kRateHz);
  const qint64 seconds = qint64(hours * 3600.0);
  const quint32 data_bytes = quint32(seconds * kRateHz * 2 * 2);
  QByteArray header("RIFF");
  put_u32(header, 36 + data_bytes);
  header.append("WAVEfmt ");
  put_u32(header, 16);
  put_u16(header, 1);
  put_u16(header, 2);
  put_u32(header, kRateHz);
  put_u32(header, kRateHz * 4);
  put_u16(header, 4);
  put_u16(header, 16);
  header.append("data");
  put_u32(header, data_bytes);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(header);
  quint32 noise = 12345;
  std::vector<qint16> second(size_t(kRateHz) * 2);
  for (qint64 s = 0; s < seconds; ++s) {
    const bool speaking = s % 300 == 150;
    for (int i = 0; i < kRateHz; ++i) {
      noise = noise * 1664525u + 1013904223u;
      float value = (float(noise >> 16) / 65535.0f - 0.5f) * 0.002f;
      if (speaking && size_t(i) < sentence.size()) value += sentence[size_t(i)];
      const qint16 pcm = qint16(std::clamp(value, -1.0f, 1.0f) * 32767.0f);
      second[size_t(i) * 2] = second[size_t(i) * 2 + 1] = pcm;
    }
    if (file.write(reinterpret_cast<const char *>(second.data()), qint64(second.size() * 2)) != qint64(second.size() * 2))
      return false;
  }
  return file.flush();
}

QCoro::Task<int> run(QString path) {
  ondrel::WhisperSubprocessService service;
  co_await service.start();
  const double before_mb = peak_rss_mb();
  QElapsedTimer timer;
  timer.start();
  const ondrel::TranscriptionResult result = co_await service.transcribe_file(path);
  const double seconds = double(timer.elapsed()) / 1000.0;
  const double peak_mb = peak_rss_mb();
  co_await service.stop();
  std::printf("file: %s (%.0f MB)\n", qPrintable(path), double(QFile(path).size()) / 1e6);
  std::printf("transcribed in %.1f s: %s\n", seconds, result.ok() ? "ok" : qPrintable(*result.error));
  std::printf("words heard: %lld\n", (long long)result.text.split(QLatin1Char(' '), Qt::SkipEmptyParts).size());
  std::printf("peak RSS before transcription: %.1f MB\n", before_mb);
  std::printf("peak RSS: %.1f MB (goal < 300 MB): %s\n", peak_mb, peak_mb < 300.0 ? "met" : "MISSED");
  co_return result.ok() && peak_mb < 300.0 ? 0 : 1;
}

}  // namespace

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  double hours = 2.0;
  QString keep;
  const QStringList args = QCoreApplication::arguments();
  for (int i = 1; i + 1 < args.size(); i += 2) {
    if (args[i] == QStringLiteral("--hours")) hours = args[i + 1].toDouble();
    if (args[i] == QStringLiteral("--keep")) keep = args[i + 1];
  }
  QTemporaryDir root;
  ondrel::set_app_root_override(root.path());
  const QString path = keep.isEmpty() ? root.filePath(QStringLiteral("two_hours.wav")) : keep;
  if (!QFile::exists(path) && !write_long_recording(path, hours)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return 1;
  }
  return QCoro::waitFor(run(path));
}
