/*
 * Finds the length and sample rate of a recording without decoding it. libsndfile's header is read
 * first; the ffprobe program is the fallback. It also reads a duration from a WAV header and
 * formats a duration as minutes and seconds.
 */
#include "utils/audio_metadata.h"

#include <cmath>

#include <QProcess>
#include <QStandardPaths>
#include <sndfile.h>

#include "utils/wav_header.h"

namespace ondrel {
namespace {

std::optional<AudioMetadata> probe_with_sndfile(const QString &path) {
  SF_INFO info{};
  SNDFILE *file = sf_open(path.toLocal8Bit().constData(), SFM_READ, &info);
  if (!file) return std::nullopt;
  // Only the header fields are needed, so the file is closed at once.
  sf_close(file);
  if (info.samplerate <= 0 || info.frames <= 0) return std::nullopt;
  // The duration is frames divided by rate: 48,000 frames at 16,000 Hz give 3.0 s.
  return AudioMetadata{double(info.frames) / info.samplerate, info.samplerate};
}

std::optional<AudioMetadata> probe_with_ffprobe(const QString &path) {
  const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
  if (ffprobe.isEmpty()) return std::nullopt;
  QProcess probe;
  // Asks for the first audio stream's sample rate and the container's duration, printed as plain
  // "key=value" lines.
  probe.start(ffprobe, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                        QStringLiteral("a:0"), QStringLiteral("-show_entries"),
                        QStringLiteral("stream=sample_rate:format=duration"), QStringLiteral("-of"),
                        QStringLiteral("default=noprint_wrappers=1"), QStringLiteral("--"), path});
  // The probe is given 3 s; a slow or failed probe is killed and yields nullopt.
  if (!probe.waitForFinished(3000) || probe.exitCode() != 0) {
    probe.kill();
    probe.waitForFinished(500);
    return std::nullopt;
  }
  AudioMetadata metadata;
  for (const QByteArray &line : probe.readAllStandardOutput().split('\n')) {
    // "sample_rate=" is 12 characters long and "duration=" is 9; the value follows them. A missing
    // rate stays 0.
    if (line.startsWith("sample_rate=")) metadata.sample_rate_hz = line.mid(12).trimmed().toInt();
    if (line.startsWith("duration=")) metadata.duration_seconds = line.mid(9).trimmed().toDouble();
  }
  // Rejects zero, negative, NaN and infinite durations; a non-numeric value such as "N/A" parses
  // as 0 and is rejected too.
  if (!(metadata.duration_seconds > 0.0) || !std::isfinite(metadata.duration_seconds)) return std::nullopt;
  return metadata;
}

}  // namespace

std::optional<AudioMetadata> read_audio_metadata(const QString &path) {
  if (auto metadata = probe_with_sndfile(path)) return metadata;
  return probe_with_ffprobe(path);
}

std::optional<double> wav_duration_seconds(const QString &path) {
  try {
    const WavHeader header = read_wav_header(path);
    // Checked before duration_seconds() so that a rate of 0 is never divided by.
    if (header.frame_rate_hz <= 0) return std::nullopt;
    return header.duration_seconds();
  } catch (const std::exception &) {
    return std::nullopt;
  }
}

QString format_duration_mss(double seconds) {
  // Negative, NaN and infinite inputs show as "0:00"; minutes are not capped, so 3,725 s shows as
  // "62:05".
  const qint64 whole = (seconds > 0 && std::isfinite(seconds)) ? qint64(seconds) : 0;
  return QStringLiteral("%1:%2").arg(whole / 60).arg(whole % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace ondrel
