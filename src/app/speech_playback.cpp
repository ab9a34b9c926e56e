// The controller's playing of speech: one request at a time, streamed to the
// speakers and the virtual microphone while it is being synthesised, status
// texts that follow what the outputs really do, and Stop.
#include <algorithm>
#include <cmath>
#include <functional>

#include <qcoro/qcorotimer.h>

#include <QFile>

#include "app/ondrel_app.h"
#include "models/voice_profile.h"
#include "app/speech_companions.h"
#include "services/audio_coordinator.h"
#include "services/device_resilience_manager.h"
#include "services/playback_output_service.h"
#include "services/output_device_choice.h"
#include "services/qwen_tts_service.h"
#include "utils/logging.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// The speech engines speak at this rate; the outputs open their streams at
// once with it, while the first sentence is still being synthesised.
constexpr int kSpeechRateHz = 24000;

QByteArray to_pcm16(const std::vector<float> &samples) {
  QByteArray pcm(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
  auto *out = reinterpret_cast<unsigned char *>(pcm.data());
  for (size_t i = 0; i < samples.size(); ++i) {
    const float clamped = std::clamp(samples[i], -1.0f, 1.0f);
    const auto value = static_cast<qint16>(std::lround(clamped * 32767.0f));
    out[2 * i] = static_cast<unsigned char>(value & 0xFF);
    out[2 * i + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  }
  return pcm;
}

// Speech from an engine with another rate, brought to the stream's rate.
std::vector<float> resample_linear(const std::vector<float> &samples, int from_hz, int to_hz) {
  if (from_hz == to_hz || from_hz <= 0 || samples.empty()) return samples;
  const size_t count = static_cast<size_t>(double(samples.size()) * to_hz / from_hz);
  std::vector<float> out(count);
  for (size_t i = 0; i < count; ++i) {
    const double position = double(i) * from_hz / to_hz;
    const size_t left = std::min(static_cast<size_t>(position), samples.size() - 1);
    const size_t right = std::min(left + 1, samples.size() - 1);
    const double fraction = position - double(left);
    out[i] = static_cast<float>(samples[left] * (1.0 - fraction) + samples[right] * fraction);
  }
  return out;
}

// Synthesis runs this far ahead of playback at most: a long paste is made
// as it is heard, not all at once into memory.
constexpr double kSynthesisAheadSeconds = 20.0;

QCoro::Task<void> wait_while(std::function<bool()> too_far_ahead) {
  while (too_far_ahead()) co_await QCoro::sleepFor(std::chrono::milliseconds(200));
}

// "Playback error: Virtual device 3 not available" -> "Virtual device 3 not available".
QString reason_of(const QString &error) {
  static const QString prefix = QStringLiteral("Playback error: ");
  const QString reason = error.startsWith(prefix) ? error.mid(prefix.size()) : error;
  return reason.isEmpty() ? QStringLiteral("unknown error") : reason;
}

}  // namespace

void OndrelApp::connect_speech_events() {
  if (audio_coordinator_) {
    connect(audio_coordinator_, &AudioCoordinator::output_started, this, &OndrelApp::on_output_started);
    connect(audio_coordinator_, &AudioCoordinator::output_ended, this, &OndrelApp::on_output_ended);
    connect(audio_coordinator_, &AudioCoordinator::coordination_finished, this, &OndrelApp::on_coordination_finished);
  }
  if (tts_service_) {
    QPointer<OndrelApp> self(this);
    // Each sentence plays as soon as it is synthesised, and replay reads the
    // file: the answer need not hold the whole text too.
    tts_service_->set_keep_streamed_audio(false);
    tts_service_->set_chunk_pacing([self] {
      return wait_while([self] {
        return self && self->active_speech_ && self->active_speech_->generating && self->audio_coordinator_ &&
               self->audio_coordinator_->unplayed_seconds(self->active_speech_->coordination_id) >
                   kSynthesisAheadSeconds;
      });
    });
    tts_service_->set_audio_chunk_ready_callback([self](const AudioChunk &chunk) {
      if (self && self->active_speech_ && self->active_speech_->generating) {
        self->feed_speech(chunk.audio_data, chunk.sample_rate);
        if (self->companions_ && chunk.sample_rate > 0) {
          self->companions_->sentence_fed(chunk.chunk_index, chunk.text_segment,
                                          static_cast<qint64>(chunk.audio_data.size()) * 1000 / chunk.sample_rate);
        }
      }
    });
  }
}

OutputPlan OndrelApp::plan_outputs() {
  QList<AudioDevice> devices;
  std::optional<AudioDevice> system_default;
  auto *monitor = audio_coordinator_ ? audio_coordinator_->monitor_service() : nullptr;
  if (auto *client = monitor ? monitor->audio_client() : nullptr) {
    try {
      devices = client->enumerate_audio_devices();
    } catch (const std::exception &e) {
      logger_->warn("Could not list the audio devices: {}", e.what());
    }
    system_default = client->get_default_output_device();
  }
  // A device the sound server has removed is not chosen, even while the
  // audio library's list (read again once no stream is open) still shows it.
  if (resilience_manager_) {
    const QStringList absent = resilience_manager_->absent_device_names();
    devices.removeIf([&absent](const AudioDevice &device) { return absent.contains(device.name); });
  }
  const OutputPlan plan = choose_output_devices(settings_ ? *settings_ : AppSettings{}, devices, system_default);
  if (plan.speakers_replaced && settings_ && settings_->monitor_device_id) {
    logger_->warn("Monitor device {} not found, using default", *settings_->monitor_device_id);
  }
  logger_->info("Speakers: {} ({}); virtual microphone: {}", plan.speakers ? plan.speakers->name : QStringLiteral("none"),
                to_string(plan.speakers_reason),
                plan.cable ? plan.cable->name
                           : (plan.cable_configured ? QStringLiteral("not found") : QStringLiteral("not configured")));
  return plan;
}

void OndrelApp::enqueue_speech(QueuedSpeech job) {
  speech_queue_.push_back(std::move(job));
  if (!active_speech_) {
    start_next_speech();
    return;
  }
  // Never on top of the speech under way: it waits its turn.
  const int waiting = static_cast<int>(speech_queue_.size());
  set_status(QStringLiteral("Queued: speaks when the current speech ends (%1 waiting)").arg(waiting));
}

void OndrelApp::start_next_speech() {
  if (active_speech_ || speech_queue_.empty()) {
    if (main_window_ && !active_speech_) main_window_->set_speaking(false);
    return;
  }
  QueuedSpeech job = std::move(speech_queue_.front());
  speech_queue_.pop_front();
  ActiveSpeech active;
  active.serial = ++speech_serial_;
  active.job = job;
  active_speech_ = active;
  if (main_window_) main_window_->set_speaking(true);
  if (job.is_replay) {
    set_status(QStringLiteral("Replaying last audio..."));
  } else if (!job.render_to_path.isEmpty()) {
    set_status(QStringLiteral("Generating speech for the saved file..."), true);
  } else {
    if (companions_) companions_->speech_begun(job.typed_text.isEmpty() ? job.request.text : job.typed_text);
    set_status(QStringLiteral("Generating speech..."), true);
  }
  QPointer<OndrelApp> self(this);
  const int serial = active.serial;
  _run_async_task([self, serial, job]() { return run_speech(self, serial, job); }, {},
                  [self, serial](std::exception_ptr error) {
                    if (self && self->is_current(serial))
                      self->finish_speech(QStringLiteral("Playback failed: ") + describe_exception(error));
                  });
}

QCoro::Task<void> OndrelApp::run_speech(QPointer<OndrelApp> self, int serial, QueuedSpeech job) {
  if (!self || !self->is_current(serial)) co_return;

  std::function<QCoro::Task<QwenTTSResponse>()> generation;
  if (!job.is_replay) {
    try {
      if (!self->tts_service_ || !self->tts_service_->is_running()) {
        self->finish_speech(QStringLiteral("TTS service not available"));
        co_return;
      }
      const auto voice = self->speaking_voice();
      if (!voice) {
        self->finish_speech(QStringLiteral("No voice profile available"));
        co_return;
      }
      generation = self->generation_for(*voice, job.request);
      if (!generation) {
        self->after_failed_generation(job);
        self->finish_speech(QString());  // the reason is already shown
        co_return;
      }
      self->logger_->info("Speaking with voice '{}' ({})", voice->name, to_string(voice->voice_type));
    } catch (const std::exception &e) {
      self->logger_->error("Error handling speak request: {}", e.what());
      self->after_failed_generation(job);
      self->finish_speech(QStringLiteral("Generation failed: ") + QString::fromUtf8(e.what()));
      co_return;
    }
  }
  if (!job.render_to_path.isEmpty()) {
    // Synthesised into a file, never played: nothing is fed while it is made.
    QwenTTSResponse response;
    QString error;
    // Spoken speech is kept by the outputs and the replay file; a file made
    // without playing needs the whole answer instead.
    if (self->tts_service_) self->tts_service_->set_keep_streamed_audio(true);
    try {
      response = co_await generation();
      if (self && self->tts_service_) self->tts_service_->set_keep_streamed_audio(false);
      if (!response.success) error = response.error_message;
      else if (response.audio_data.empty()) error = QStringLiteral("No audio data generated");
    } catch (const std::exception &e) {
      if (self && self->tts_service_) self->tts_service_->set_keep_streamed_audio(false);
      error = QString::fromUtf8(e.what());
    }
    if (!self) co_return;
    if (!self->is_current(serial)) {
      if (job.render_done) job.render_done(false, QStringLiteral("Stopped"));
      co_return;
    }
    if (error.isEmpty() && !write_wav_file(job.render_to_path, response.audio_data, response.sample_rate, &error) &&
        error.isEmpty()) {
      error = QStringLiteral("cannot write %1").arg(job.render_to_path);
    }
    if (job.render_done) job.render_done(error.isEmpty(), error);
    self->finish_speech(error.isEmpty() ? QStringLiteral("Audio saved to %1").arg(job.render_to_path)
                                        : QStringLiteral("Saving the audio failed: ") + error);
    co_return;
  }
  if (!self->audio_coordinator_) {
    self->logger_->warn("Audio coordinator not available for playback");
    self->finish_speech(QStringLiteral("Audio coordinator not available"));
    co_return;
  }

  // Both outputs open their streams now, while the first sentence is made.
  const OutputPlan plan = self->plan_outputs();
  // A failure shown for the previous request lasts until this one.
  if (self->main_window_) {
    self->main_window_->update_virtual_mic_status(plan.cable.has_value(), plan.cable ? plan.cable->name : QString());
  }
  const bool use_cable = plan.cable_configured && plan.cable.has_value();
  // New speech is always fed in one format, so the streams open before the
  // first sentence exists; a replay's format is its file's.
  std::optional<PcmFormat> feed_format;
  if (!job.is_replay) feed_format = PcmFormat{kSpeechRateHz, 1, 16};
  const auto started =
      co_await self->audio_coordinator_->start_feed_playback(plan.speakers, plan.cable, use_cable, 1.0, feed_format);
  if (!self || !self->is_current(serial)) {
    if (self && started.success) self->audio_coordinator_->stop_coordination(started.coordination_id);
    co_return;
  }
  if (!started.success) {
    self->logger_->error("Playback could not start: {}", started.error_message);
    self->finish_speech(plan.cable_configured ? QStringLiteral("Audio playback failed")
                                              : QStringLiteral("No audio devices available"));
    co_return;
  }
  auto &active = *self->active_speech_;
  active.coordination_id = started.coordination_id;
  active.cable_configured = plan.cable_configured;
  active.monitor_expected = started.monitor_task != nullptr;
  active.cable_expected = plan.cable_configured;
  if (plan.cable_configured && !started.virtual_task) {
    active.cable_ended = true;
    active.cable_failure = plan.cable ? QStringLiteral("the virtual microphone service is not available")
                                      : QStringLiteral("the configured device was not found");
    if (self->main_window_) self->main_window_->report_virtual_mic_failure(active.cable_failure);
  }

  if (job.is_replay) {
    try {
      const WavClip clip = parse_wav_clip(job.replay_wav);
      self->audio_coordinator_->feed_audio(active.coordination_id,
                                           PcmFormat{clip.sample_rate_hz, clip.channels, clip.bits_per_sample},
                                           clip.pcm);
    } catch (const std::exception &e) {
      self->logger_->error("Replay audio unreadable: {}", e.what());
      self->audio_coordinator_->stop_coordination(active.coordination_id);
      self->finish_speech(QStringLiteral("Replay failed: ") + QString::fromUtf8(e.what()));
      co_return;
    }
    self->audio_coordinator_->close_feed(active.coordination_id);
    co_return;
  }

  active.generating = true;
  QwenTTSResponse response;
  std::exception_ptr failure;
  try {
    response = co_await generation();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !self->is_current(serial)) co_return;  // stopped meanwhile
  auto &now = *self->active_speech_;
  now.generating = false;
  QString problem;
  if (failure) {
    problem = QStringLiteral("Generation failed: ") + describe_exception(failure);
  } else if (!response.success) {
    self->logger_->error("Speech generation failed: {}", response.error_message);
    problem = QStringLiteral("Generation failed: ") + response.error_message;
  } else if (response.audio_data.empty() && now.samples_fed == 0) {
    self->logger_->warn("Speech generation returned no audio");
    problem = QStringLiteral("No audio data generated");
  }
  if (!problem.isEmpty()) {
    self->after_failed_generation(now.job);
    // What was already spoken of a failed text stays heard; nothing more comes.
    if (now.samples_fed == 0) {
      self->audio_coordinator_->stop_coordination(now.coordination_id);
      self->finish_speech(problem);
    } else {
      now.generation_failure = problem;
      self->audio_coordinator_->close_feed(now.coordination_id);
      self->set_status(problem);
    }
    co_return;
  }
  // A batch answer (no sentence was streamed) is played whole.
  if (now.samples_fed == 0) {
    self->feed_speech(response.audio_data, response.sample_rate);
    if (self->companions_ && response.sample_rate > 0) {
      self->companions_->sentence_fed(-1, QString(),
                                      static_cast<qint64>(response.audio_data.size()) * 1000 / response.sample_rate);
    }
  }
  now.generated = true;
  self->audio_coordinator_->close_feed(now.coordination_id);
  // The whole text now exists and can be replayed. No "generated" status:
  // the outputs say what is heard, and the first sentence is usually
  // playing by now.
  self->logger_->info("Whole text synthesised: {} chunk(s)", response.chunks_generated);
  if (self->main_window_) self->main_window_->set_replay_enabled(true);
}

void OndrelApp::feed_speech(const std::vector<float> &samples, int sample_rate_hz) {
  if (!active_speech_ || active_speech_->coordination_id.isEmpty() || samples.empty()) return;
  const auto &pcm_source = sample_rate_hz == kSpeechRateHz ? samples : resample_linear(samples, sample_rate_hz, kSpeechRateHz);
  audio_coordinator_->feed_audio(active_speech_->coordination_id, PcmFormat{kSpeechRateHz, 1, 16}, to_pcm16(pcm_source));
  active_speech_->samples_fed += static_cast<qsizetype>(pcm_source.size());
}

void OndrelApp::on_output_started(const QString &coordination_id, const QString &output) {
  if (!active_speech_ || active_speech_->coordination_id != coordination_id) return;
  (output == QStringLiteral("monitor") ? active_speech_->monitor_started : active_speech_->cable_started) = true;
  if (companions_ && !active_speech_->job.is_replay) companions_->playback_started();
  show_playing_status();
}

void OndrelApp::on_output_ended(const QString &coordination_id, const QString &output, PlaybackStatus status,
                                const QString &error) {
  if (!active_speech_ || active_speech_->coordination_id != coordination_id) return;
  const bool is_monitor = output == QStringLiteral("monitor");
  (is_monitor ? active_speech_->monitor_ended : active_speech_->cable_ended) = true;
  if (status == PlaybackStatus::FAILED) {
    const QString reason = reason_of(error);
    logger_->warn("{} failed: {}", is_monitor ? "Speakers" : "Virtual microphone", reason);
    if (is_monitor) {
      active_speech_->speakers_failure = reason;
    } else {
      active_speech_->cable_failure = reason;
      if (main_window_) main_window_->report_virtual_mic_failure(reason);
    }
    active_speech_->playing_shown = false;  // say it at once
  }
  show_playing_status();
}

QString OndrelApp::failure_note() const {
  if (!active_speech_) return {};
  QStringList notes;
  if (!active_speech_->speakers_failure.isEmpty()) notes << QStringLiteral("speakers failed: ") + active_speech_->speakers_failure;
  if (!active_speech_->cable_failure.isEmpty())
    notes << QStringLiteral("virtual microphone failed: ") + active_speech_->cable_failure;
  return notes.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(notes.join(QStringLiteral("; ")));
}

// Says where the speech is heard once every output has started or failed.
void OndrelApp::show_playing_status() {
  if (!active_speech_ || active_speech_->playing_shown) return;
  auto &a = *active_speech_;
  if (!a.generation_failure.isEmpty()) return;  // the failure stays said while the heard part plays out
  const bool monitor_settled = !a.monitor_expected || a.monitor_started || a.monitor_ended;
  const bool cable_settled = !a.cable_expected || a.cable_started || a.cable_ended;
  if (!monitor_settled || !cable_settled || !(a.monitor_started || a.cable_started)) return;
  a.playing_shown = true;
  QString text;
  if (a.monitor_started && a.cable_started) {
    text = QStringLiteral("Playing audio on speakers and virtual microphone");
  } else if (a.monitor_started) {
    text = QStringLiteral("Playing audio on speakers");
  } else {
    text = QStringLiteral("Playing audio on virtual microphone");
  }
  set_status(text + failure_note());
}

void OndrelApp::on_coordination_finished(const QString &coordination_id) {
  if (!active_speech_ || active_speech_->coordination_id != coordination_id) return;
  const auto &a = *active_speech_;
  if (!a.monitor_started && !a.cable_started) {
    finish_speech((a.cable_configured ? QStringLiteral("Audio playback failed") : QStringLiteral("No audio devices available")) +
                  failure_note());
    return;
  }
  if (!a.generation_failure.isEmpty()) {
    // The start of the text was heard, the rest could not be made: that is what is said.
    finish_speech(a.generation_failure + failure_note());
    return;
  }
  if (main_window_) main_window_->set_replay_enabled(true);
  active_speech_->completed = a.generated;
  finish_speech((a.job.is_replay ? QStringLiteral("Replay complete") : QStringLiteral("Audio playback completed")) +
                failure_note());
}

void OndrelApp::after_failed_generation(const QueuedSpeech &job) {
  // A history entry spoken into a file reports its own failure; replay and the field stay.
  if (job.is_replay || !job.render_to_path.isEmpty()) return;
  try {
    // Replay would otherwise play the text before this one.
    if (tts_service_) {
      const QString path = tts_service_->get_cached_audio_path();
      if (!path.isEmpty() && QFile::exists(path) && !QFile::remove(path))
        logger_->warn("Could not forget the replay audio at {}", path);
    }
    if (main_window_) {
      main_window_->set_replay_enabled(false);
      // What the user typed, not what the pronunciation list made of it.
      main_window_->give_back_text(job.typed_text.isEmpty() ? job.request.text : job.typed_text);
    }
  } catch (const std::exception &e) {
    logger_->error("After a failed generation: {}", e.what());
  }
}

void OndrelApp::finish_speech(const QString &final_status) {
  if (active_speech_ && companions_ && !active_speech_->job.is_replay && active_speech_->job.render_to_path.isEmpty()) {
    const bool completed = active_speech_->completed;
    const QString audio = completed && tts_service_ ? tts_service_->get_cached_audio_path() : QString();
    companions_->speech_over(completed, active_speech_->job.history_id, audio);
  }
  active_speech_.reset();
  if (!final_status.isEmpty()) set_status(final_status);
  if (speech_queue_.empty()) {
    if (main_window_) main_window_->set_speaking(false);
    return;
  }
  start_next_speech();
}

void OndrelApp::stop_speaking() {
  const bool anything = active_speech_ || !speech_queue_.empty();
  for (const auto &waiting : speech_queue_) {
    if (waiting.render_done) waiting.render_done(false, QStringLiteral("Stopped"));
  }
  speech_queue_.clear();
  if (active_speech_) {
    const auto active = *active_speech_;
    active_speech_.reset();  // later events of this speech are not ours any more
    if (companions_ && !active.job.is_replay) companions_->speech_over(false, QString(), QString());
    if (active.job.render_done) active.job.render_done(false, QStringLiteral("Stopped"));
    if (active.generating && tts_service_) tts_service_->cancel_generation();
    if (audio_coordinator_ && !active.coordination_id.isEmpty()) {
      audio_coordinator_->stop_coordination(active.coordination_id);
    }
  }
  if (main_window_) main_window_->set_speaking(false);
  if (anything) {
    logger_->info("Speech stopped by the user");
    set_status(QStringLiteral("Speech stopped"));
  }
}

}  // namespace ondrel
