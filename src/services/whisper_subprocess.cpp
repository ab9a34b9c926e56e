/*
 * Runs each transcription as a job on the service's executor; the job holds its own copies of the
 * cancel flag, progress relay, factory and recogniser pool, so it never reaches back into the
 * service's members. A job takes an idle recogniser from the pool or makes one with the factory.
 * It reports progress through the relay, which queues the signal onto the service's thread. It
 * hands the recogniser back unless the run was cancelled. stop() and the destructor raise the
 * cancel flag; start() swaps in a fresh flag. Every failure, thrown or not, comes back as the
 * result's error text.
 */
#include "services/whisper_subprocess.h"

#include <mutex>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "engines/recognition/pocketsphinx_recognizer.h"
#include "utils/executor.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"
#include "utils/task_runner.h"

namespace ondrel {

// Carries progress from a worker to the GUI thread for as long as the service
// lives; the service cuts it before it goes away.
struct WhisperSubprocessService::ProgressRelay {
  // Guards the service pointer, so cut() cannot finish while a post() is still queuing a call to
  // that service.
  std::mutex mutex;
  WhisperSubprocessService *service = nullptr;

  void post(const QString &file_path, double fraction) {
    std::lock_guard lock(mutex);
    if (service == nullptr) return;
    // Checked again when the queued call runs, because the service may be destroyed between
    // queuing and running.
    QPointer<WhisperSubprocessService> target(service);
    QMetaObject::invokeMethod(
        service,
        [target, file_path, fraction] {
          if (target) Q_EMIT target->transcription_progress(file_path, fraction);
        },
        Qt::QueuedConnection);
  }
  void cut() {
    std::lock_guard lock(mutex);
    service = nullptr;
  }
};

// Recognisers with their models loaded, kept between calls. Each call takes
// one of its own, so overlapping calls never share one.
struct WhisperSubprocessService::RecognizerPool {
  // More idle recognisers than this are not kept; a surplus one handed back is destroyed.
  static constexpr size_t kMaxIdle = 2;
  std::mutex mutex;
  std::vector<std::unique_ptr<SpeechRecognizer>> idle;

  std::unique_ptr<SpeechRecognizer> take(const RecognizerFactory &factory) {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto recognizer = std::move(idle.back());
        idle.pop_back();
        return recognizer;
      }
    }
    // The lock is already released here, so a slow factory does not hold up other calls. The
    // result is null when there is no factory, and the job turns that into a RecognitionError.
    return factory ? factory() : nullptr;
  }
  void give_back(std::unique_ptr<SpeechRecognizer> recognizer) {
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdle) idle.push_back(std::move(recognizer));
  }
  void clear() {
    // Declared before the lock so it is destroyed after the lock, freeing the recognisers outside
    // the mutex.
    std::vector<std::unique_ptr<SpeechRecognizer>> released;
    std::lock_guard lock(mutex);
    released.swap(idle);
  }
};

WhisperSubprocessService::WhisperSubprocessService(QObject *parent)
    : WhisperSubprocessService([] { return std::make_unique<PocketSphinxRecognizer>(); }, parent) {}

WhisperSubprocessService::WhisperSubprocessService(RecognizerFactory factory, QObject *parent)
    : BaseService(QStringLiteral("WhisperService"), "WhisperSubprocessService", parent),
      factory_(std::move(factory)),
      executor_(std::make_unique<Executor>(QStringLiteral("WhisperTranscribe"), 2)),
      cancelled_(std::make_shared<std::atomic<bool>>(false)),
      relay_(std::make_shared<ProgressRelay>()),
      pool_(std::make_shared<RecognizerPool>()) {
  // The destructor cuts this link, while jobs still holding the relay keep working.
  relay_->service = this;
}

WhisperSubprocessService::~WhisperSubprocessService() {
  // Jobs still running see the flag at their next block of audio. They keep their own shared
  // copies of the flag, relay and pool.
  cancelled_->store(true);
  relay_->cut();
}

QCoro::Task<bool> WhisperSubprocessService::start() {
  _update_status(ServiceStatus::STARTING);
  // A job from before stop() keeps the old, raised flag and still stops; new calls get the fresh
  // one.
  if (cancelled_->load()) cancelled_ = std::make_shared<std::atomic<bool>>(false);
  _update_status(ServiceStatus::RUNNING);
  logger()->info("Subprocess Whisper service ready");
  co_return true;
}

QCoro::Task<bool> WhisperSubprocessService::stop() {
  _update_status(ServiceStatus::STOPPING);
  // A transcription under way stops at its next block of audio.
  cancelled_->store(true);
  // The models go with the service; idle ones are freed on a worker so
  // stopping never waits for it.
  auto pool = pool_;
  // The shared pointer copy keeps the pool alive for the posted task even if the service is gone
  // when it runs.
  executor_->post([pool] { pool->clear(); });
  _update_status(ServiceStatus::STOPPED);
  co_return true;
}

QCoro::Task<HealthResult> WhisperSubprocessService::health_check() {
  if (!is_running()) {
    co_return HealthResult{false, OndrelError(ErrorSeverity::ERROR, QStringLiteral("SERVICE_NOT_RUNNING"),
                                              QStringLiteral("WhisperService service is not running"), {},
                                              QStringLiteral("Start the WhisperService service"))};
  }
  co_return HealthResult{true, std::nullopt};
}

void WhisperSubprocessService::set_recognizer_factory(RecognizerFactory factory) {
  factory_ = std::move(factory);
  auto pool = pool_;
  executor_->post([pool] { pool->clear(); });
}

QString WhisperSubprocessService::whisper_weights_path() {
  return get_resource_path(QStringLiteral("whisper_models/base.pt"));
}

void WhisperSubprocessService::note_runtime_resources() {
  // ffmpeg is checked once per service. The weights flag is set only when the file is found, so
  // missing weights are looked for again on every call.
  if (!ffmpeg_reported_) {
    ffmpeg_reported_ = true;
    const QString ffmpeg_dir = get_resource_path(QStringLiteral("ffmpeg"));
    if (!QFileInfo(ffmpeg_dir).isDir())
      logger()->warn("Bundled ffmpeg directory not found at {}", QDir::toNativeSeparators(ffmpeg_dir));
  }
  if (!weights_reported_) {
    const QString weights = whisper_weights_path();
    if (QFileInfo(weights).isFile()) {
      weights_reported_ = true;
      logger()->info("Whisper weights {} found (used when Whisper is the chosen recogniser)", QDir::toNativeSeparators(weights));
    }
  }
}

QCoro::Task<TranscriptionResult> WhisperSubprocessService::transcribe_file(QString file_path, QString language,
                                                                             bool word_timestamps, double temperature) {
  TranscriptionResult result;
  try {
    logger()->info("Starting transcription of {}", file_path);
    note_runtime_resources();
    RecognitionRequest request{file_path, language, word_timestamps, temperature};
    // Copies for the worker job, so it never reads the service's members while it runs.
    auto cancelled = cancelled_;
    auto relay = relay_;
    auto factory = factory_;
    auto pool = pool_;
    auto job = [request, cancelled, relay, factory, pool]() -> RecognitionOutcome {
      std::unique_ptr<SpeechRecognizer> recognizer = pool->take(factory);
      if (!recognizer) throw RecognitionError(QStringLiteral("No speech recogniser is available"));
      RecognitionHooks hooks;
      hooks.cancelled = cancelled.get();
      // A long recording reports every percent, not every block.
      int last_percent = -1;
      const QString path = request.file_path;
      // The mutable copy of last_percent lives in the hook. For example, fractions 0.501, 0.505
      // and 0.512 give percents 50, 50 and 51, so only two signals are posted.
      hooks.progress = [relay, path, last_percent](double fraction) mutable {
        const int percent = int(fraction * 100.0);
        if (percent == last_percent) return;
        last_percent = percent;
        relay->post(path, fraction);
      };
      try {
        RecognitionOutcome outcome = recognizer->transcribe(request, hooks);
        // After cancellation the recogniser is dropped rather than returned, so the pool emptied
        // by stop() is not refilled.
        if (!cancelled->load()) pool->give_back(std::move(recognizer));
        return outcome;
      } catch (const RecognitionCancelled &) {
        // Neither handler keeps the recogniser on cancellation. The exception reaches the co_await
        // below and ends up in one of the outer handlers.
        throw;
      } catch (const RecognitionError &) {
        // A file it could not read leaves the recogniser as good as before.
        if (!cancelled->load()) pool->give_back(std::move(recognizer));
        throw;
      }
    };
    const RecognitionOutcome outcome = co_await executor_->run(job);
    result.text = outcome.text.trimmed();
    // An empty language code from the recogniser becomes "unknown".
    result.language = outcome.language.isEmpty() ? QStringLiteral("unknown") : outcome.language;
    if (!outcome.note.isEmpty()) {
      result.note = outcome.note;
      logger()->warn("{}", outcome.note);
    }
    // A transcript that is empty after trimming counts as a failure. It is thrown so that it lands
    // in the RecognitionError handler, with any note appended.
    if (result.text.isEmpty()) {
      QString message = QStringLiteral("No speech was heard in '%1'. Choose a recording in which someone speaks.")
                            .arg(QFileInfo(file_path).fileName());
      if (!outcome.note.isEmpty()) message += QLatin1Char(' ') + outcome.note;
      throw RecognitionError(message);
    }
    // toUcs4 counts code points, so a character outside the BMP counts once.
    logger()->info("Transcription completed: {} characters", result.text.toUcs4().size());
  } catch (const RecognitionError &e) {
    // A file that cannot be heard is the user's news, not a program fault: no trace.
    logger()->error("Transcription failed: {}", e.what());
    // Resetting drops any text, language or note already set, so only the error reaches the
    // caller.
    result = TranscriptionResult{};
    result.error = QString::fromUtf8(e.what());
  } catch (...) {
    const QString message = describe_exception(std::current_exception());
    logger()->error("Transcription failed: {}", describe_exception_with_trace(std::current_exception()));
    result = TranscriptionResult{};
    // Falls back to a fixed message when the exception has no description.
    result.error = message.isEmpty() ? QStringLiteral("Transcription failed") : message;
  }
  co_return result;
}

}  // namespace ondrel
