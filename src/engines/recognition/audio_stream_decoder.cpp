/*
 * Decodes an audio file into mono float blocks at a target rate and hands each block to a sink as
 * it is produced. libsndfile is tried first. If it refuses the file, the FFmpeg tool runs as a
 * child process writing float WAV to a pipe, and its header is parsed here. Both paths mix and
 * resample through MonoPipeline and report the decoder used and a duration from the delivered
 * sample count. Bad or undecodable input ends in RecognitionError, and cancellation ends in
 * RecognitionCancelled.
 */
#include "engines/recognition/audio_stream_decoder.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <sndfile.h>

#include "engines/recognition/speech_recognizer.h"
#include "engines/recognition/stream_resampler.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

// Limits both the wait for each read and the final wait for the process to end.
constexpr int kFfmpegStallMs = 60000;  // no output for this long: the decoder is stuck

// A null flag means the decode can never be cancelled.
void check_cancelled(const std::atomic<bool> *cancelled) {
  if (cancelled != nullptr && cancelled->load()) throw RecognitionCancelled("Transcription cancelled");
}

// Mixes interleaved frames to mono, resamples and hands the result on.
class MonoPipeline {
 public:
  // sink_ is only a reference, so the sink must outlive the pipeline. Both callers take it as a
  // parameter that does.
  MonoPipeline(int channels, int source_rate_hz, int target_rate_hz, const AudioBlockSink &sink)
      : channels_(channels), resampler_(source_rate_hz, target_rate_hz), sink_(sink) {}

  // Each mono sample is the mean of its channels, e.g. a stereo frame (0.2, 0.6) gives 0.4. mono_
  // and resampled_ are reused across calls.
  void push_interleaved(const float *frames, size_t frame_count) {
    mono_.resize(frame_count);
    for (size_t f = 0; f < frame_count; ++f) {
      float sum = 0.0f;
      for (int c = 0; c < channels_; ++c) sum += frames[f * size_t(channels_) + size_t(c)];
      mono_[f] = sum / float(channels_);
    }
    resampled_.clear();
    resampler_.push(mono_.data(), mono_.size(), resampled_);
    deliver();
  }
  // Flushes what the resampler still holds. It belongs after the last push, once.
  void finish() {
    resampled_.clear();
    resampler_.finish(resampled_);
    deliver();
  }
  size_t delivered() const { return delivered_; }

 private:
  // delivered_ counts samples at the target rate, which is why the duration is delivered divided
  // by that rate.
  void deliver() {
    if (resampled_.empty()) return;
    delivered_ += resampled_.size();
    sink_(resampled_.data(), resampled_.size());
  }
  int channels_;
  StreamResampler resampler_;
  const AudioBlockSink &sink_;
  std::vector<float> mono_, resampled_;
  size_t delivered_ = 0;
};

// libsndfile: recognises WAV, FLAC, OGG, MP3 and more by their content.
bool decode_with_sndfile(const QString &path, int target_rate_hz, const AudioBlockSink &sink,
                         const std::function<void(double)> &progress, const std::atomic<bool> *cancelled,
                         AudioStreamInfo &info, QString &reason) {
  SF_INFO format{};
  // On a failed open there is no handle, and sf_strerror(nullptr) reports the open error.
  SNDFILE *file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &format);
  if (file == nullptr) {
    reason = QString::fromUtf8(sf_strerror(nullptr));
    return false;
  }
  // Closes the file on every way out, including exceptions from check_cancelled or the sink.
  struct Closer {
    SNDFILE *file;
    ~Closer() { sf_close(file); }
  } closer{file};
  // Rejecting zero frames also keeps the progress division from dividing by zero.
  if (format.channels <= 0 || format.samplerate <= 0 || format.frames <= 0) {
    reason = QStringLiteral("no audio frames");
    return false;
  }
  MonoPipeline pipeline(format.channels, format.samplerate, target_rate_hz, sink);
  // Half a second of frames, at least 1024. For example, 44100 Hz reads 22050 frames at a time,
  // and 8000 Hz reads 1024.
  const sf_count_t block_frames = std::max(format.samplerate / 2, 1024);
  std::vector<float> interleaved(size_t(block_frames) * size_t(format.channels));
  sf_count_t frames_read_total = 0;
  for (;;) {
    check_cancelled(cancelled);
    const sf_count_t frames = sf_readf_float(file, interleaved.data(), block_frames);
    if (frames <= 0) break;
    pipeline.push_interleaved(interleaved.data(), size_t(frames));
    frames_read_total += frames;
    if (progress) progress(std::min(1.0, double(frames_read_total) / double(format.frames)));
  }
  // With nothing read, nothing reached the sink, so FFmpeg can still take the file over.
  if (frames_read_total == 0) {
    reason = QStringLiteral("no audio frames");
    return false;
  }
  pipeline.finish();
  info.decoder = QStringLiteral("libsndfile");
  info.duration_seconds = double(pipeline.delivered()) / double(target_rate_hz);
  return true;
}

QString ffmpeg_program() {
  // The bundled binary is used if it is executable. Otherwise the search path is tried, and an
  // empty result means none was found.
  const QString shipped = get_resource_path(QStringLiteral("ffmpeg/ffmpeg"));
  if (QFileInfo(shipped).isExecutable()) return shipped;
  return QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
}

// Reads the header ffmpeg writes before streaming 32-bit float WAV data.
// Returns the header's length once "data" is reached, 0 while more is needed,
// -1 when the stream is not a WAV.
long parse_wav_stream_header(const QByteArray &head, int &channels, int &rate_hz) {
  // Below 12 bytes the RIFF and WAVE tags cannot be checked yet.
  if (head.size() < 12) return 0;
  if (std::memcmp(head.constData(), "RIFF", 4) != 0 || std::memcmp(head.constData() + 8, "WAVE", 4) != 0) return -1;
  long at = 12;
  while (at + 8 <= head.size()) {
    const char *chunk = head.constData() + at;
    quint32 size = 0;
    std::memcpy(&size, chunk + 4, 4);
    // A "data" chunk ends the header, and the return value is the offset of the first sample byte.
    if (std::memcmp(chunk, "data", 4) == 0) return at + 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // A fmt body needs 16 bytes; until they arrive, the caller is asked for more.
      if (at + 8 + 16 > head.size()) return 0;
      quint16 channel_count = 0;
      quint32 rate = 0;
      // Channel count sits at byte 2 of the fmt body and the sample rate at byte 4, i.e. bytes 10
      // and 12 of the chunk.
      std::memcpy(&channel_count, chunk + 10, 2);
      std::memcpy(&rate, chunk + 12, 4);
      channels = channel_count;
      rate_hz = int(rate);
    }
    // Chunks are padded to even length. For example, a size of 17 advances by 8 + 17 + 1 = 26.
    at += 8 + long(size) + long(size % 2);
  }
  // More than 64 KiB without reaching "data" is treated as not a WAV.
  return head.size() > 65536 ? -1 : 0;
}

// The FFmpeg tool, for what libsndfile cannot read (M4A, AAC, WMA, video...).
// It decodes to 32-bit float WAV at the recording's own rate on a pipe; the
// resampling is ours, as for every other file.
bool decode_with_ffmpeg(const QString &path, int target_rate_hz, const AudioBlockSink &sink,
                        const std::atomic<bool> *cancelled, AudioStreamInfo &info, QString &reason) {
  const QString program = ffmpeg_program();
  if (program.isEmpty()) {
    reason = QStringLiteral("FFmpeg is not installed");
    return false;
  }
  QProcess process;
  // Keeps stderr out of the sample stream, so its last line can serve as the failure reason.
  process.setProcessChannelMode(QProcess::SeparateChannels);
  // An argument list, never a shell. The "file:" prefix keeps a name that
  // looks like an option or a protocol ("-y.wav", "http:x") a plain file.
  const QString input = QStringLiteral("file:") + QFileInfo(path).absoluteFilePath();
  // -vn, -sn and -dn drop video, subtitle and data streams. pcm_f32le in a wav container goes to
  // standard output.
  process.start(program, {QStringLiteral("-nostdin"), QStringLiteral("-hide_banner"), QStringLiteral("-v"),
                          QStringLiteral("error"), QStringLiteral("-i"), input, QStringLiteral("-vn"),
                          QStringLiteral("-sn"), QStringLiteral("-dn"), QStringLiteral("-acodec"),
                          QStringLiteral("pcm_f32le"), QStringLiteral("-f"), QStringLiteral("wav"),
                          QStringLiteral("pipe:1")});
  if (!process.waitForStarted(10000)) {
    reason = QStringLiteral("FFmpeg could not be started");
    return false;
  }
  // Closes stdin at once; nothing is ever written to the process.
  process.closeWriteChannel();
  // Kills a still-running FFmpeg on any exit, exceptions included, and waits up to 2 s for it.
  struct Reaper {
    QProcess &process;
    ~Reaper() {
      if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(2000);
      }
    }
  } reaper{process};

  QByteArray pending;
  long header_size = 0;
  int channels = 0, rate_hz = 0;
  std::unique_ptr<MonoPipeline> pipeline;
  // Appends whatever stdout holds. Until the header is complete it returns early. Then it builds
  // the pipeline once and drops the header bytes.
  auto consume = [&](bool at_end) {
    pending.append(process.readAllStandardOutput());
    if (!pipeline) {
      header_size = parse_wav_stream_header(pending, channels, rate_hz);
      // A non-WAV stream, or a header without channels or rate, throws. The catch below turns that
      // into a reason.
      if (header_size < 0 || (header_size > 0 && (channels <= 0 || rate_hz <= 0))) throw std::runtime_error("bad header");
      if (header_size == 0) return;
      pipeline = std::make_unique<MonoPipeline>(channels, rate_hz, target_rate_hz, sink);
      pending.remove(0, header_size);
    }
    const qsizetype frame_bytes = qsizetype(sizeof(float)) * channels;
    // Only whole frames are pushed and the remainder waits for the next read. For example, stereo
    // uses 8 bytes per frame, so 1001 pending bytes push 1000 and keep 1.
    const qsizetype whole = pending.size() / frame_bytes * frame_bytes;
    if (whole > 0) {
      pipeline->push_interleaved(reinterpret_cast<const float *>(pending.constData()), size_t(whole / frame_bytes));
      pending.remove(0, whole);
    }
    if (at_end) pipeline->finish();
  };
  try {
    while (process.state() != QProcess::NotRunning) {
      check_cancelled(cancelled);
      // No output for the full wait while FFmpeg still runs counts as a stall. If the wait ended
      // because the process exited, the loop falls through to consume.
      if (!process.waitForReadyRead(kFfmpegStallMs) && process.state() != QProcess::NotRunning) {
        reason = QStringLiteral("FFmpeg stopped responding");
        return false;
      }
      consume(false);
    }
    process.waitForFinished(kFfmpegStallMs);
    // A non-zero exit, a crash or a header never seen fails with FFmpeg's last stderr line.
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0 || !pipeline) {
      reason = QString::fromUtf8(process.readAllStandardError()).trimmed().section(QLatin1Char('\n'), -1);
      if (reason.isEmpty()) reason = QStringLiteral("no audio decoded");
      return false;
    }
    // Reads the bytes left after exit and flushes the resampler.
    consume(true);
  } catch (const RecognitionCancelled &) {
    throw;
  } catch (const std::exception &) {
    reason = QStringLiteral("FFmpeg produced no readable audio");
    return false;
  }
  // A valid header followed by no samples is rejected as no audio.
  if (pipeline->delivered() == 0) {
    reason = QStringLiteral("no audio frames");
    return false;
  }
  info.decoder = QStringLiteral("ffmpeg");
  info.duration_seconds = double(pipeline->delivered()) / double(target_rate_hz);
  return true;
}

}  // namespace

// The checks run in this order so the user gets the most specific message: missing, not a file,
// empty, unreadable.
AudioStreamInfo decode_audio_stream(const QString &path, int target_rate_hz, const AudioBlockSink &sink,
                                    const std::function<void(double)> &progress, const std::atomic<bool> *cancelled) {
  const QFileInfo file(path);
  const QString name = file.fileName();
  if (path.isEmpty() || !file.exists())
    throw RecognitionError(QStringLiteral("Audio file not found: %1. Check that the recording still exists.").arg(path));
  if (!file.isFile())
    throw RecognitionError(QStringLiteral("'%1' is not a file. Choose an audio recording.").arg(name));
  if (file.size() == 0)
    throw RecognitionError(QStringLiteral("The file '%1' is empty. Choose a recording that contains audio.").arg(name));
  if (!file.isReadable())
    throw RecognitionError(QStringLiteral("The file '%1' cannot be read. Check its permissions.").arg(name));

  // libsndfile refuses a file before delivering anything, so FFmpeg can
  // still take it over from the start.
  AudioStreamInfo info;
  QString sndfile_reason, ffmpeg_reason;
  if (decode_with_sndfile(path, target_rate_hz, sink, progress, cancelled, info, sndfile_reason)) return info;
  if (decode_with_ffmpeg(path, target_rate_hz, sink, cancelled, info, ffmpeg_reason)) {
    // Only libsndfile reports progress while decoding; after FFmpeg, progress jumps straight to
    // 1.0.
    if (progress) progress(1.0);
    return info;
  }
  // The FFmpeg reason, from the later attempt, is shown when it has one.
  const QString reason = ffmpeg_reason.isEmpty() ? sndfile_reason : ffmpeg_reason;
  throw RecognitionError(QStringLiteral("'%1' could not be read as audio (%2). Choose a WAV, MP3, M4A, OGG or FLAC "
                                        "recording.")
                             .arg(name, reason));
}

}  // namespace ondrel
