// The studio's last step: a voice prompt extracted from every chosen sample
// (for the current model size, or both), a preview spoken with the neutral
// prompt, and the finished voice saved into the library.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPushButton>

#include "engines/tts/embedding_file.h"
#include "services/embedding_voice_writer.h"
#include "services/qwen_tts_service.h"
#include "ui/dialogs/voice_design_studio/description_path_panel.h"
#include "ui/dialogs/voice_design_studio/emotions_panel.h"
#include "ui/dialogs/voice_design_studio/refinement_panel.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"
#include "utils/executor.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"
#include "utils/session_manager.h"
#include "utils/task_runner.h"
#include "utils/text_truncation.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// A row's error is cut to this many code points. The full text stays in the batch's failed map and
// in the log.
constexpr int ROW_ERROR_CHARACTERS = 30;

// Maps a tier to the size label used as a key: "quality" gives "1.7", and any other string,
// "small" included, gives "0.6".
QString short_tier_name(const QString &tier) {
  return tier == QLatin1String("quality") ? QStringLiteral("1.7") : QStringLiteral("0.6");
}

// Replaces |target| with a byte-for-byte copy of |source| (any format).
bool replace_with_copy(const QString &source, const QString &target, QString *error) {
  // The copy is made under a ".part" name and renamed over the target only after it succeeded, so
  // a failed copy leaves the old target in place. QFile::copy will not overwrite an existing file,
  // so a leftover partial is removed first.
  const QString partial = target + QStringLiteral(".part");
  QFile::remove(partial);
  QFile original(source);
  if (!original.copy(partial)) {
    *error = original.errorString();
    return false;
  }
  // QFile::rename does not overwrite an existing file, so the old target is removed just before
  // it.
  QFile::remove(target);
  if (!QFile::rename(partial, target)) {
    QFile::remove(partial);
    *error = QStringLiteral("could not rename the copy");
    return false;
  }
  return true;
}

}  // namespace

// Builds one batch of extraction tasks and starts running them one at a time. With no sample
// emotions nothing happens; a missing or stopped service shows an error instead.
void VoiceDesignStudioDialog::extract_embeddings() {
  const QStringList emotions = refinement_panel_->get_sample_emotions();
  if (emotions.isEmpty()) return;
  if (!tts_service_ || !tts_service_->is_running()) {
    refinement_panel_->set_extraction_error(QStringLiteral("Voice service not available"));
    return;
  }
  ExtractionBatch batch;
  batch.id = next_request_id_++;
  batch.epoch = epoch_.current();
  batch.emotions = emotions;
  batch.dual_tier = refinement_panel_->is_dual_tier_enabled();
  // Any tier other than "quality" counts as "small".
  batch.current_tier = tts_service_->get_quality_tier() == QLatin1String("quality") ? QStringLiteral("quality")
                                                                                   : QStringLiteral("small");
  batch.current_short = short_tier_name(batch.current_tier);
  const QString other_tier = batch.current_tier == QLatin1String("quality") ? QStringLiteral("small")
                                                                            : QStringLiteral("quality");
  // Tasks are grouped by emotion: the current-size task first and, with dual tier, the other size
  // right after it. on_extraction_task_done relies on this to tell when an emotion's last task is
  // done. For example, neutral and happy on a "small" service give neutral/small, neutral/quality,
  // happy/small, happy/quality.
  for (const QString &emotion : emotions) {
    batch.tasks.push_back({emotion, batch.current_tier, batch.current_short});
    if (batch.dual_tier) batch.tasks.push_back({emotion, other_tier, short_tier_name(other_tier)});
  }
  const QString tier_message = batch.dual_tier ? QStringLiteral("both tiers") : batch.current_short + QStringLiteral(" tier");
  refinement_panel_->set_extracting(true, QStringLiteral("Starting extraction (%1)...").arg(tier_message));
  // A new batch starts from nothing: the save only ever takes what one batch made.
  extracted_.reset();
  // Replacing batch_ makes the answers of any earlier batch stale, because their id no longer
  // matches.
  batch_ = std::move(batch);
  run_next_extraction_task();
}

// Picks the text spoken in an emotion's sample. It tries, in order, the tab's transcript, the
// emotion's stored preview text, the clone transcript and the session preview text. It returns
// empty when none is set or the session data cannot be loaded.
QString VoiceDesignStudioDialog::reference_text_for(const QString &emotion) const {
  const QString transcript = emotions_panel_->get_emotion_transcript(emotion);
  if (!transcript.isEmpty()) return transcript;
  const auto data = session_->load_session_data();
  if (!data) return {};
  if (const auto found = data->emotion_preview_texts.find(emotion);
      found != data->emotion_preview_texts.end() && !found->second.isEmpty())
    return found->second;
  if (data->clone_transcript && !data->clone_transcript->isEmpty()) return *data->clone_transcript;
  if (data->preview_text && !data->preview_text->isEmpty()) return *data->preview_text;
  return {};
}

// Runs the task at next_task, or finishes the batch once every task is done. Tasks without a
// sample file or reference text are recorded as failed at once, with no service call.
void VoiceDesignStudioDialog::run_next_extraction_task() {
  if (!batch_) return;
  ExtractionBatch &batch = *batch_;
  if (batch.next_task >= batch.tasks.size()) {
    finish_extraction_batch();
    return;
  }
  const ExtractionTask task = batch.tasks[batch.next_task];
  // Progress counts emotions, not tasks, so both size tasks of one emotion show the same position,
  // e.g. 2 of 3.
  const int position = int(batch.emotions.indexOf(task.emotion)) + 1;
  const QString label = batch.dual_tier ? QStringLiteral("%1 (%2)").arg(task.emotion, task.short_name) : task.emotion;
  refinement_panel_->set_extraction_progress(position, int(batch.emotions.size()), label);
  if (!batch.completed.count(task.emotion)) refinement_panel_->set_emotion_extracting(task.emotion);

  const quint64 batch_id = batch.id;
  const auto audio_paths = refinement_panel_->get_audio_paths();
  const auto sample = audio_paths.find(task.emotion);
  if (sample == audio_paths.end() || !QFileInfo(sample->second).isFile()) {
    // The next task is started from inside this call, because on_extraction_task_done calls
    // run_next_extraction_task directly.
    on_extraction_task_done(batch_id, task, QString(), QString(), QStringLiteral("Audio not found"));
    return;
  }
  const QString sample_path = sample->second;
  const QString ref_text = reference_text_for(task.emotion);
  if (ref_text.isEmpty()) {
    on_extraction_task_done(batch_id, task, QString(), sample_path,
                            QStringLiteral("No ref_text available for %1 extraction. Please ensure transcript or "
                                           "preview text is provided.")
                                .arg(task.emotion));
    return;
  }
  const QString embedding_path = session_->get_emotion_embedding_path(task.emotion, task.short_name);
  QPointer<QwenTTSService> service = tts_service_;
  QPointer<VoiceDesignStudioDialog> self(this);
  std::shared_ptr<Executor> worker = file_worker_;
  const QString failure_prefix =
      QStringLiteral("Failed to save %1 (%2) embedding correctly: ").arg(task.emotion, task.short_name);
  const QString tier = task.tier;
  // The operation captures copied values and guarded pointers only, no members of the dialog,
  // since the dialog may change or close while it runs.
  auto operation = [service, worker, sample_path, ref_text, tier, embedding_path,
                    failure_prefix]() -> QCoro::Task<QString> {
    if (!service) throw std::runtime_error("Voice service not available");
    // The prompt is created for the task's tier, saved, then loaded back on file_worker_ to check
    // that it holds a speaker embedding. Any verification failure becomes an exception whose
    // message names the emotion and size.
    VoiceClonePromptItem item = co_await service->create_voice_clone_prompt_for_tier(sample_path, ref_text, tier);
    co_await service->save_voice_clone_prompt(item, embedding_path);
    // Read back what was written: a prompt that cannot be loaded is no voice.
    auto load = [embedding_path] { return load_embedding_file(embedding_path); };
    QString verify_error;
    try {
      auto pending = worker->run(load);
      const VoiceClonePromptItem loaded = co_await pending;
      if (!loaded.has_speaker_embedding()) verify_error = QStringLiteral("verification found no speaker embedding");
    } catch (const std::exception &e) {
      verify_error = QString::fromUtf8(e.what());
    }
    if (!verify_error.isEmpty()) throw std::runtime_error((failure_prefix + verify_error).toStdString());
    co_return embedding_path;
  };
  run_async_task<QString>(
      logger_, operation,
      [self, batch_id, task, sample_path](QString path) {
        if (self) self->on_extraction_task_done(batch_id, task, path, sample_path, QString());
      },
      [self, batch_id, task, sample_path](std::exception_ptr error) {
        if (self) self->on_extraction_task_done(batch_id, task, QString(), sample_path, describe_exception(error));
      });
}

void VoiceDesignStudioDialog::on_extraction_task_done(quint64 batch_id, const ExtractionTask &task,
                                                      const QString &embedding_path, const QString &sample_path,
                                                      const QString &error) {
  // Answers from a replaced or finished batch, or from before New Voice, are logged and ignored.
  if (!batch_ || batch_->id != batch_id || !epoch_.is_current(batch_->epoch)) {
    logger_->info("Dropped the {} ({}) extraction of an earlier batch", task.emotion, task.short_name);
    return;
  }
  ExtractionBatch &batch = *batch_;
  if (error.isEmpty()) {
    // Results are keyed by emotion and then size label, e.g. succeeded["neutral"]["1.7"].
    batch.succeeded[task.emotion][task.short_name] = embedding_path;
    // The recording goes along once per emotion and batch, always this
    // batch's sample: an older copy may be of another sample.
    if (!batch.source_audio.count(task.emotion)) {
      const QString target = session_->get_emotion_source_audio_path(task.emotion);
      QString copy_error;
      // A failed copy is only logged. The prompt still counts as made, and the emotion simply has
      // no source_audio entry.
      if (replace_with_copy(sample_path, target, &copy_error))
        batch.source_audio[task.emotion] = target;
      else
        logger_->warn("Could not keep the {} recording beside its prompt: {}", task.emotion, copy_error);
    }
  } else {
    logger_->warn("Extraction of {} ({}) failed: {}", task.emotion, task.short_name, error);
    batch.failed[task.emotion][task.short_name] = error;
  }
  ++batch.next_task;
  // The row is updated only after an emotion's last task, which is detected by the next task
  // naming a different emotion or by there being no next task.
  const bool more_for_emotion =
      batch.next_task < batch.tasks.size() && batch.tasks[batch.next_task].emotion == task.emotion;
  if (!more_for_emotion) {
    // The row tells the outcome of every size of its emotion at once.
    const auto &made = batch.succeeded[task.emotion];
    const auto failed = batch.failed.find(task.emotion);
    if (!made.empty()) {
      const auto current = made.find(batch.current_short);
      // The row shows the current size's file if it was made, and otherwise the first made size in
      // key order.
      const QString shown_path = current != made.end() ? current->second : made.begin()->second;
      QString note;
      if (failed != batch.failed.end() && !failed->second.empty()) {
        QStringList sizes;
        for (const auto &[size, path] : made) sizes << size;
        // Partial success names the sizes that worked, e.g. "0.6 only" when 1.7 failed.
        note = sizes.join(QLatin1String(", ")) + QStringLiteral(" only");
      }
      refinement_panel_->set_emotion_complete(task.emotion, shown_path, note);
      batch.completed.insert(task.emotion);
    } else {
      // When no size was made, the row shows the first stored error in size-key order, or a
      // generic text.
      const QString first_error = failed != batch.failed.end() && !failed->second.empty()
                                      ? failed->second.begin()->second
                                      : QStringLiteral("Extraction failed");
      refinement_panel_->set_emotion_error(task.emotion, left_code_points(first_error, ROW_ERROR_CHARACTERS));
    }
  }
  run_next_extraction_task();
}

// Moves the batch out and clears batch_, so is_extracting is already false when the panel and the
// signal's listeners run. Its results become extracted_, the only source a save draws from. Each
// failed emotion and size is listed, e.g. "happy (0.6), sad (1.7)", and then the preview starts.
void VoiceDesignStudioDialog::finish_extraction_batch() {
  ExtractionBatch batch = std::move(*batch_);
  batch_.reset();
  QStringList problems;
  for (const QString &emotion : batch.emotions) {
    const auto failed = batch.failed.find(emotion);
    if (failed == batch.failed.end()) continue;
    for (const auto &[size, error] : failed->second) problems << QStringLiteral("%1 (%2)").arg(emotion, size);
  }
  ExtractedVoice voice;
  voice.batch_id = batch.id;
  voice.epoch = batch.epoch;
  voice.current_short = batch.current_short;
  voice.embeddings = batch.succeeded;
  voice.failed = batch.failed;
  voice.source_audio = batch.source_audio;
  extracted_ = std::move(voice);
  refinement_panel_->finish_extraction(problems.join(QLatin1String(", ")));
  Q_EMIT extraction_finished();
  generate_refinement_preview();
}

// Speaks the Description tab's preview text with the neutral prompt, preferring the batch's
// current size and otherwise taking the first size made. Without extracted_, a neutral prompt, its
// file or a service, it only logs.
void VoiceDesignStudioDialog::generate_refinement_preview() {
  if (!extracted_) return;
  const auto neutral = extracted_->embeddings.find(QStringLiteral("neutral"));
  if (neutral == extracted_->embeddings.end() || neutral->second.empty()) {
    logger_->info("No neutral prompt to preview the voice with");
    return;
  }
  const auto current = neutral->second.find(extracted_->current_short);
  const QString embedding = current != neutral->second.end() ? current->second : neutral->second.begin()->second;
  if (!QFileInfo(embedding).isFile() || !tts_service_) {
    logger_->info("The neutral prompt {} is gone; no preview", embedding);
    return;
  }
  refinement_panel_->set_preview_generating(true);
  QPointer<QwenTTSService> service = tts_service_;
  QPointer<VoiceDesignStudioDialog> self(this);
  const quint64 batch_id = extracted_->batch_id;
  const QString text = description_panel_->get_preview_text(), language = description_panel_->get_language();
  auto operation = [service, text, embedding, language]() -> QCoro::Task<QwenTTSResponse> {
    if (!service) throw std::runtime_error("Preview generation failed");
    QwenTTSResponse response =
        co_await service->generate_with_embedding(text, embedding, language, QString(), QString(), QString(), false);
    if (!response.success)
      throw std::runtime_error((response.error_message.isEmpty() ? QStringLiteral("Preview generation failed")
                                                                 : response.error_message)
                                   .toStdString());
    co_return response;
  };
  // A result still belongs only while extracted_ comes from the same batch and the epoch is
  // unchanged. A newer extraction or New Voice makes it stale.
  auto still_current = [](VoiceDesignStudioDialog *studio, quint64 id) {
    return studio && studio->extracted_ && studio->extracted_->batch_id == id &&
           studio->epoch_.is_current(studio->extracted_->epoch);
  };
  run_async_task<QwenTTSResponse>(
      logger_, operation,
      [self, batch_id, still_current](QwenTTSResponse response) {
        if (!still_current(self, batch_id)) return;
        const QString path = self->session_->get_refinement_preview_path();
        QString error;
        // A non-positive sample rate counts as a write failure, and the logged error is then
        // empty.
        if (response.sample_rate <= 0 || !write_wav_file(path, response.audio_data, response.sample_rate, &error)) {
          self->logger_->error("Could not write the preview: {}", error);
          self->refinement_panel_->set_preview_failed();
          Q_EMIT self->preview_finished(false);
          return;
        }
        // The path is kept on extracted_ so save_voice can include the preview in the saved voice.
        self->extracted_->preview_path = path;
        self->refinement_panel_->set_preview_audio(path);
        Q_EMIT self->preview_finished(true);
      },
      [self, batch_id, still_current](std::exception_ptr error) {
        if (!still_current(self, batch_id)) return;
        self->logger_->warn("Preview failed: {}", describe_exception(error));
        self->refinement_panel_->set_preview_failed();
        Q_EMIT self->preview_finished(false);
      });
}

// Validates the request, gathers the finished batch's files into a plan and writes the voice.
// Every refusal shows the message and emits save_finished(false).
void VoiceDesignStudioDialog::save_voice(const QString &name, const QStringList &emotions) {
  auto refuse = [this](const QString &message) {
    refinement_panel_->set_save_error(message);
    Q_EMIT save_finished(false);
  };
  if (name.isEmpty()) return refuse(QStringLiteral("Voice name is required"));
  if (emotions.isEmpty() || !emotions.contains(QStringLiteral("neutral")))
    return refuse(QStringLiteral("At least Neutral emotion is required"));
  if (const auto error = voice_name_error(name)) return refuse(*error);
  // Saving needs a finished batch from the current epoch; New Voice or a new extraction discards
  // the old one.
  if (!extracted_ || !epoch_.is_current(extracted_->epoch))
    return refuse(QStringLiteral("Extract the embeddings again before saving"));

  // Voices go under "embeddings" in the session base folder when one was given, and otherwise in
  // the voice-files folder.
  const QString voice_files = session_base_dir_.isEmpty() ? get_voice_files_path() : session_base_dir_;
  const QString embeddings_dir = QDir(voice_files).filePath(QStringLiteral("embeddings"));
  const bool exists = QFileInfo::exists(embedding_voice_dir(embeddings_dir, name));
  // Declining the replace question ends the save without an error message. When the user accepts,
  // exists is passed on to write_embedding_voice.
  if (exists && !ask(QStringLiteral("Voice Exists"),
                     QStringLiteral("A voice named '%1' already exists.\n\nDo you want to replace it?").arg(name))) {
    Q_EMIT save_finished(false);
    return;
  }
  refinement_panel_->set_saving(true, QStringLiteral("Saving voice..."));

  // The sizes asked for now come first; each emotion keeps only the sizes
  // this batch really made.
  const QString current_short =
      tts_service_ ? short_tier_name(tts_service_->get_quality_tier()) : QStringLiteral("1.7");
  EmbeddingVoicePlan plan;
  plan.embeddings_dir = embeddings_dir;
  plan.name = name;
  plan.description = refinement_panel_->get_voice_description();
  if (const auto data = session_->load_session_data()) {
    if (data->clone_transcript && !data->clone_transcript->isEmpty()) plan.transcription = *data->clone_transcript;
    else if (data->preview_text && !data->preview_text->isEmpty()) plan.transcription = *data->preview_text;
  }
  QStringList missing;
  for (const QString &emotion : emotions) {
    const auto made = extracted_->embeddings.find(emotion);
    if (made == extracted_->embeddings.end() || made->second.empty()) {
      missing << emotion;
      continue;
    }
    EmbeddingVoiceEmotion entry;
    entry.emotion = emotion;
    // The current size is tried first, then the other, and only files still on disk are added. For
    // example, with current "0.6" an entry holds ("0.6", …) and then ("1.7", …).
    for (const QString &size : {current_short, current_short == QLatin1String("1.7") ? QStringLiteral("0.6")
                                                                                      : QStringLiteral("1.7")}) {
      const auto file = made->second.find(size);
      if (file != made->second.end() && QFileInfo(file->second).isFile()) entry.embeddings.emplace_back(size, file->second);
    }
    if (entry.embeddings.empty()) {
      missing << emotion;
      continue;
    }
    if (const auto source = extracted_->source_audio.find(emotion); source != extracted_->source_audio.end())
      entry.source_audio = source->second;
    plan.emotions.push_back(std::move(entry));
  }
  // Neutral must be the first entry. The plan follows the order of |emotions|, so a list not
  // starting with neutral, or a neutral without files, is refused.
  if (plan.emotions.empty() || plan.emotions.front().emotion != QLatin1String("neutral")) {
    refinement_panel_->set_saving(false);
    return refuse(QStringLiteral("At least Neutral emotion is required"));
  }
  // Whatever the batch could not make is named: a lost size of a saved
  // emotion, or a whole emotion.
  for (const auto &[emotion, failures] : extracted_->failed) {
    // An emotion with failures but no saved entry is named whole. For a saved one, each failed
    // size is named, e.g. "happy (0.6)".
    const bool saved = std::any_of(plan.emotions.begin(), plan.emotions.end(),
                                   [&](const EmbeddingVoiceEmotion &entry) { return entry.emotion == emotion; });
    if (!saved) {
      missing << emotion;
      continue;
    }
    for (const auto &[size, error] : failures) missing << QStringLiteral("%1 (%2)").arg(emotion, size);
  }
  // An emotion can be added both for missing files and for its failures, so duplicates are
  // removed.
  missing.removeDuplicates();
  if (QFileInfo(extracted_->preview_path).isFile()) plan.preview_audio = extracted_->preview_path;

  const EmbeddingVoiceSaveResult result = write_embedding_voice(plan, exists);
  if (!result.ok) {
    refinement_panel_->set_save_error(result.error);
    Q_EMIT save_finished(false);
    return;
  }
  refinement_panel_->set_save_complete(name, missing.join(QLatin1String(", ")));
  // After a successful save, unsaved work is cleared and saved_since_change_ is set, so this
  // session is not kept for the next studio. The Cancel button then reads Close.
  unsaved_work_ = false;
  saved_since_change_ = true;
  Q_EMIT voice_saved(name);
  cancel_button_->setText(QStringLiteral("Close"));
  Q_EMIT save_finished(true);
}

}  // namespace ondrel
