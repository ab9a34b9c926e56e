/*
 * Decodes a recording into mono float samples. libsndfile is tried first and keeps the file's own
 * rate. If it fails, or decodes no samples, the FFmpeg program converts the file to mono 32-bit
 * float at a requested rate and writes it to a pipe. Missing or empty files are rejected before
 * either decoder runs, and every failure reaches the caller as a std::runtime_error.
 */
#include "utils/audio_file_reader.h"

#include <stdexcept>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <sndfile.h>

#include "utils/portable_paths.h"

namespace ondrel {
namespace {

bool read_with_sndfile(const QString &path, DecodedAudio &out, QString &reason) {
  SF_INFO info{};
  // The path goes through QFile::encodeName so that non-ASCII names reach the C library in the
  // file system's encoding.
  SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
  if (file == nullptr) {
    // With no handle to ask, sf_strerror(nullptr) gives the reason the last open failed.
    reason = QString::fromUtf8(sf_strerror(nullptr));
    return false;
  }
  // A rate or channel count of 0 is checked here, because later code divides by the channel count.
  if (info.channels <= 0 || info.samplerate <= 0) {
    sf_close(file);
    reason = QStringLiteral("no audio channels");
    return false;
  }
  // Room for every frame the header announces, with the channels interleaved.
  std::vector<float> interleaved(size_t(info.frames) * size_t(info.channels));
  const sf_count_t frames = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  out.sample_rate_hz = info.samplerate;
  // The size comes from the frames actually read, which may be fewer than announced; a negative
  // error count becomes 0.
  out.samples.resize(size_t(std::max<sf_count_t>(frames, 0)));
  for (size_t f = 0; f < out.samples.size(); ++f) {
    float sum = 0.0f;
    for (int c = 0; c < info.channels; ++c) sum += interleaved[f * size_t(info.channels) + size_t(c)];
    // Channels are averaged, not summed, so that mono stays in range: a stereo frame of 0.5 and
    // -0.5 gives 0.
    out.samples[f] = sum / float(info.channels);
  }
  return true;
}

// Uses the configured FFmpeg folder when it holds an executable "ffmpeg"; otherwise searches PATH.
// An empty result means FFmpeg was not found.
QString ffmpeg_program() {
  const QString folder = get_ffmpeg_path();
  if (!folder.isEmpty()) {
    const QString candidate = QDir(folder).filePath(QStringLiteral("ffmpeg"));
    if (QFileInfo(candidate).isExecutable()) return candidate;
  }
  return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

bool read_with_ffmpeg(const QString &path, int rate_hz, DecodedAudio &out, QString &reason) {
  const QString program = ffmpeg_program();
  if (program.isEmpty()) {
    reason = QStringLiteral("FFmpeg is not installed");
    return false;
  }
  QProcess process;
  // An argument list, never a shell: the path is only ever a file name.
  process.start(program, {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                          QStringLiteral("-i"), QFileInfo(path).absoluteFilePath(), QStringLiteral("-f"),
                          QStringLiteral("f32le"), QStringLiteral("-ac"), QStringLiteral("1"), QStringLiteral("-ar"),
                          QString::number(rate_hz), QStringLiteral("pipe:1")});
  // Waits up to 5 s for FFmpeg to start.
  if (!process.waitForStarted(5000)) {
    reason = QStringLiteral("FFmpeg could not be started");
    return false;
  }
  // Closing stdin means FFmpeg cannot block waiting for input.
  process.closeWriteChannel();
  // Waits up to 120 s for the decode; after that the process is killed and given 1 s to exit.
  if (!process.waitForFinished(120000)) {
    process.kill();
    process.waitForFinished(1000);
    reason = QStringLiteral("FFmpeg timed out");
    return false;
  }
  const QByteArray data = process.readAllStandardOutput();
  // Fewer than 4 bytes is not even one float sample, so that output is treated as a failure.
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || data.size() < 4) {
    // Only the last line of FFmpeg's error output is kept as the reason.
    reason = QString::fromUtf8(process.readAllStandardError()).trimmed().section(QLatin1Char('\n'), -1);
    if (reason.isEmpty()) reason = QStringLiteral("no audio decoded");
    return false;
  }
  out.sample_rate_hz = rate_hz;
  // Whole floats only: 10 bytes of output give 2 samples, and any trailing partial sample is
  // dropped.
  out.samples.resize(size_t(data.size()) / sizeof(float));
  std::memcpy(out.samples.data(), data.constData(), out.samples.size() * sizeof(float));
  return true;
}

}  // namespace

DecodedAudio read_audio_file(const QString &path, int ffmpeg_rate_hz) {
  const QFileInfo info(path);
  if (path.isEmpty() || !info.exists() || !info.isFile())
    throw std::runtime_error(("Reference audio not found: " + path).toStdString());
  // An empty file is reported here, before either decoder gives a vaguer message.
  if (info.size() == 0)
    throw std::runtime_error(("Invalid audio file format: " + info.fileName() + " is empty").toStdString());
  DecodedAudio audio;
  QString sndfile_reason, ffmpeg_reason;
  // A file libsndfile opens but yields no samples from still goes on to FFmpeg.
  if (read_with_sndfile(path, audio, sndfile_reason) && !audio.samples.empty()) return audio;
  // Clears anything the failed libsndfile attempt left behind before FFmpeg fills the result.
  audio = {};
  if (read_with_ffmpeg(path, ffmpeg_rate_hz, audio, ffmpeg_reason) && !audio.samples.empty()) return audio;
  // FFmpeg's reason is preferred; libsndfile's is used only when FFmpeg gave none.
  throw std::runtime_error(("Invalid audio file format: could not decode " + info.fileName() + " (" +
                            (ffmpeg_reason.isEmpty() ? sndfile_reason : ffmpeg_reason) + ")")
                               .toStdString());
}

}  // namespace ondrel
