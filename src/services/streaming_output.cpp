/*
 * Owns at most one output stream and runs opening, writing, stopping and the queries one at a time
 * behind one mutex. open replaces any earlier stream, write feeds raw PCM bytes into it, and stop
 * or abort ends it. Failures are logged with the service's own texts and reported as an empty
 * result or false instead of being thrown.
 */
#include "services/streaming_output.h"

#include <portaudio.h>

namespace ondrel {

std::optional<QString> StreamingOutput::open(PortAudioSession &session,
                                             const std::function<std::optional<int>()> &choose_device,
                                             int sample_rate, int channels, int sample_width,
                                             unsigned long frames_per_buffer, const QString &session_id) {
  std::lock_guard lock(mutex_);
  try {
    // The old stream and the timing are dropped before the device is chosen, so an empty choice or
    // a failed open leaves no stream active.
    stream_.reset();
    first_write_time_.reset();
    const std::optional<int> device_index = choose_device();
    if (!device_index) return std::nullopt;
    // Any width other than 4 opens 16-bit integer samples.
    const unsigned long sample_format = sample_width == 4 ? paFloat32 : paInt16;
    stream_ = session.open_output_stream(*device_index, sample_format, channels, sample_rate, frames_per_buffer,
                                         label_.display_name.isEmpty() ? nullptr : &label_);
    logger_->info(fmt::runtime(texts_.started), session_id, channels, sample_rate, *device_index);
    return session_id;
  } catch (const std::exception &e) {
    logger_->error(fmt::runtime(texts_.start_failed), e.what());
    return std::nullopt;
  }
}

bool StreamingOutput::write(const QByteArray &pcm, bool is_final) {
  std::lock_guard lock(mutex_);
  if (!stream_) {
    logger_->warn(fmt::runtime(texts_.no_session));
    return false;
  }
  try {
    // Stamped before the bytes go out, so a write that then fails still sets the time.
    if (!first_write_time_) first_write_time_ = std::chrono::steady_clock::now();
    stream_->write(pcm.constData(), pcm.size());
    if (is_final) logger_->debug(fmt::runtime(texts_.final_chunk));
    return true;
  } catch (const std::exception &e) {
    logger_->error(fmt::runtime(texts_.write_failed), e.what());
    return false;
  }
}

bool StreamingOutput::stop() { return end(false); }

bool StreamingOutput::abort() { return end(true); }

bool StreamingOutput::end(bool drop_buffered) {
  std::lock_guard lock(mutex_);
  // Ending when no stream is open counts as success, so stop and abort can be called repeatedly.
  if (!stream_) return true;
  try {
    if (drop_buffered)
      stream_->abort();
    else
      stream_->close();
    stream_.reset();
    logger_->info(fmt::runtime(texts_.stopped));
    return true;
  } catch (const std::exception &e) {
    logger_->error(fmt::runtime(texts_.stop_failed), e.what());
    // The stream is dropped even when closing fails, so is_active reports false afterwards.
    stream_.reset();
    return false;
  }
}

std::optional<std::chrono::steady_clock::time_point> StreamingOutput::first_write_time() {
  std::lock_guard lock(mutex_);
  return first_write_time_;
}

bool StreamingOutput::is_active() {
  std::lock_guard lock(mutex_);
  return stream_ != nullptr;
}

}  // namespace ondrel
