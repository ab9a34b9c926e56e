/*
 * Builds the studio window: a title, a tab widget holding the description, emotions and refinement
 * panels, and a footer with New Voice and Cancel. The constructor creates the session manager and
 * a file worker, builds the widgets and connections, then restore_session fills the panels from
 * the variant files and saved data already in the session directory. Closing by Cancel, Escape or
 * the close button asks first only when a description variant is selected but unnamed, cleans the
 * session only when saved_since_change_ is set, and emits dialog_closing with unsaved_work_. New
 * Voice advances the epoch so answers still under way are dropped, cleans and replaces the session
 * and clears every panel.
 */
#include "ui/dialogs/voice_design_studio/voice_design_studio_dialog.h"

#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTabWidget>
#include <QVBoxLayout>

#include "services/qwen_tts_service.h"
#include "models/emotion_preset.h"
#include "ui/dialogs/voice_design_studio/description_path_panel.h"
#include "ui/dialogs/voice_design_studio/emotion_tab_widget.h"
#include "ui/dialogs/voice_design_studio/emotions_panel.h"
#include "ui/dialogs/voice_design_studio/refinement_panel.h"
#include "ui/dialogs/voice_design_studio/studio_transcriber.h"
#include "utils/executor.h"
#include "utils/audio_metadata.h"
#include "utils/logging.h"
#include "utils/session_manager.h"

namespace ondrel {

// The order matters: the tab widget exists once build_window returns, the panels exist before the
// connect calls use them, and currentChanged is connected before restore_session so a restored
// Emotions tab fills that panel from the restored description.
VoiceDesignStudioDialog::VoiceDesignStudioDialog(QwenTTSService *tts_service, TranscriberProvider transcriber,
                                                 QWidget *parent, const QString &session_base_dir,
                                                 const QString &templates_dir)
    : QDialog(parent),
      tts_service_(tts_service),
      transcriber_provider_(std::move(transcriber)),
      session_base_dir_(session_base_dir),
      logger_(get_logger("VoiceDesignStudioDialog")) {
  // Each SessionManager is built on the same base directory; start_new_voice replaces it the same
  // way.
  session_ = std::make_unique<SessionManager>(session_base_dir_);
  file_worker_ = std::make_shared<Executor>(QStringLiteral("StudioFiles"));
  build_window();
  description_panel_ = new DescriptionPathPanel(this, templates_dir);
  emotions_panel_ = new EmotionsPanel(this);
  refinement_panel_ = new RefinementPanel(this);
  tabs_->addTab(description_panel_, QStringLiteral("From Description"));
  tabs_->addTab(emotions_panel_, QStringLiteral("Emotions"));
  tabs_->addTab(refinement_panel_, QStringLiteral("Refinement"));
  tabs_->setCurrentIndex(DESCRIPTION_TAB);
  // The quality tier is shown only when a service was given.
  if (tts_service_) refinement_panel_->set_current_tier(tts_service_->get_quality_tier());
  build_shortcuts();
  connect_description_panel();
  connect_emotion_panels();
  connect(tabs_, &QTabWidget::currentChanged, this, &VoiceDesignStudioDialog::on_tab_changed);
  restore_session();
}

VoiceDesignStudioDialog::~VoiceDesignStudioDialog() = default;

QString VoiceDesignStudioDialog::session_dir() const { return session_->session_dir(); }

// Only the footer buttons are connected here; the tab pages are added by the constructor
// afterwards.
void VoiceDesignStudioDialog::build_window() {
  setWindowTitle(QStringLiteral("Voice Design Studio"));
  setModal(true);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  resize(600, 500);
  setAccessibleName(QStringLiteral("Voice Design Studio"));
  setAccessibleDescription(QStringLiteral(
      "Dialog for creating custom voices from descriptions, cloning from audio, and adding emotion variants"));

  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 8, 12, 8);
  layout->setSpacing(6);
  auto *title = new QLabel(QStringLiteral("Voice Design Studio"), this);
  title->setObjectName(QStringLiteral("dialog_title"));
  QFont title_font = title->font();
  title_font.setPointSize(12);
  title_font.setBold(true);
  title->setFont(title_font);
  layout->addWidget(title);
  auto *description = new QLabel(QStringLiteral("Create custom voices with full emotion control. Choose to describe a "
                                                "voice or extract from an audio sample."),
                                 this);
  description->setObjectName(QStringLiteral("dialog_description"));
  description->setWordWrap(true);
  layout->addWidget(description);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("voice_design_studio_tabs"));
  tabs_->setAccessibleName(QStringLiteral("Voice creation workflow"));
  tabs_->setAccessibleDescription(QStringLiteral("Workflow tabs: From Description, Emotions, and Refinement"));
  layout->addWidget(tabs_, 1);

  auto *footer = new QHBoxLayout;
  footer->setSpacing(8);
  new_voice_button_ = new QPushButton(QStringLiteral("New Voice"), this);
  new_voice_button_->setObjectName(QStringLiteral("new_voice_button"));
  new_voice_button_->setToolTip(QStringLiteral("Clear session and start with a new voice"));
  new_voice_button_->setAccessibleName(QStringLiteral("New Voice"));
  new_voice_button_->setAccessibleDescription(QStringLiteral("Clear session and start a new voice"));
  new_voice_button_->setAutoDefault(false);
  cancel_button_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_button_->setObjectName(QStringLiteral("cancel_button"));
  cancel_button_->setAccessibleName(QStringLiteral("Cancel"));
  cancel_button_->setAccessibleDescription(QStringLiteral("Close dialog without saving"));
  cancel_button_->setAutoDefault(false);
  footer->addWidget(new_voice_button_);
  footer->addStretch();
  footer->addWidget(cancel_button_);
  layout->addLayout(footer);

  connect(new_voice_button_, &QPushButton::clicked, this, [this] {
    // Confirmation is asked only when there is something to lose; otherwise New Voice clears at
    // once.
    if (unsaved_work_ || has_unsaved_selection()) {
      if (!ask(QStringLiteral("Start New Voice"), QStringLiteral("This will clear your current session.\n\nAny unsaved "
                                                                "variants will be lost.\n\nStart a new voice?")))
        return;
    }
    start_new_voice();
  });
  // Cancel goes through the overridden reject(), so it asks the same question as Escape.
  connect(cancel_button_, &QPushButton::clicked, this, &VoiceDesignStudioDialog::reject);
}

void VoiceDesignStudioDialog::build_shortcuts() {
  // Escape already runs reject(); the tab keys work wherever the focus is.
  for (int i = 0; i < 3; ++i) {
    // Ctrl+1 to Ctrl+3 map to tab indices 0 to 2, matching the three pages added in the
    // constructor.
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_1 + i)), this);
    shortcut->setContext(Qt::WindowShortcut);
    connect(shortcut, &QShortcut::activated, this, [this, i] { tabs_->setCurrentIndex(i); });
  }
}

// True only on the Description tab with a variant selected and no voice name typed; on other tabs
// a selection never counts as unsaved.
bool VoiceDesignStudioDialog::has_unsaved_selection() const {
  return tabs_->currentIndex() == DESCRIPTION_TAB && description_panel_->has_variant_selection() &&
         description_panel_->get_voice_name().isEmpty();
}

bool VoiceDesignStudioDialog::ask(const QString &title, const QString &text) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, this);
  // No is the default, so pressing Enter declines and nothing is cleared or closed.
  box.setDefaultButton(QMessageBox::No);
  box.setObjectName(QStringLiteral("studio_question"));
  return box.exec() == QMessageBox::Yes;
}

bool VoiceDesignStudioDialog::confirm_close() {
  if (!has_unsaved_selection()) return true;
  return ask(QStringLiteral("Unsaved Selection"),
             QStringLiteral("You have a selected variant that hasn't been saved.\n\nYour generated variants will be "
                            "preserved and you can save them later.\n\nClose anyway?"));
}

// After a save the next opening starts clean: the saved voice's description, samples and
// variants would otherwise be carried into the next voice (a clone saved with the designed
// voice's description, its emotion tabs offering that voice's variants).
void VoiceDesignStudioDialog::end_session_on_close() {
  // Without a save since the last change the session files stay, so the next opening restores
  // them.
  if (!saved_since_change_) return;
  session_->cleanup();
  logger_->info("The saved voice's session is closed");
}

// Escape and the Cancel button both end here; answering No keeps the dialog open with nothing
// changed.
void VoiceDesignStudioDialog::reject() {
  if (!confirm_close()) return;
  end_session_on_close();
  Q_EMIT dialog_closing(unsaved_work_);
  QDialog::reject();
}

void VoiceDesignStudioDialog::closeEvent(QCloseEvent *event) {
  // The open tab is recorded for the next opening unless the session is about to be cleaned after
  // a save; it is written even if the user then declines to close.
  if (!saved_since_change_) {
    SessionDataUpdate update;
    update.current_tab_index = tabs_->currentIndex();
    session_->save_session_data(update);
  }
  if (!confirm_close()) {
    event->ignore();
    return;
  }
  end_session_on_close();
  Q_EMIT dialog_closing(unsaved_work_);
  event->accept();
  // done() is called directly instead of reject(), because the override would ask the question and
  // emit dialog_closing a second time.
  QDialog::done(QDialog::Rejected);
}

void VoiceDesignStudioDialog::start_new_voice() {
  // Results of requests still under way belong to the old session from now on.
  epoch_.advance();
  generating_ = false;
  next_variant_ = 0;
  // Pending emotion sequences, batch and extraction state are discarded along with the description
  // chain state.
  emotion_sequences_.clear();
  batch_.reset();
  extracted_.reset();
  // The old session's files are cleaned before a new manager replaces it, so nothing of the old
  // voice is restored later.
  session_->cleanup();
  session_ = std::make_unique<SessionManager>(session_base_dir_);
  description_panel_->clear();
  emotions_panel_->clear();
  refinement_panel_->clear();
  tabs_->setCurrentIndex(DESCRIPTION_TAB);
  unsaved_work_ = false;
  saved_since_change_ = false;
  clone_source_.clear();
  cancel_button_->setText(QStringLiteral("Cancel"));
  logger_->info("Started a new voice");
}

void VoiceDesignStudioDialog::restore_session() {
  restore_description_variants();
  const auto data = session_->load_session_data();
  // Each field is applied only when present and non-empty, so a partial session file leaves the
  // panels' defaults in place.
  if (data) {
  if (data->voice_description && !data->voice_description->isEmpty())
    description_panel_->set_description(*data->voice_description);
  if (data->preview_text && !data->preview_text->isEmpty()) description_panel_->set_preview_text(*data->preview_text);
  if (data->voice_name && !data->voice_name->isEmpty()) {
    description_panel_->set_voice_name(*data->voice_name);
    refinement_panel_->set_voice_name(*data->voice_name);
  }
  // Auto is skipped, leaving the panel's own language choice.
  if (data->language && *data->language != QLatin1String("Auto")) description_panel_->set_language(*data->language);
  // Index 0 is skipped because the Description tab is already current, and out-of-range values
  // from the file are ignored.
  if (data->current_tab_index && *data->current_tab_index > 0 && *data->current_tab_index < tabs_->count())
    tabs_->setCurrentIndex(*data->current_tab_index);
  }
  // Emotion variants are restored last, after the tab switch above may already have passed the
  // description to the emotions panel.
  restore_emotion_variants();
}

void VoiceDesignStudioDialog::restore_emotion_variants() {
  // Each preset is restored inside its own try, so a failure for one emotion logs a warning and
  // the others still load.
  for (const EmotionPreset &preset : EmotionPreset::all()) {
    try {
      bool any = false;
      for (const QString &file : session_->get_existing_emotion_variants(preset.id)) {
        const QFileInfo info(file);
        bool ok = false;
        // The index is the second underscore-separated field of the stem: a stem such as a_3 gives
        // 3; a stem whose second field is not a number in range is skipped.
        const int index = info.completeBaseName().section(QLatin1Char('_'), 1).toInt(&ok);
        if (!ok || index < 0 || index >= NUM_VARIANTS) {
          logger_->warn("Skipping session file with no variant number: {}", file);
          continue;
        }
        // The embedding is looked for as a .pt file with the same stem beside the audio; when it
        // is absent the audio path is passed in its place.
        const QString embedding = info.dir().filePath(info.completeBaseName() + QStringLiteral(".pt"));
        // A file whose length cannot be read gets FALLBACK_DURATION_SECONDS instead of being
        // skipped.
        const double duration = wav_duration_seconds(file).value_or(FALLBACK_DURATION_SECONDS);
        emotions_panel_->set_variant_complete(preset.id, index, file,
                                              QFileInfo::exists(embedding) ? embedding : file, duration);
        any = true;
      }
      // finish_generation is called only for emotions that had at least one file.
      if (any) emotions_panel_->finish_generation(preset.id);
    } catch (const std::exception &e) {
      logger_->warn("Could not restore the {} variants: {}", preset.id, e.what());
    }
  }
}

void VoiceDesignStudioDialog::connect_emotion_panels() {
  auto *emotions = emotions_panel_;
  connect(emotions, &EmotionsPanel::generation_requested, this, &VoiceDesignStudioDialog::generate_emotion_variants);
  // Picking an emotion variant counts as unsaved work, which makes New Voice ask first.
  connect(emotions, &EmotionsPanel::emotion_variant_selected, this, [this] { unsaved_work_ = true; });
  connect(emotions, &EmotionsPanel::transcription_requested, this, &VoiceDesignStudioDialog::transcribe_emotion_sample);
  connect(emotions, &EmotionsPanel::voice_description_changed, this,
          &VoiceDesignStudioDialog::on_emotion_description_changed);
  connect(emotions, &EmotionsPanel::proceed_to_refinement_requested, this,
          &VoiceDesignStudioDialog::proceed_to_refinement);
  auto *refinement = refinement_panel_;
  connect(refinement, &RefinementPanel::extraction_requested, this, &VoiceDesignStudioDialog::extract_embeddings);
  connect(refinement, &RefinementPanel::save_requested, this, &VoiceDesignStudioDialog::save_voice);
  connect(refinement, &RefinementPanel::back_requested, this, [this] { tabs_->setCurrentIndex(EMOTIONS_TAB); });
}

void VoiceDesignStudioDialog::on_tab_changed(int index) {
  // Only entering the Emotions tab does anything; the description and sentence are copied over on
  // every such visit.
  if (index != EMOTIONS_TAB) return;
  // The emotion tabs speak the description and sentence of the Description tab.
  emotions_panel_->set_voice_description(description_panel_->get_description());
  const QString preview = description_panel_->get_preview_text();
  // An empty sentence is replaced by DescriptionPathPanel::DEFAULT_PREVIEW_TEXT so the emotion
  // tabs always have text to speak.
  emotions_panel_->set_preview_text(preview.isEmpty() ? DescriptionPathPanel::DEFAULT_PREVIEW_TEXT : preview);
}

void VoiceDesignStudioDialog::on_emotion_description_changed(const QString &text) {
  // Edits made on the Emotions tab flow back into the Description tab, and the generate button is
  // re-evaluated for the new text.
  description_panel_->set_description_quietly(text);
  description_panel_->update_generate_button();
}

void VoiceDesignStudioDialog::restore_description_variants() {
  // Same stem rule as the emotion restore: the second underscore field must be a variant index
  // below NUM_VARIANTS.
  const QStringList files = session_->get_existing_variants();
  bool any = false;
  for (const QString &file : files) {
    const QString stem = QFileInfo(file).completeBaseName();
    bool ok = false;
    const int index = stem.section(QLatin1Char('_'), 1).toInt(&ok);
    if (!ok || index < 0 || index >= NUM_VARIANTS) {
      logger_->warn("Skipping session file with no variant number: {}", file);
      continue;
    }
    const double duration = wav_duration_seconds(file).value_or(FALLBACK_DURATION_SECONDS);
    description_panel_->set_variant_complete(index, file, file, duration);
    any = true;
  }
  // The results view is shown only when at least one file was restored; otherwise the panel stays
  // as built.
  if (any) description_panel_->show_create_results();
}

}  // namespace ondrel
