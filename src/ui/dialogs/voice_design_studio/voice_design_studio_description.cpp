// The studio's description and clone roads: five variants generated one after
// another, Regenerate All, Refine Voice, and the clone sample's transcription
// and hand-over.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>

#include "services/qwen_tts_service.h"
#include "ui/dialogs/voice_design_studio/description_path_panel.h"
#include "ui/dialogs/voice_design_studio/design_variant_generation.h"
#include "ui/dialogs/voice_design_studio/emotions_panel.h"
#include "ui/dialogs/voice_design_studio/refinement_panel.h"
#include "ui/dialogs/voice_design_studio/studio_transcriber.h"
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"
#include "utils/session_manager.h"
#include "utils/logging.h"
#include "utils/task_runner.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// Longest preview sentence, counted in code points, that proceed_with_clone takes from a clone
// transcript.
constexpr int CLONE_PREVIEW_TEXT_LENGTH = 100;

// The first |count| characters (code points, not UTF-16 units).
QString first_characters(const QString &text, int count) {
  // Working in UCS-4 gives one list entry per code point, so an emoji stored as a UTF-16 surrogate
  // pair counts once and a cut at count can never split it; text of count code points or fewer
  // comes back unchanged.
  const QList<uint> code_points = text.toUcs4();
  if (code_points.size() <= count) return text;
  return QString::fromUcs4(reinterpret_cast<const char32_t *>(code_points.constData()), count);
}

}  // namespace

// Routes the description panel's requests to the studio; content_changed sets unsaved_work_ to
// whether the panel still holds anything, so emptying the panel also clears the flag.
void VoiceDesignStudioDialog::connect_description_panel() {
  auto *panel = description_panel_;
  connect(panel, &DescriptionPathPanel::generate_requested, this, &VoiceDesignStudioDialog::generate_variants);
  connect(panel, &DescriptionPathPanel::regenerate_requested, this, &VoiceDesignStudioDialog::regenerate_variants);
  connect(panel, &DescriptionPathPanel::refine_requested, this, &VoiceDesignStudioDialog::refine_voice);
  connect(panel, &DescriptionPathPanel::content_changed, this, [this] { unsaved_work_ = description_panel_->has_content(); });
  connect(panel, &DescriptionPathPanel::clone_transcribe_requested, this,
          &VoiceDesignStudioDialog::transcribe_clone_sample);
  connect(panel, &DescriptionPathPanel::clone_proceed_requested, this, &VoiceDesignStudioDialog::proceed_with_clone);
}

// Both service checks return before any state changes, so a refused request leaves the previous
// variants and settings untouched.
void VoiceDesignStudioDialog::generate_variants(const QString &description, const QString &preview_text,
                                                const QString &language) {
  if (!tts_service_) {
    QMessageBox::warning(this, QStringLiteral("Service Unavailable"),
                         QStringLiteral("Voice generation service is not available. Please try again later."));
    return;
  }
  if (!tts_service_->is_running()) {
    QMessageBox::warning(this, QStringLiteral("Service Not Ready"),
                         QStringLiteral("Voice generation service is still initializing. Please wait a moment and "
                                        "try again."));
    return;
  }
  // generating_ stays true until generate_next_variant runs past the last index.
  generating_ = true;
  next_variant_ = 0;
  // A voice from a description now, not the recording the Clone path went on with.
  clone_source_.clear();
  // A fresh generation is unsaved work again, so closing keeps the session files instead of
  // cleaning them.
  saved_since_change_ = false;
  // The inputs are stored so every step of the chain speaks the same text, even if the panel is
  // edited while it runs.
  last_description_ = description;
  last_preview_text_ = preview_text;
  last_language_ = language;
  description_panel_->set_generating(true, QStringLiteral("Starting generation..."));
  generate_next_variant();
}

// Old variant files are removed only while the session still exists, then the panel is read
// afresh, so Regenerate picks up any edits made since the last run.
void VoiceDesignStudioDialog::regenerate_variants() {
  if (!session_->is_cleaned()) session_->clear_variant_files();
  generate_variants(description_panel_->get_description(), description_panel_->get_preview_text(),
                    description_panel_->get_language());
}

// Runs one request at a time: each result or failure handler calls advance_sequence, which calls
// back here with the next index, until next_variant_ reaches NUM_VARIANTS and the chain reports it
// is finished.
void VoiceDesignStudioDialog::generate_next_variant() {
  if (next_variant_ >= NUM_VARIANTS) {
    generating_ = false;
    description_panel_->finish_generation();
    Q_EMIT description_generation_finished();
    return;
  }
  const int index = next_variant_;
  // The epoch is taken when the request starts; if New Voice advances it meanwhile, both handlers
  // drop the answer.
  const SessionEpoch::Token epoch = epoch_.current();
  description_panel_->set_variant_generating(index);
  if (!tts_service_) {
    // A missing service fails this index, and the failure handler advances synchronously, so every
    // remaining index fails the same way in turn and the chain still finishes.
    on_variant_failed(epoch, index, QStringLiteral("Voice generation service is not available"));
    return;
  }
  // Only guarded pointers cross into the task: the studio may close and be
  // deleted before the answer comes.
  QPointer<QwenTTSService> service = tts_service_;
  QPointer<VoiceDesignStudioDialog> self(this);
  // Copies of the inputs travel with the task, so later changes to the members do not affect a
  // request already sent.
  const QString text = last_preview_text_, description = last_description_, language = last_language_;
  // The row number is the variant: five different voices, each the same again when regenerated.
  auto operation = [service, text, description, language, index] {
    return generate_design_variant(service, text, description, language, index);
  };
  run_async_task<QwenTTSResponse>(
      logger_, operation,
      [self, epoch, index](QwenTTSResponse response) {
        if (self) self->on_variant_generated(epoch, index, response);
      },
      [self, epoch, index](std::exception_ptr error) {
        if (self) self->on_variant_failed(epoch, index, describe_exception(error));
      });
}

void VoiceDesignStudioDialog::on_variant_generated(SessionEpoch::Token epoch, int index,
                                                   const QwenTTSResponse &response) {
  // A stale answer neither writes a file nor advances; the chain it belonged to simply stops,
  // leaving the new session's chain alone.
  if (!epoch_.is_current(epoch)) {
    logger_->info("Dropped variant {} of an earlier session", index + 1);
    return;
  }
  // Treating a nonpositive rate as failure also keeps the duration division below from dividing by
  // zero.
  if (response.sample_rate <= 0 || response.audio_data.empty()) {
    on_variant_failed(epoch, index, QStringLiteral("Voice generation returned no audio"));
    return;
  }
  const QString path = session_->get_variant_path(index, QStringLiteral("wav"));
  QString error;
  // The session directory is created on demand before the first write into it.
  QDir().mkpath(session_->session_dir());
  if (!write_wav_file(path, response.audio_data, response.sample_rate, &error)) {
    logger_->error("Could not write variant {}: {}", index + 1, error);
    on_variant_failed(epoch, index, QStringLiteral("Could not save the variant: %1").arg(error));
    return;
  }
  // Duration is the number of audio elements over the rate: 48000 elements at 24000 give 2.0
  // seconds.
  const double duration = double(response.audio_data.size()) / response.sample_rate;
  description_panel_->set_variant_complete(index, path, path, duration);
  advance_sequence(index);
}

// A failed variant shows its error and the chain moves on, so one failure does not stop the
// remaining variants.
void VoiceDesignStudioDialog::on_variant_failed(SessionEpoch::Token epoch, int index, const QString &message) {
  if (!epoch_.is_current(epoch)) {
    logger_->info("Dropped the failure of variant {} of an earlier session", index + 1);
    return;
  }
  logger_->warn("Variant {} failed: {}", index + 1, message);
  description_panel_->set_variant_error(index, message);
  advance_sequence(index);
}

// The next index comes from the finished one rather than an increment, so a handler always resumes
// right after its own variant.
void VoiceDesignStudioDialog::advance_sequence(int finished_index) {
  next_variant_ = finished_index + 1;
  generate_next_variant();
}

// Turns every generated variant whose file still exists into a neutral sample for the emotion
// tabs, then stores the description fields in the session and opens the Emotions tab with happy
// selected.
void VoiceDesignStudioDialog::refine_voice() {
  const auto selected = description_panel_->get_selected_variant_index();
  if (!selected) {
    QMessageBox::warning(this, QStringLiteral("No Selection"), QStringLiteral("Please select a voice variant to refine."));
    return;
  }
  const auto variants = description_panel_->get_all_variant_paths();
  if (std::none_of(variants.begin(), variants.end(), [](const VariantPaths &v) { return v.has_value(); })) {
    QMessageBox::warning(this, QStringLiteral("No Variants"),
                         QStringLiteral("No generated variants found. Please generate voices first."));
    return;
  }
  std::vector<NeutralVariantEntry> copies;
  for (int i = 0; i < NUM_VARIANTS; ++i) {
    if (!variants[i]) continue;
    const QString source = std::get<0>(*variants[i]);
    if (!QFileInfo::exists(source)) continue;
    const QString target = session_->get_emotion_variant_path(QStringLiteral("neutral"), i);
    // Copy beside the target, then rename over it: an old copy is never half replaced.
    const QString partial = target + QStringLiteral(".part");
    // QFile::copy and QFile::rename both fail when the destination exists, so a leftover partial
    // file, and later the old target, are removed first.
    QFile::remove(partial);
    QFile source_file(source);
    if (!source_file.copy(partial)) {
      logger_->warn("Could not copy variant {} to the neutral samples: {}", i + 1, source_file.errorString());
      continue;
    }
    QFile copy(partial);
    if (copy.open(QIODevice::ReadWrite)) {
      // Setting the file time needs an open file; the copy keeps the source's modification time,
      // and a failure to open only skips this step.
      copy.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
      copy.close();
    }
    QFile::remove(target);
    if (!QFile::rename(partial, target)) {
      logger_->warn("Could not place the neutral copy of variant {}", i + 1);
      QFile::remove(partial);
      continue;
    }
    // A variant the panel holds no duration for gets FALLBACK_DURATION_SECONDS.
    copies.push_back({i, target, target, std::get<2>(*variants[i]).value_or(FALLBACK_DURATION_SECONDS)});
  }
  // When no copy succeeded the method returns silently: no session update, no tab change.
  if (copies.empty()) return;
  SessionDataUpdate update;
  update.voice_description = description_panel_->get_description();
  update.preview_text = description_panel_->get_preview_text();
  update.voice_name = description_panel_->get_voice_name();
  update.language = description_panel_->get_language();
  session_->save_session_data(update);
  emotions_panel_->set_voice_description(description_panel_->get_description());
  emotions_panel_->set_preview_text(description_panel_->get_preview_text());
  // The selected row is passed on as is, even when some rows were skipped above.
  emotions_panel_->load_neutral_variants(copies, *selected);
  if (!description_panel_->get_voice_name().isEmpty()) {
    refinement_panel_->set_voice_name(description_panel_->get_voice_name());
  }
  tabs_->setCurrentIndex(EMOTIONS_TAB);
  emotions_panel_->select_emotion_tab(QStringLiteral("happy"));
}

// The provider is asked again on every call until it returns a transcriber, which is then kept.
StudioTranscriber *VoiceDesignStudioDialog::find_transcriber() {
  if (!transcriber_ && transcriber_provider_) transcriber_ = transcriber_provider_();
  return transcriber_;
}

void VoiceDesignStudioDialog::transcribe_clone_sample(const QString &file_path) {
  StudioTranscriber *transcriber = find_transcriber();
  if (!transcriber) {
    description_panel_->set_clone_transcription_error(
        QStringLiteral("Transcription service not available. Please close this dialog and try again in a moment."));
    return;
  }
  try {
    // Comparing the optional with false is true only for a definite no; an unknown answer, or a
    // query that throws, lets transcription go ahead.
    if (transcriber->is_running() == false) {
      description_panel_->set_clone_transcription_error(
          QStringLiteral("Transcription service is still initializing. Please wait a moment and try again."));
      return;
    }
  } catch (const std::exception &e) {
    logger_->warn("Could not ask the transcription service whether it runs: {}", e.what());
  }
  description_panel_->set_clone_transcribing(true, QStringLiteral("Transcribing..."));
  // The Clone sub-tab outlives New Voice, so its transcript lands whatever the session.
  QPointer<VoiceDesignStudioDialog> self(this);
  auto operation = [transcriber, file_path]() -> QCoro::Task<QString> {
    co_return co_await transcriber->transcribe_file(file_path);
  };
  run_async_task<QString>(
      logger_, operation,
      [self](QString text) {
        if (self) self->description_panel_->set_clone_transcription_complete(text);
      },
      [self](std::exception_ptr error) {
        if (self) self->description_panel_->set_clone_transcription_error(describe_exception(error));
      });
}

// Hands the clone recording to the emotion tabs as the neutral sample, stores the transcript and
// its shortened preview in the session, and opens Emotions.
void VoiceDesignStudioDialog::proceed_with_clone(const QString &audio_path, const QString &transcript,
                                                 const QString &voice_name) {
  // An empty name leaves the refinement panel's name as it was.
  if (!voice_name.isEmpty()) refinement_panel_->set_voice_name(voice_name);
  // Another recording is another voice: the emotion tabs drop the variants of the voice made
  // before it (going on again with the same recording keeps them).
  if (clone_source_ != audio_path) emotions_panel_->clear();
  clone_source_ = audio_path;
  // Going on with a clone is a change not yet saved, so closing keeps the session.
  saved_since_change_ = false;
  // A recording that no longer exists is not loaded, but the transcript is still saved and the tab
  // still switches.
  if (QFileInfo::exists(audio_path)) emotions_panel_->load_neutral_sample(audio_path, QString(), std::nullopt);
  SessionDataUpdate update;
  // Example: a 250 code point transcript yields a 100 code point preview text, while
  // clone_transcript keeps all 250.
  update.preview_text = first_characters(transcript, CLONE_PREVIEW_TEXT_LENGTH);
  update.voice_name = voice_name;
  update.clone_transcript = transcript;
  session_->save_session_data(update);
  tabs_->setCurrentIndex(EMOTIONS_TAB);
}

}  // namespace ondrel
