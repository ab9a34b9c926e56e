// The controller's speech road: a speak request in the active voice, the
// generation that speaks it, replay, voice changes and the speech service's
// health. Playing, the queue and Stop are in speech_playback.cpp.
#include <QFile>
#include <QFileInfo>

#include "app/ondrel_app.h"
#include "models/voice_profile.h"
#include "app/speech_companions.h"
#include "services/audio_coordinator.h"
#include "services/device_resilience_manager.h"
#include "services/configuration_service.h"
#include "services/qwen_tts_service.h"
#include "services/voice_profile_service.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

// Voices that speak without a recording of their own.
bool needs_no_recording(const VoiceProfile &voice) {
  // A voice counts as needing no recording either by its kind or by a "bundled:", "embedding:" or
  // "optimized:" prefix in its file path; speaking_voice skips the file check for these.
  return voice.voice_type == VoiceType::BUNDLED || voice.voice_type == VoiceType::EMBEDDING ||
         voice.voice_type == VoiceType::OPTIMIZED || voice.file_path.startsWith(QStringLiteral("bundled:")) ||
         voice.file_path.startsWith(QStringLiteral("embedding:")) ||
         voice.file_path.startsWith(QStringLiteral("optimized:"));
}

}  // namespace

void OndrelApp::set_status(const QString &text, bool is_generating) {
  logger_->info("Status: {}", text);
  // The message is always logged, even when no window exists yet to show it.
  if (main_window_) main_window_->set_generation_status(text, is_generating);
}

void OndrelApp::_on_text_generate_requested(const QString &text) {
  SpeechRequest request;
  request.text = text;
  // A plain request with default fields, carrying only the text.
  _on_text_generate_requested(text, request);
}

void OndrelApp::_on_text_generate_requested(const QString &text, const SpeechRequest &request) {
  logger_->info("Generating speech for: {}", text.left(50));
  QueuedSpeech job;
  job.request = request;
  job.request.text = text;
  job.typed_text = text;
  // Without companions, the job keeps the typed text unchanged and makes no history entry.
  if (companions_) {
    if (request.keep_in_history) {
      QString voice_name;
      // A failure to read the active voice only costs the history entry its voice name; the speech
      // still goes ahead.
      try {
        if (voice_manager_) {
          if (const auto voice = voice_manager_->get_active_profile()) voice_name = voice->name;
        }
      } catch (const std::exception &e) {
        logger_->warn("Could not read the active voice for the history: {}", e.what());
      }
      // The history entry is made from the typed text before the pronunciation list is applied, so
      // the history shows what the user wrote.
      job.history_id = companions_->remember(text, voice_name, request.emotion_id, request.instruct);
    }
    // The window and the history keep what was typed; the engine reads the list's words.
    if (request.apply_pronunciation) {
      job.request.text = companions_->text_for_engine(text);
      // Logged only when the list changed something, cut to 200 characters.
      if (job.request.text != text) logger_->info("Pronunciation list: the engine reads: {}", job.request.text.left(200));
    }
  }
  enqueue_speech(std::move(job));
}

void OndrelApp::render_to_file(const SpeechRequest &request, const QString &path,
                               std::function<void(bool, const QString &)> done) {
  // A file render keeps no history entry; it carries the target path and the callback that reports
  // the result.
  QueuedSpeech job;
  job.request = request;
  job.typed_text = request.text;
  if (companions_ && request.apply_pronunciation) job.request.text = companions_->text_for_engine(request.text);
  job.render_to_path = path;
  job.render_done = std::move(done);
  enqueue_speech(std::move(job));
}

std::optional<VoiceProfile> OndrelApp::speaking_voice() {
  std::optional<VoiceProfile> voice;
  try {
    if (voice_manager_) voice = voice_manager_->get_active_profile();
    // An active voice whose recording file is missing is dropped, as it is when reading it throws,
    // and the fallback below takes over.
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
      // The first profile in get_valid_profiles' order becomes the voice; when there is none, the
      // result is empty.
      voice = valid.begin()->second;
      logger_->info("Using fallback voice profile: {}", voice->name);
      // The label names the voice the user is hearing.
      if (main_window_) main_window_->update_voice_label(voice->name);
    }
  }
  return voice;
}

// The generation the voice's kind calls for, with the emotion the request
// was made with; empty (after showing why) when the voice cannot speak.
std::function<QCoro::Task<QwenTTSResponse>()> OndrelApp::generation_for(const VoiceProfile &voice,
                                                                        const SpeechRequest &request) {
  const QString text = request.text;
  QString instruct;
  QString emotion_id = QStringLiteral("neutral");
  // Voice kinds without emotion support get an empty instruct and "neutral", whatever the request
  // asked for.
  if (voice_type_info(voice.voice_type).emotion_support) {
    instruct = request.instruct;
    emotion_id = request.emotion_id.isEmpty() ? QStringLiteral("neutral") : request.emotion_id;
  }
  // The returned function captures the raw service pointer and the copied strings, and runs only
  // when the queue calls it.
  QwenTTSService *tts = tts_service_;
  switch (voice.voice_type) {
    case VoiceType::BUNDLED:
      // The voice's name is used as the speaker.
      return [tts, text, speaker = voice.name, instruct] {
        return tts->generate_custom_voice(text, speaker, QStringLiteral("Auto"), instruct);
      };
    case VoiceType::DESIGNED:
      // A designed voice keeps its description in |transcription|. Without one, it is cloned from
      // its file with an empty transcript.
      if (!voice.transcription.trimmed().isEmpty()) {
        return [tts, text, description = voice.transcription, instruct] {
          return tts->generate_voice_design(text, description, QStringLiteral("Auto"), instruct);
        };
      }
      return [tts, text, reference = voice.file_path] {
        return tts->generate_voice_clone(text, reference, QString(), QStringLiteral("Auto"), true, true);
      };
    case VoiceType::OPTIMIZED:
      // A missing checkpoint or speaker name shows a status and returns an empty function, which
      // the caller has to check.
      if (voice.checkpoint_path.isEmpty()) {
        set_status(QStringLiteral("Optimized voice checkpoint not configured"));
        return {};
      }
      if (voice.speaker_name.isEmpty()) {
        set_status(QStringLiteral("Optimized voice speaker name not configured"));
        return {};
      }
      // The voice's own checkpoint speaks it, never a stand-in voice.
      return [tts, text, checkpoint = voice.checkpoint_path, speaker = voice.speaker_name, instruct] {
        return tts->generate_optimized_voice(text, checkpoint, speaker, QStringLiteral("Auto"), instruct);
      };
    case VoiceType::EMBEDDING: {
      const QString embedding_path = voice.get_embedding_path();
      // The voice folder may have been deleted since the library read it.
      if (embedding_path.isEmpty() || !QFileInfo::exists(embedding_path)) {
        if (!embedding_path.isEmpty()) logger_->warn("Embedding file not found: {}", embedding_path);
        set_status(QStringLiteral("Embedding file not found"));
        return {};
      }
      // Only this kind passes the emotion id on to the service.
      return [tts, text, embedding_path, instruct, emotion_id] {
        return tts->generate_with_embedding(text, embedding_path, QStringLiteral("Auto"), instruct, QString(),
                                            emotion_id);
      };
    }
    case VoiceType::CLONED:
      return [tts, text, reference = voice.file_path, transcript = voice.transcription] {
        // The last flag is true exactly when the transcript is blank.
        return tts->generate_voice_clone(text, reference, transcript, QStringLiteral("Auto"), true,
                                         transcript.trimmed().isEmpty());
      };
  }
  // Reached only by a voice_type outside the cases above.
  return {};
}

void OndrelApp::_on_replay_last_requested() {
  try {
    if (!tts_service_) {
      set_status(QStringLiteral("TTS service not available"));
      return;
    }
    // The service's cached audio path holds the last generated audio.
    const QString path = tts_service_->get_cached_audio_path();
    QFile file(path);
    if (path.isEmpty() || !file.exists() || !file.open(QIODevice::ReadOnly)) {
      logger_->warn("No cached audio available for replay");
      set_status(QStringLiteral("No audio to replay"));
      return;
    }
    if (!audio_coordinator_) {
      set_status(QStringLiteral("Audio coordinator not available"));
      return;
    }
    QueuedSpeech job;
    job.is_replay = true;
    // The whole file is read now, so the queued replay holds its own bytes even if the cache file
    // changes before it plays.
    job.replay_wav = file.readAll();
    enqueue_speech(std::move(job));
  } catch (const std::exception &e) {
    set_status(QStringLiteral("Replay failed: ") + QString::fromUtf8(e.what()));
  }
}

void OndrelApp::_on_voice_changed(const QString &voice_name) {
  logger_->info("Voice changed to: {}", voice_name);
  // An empty name skips setting the active profile, yet it is still saved below as no selection.
  if (voice_manager_ && !voice_name.isEmpty()) {
    try {
      _on_voice_profile_set(voice_manager_->set_active_profile(voice_name));
    } catch (const std::exception &e) {
      logger_->error("Error setting active profile: {}", e.what());
    }
  }
  if (config_manager_) {
    // The guard makes the task return false if the manager is gone by the time it runs.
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

// The emotion buttons offer what the voice can do: its recorded emotions for a saved
// embedding voice, all or none for the other kinds.
void OndrelApp::show_voice_emotions(const VoiceProfile &voice) {
  if (!main_window_) return;
  // Only embedding voices list their recorded emotions; every other kind turns the emotion buttons
  // wholly on or off.
  if (voice.voice_type == VoiceType::EMBEDDING) {
    main_window_->update_voice_emotions(voice.get_available_emotions(), voice.name);
  } else {
    main_window_->set_emotion_enabled(voice_type_info(voice.voice_type).emotion_support);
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
    if (main_window_) main_window_->update_voice_label(voice->name);
    show_voice_emotions(*voice);
    if (tts_service_) {
      const auto needed = voice_manager_->get_active_profile_model_type();
      const auto current = tts_service_->get_current_model_type();
      // The model is preloaded only when the voice needs a known type that differs from the loaded
      // one. The task runs detached, and a service deleted before it starts is skipped.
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
  // A health change before the window exists is logged and dropped, not kept for later.
  if (!main_window_) {
    logger_->warn("Main window not initialized yet, cannot update TTS status");
    return;
  }
  ServiceStatusInfo info;
  info.service_name = QStringLiteral("TTS");
  // WARNING still shows as running; every other health state shows as an error.
  info.status = (health == ServiceHealthStatus::HEALTHY || health == ServiceHealthStatus::WARNING)
                    ? ServiceStatus::RUNNING
                    : ServiceStatus::ERROR;
  info.health_status = health;
  info.last_check = QDateTime::currentDateTime();
  info.error_message = error_message.value_or(QString());
  if (tts_service_) info.uptime_seconds = tts_service_->uptime_seconds();
  main_window_->update_service_status(QStringLiteral("TTS"), info);
}

}  // namespace ondrel
