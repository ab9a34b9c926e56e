// The controller's speech road: a speak request in the active voice, the
// finished audio played on the speakers and the virtual microphone, replay,
// voice changes and the speech service's health.
#include <QElapsedTimer>
#include <QFile>
#include <qcoro/qcorotimer.h>
#include <QFileInfo>

#include "app/ondrel_app.h"
#include "models/emotion_preset.h"
#include "models/voice_profile.h"
#include "services/audio_coordinator.h"
#include "services/device_resilience_manager.h"
#include "services/configuration_service.h"
#include "services/monitor_audio_service.h"
#include "services/output_device_choice.h"
#include "services/qwen_tts_service.h"
#include "services/virtual_microphone_service.h"
#include "services/voice_profile_service.h"
#include "utils/logging.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// How long an output may take to open its stream before it counts as failed.
constexpr qint64 kOutputStartLimitMs = 5000;

// An output has started once its stream took the first block of audio; a
// task that is merely "playing" may still fail to open its device.
bool output_started(const std::shared_ptr<PlaybackTaskBase> &task) {
  return task && (task->first_write_time().has_value() || task->status() == PlaybackStatus::COMPLETED);
}

// Started, failed, stopped, or never there: nothing more to wait for.
bool output_settled(const std::shared_ptr<PlaybackTaskBase> &task) {
  if (!task || output_started(task)) return true;
  const auto status = task->status();
  return status == PlaybackStatus::FAILED || status == PlaybackStatus::STOPPED;
}

// Voices that speak without a recording of their own.
bool needs_no_recording(const VoiceProfile &voice) {
  return voice.voice_type == VoiceType::BUNDLED || voice.voice_type == VoiceType::EMBEDDING ||
         voice.voice_type == VoiceType::OPTIMIZED || voice.file_path.startsWith(QStringLiteral("bundled:")) ||
         voice.file_path.startsWith(QStringLiteral("embedding:")) ||
         voice.file_path.startsWith(QStringLiteral("optimized:"));
}

}  // namespace

// Playback starts on a later turn of the event loop, by which time the
// controller may be gone (shutdown): then nothing is played.
QCoro::Task<bool> OndrelApp::play_if_alive(QPointer<OndrelApp> self, QByteArray wav) {
  if (!self) co_return false;
  co_return co_await self->_play_generated_audio(std::move(wav));
}

void OndrelApp::set_status(const QString &text, bool is_generating) {
  logger_->info("Status: {}", text);
  // A later request may still be generating when an earlier one finishes.
  if (main_window_) main_window_->set_generation_status(text, is_generating || generations_in_flight_ > 0);
}

void OndrelApp::_on_text_generate_requested(const QString &text) {
  logger_->info("Generating speech for: {}", text.left(50));
  set_status(QStringLiteral("Generating speech..."), true);
  try {
    if (!tts_service_ || !tts_service_->is_running()) {
      set_status(QStringLiteral("TTS service not available"));
      return;
    }
    std::optional<VoiceProfile> voice;
    try {
      if (voice_manager_) voice = voice_manager_->get_active_profile();
      if (voice && !needs_no_recording(*voice) && !QFileInfo::exists(voice->file_path)) {
        logger_->warn("Active voice file not found: {}", voice->file_path);
        voice.reset();
      }
    } catch (const std::exception &e) {
      logger_->error("Error reading the active voice: {}", e.what());
      voice.reset();
    }
    if (!voice && voice_manager_) {
      const auto valid = voice_manager_->get_valid_profiles();
      if (!valid.empty()) {
        voice = valid.begin()->second;
        logger_->info("Using fallback voice profile: {}", voice->name);
        // The label names the voice the user is hearing.
        if (main_window_) main_window_->update_voice_label(voice->name);
      }
    }
    if (!voice) {
      set_status(QStringLiteral("No voice profile available"));
      return;
    }
    start_generation(*voice, text);
  } catch (const std::exception &e) {
    logger_->error("Error handling speak request: {}", e.what());
    set_status(QStringLiteral("Generation failed: ") + QString::fromUtf8(e.what()));
  }
}

void OndrelApp::start_generation(const VoiceProfile &voice, const QString &text) {
  QString instruct;
  QString emotion_id = QStringLiteral("neutral");
  if (voice_type_info(voice.voice_type).emotion_support && main_window_) {
    try {
      instruct = main_window_->get_emotion_instruct();
      emotion_id = main_window_->get_emotion_preset_id();
      // Neutral is plain speech: its descriptive text would make the voice
      // slower and flatter than the voice itself.
      if (emotion_id == QStringLiteral("neutral") && instruct == EmotionPreset::from_id(emotion_id).value_or(EmotionPreset{}).instruct) {
        instruct.clear();
      }
    } catch (const std::exception &e) {
      logger_->warn("Could not read the emotion, speaking neutrally: {}", e.what());
      instruct.clear();
      emotion_id = QStringLiteral("neutral");
    }
  }
  QwenTTSService *tts = tts_service_;
  std::function<QCoro::Task<QwenTTSResponse>()> operation;
  switch (voice.voice_type) {
    case VoiceType::BUNDLED:
      operation = [tts, text, speaker = voice.name, instruct] {
        return tts->generate_custom_voice(text, speaker, QStringLiteral("Auto"), instruct);
      };
      break;
    case VoiceType::DESIGNED:
      if (!voice.transcription.trimmed().isEmpty()) {
        operation = [tts, text, description = voice.transcription, instruct] {
          return tts->generate_voice_design(text, description, QStringLiteral("Auto"), instruct);
        };
      } else {
        operation = [tts, text, reference = voice.file_path] {
          return tts->generate_voice_clone(text, reference, QString(), QStringLiteral("Auto"), true, true);
        };
      }
      break;
    case VoiceType::OPTIMIZED:
      if (voice.checkpoint_path.isEmpty()) {
        set_status(QStringLiteral("Optimized voice checkpoint not configured"));
        return;
      }
      if (voice.speaker_name.isEmpty()) {
        set_status(QStringLiteral("Optimized voice speaker name not configured"));
        return;
      }
      // The voice's own checkpoint speaks it, never a stand-in voice.
      operation = [tts, text, checkpoint = voice.checkpoint_path, speaker = voice.speaker_name, instruct] {
        return tts->generate_optimized_voice(text, checkpoint, speaker, QStringLiteral("Auto"), instruct);
      };
      break;
    case VoiceType::EMBEDDING: {
      const QString embedding_path = voice.get_embedding_path();
      // The voice folder may have been deleted since the library read it.
      if (embedding_path.isEmpty() || !QFileInfo::exists(embedding_path)) {
        if (!embedding_path.isEmpty()) logger_->warn("Embedding file not found: {}", embedding_path);
        set_status(QStringLiteral("Embedding file not found"));
        return;
      }
      operation = [tts, text, embedding_path, instruct, emotion_id] {
        return tts->generate_with_embedding(text, embedding_path, QStringLiteral("Auto"), instruct, QString(),
                                            emotion_id);
      };
      break;
    }
    case VoiceType::CLONED:
      operation = [tts, text, reference = voice.file_path, transcript = voice.transcription] {
        return tts->generate_voice_clone(text, reference, transcript, QStringLiteral("Auto"), true,
                                         transcript.trimmed().isEmpty());
      };
      break;
  }
  logger_->info("Speaking with voice '{}' ({})", voice.name, to_string(voice.voice_type));
  QPointer<OndrelApp> self(this);
  ++generations_in_flight_;
  // Counted down exactly once, also when the completion handler itself fails
  // and the error handler runs after it.
  auto answered = std::make_shared<bool>(false);
  auto settle = [self, answered] {
    if (!self || *answered) return;
    *answered = true;
    --self->generations_in_flight_;
  };
  _run_async_task<QwenTTSResponse>(
      operation,
      [self, settle](QwenTTSResponse response) {
        settle();
        if (self) self->_on_tts_generation_complete(response);
      },
      [self, settle](std::exception_ptr error) {
        settle();
        if (self) self->_on_tts_generation_failed(error);
      });
}

void OndrelApp::_on_tts_generation_complete(const QwenTTSResponse &response) {
  if (!response.success) {
    logger_->error("Speech generation failed: {}", response.error_message);
    set_status(QStringLiteral("Generation failed: ") + response.error_message);
    return;
  }
  if (response.audio_data.empty()) {
    logger_->warn("Speech generation returned no audio");
    set_status(QStringLiteral("No audio data generated"));
    return;
  }
  const QByteArray wav = encode_wav_pcm16(response.audio_data, response.sample_rate);
  if (audio_coordinator_) {
    QPointer<OndrelApp> self(this);
    _run_async_task<bool>(
        [self, wav]() { return play_if_alive(self, wav); },
        [self](bool started) {
          if (!self || !started) return;
          self->set_status(QStringLiteral("Audio playback completed"));
          if (self->main_window_) self->main_window_->set_replay_enabled(true);
        },
        [self](std::exception_ptr error) {
          if (self) self->set_status(QStringLiteral("Audio playback failed: ") + describe_exception(error));
        });
  } else {
    logger_->warn("Audio coordinator not available for playback");
  }
  set_status(QStringLiteral("Speech generated successfully"));
}

void OndrelApp::_on_tts_generation_failed(const std::exception_ptr &error) {
  set_status(QStringLiteral("Generation failed: ") + describe_exception(error));
}

OutputPlan OndrelApp::plan_outputs() {
  QList<AudioDevice> devices;
  std::optional<AudioDevice> system_default;
  auto *monitor = audio_coordinator_->monitor_service();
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

QCoro::Task<bool> OndrelApp::_play_generated_audio(QByteArray wav) {
  try {
    const OutputPlan plan = plan_outputs();
    if (!plan.cable_configured) {
      auto *monitor_service = audio_coordinator_->monitor_service();
      auto task = plan.speakers ? monitor_service->play_monitor_audio(wav, plan.speakers, 1.0) : nullptr;
      QElapsedTimer waited;
      waited.start();
      while (!output_settled(task) && waited.elapsed() < kOutputStartLimitMs) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(5));
      }
      if (!output_started(task)) {
        set_status(QStringLiteral("No audio devices available"));
        co_return false;
      }
      set_status(QStringLiteral("Playing audio on speakers"));
      co_return true;
    }
    const auto result = co_await audio_coordinator_->play_dual_stream(wav, plan.speakers, plan.cable, 1.0);
    QElapsedTimer waited;
    waited.start();
    while (!(output_settled(result.monitor_task) && output_settled(result.virtual_task)) &&
           waited.elapsed() < kOutputStartLimitMs) {
      co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    }
    const bool speakers = output_started(result.monitor_task);
    const bool cable = output_started(result.virtual_task);
    if (speakers && cable) {
      set_status(QStringLiteral("Playing audio on speakers and virtual microphone"));
      co_return true;
    }
    if (speakers || cable) {
      // Say which output is missing instead of claiming both play.
      set_status(speakers ? QStringLiteral("Playing audio on speakers only (virtual microphone failed)")
                          : QStringLiteral("Playing audio on virtual microphone only (speakers failed)"));
      co_return true;
    }
    set_status(QStringLiteral("Audio playback failed"));
  } catch (const std::exception &e) {
    logger_->error("Playback failed: {}", e.what());
    set_status(QStringLiteral("Playback failed: ") + QString::fromUtf8(e.what()));
  }
  co_return false;
}

void OndrelApp::_on_replay_last_requested() {
  try {
    if (!tts_service_) {
      set_status(QStringLiteral("TTS service not available"));
      return;
    }
    const QString path = tts_service_->get_cached_audio_path();
    QFile file(path);
    if (path.isEmpty() || !file.exists() || !file.open(QIODevice::ReadOnly)) {
      logger_->warn("No cached audio available for replay");
      set_status(QStringLiteral("No audio to replay"));
      return;
    }
    const QByteArray bytes = file.readAll();
    set_status(QStringLiteral("Replaying last audio..."));
    if (!audio_coordinator_) {
      set_status(QStringLiteral("Audio coordinator not available"));
      return;
    }
    QPointer<OndrelApp> self(this);
    _run_async_task<bool>(
        [self, bytes]() { return play_if_alive(self, bytes); },
        [self](bool started) {
          if (self && started) self->set_status(QStringLiteral("Replay complete"));
        },
        [self](std::exception_ptr error) {
          if (self) self->set_status(QStringLiteral("Replay failed: ") + describe_exception(error));
        });
  } catch (const std::exception &e) {
    set_status(QStringLiteral("Replay failed: ") + QString::fromUtf8(e.what()));
  }
}

void OndrelApp::_on_voice_changed(const QString &voice_name) {
  logger_->info("Voice changed to: {}", voice_name);
  if (voice_manager_ && !voice_name.isEmpty()) {
    try {
      _on_voice_profile_set(voice_manager_->set_active_profile(voice_name));
    } catch (const std::exception &e) {
      logger_->error("Error setting active profile: {}", e.what());
    }
  }
  if (config_manager_) {
    QPointer<ConfigurationManager> manager(config_manager_);
    const std::optional<QString> selection = voice_name.isEmpty() ? std::nullopt : std::optional<QString>(voice_name);
    _run_async_task<bool>(
        [manager, selection]() -> QCoro::Task<bool> {
          if (!manager) co_return false;
          co_return co_await manager->update_voice_selection(selection);
        },
        [logger = logger_](bool saved) { logger->info("Voice selection saved: {}", saved); });
  }
}

void OndrelApp::_on_voice_profile_set(bool success) {
  try {
    if (!success) {
      logger_->warn("Failed to set active profile");
      return;
    }
    const auto voice = voice_manager_->get_active_profile();
    if (!voice) return;
    if (main_window_) {
      main_window_->update_voice_label(voice->name);
      if (voice->voice_type == VoiceType::EMBEDDING) {
        main_window_->update_voice_emotions(voice->get_available_emotions(), voice->name);
      } else {
        main_window_->set_emotion_enabled(voice_type_info(voice->voice_type).emotion_support);
      }
    }
    if (tts_service_) {
      const auto needed = voice_manager_->get_active_profile_model_type();
      const auto current = tts_service_->get_current_model_type();
      if (needed && needed != current) {
        logger_->info("Model change for voice: {} -> {}", current ? display_name(*current) : QStringLiteral("none"),
                      display_name(*needed));
        QPointer<QwenTTSService> tts(tts_service_);
        const QwenModelType kind = *needed;
        _run_async_task(
            [tts, kind]() -> QCoro::Task<void> {
              if (tts) co_await tts->preload_model(kind);
            },
            {}, {});
      }
    }
  } catch (const std::exception &e) {
    logger_->error("Error in voice profile set callback: {}", e.what());
  }
}

void OndrelApp::_on_tts_health_status_changed(ServiceHealthStatus health, const std::optional<QString> &error_message) {
  if (!main_window_) {
    logger_->warn("Main window not initialized yet, cannot update TTS status");
    return;
  }
  ServiceStatusInfo info;
  info.service_name = QStringLiteral("TTS");
  info.status = (health == ServiceHealthStatus::HEALTHY || health == ServiceHealthStatus::WARNING)
                    ? ServiceStatus::RUNNING
                    : ServiceStatus::ERROR;
  info.health_status = health;
  info.last_check = QDateTime::currentDateTime();
  info.error_message = error_message.value_or(QString());
  main_window_->update_service_status(QStringLiteral("TTS"), info);
}

}  // namespace ondrel
