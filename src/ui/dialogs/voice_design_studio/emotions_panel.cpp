/*
 * Stacks one EmotionTabWidget per preset from EmotionPreset::all() in a tab widget, in that order.
 * Each tab is also indexed by preset id in tabs_by_emotion_. Tab signals are forwarded outward,
 * and each setter from the studio is routed to the tab named by its emotion id; unknown ids are
 * ignored. A user's description edit in one tab is copied quietly into every other tab. The
 * neutral tab's selection alone decides whether the proceed button is enabled.
 */
#include "ui/dialogs/voice_design_studio/emotions_panel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "models/emotion_preset.h"
#include "ui/dialogs/voice_design_studio/emotion_tab_widget.h"

namespace ondrel {

EmotionsPanel::EmotionsPanel(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("emotions_panel"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  auto *intro = new QLabel(QStringLiteral("Generate variants for each emotion. Neutral is required; others are optional."),
                           this);
  intro->setWordWrap(true);
  layout->addWidget(intro);

  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("emotion_tabs"));
  tabs_->setDocumentMode(true);
  tabs_->setAccessibleName(QStringLiteral("Emotion Tabs"));
  tabs_->setAccessibleDescription(QStringLiteral("Tabs for generating voice variants with different emotions"));
  for (const EmotionPreset &preset : EmotionPreset::all()) {
    auto *tab = new EmotionTabWidget(preset, tabs_);
    tabs_by_emotion_[preset.id] = tab;
    tabs_->addTab(tab, QStringLiteral("%1 %2").arg(preset.emoji, preset.display_name));
    // Signal-to-signal connections forward the tab's arguments unchanged to the panel's own
    // signals.
    connect(tab, &EmotionTabWidget::generate_requested, this, &EmotionsPanel::generation_requested);
    connect(tab, &EmotionTabWidget::transcription_requested, this, &EmotionsPanel::transcription_requested);
    connect(tab, &EmotionTabWidget::voice_description_changed, this, &EmotionsPanel::on_tab_description_changed);
    // Every selection is forwarded, but only a neutral selection refreshes the proceed state and
    // reports neutral_selection_changed(true).
    connect(tab, &EmotionTabWidget::variant_selected, this, [this](const QString &emotion, int index) {
      Q_EMIT emotion_variant_selected(emotion, index);
      if (emotion == QLatin1String("neutral")) {
        update_proceed();
        Q_EMIT neutral_selection_changed(true);
      }
    });
    // Deselections of other emotions are dropped here; only a neutral deselection refreshes the
    // proceed state and reports false.
    connect(tab, &EmotionTabWidget::variant_deselected, this, [this](const QString &emotion) {
      if (emotion != QLatin1String("neutral")) return;
      update_proceed();
      Q_EMIT neutral_selection_changed(false);
    });
  }
  layout->addWidget(tabs_, 1);

  auto *line = new QFrame(this);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  auto *row = new QHBoxLayout;
  proceed_status_ = new QLabel(QStringLiteral("Select a Neutral variant to proceed."), this);
  proceed_status_->setObjectName(QStringLiteral("proceed_status"));
  proceed_button_ = new QPushButton(QStringLiteral("Proceed to Refinement"), this);
  proceed_button_->setObjectName(QStringLiteral("proceed_to_refinement_button"));
  proceed_button_->setMinimumWidth(180);
  proceed_button_->setEnabled(false);
  proceed_button_->setToolTip(QStringLiteral("Continue to refinement tab (requires Neutral variant selection)"));
  proceed_button_->setAccessibleName(QStringLiteral("Proceed to Refinement"));
  proceed_button_->setAccessibleDescription(
      QStringLiteral("Continue to the refinement tab after selecting emotion variants"));
  proceed_button_->setAutoDefault(false);
  row->addWidget(proceed_status_, 1);
  row->addWidget(proceed_button_);
  layout->addLayout(row);
  connect(proceed_button_, &QPushButton::clicked, this, &EmotionsPanel::proceed_to_refinement_requested);
}

// Returns nullptr for an id with no tab, which every routing method below checks before calling
// into a tab.
EmotionTabWidget *EmotionsPanel::get_emotion_tab(const QString &emotion) const {
  const auto found = tabs_by_emotion_.find(emotion);
  return found == tabs_by_emotion_.end() ? nullptr : found->second;
}

// Each tab's set_voice_description records the text before writing it, so this broadcast raises no
// voice_description_changed back into on_tab_description_changed.
void EmotionsPanel::set_voice_description(const QString &text) {
  last_description_ = text;
  for (const auto &[emotion, tab] : tabs_by_emotion_) tab->set_voice_description(text);
}

void EmotionsPanel::set_preview_text(const QString &text) {
  last_preview_text_ = text;
  for (const auto &[emotion, tab] : tabs_by_emotion_) tab->set_preview_text(text);
}

// The source tab already holds the text, so only the others receive the quiet copy. That copy
// cannot emit again, so the sync cannot loop.
void EmotionsPanel::on_tab_description_changed(const QString &emotion, const QString &text) {
  for (const auto &[other, tab] : tabs_by_emotion_)
    if (other != emotion) tab->set_voice_description_quietly(text);
  last_description_ = text;
  Q_EMIT voice_description_changed(text);
}

void EmotionsPanel::select_emotion_tab(const QString &emotion) {
  if (EmotionTabWidget *tab = get_emotion_tab(emotion)) tabs_->setCurrentWidget(tab);
}

void EmotionsPanel::set_generating(const QString &emotion, bool on, const QString &message) {
  if (EmotionTabWidget *tab = get_emotion_tab(emotion)) tab->set_generating(on, message);
}

void EmotionsPanel::set_variant_generating(const QString &emotion, int index) {
  if (EmotionTabWidget *tab = get_emotion_tab(emotion)) tab->set_variant_generating(index);
}

void EmotionsPanel::set_variant_complete(const QString &emotion, int index, const QString &audio_path,
                                         const QString &embedding_path, std::optional<double> duration_seconds) {
  if (EmotionTabWidget *tab = get_emotion_tab(emotion))
    tab->set_variant_complete(index, audio_path, embedding_path, duration_seconds);
}

void EmotionsPanel::set_variant_error(const QString &emotion, int index, const QString &message) {
  if (EmotionTabWidget *tab = get_emotion_tab(emotion)) tab->set_variant_error(index, message);
}

void EmotionsPanel::finish_generation(const QString &emotion) {
  if (EmotionTabWidget *tab = get_emotion_tab(emotion)) tab->finish_generation();
}

void EmotionsPanel::set_generation_error(const QString &emotion, const QString &message) {
  if (EmotionTabWidget *tab = get_emotion_tab(emotion)) tab->set_generation_error(message);
}

// Dereferences each tab without a null check, so every preset in all() must have a tab, which the
// constructor creates. The result follows preset order, not tab selection order.
QStringList EmotionsPanel::get_selected_emotions() const {
  QStringList selected;
  for (const EmotionPreset &preset : EmotionPreset::all())
    if (get_emotion_tab(preset.id)->variant_list()->has_selection()) selected << preset.id;
  return selected;
}

std::optional<std::pair<QString, QString>> EmotionsPanel::get_selected_variant_paths(const QString &emotion) const {
  EmotionTabWidget *tab = get_emotion_tab(emotion);
  if (!tab) return std::nullopt;
  // Returns nullopt for an unknown emotion; otherwise returns whatever the list reports for its
  // selection.
  return tab->variant_list()->get_selected_variant();
}

QString EmotionsPanel::get_emotion_transcript(const QString &emotion) const {
  EmotionTabWidget *tab = get_emotion_tab(emotion);
  return tab ? tab->get_transcript() : QString();
}

void EmotionsPanel::set_emotion_transcribing(const QString &emotion, bool on, const QString &message) {
  if (EmotionTabWidget *tab = get_emotion_tab(emotion)) tab->set_transcribing(on, message);
}

void EmotionsPanel::set_emotion_transcription_complete(const QString &emotion, const QString &text) {
  if (EmotionTabWidget *tab = get_emotion_tab(emotion)) tab->set_transcription_complete(text);
}

void EmotionsPanel::set_emotion_transcription_error(const QString &emotion, const QString &message) {
  if (EmotionTabWidget *tab = get_emotion_tab(emotion)) tab->set_transcription_error(message);
}

void EmotionsPanel::load_neutral_variants(const std::vector<NeutralVariantEntry> &entries,
                                          std::optional<int> selected_index) {
  // Assumes a "neutral" preset exists, since the tab pointer is used unchecked. The clear also
  // drops any upload and hides the transcript.
  EmotionTabWidget *neutral = get_emotion_tab(QStringLiteral("neutral"));
  neutral->clear();
  for (const NeutralVariantEntry &entry : entries)
    neutral->set_variant_complete(entry.index, entry.audio_path, entry.embedding_path, entry.duration_seconds);
  neutral->finish_generation();
  // The saved selection is applied only when its row exists and is complete; otherwise nothing is
  // selected and proceed stays disabled.
  if (selected_index) {
    VoiceVariantRow *row = neutral->variant_list()->get_variant_row(*selected_index);
    if (row && row->is_complete()) neutral->variant_list()->select_variant(*selected_index);
  }
  update_proceed();
}

void EmotionsPanel::load_neutral_sample(const QString &audio_path, const QString &embedding_path,
                                        std::optional<double> duration_seconds) {
  EmotionTabWidget *neutral = get_emotion_tab(QStringLiteral("neutral"));
  neutral->clear();
  // load_single_sample clears the list again and selects row 0, so proceed becomes enabled once
  // that row counts as selected.
  neutral->load_single_sample(audio_path, embedding_path, duration_seconds);
  update_proceed();
}

void EmotionsPanel::clear() {
  for (const auto &[emotion, tab] : tabs_by_emotion_) tab->clear();
  update_proceed();
}

// Re-derived from the neutral list alone, and called after every neutral change and after each
// bulk load or clear.
void EmotionsPanel::update_proceed() {
  const bool ready = get_emotion_tab(QStringLiteral("neutral"))->variant_list()->has_selection();
  proceed_button_->setEnabled(ready);
  if (ready) {
    proceed_status_->setText(QStringLiteral("Neutral variant selected. Ready to proceed."));
    proceed_status_->setStyleSheet(QStringLiteral("color: green;"));
  } else {
    proceed_status_->setText(QStringLiteral("Select a Neutral variant to proceed."));
    proceed_status_->setStyleSheet(QString());
  }
}

}  // namespace ondrel
