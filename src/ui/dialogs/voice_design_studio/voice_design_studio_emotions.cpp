// The studio's emotion step: five variants of the voice speaking with one
// emotion, the transcription of a sample uploaded for an emotion, and the
// hand-over of the chosen samples to the Refinement tab.

#include <QDir>
#include <QFileInfo>
#include <QTabWidget>

#include "services/qwen_tts_service.h"
#include "ui/dialogs/voice_design_studio/description_path_panel.h"
#include "ui/dialogs/voice_design_studio/design_variant_generation.h"
#include "ui/dialogs/voice_design_studio/emotion_tab_widget.h"
#include "ui/dialogs/voice_design_studio/emotions_panel.h"
#include "ui/dialogs/voice_design_studio/refinement_panel.h"
#include "ui/dialogs/voice_design_studio/studio_transcriber.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"
#include "utils/logging.h"
#include "utils/session_manager.h"
#include "utils/task_runner.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// Serves as the voice description when neither the emotion tab nor the Description tab has one but
// the session holds a non-empty clone transcript, so a cloned voice can still get emotion
// variants.
const QString CLONED_VOICE_DESCRIPTION = QStringLiteral("Natural speaking voice cloned from audio sample");

}  // namespace

// Starts or restarts the five-variant sequence for one emotion. The checks run in order: the
// emotion's tab exists, the service runs, and a description can be found. A failure shows an error
// on the tab and starts nothing. The description comes from the tab first, then the Description
// tab, then the clone fallback.
void VoiceDesignStudioDialog::generate_emotion_variants(const QString &emotion, const QString &instruction,
                                                        const QString &preview_text) {
  EmotionTabWidget *tab = emotions_panel_->get_emotion_tab(emotion);
  if (!tab) return;
  if (!tts_service_ || !tts_service_->is_running()) {
    tab->set_generation_error(QStringLiteral("Voice generation service is not available."));
    return;
  }
  QString description = tab->get_voice_description();
  if (description.isEmpty()) description = description_panel_->get_description();
  if (description.isEmpty()) {
    const auto data = session_->load_session_data();
    if (data && data->clone_transcript && !data->clone_transcript->isEmpty()) description = CLONED_VOICE_DESCRIPTION;
  }
  if (description.isEmpty()) {
    tab->set_generation_error(
        QStringLiteral("Please enter a voice description or generate a voice in the Description tab first."));
    return;
  }
  // An empty preview text falls back to the Description tab's preview text.
  const QString text = preview_text.isEmpty() ? description_panel_->get_preview_text() : preview_text;

  tab->set_generating(true, QStringLiteral("Starting generation..."));
  // Each emotion runs its own sequence; a new one for the same emotion
  // replaces the old, whose late answers then find no record and are dropped.
  EmotionSequence sequence;
  // The id comes from the counter shared with extraction batches, so each sequence and batch gets
  // its own id. on_emotion_variant_done compares it to recognise answers of a replaced sequence.
  sequence.id = next_request_id_++;
  // The epoch is recorded so answers that arrive after New Voice moved the epoch on are dropped
  // even when the id still matches.
  sequence.epoch = epoch_.current();
  sequence.instruction = instruction;
  sequence.description = description;
  sequence.preview_text = text;
  sequence.language = description_panel_->get_language();
  // Assigning replaces any running sequence for this emotion, and next_index starts again at 0.
  emotion_sequences_[emotion] = sequence;
  SessionDataUpdate update;
  // The preview text is stored per emotion in the session data. reference_text_for later reads it
  // as the reference text for extracting this emotion's prompt.
  update.emotion_preview_texts = {{emotion, text}};
  session_->save_session_data(update);
  // This call starts variant 0. Each answer then starts the next one, so the five variants run one
  // after another and never in parallel.
  generate_next_emotion_variant(emotion);
}

// Issues the sequence's next variant. Once next_index reaches NUM_VARIANTS it erases the record,
// which also makes is_generating_emotion false, tells the panel, and emits
// emotion_generation_finished.
void VoiceDesignStudioDialog::generate_next_emotion_variant(const QString &emotion) {
  const auto found = emotion_sequences_.find(emotion);
  if (found == emotion_sequences_.end()) return;
  EmotionSequence &sequence = found->second;
  // For example, after index 4 is answered next_index is 5, and the sequence ends here.
  if (sequence.next_index >= NUM_VARIANTS) {
    emotion_sequences_.erase(found);
    emotions_panel_->finish_generation(emotion);
    Q_EMIT emotion_generation_finished(emotion);
    return;
  }
  const int index = sequence.next_index;
  const quint64 sequence_id = sequence.id;
  emotions_panel_->set_variant_generating(emotion, index);
  QPointer<QwenTTSService> service = tts_service_;
  // The callbacks hold a guarded pointer, so if the dialog is destroyed while the request runs
  // they do nothing.
  QPointer<VoiceDesignStudioDialog> self(this);
  const QString text = sequence.preview_text, language = sequence.language;
  // The instruction is appended after a blank line, e.g. "Warm low voice\n\nEmotion instruction:
  // sound angry".
  const QString description =
      sequence.description + QStringLiteral("\n\nEmotion instruction: ") + sequence.instruction;
  auto operation = [service, text, description, language, index] {
    return generate_design_variant(service, text, description, language, index);
  };
  // Both outcomes reach on_emotion_variant_done. Success passes the response and an empty error;
  // failure passes no response and the exception's description.
  run_async_task<QwenTTSResponse>(
      logger_, operation,
      [self, emotion, sequence_id, index](QwenTTSResponse response) {
        if (self) self->on_emotion_variant_done(emotion, sequence_id, index, std::move(response), QString());
      },
      [self, emotion, sequence_id, index](std::exception_ptr error) {
        if (self) self->on_emotion_variant_done(emotion, sequence_id, index, std::nullopt, describe_exception(error));
      });
}

// Handles one variant's answer: the audio is written as a WAV into the session and the variant is
// marked complete or failed. A failure does not stop the sequence, because the next index is still
// generated.
void VoiceDesignStudioDialog::on_emotion_variant_done(const QString &emotion, quint64 sequence_id, int index,
                                                      std::optional<QwenTTSResponse> response, const QString &error) {
  const auto found = emotion_sequences_.find(emotion);
  // New Voice or a newer sequence for this emotion took over: the answer belongs to nobody.
  if (found == emotion_sequences_.end() || found->second.id != sequence_id ||
      !epoch_.is_current(found->second.epoch)) {
    logger_->info("Dropped {} variant {} of an earlier request", emotion, index + 1);
    return;
  }
  QString failure = error;
  // A response with a non-positive sample rate or no audio counts as a failure even though no
  // exception was raised.
  if (response && (response->sample_rate <= 0 || response->audio_data.empty()))
    failure = QStringLiteral("Voice generation returned no audio");
  if (response && failure.isEmpty()) {
    const QString path = session_->get_emotion_variant_path(emotion, index);
    QString write_error;
    if (write_wav_file(path, response->audio_data, response->sample_rate, &write_error)) {
      // The duration is the number of audio_data entries divided by the rate, e.g. 72000 entries
      // at 24000 Hz give 3.0 seconds.
      emotions_panel_->set_variant_complete(emotion, index, path, path,
                                            double(response->audio_data.size()) / response->sample_rate);
    } else {
      failure = QStringLiteral("Could not save the variant: %1").arg(write_error);
    }
  }
  if (!failure.isEmpty()) {
    logger_->warn("{} variant {} failed: {}", emotion, index + 1, failure);
    emotions_panel_->set_variant_error(emotion, index, failure);
  }
  // next_index is set from the answered index rather than incremented. The reference is still
  // valid because nothing erased the entry since the lookup.
  found->second.next_index = index + 1;
  generate_next_emotion_variant(emotion);
}

// Transcribes a sample uploaded for an emotion. A missing transcriber, or one that reports it is
// not running, shows an error and stops. If the running check itself throws, the error is only
// logged and transcription is tried anyway.
void VoiceDesignStudioDialog::transcribe_emotion_sample(const QString &emotion, const QString &file_path) {
  StudioTranscriber *transcriber = find_transcriber();
  if (!transcriber) {
    emotions_panel_->set_emotion_transcription_error(emotion, QStringLiteral("Transcription service not available"));
    return;
  }
  try {
    if (transcriber->is_running() == false) {
      emotions_panel_->set_emotion_transcription_error(emotion,
                                                       QStringLiteral("Transcription service is still initializing"));
      return;
    }
  } catch (const std::exception &e) {
    logger_->warn("Could not ask the transcription service whether it runs: {}", e.what());
  }
  emotions_panel_->set_emotion_transcribing(emotion, true, QStringLiteral("Transcribing..."));
  QPointer<VoiceDesignStudioDialog> self(this);
  const SessionEpoch::Token epoch = epoch_.current();
  auto operation = [transcriber, file_path]() -> QCoro::Task<QString> {
    co_return co_await transcriber->transcribe_file(file_path);
  };
  // A transcript of a sample that New Voice has cleared away is not shown.
  run_async_task<QString>(
      logger_, operation,
      [self, emotion, epoch, file_path](QString text) {
        if (!self || !self->epoch_.is_current(epoch)) return;
        EmotionTabWidget *tab = self->emotions_panel_->get_emotion_tab(emotion);
        // The transcript is shown only while the tab still holds the same uploaded file. If the
        // user swapped the sample in the meantime, only the transcribing state is cleared.
        if (tab && tab->get_uploaded_sample() == file_path) tab->set_transcription_complete(text);
        else if (tab) tab->set_transcribing(false);
      },
      [self, emotion, epoch](std::exception_ptr error) {
        if (!self || !self->epoch_.is_current(epoch)) return;
        self->emotions_panel_->set_emotion_transcription_error(emotion, describe_exception(error));
      });
}

// Hands the chosen emotion samples to Refinement. Neutral must be selected; without it the call
// only logs and the tab does not change.
void VoiceDesignStudioDialog::proceed_to_refinement() {
  const QStringList selected = emotions_panel_->get_selected_emotions();
  if (!selected.contains(QStringLiteral("neutral"))) {
    logger_->info("Proceed to Refinement without a Neutral sample");
    return;
  }
  RefinementPanel::SampleMap samples;
  // Emotions with no selected variant paths are left out of the map.
  for (const QString &emotion : selected)
    if (const auto paths = emotions_panel_->get_selected_variant_paths(emotion)) samples[emotion] = *paths;
  // A name already typed in Refinement wins, otherwise the Description tab's name is used. It is
  // read here, before the panel is cleared.
  QString name = refinement_panel_->get_voice_name();
  if (name.isEmpty()) name = description_panel_->get_voice_name();
  refinement_panel_->clear();
  // Results of an earlier extraction belong to other samples.
  batch_.reset();
  extracted_.reset();
  refinement_panel_->set_samples(samples);
  // A clone is described by its recording, not by whatever the Description tab last held.
  refinement_panel_->set_voice_description(
      clone_source_.isEmpty() ? description_panel_->get_description()
                              : QStringLiteral("Cloned from %1").arg(QFileInfo(clone_source_).fileName()));
  // The tier shown follows the service's current tier, and is set only when a service exists.
  if (tts_service_) refinement_panel_->set_current_tier(tts_service_->get_quality_tier());
  if (!name.isEmpty()) refinement_panel_->set_voice_name(name);
  tabs_->setCurrentIndex(REFINEMENT_TAB);
}

}  // namespace ondrel
