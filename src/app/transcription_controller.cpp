// The controller's transcription road: the transcription service is created
// the first time somebody needs it, and a voice's recording is transcribed
// into the ".txt" file beside it.
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>

#include "app/ondrel_app.h"
#include "engines/engine_choice.h"
#include "models/voice_profile.h"
#include "services/voice_profile_service.h"
#include "services/whisper_subprocess.h"
#include "ui/main_window.h"
#include "utils/logging.h"
#include "utils/one_shot_event.h"

namespace ondrel {
namespace {

// Where a recording's transcript lives: its name with ".txt".
QString transcript_path_for(const QString &recording) {
  const QFileInfo info(recording);
  // completeBaseName drops only the last suffix: "voices/anna.v2.wav" becomes
  // "voices/anna.v2.txt".
  return info.dir().filePath(info.completeBaseName() + QStringLiteral(".txt"));
}

// Writes through a temporary file that replaces the old transcript only once complete.
void write_transcript(const QString &path, const QString &text) {
  QSaveFile file(path);
  // Any failure here throws, and the caller turns it into a "Transcription Save Failed" notice.
  if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
  // Surrounding whitespace is trimmed before writing, and the text is saved as UTF-8.
  const QByteArray bytes = text.trimmed().toUtf8();
  // A short write throws before commit, so the uncommitted temporary file is dropped and any
  // earlier transcript is left as it was.
  if (file.write(bytes) != bytes.size()) throw std::runtime_error(file.errorString().toStdString());
  if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
}

}  // namespace

void OndrelApp::connect_transcription_signals() {
  if (!main_window_) return;
  connect(main_window_, &MainWindow::voice_transcription_requested, this, &OndrelApp::_on_voice_transcription_requested);
  connect(main_window_, &MainWindow::whisper_init_requested, this, &OndrelApp::_on_whisper_init_requested);
  // When the service already exists, the window gets it now; otherwise it is handed over later,
  // when an on-demand start succeeds.
  if (whisper_service_) main_window_->set_whisper_service(whisper_service_);
}

void OndrelApp::set_whisper_service_factory(WhisperServiceFactory factory) {
  // When set, this factory replaces the default construction from the engine settings at the next
  // on-demand start.
  whisper_service_factory_ = std::move(factory);
}

void OndrelApp::notify(const QString &title, const QString &message, const QString &severity) {
  if (main_window_) {
    main_window_->show_service_notification(title, message, severity);
  } else {
    logger_->info("Notification '{}': {}", title, message);
  }
}

// It has three cases. With no service, it creates and starts one. While a start is under way, it
// waits on that start's event and gets the same result. With a started service, it returns true at
// once.
QCoro::Task<bool> OndrelApp::_initialize_whisper_on_demand() {
  if (whisper_service_) {
    if (whisper_starting_) {
      // A local copy of the shared event keeps it alive while waiting, because the member is reset
      // when the start ends.
      auto starting = whisper_starting_;
      co_return co_await starting->wait();
    }
    co_return true;
  }
  // Every caller that arrives during this start waits on this one event, so the service is created
  // only once.
  auto starting = std::make_shared<OneShotEvent<bool>>();
  whisper_starting_ = starting;
  QPointer<OndrelApp> self(this);
  bool available = false;
  try {
    logger_->info("Initializing Whisper service on-demand");
    std::unique_ptr<WhisperSubprocessService> service =
        whisper_service_factory_ ? whisper_service_factory_()
                                 : std::make_unique<WhisperSubprocessService>(make_recognizer_factory(
                                       settings_ ? engine_choice_from_settings(*settings_) : EngineChoice{}));
    if (!service) throw std::runtime_error("no transcription service could be created");
    // Stored before it starts, so a request arriving meanwhile finds it and waits for this start.
    whisper_service_ = service.get();
    register_service(QStringLiteral("whisper"), std::move(service));
    // The service may be destroyed during the start, and this guard shows that after the await.
    QPointer<WhisperSubprocessService> created(whisper_service_);
    const bool started = co_await created->start();
    // If the controller is gone, the coroutine returns without touching any member.
    if (!self) co_return false;
    // A failed start is thrown so it takes the same clean-up path as a failed creation.
    if (!created || !started) throw std::runtime_error("the transcription service did not start");
    if (main_window_) main_window_->set_whisper_service(whisper_service_);
    logger_->info("Whisper service initialized successfully on-demand");
    available = true;
  } catch (const std::exception &) {
    if (!self) co_return false;
    logger_->error("Failed to initialize Whisper service on-demand: {}",
                   describe_exception_with_trace(std::current_exception()));
    // Forgotten, so the next request tries again.
    whisper_service_ = nullptr;
    // The "whisper" entry is overwritten with null only when one is registered.
    if (get_service(QStringLiteral("whisper"))) register_service(QStringLiteral("whisper"), nullptr);
  }
  // The starting state is cleared before waiters wake. A request that runs in their wake then sees
  // either a started service or none, never a start in progress.
  whisper_starting_.reset();
  starting->set(available);
  co_return available;
}

void OndrelApp::_on_whisper_init_requested() {
  // An existing service returns here even while it is still starting, so this path never waits for
  // that start.
  if (whisper_service_) return;
  QPointer<OndrelApp> self(this);
  _run_async_task<bool>(
      [self]() -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await self->_initialize_whisper_on_demand();
      },
      [logger = logger_](bool available) {
        if (available) {
          logger->info("Whisper service initialized successfully for Voice Design Studio");
        } else {
          logger->warn("Whisper service initialization failed");
        }
      });
}

void OndrelApp::_on_voice_transcription_requested(const QString &voice_name) {
  logger_->info("Voice transcription requested from the voice library: {}", voice_name);
  _on_transcription_requested(voice_name);
}

void OndrelApp::_on_transcription_requested(const QString &voice_name) {
  logger_->info("Transcription requested for voice: {}", voice_name);
  // The direct path is taken only for a service whose start has finished. Any other case goes
  // through the on-demand start, which either creates the service or waits for the current start.
  if (whisper_service_ && !whisper_starting_) {
    start_voice_transcription(voice_name);
    return;
  }
  // Only the request that causes the creation announces it; one arriving
  // while the service starts simply waits for that start.
  if (!whisper_service_) notify(QStringLiteral("Transcription Starting"), QStringLiteral("Initializing transcription service..."), QStringLiteral("info"));
  QPointer<OndrelApp> self(this);
  _run_async_task<bool>(
      [self]() -> QCoro::Task<bool> {
        if (!self) co_return false;
        co_return co_await self->_initialize_whisper_on_demand();
      },
      [self, voice_name](bool available) {
        if (!self) return;
        // False covers both a failed creation and a failed start; both give the same notice.
        if (!available) {
          self->notify(QStringLiteral("Transcription Unavailable"), QStringLiteral("Failed to initialize transcription service"),
                       QStringLiteral("error"));
          return;
        }
        self->start_voice_transcription(voice_name);
      },
      [self](std::exception_ptr) {
        if (!self) return;
        self->notify(QStringLiteral("Transcription Unavailable"),
                     QStringLiteral("Failed to initialize transcription service. This may be due to missing "
                                    "dependencies or system compatibility issues."),
                     QStringLiteral("error"));
      });
}

void OndrelApp::start_voice_transcription(const QString &voice_name) {
  try {
    if (!voice_manager_) {
      notify(QStringLiteral("Transcription Unavailable"), QStringLiteral("Voice manager is not available"), QStringLiteral("error"));
      return;
    }
    // Each valid profile is looked up by voice name, and the match's file_path is the recording
    // sent for transcription.
    const auto voices = voice_manager_->get_valid_profiles();
    const auto found = voices.find(voice_name);
    if (found == voices.end()) {
      notify(QStringLiteral("Voice Not Found"), QStringLiteral("Voice profile '%1' not found").arg(voice_name), QStringLiteral("error"));
      return;
    }
    const QString recording = found->second.file_path;
    // Built-in, designed-from-text and saved voices carry "kind://name", not a file.
    if (recording.isEmpty() || recording.contains(QStringLiteral("://")) || !QFileInfo(recording).isFile()) {
      notify(QStringLiteral("Voice File Missing"), QStringLiteral("Voice file not found for '%1'").arg(voice_name),
             QStringLiteral("error"));
      return;
    }
    notify(QStringLiteral("Transcription Started"), QStringLiteral("Generating transcription for '%1'...").arg(voice_name),
           QStringLiteral("info"));
    QPointer<OndrelApp> self(this);
    // The task checks this guard first. A service removed before the task runs yields an error
    // result instead of a call on a dead object.
    QPointer<WhisperSubprocessService> service(whisper_service_);
    _run_async_task<TranscriptionResult>(
        [service, recording]() -> QCoro::Task<TranscriptionResult> {
          if (!service) {
            TranscriptionResult stopped;
            stopped.error = QStringLiteral("The transcription service has stopped");
            co_return stopped;
          }
          // Language detected, no word times, the deterministic temperature.
          co_return co_await service->transcribe_file(recording, QString(), false, 0.0);
        },
        [self, voice_name](TranscriptionResult result) {
          // A finished transcription is dropped when the controller has gone.
          if (self) self->_on_transcription_finished(voice_name, result);
        },
        [self, voice_name](std::exception_ptr error) {
          if (!self) return;
          self->notify(QStringLiteral("Transcription Failed"),
                       QStringLiteral("Failed to transcribe '%1': %2").arg(voice_name, describe_exception(error)),
                       QStringLiteral("error"));
        });
  } catch (const std::exception &e) {
    notify(QStringLiteral("Transcription Error"), QStringLiteral("Failed to start transcription: ") + QString::fromUtf8(e.what()),
           QStringLiteral("error"));
  }
}

void OndrelApp::_on_transcription_finished(const QString &voice_name, const TranscriptionResult &result) {
  // A failed result is reported with its error text, and nothing is written.
  if (!result.ok()) {
    notify(QStringLiteral("Transcription Failed"), QStringLiteral("Failed to transcribe '%1': %2").arg(voice_name, *result.error),
           QStringLiteral("error"));
    return;
  }
  // This counts code points, not UTF-16 units: a character outside the basic plane counts once,
  // where size() would count 2.
  const qsizetype characters = result.text.toUcs4().size();
  logger_->info("Transcription result for {}: {} characters", voice_name, characters);
  if (!voice_manager_) return;
  // The profile is looked up again because the voice may have been removed while the transcription
  // ran. The transcript follows the recording's current path.
  const auto voices = voice_manager_->get_valid_profiles();
  const auto found = voices.find(voice_name);
  if (found == voices.end()) {
    logger_->info("Voice {} is gone; its transcription is dropped", voice_name);
    return;
  }
  try {
    const QString transcript = transcript_path_for(found->second.file_path);
    write_transcript(transcript, result.text);
    logger_->info("Transcription saved to: {}", transcript);
  } catch (const std::exception &e) {
    notify(QStringLiteral("Transcription Save Failed"),
           QStringLiteral("Transcription completed but failed to save: ") + QString::fromUtf8(e.what()), QStringLiteral("error"));
    return;
  }
  // The voice picks up its new transcription on the rescan.
  QPointer<VoiceProfileManager> voices_manager(voice_manager_);
  // The rescan runs on its own, and the notices below are sent without waiting for its outcome.
  _run_async_task<QVariantMap>(
      [voices_manager]() -> QCoro::Task<QVariantMap> {
        // When the manager is gone, the empty map has no "success" value, so the log reads
        // "failed".
        if (!voices_manager) co_return QVariantMap{};
        co_return co_await voices_manager->force_rescan();
      },
      [logger = logger_](QVariantMap outcome) {
        logger->info("Voice rescan after transcription: {}",
                     outcome.value(QStringLiteral("success")).toBool() ? "done" : "failed");
      });
  // A noted result is still saved and rescanned, but it is reported as a warning with the note
  // appended.
  if (result.note) {
    // Saved, but the user is told to read it: the recogniser was unsure.
    notify(QStringLiteral("Transcription Uncertain"),
           QStringLiteral("Transcribed '%1' (%2 characters). %3").arg(voice_name).arg(characters).arg(*result.note),
           QStringLiteral("warning"));
    return;
  }
  notify(QStringLiteral("Transcription Complete"),
         QStringLiteral("Successfully transcribed '%1' (%2 characters)").arg(voice_name).arg(characters),
         QStringLiteral("info"));
}

}  // namespace ondrel
