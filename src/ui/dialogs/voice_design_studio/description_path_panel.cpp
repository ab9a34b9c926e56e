/*
 * Builds the description panel's three sub-tabs and keeps the Imagine inputs, the Generate button
 * and the Create results in step. Edits to the description or preview text go through
 * on_content_edited, which refreshes Generate, drops a chosen variant and raises content_changed.
 * Code can write those fields without that handling through quiet_edit_ and signal blockers. The
 * studio drives generation: set_generating(true) empties and shows the Create tab, per-variant
 * calls update rows and status, and either finish_generation or the list's all_complete signal
 * clears generating_ and hides progress. Clone tab signals are re-emitted unchanged, and the Clone
 * display calls are forwarded to it.
 */
#include "ui/dialogs/voice_design_studio/description_path_panel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "ui/dialogs/voice_design_studio/clone_sample_panel.h"
#include "ui/dialogs/voice_design_studio/voice_template_picker.h"

namespace ondrel {
namespace {

// Constructing the layout with the tab as parent installs it on that tab, so callers only add
// widgets.
QVBoxLayout *sub_tab_layout(QWidget *tab) {
  auto *layout = new QVBoxLayout(tab);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(6);
  return layout;
}

}  // namespace

// Tabs are added in Imagine, Create, Clone order, which has to match the SubTab values passed to
// setCurrentIndex.
DescriptionPathPanel::DescriptionPathPanel(QWidget *parent, const QString &templates_dir) : QWidget(parent) {
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(4);
  sub_tabs_ = new QTabWidget(this);
  sub_tabs_->setObjectName(QStringLiteral("description_sub_tabs"));
  sub_tabs_->setDocumentMode(true);
  sub_tabs_->addTab(build_imagine_tab(templates_dir), QStringLiteral("Imagine"));
  sub_tabs_->addTab(build_create_tab(), QStringLiteral("Create"));
  clone_panel_ = new CloneSamplePanel(this);
  sub_tabs_->addTab(clone_panel_, QStringLiteral("Clone"));
  layout->addWidget(sub_tabs_);

  // Signal-to-signal connections: the Clone panel's requests are re-emitted with the same
  // arguments, so the studio connects only to this panel.
  connect(clone_panel_, &CloneSamplePanel::file_loaded, this, &DescriptionPathPanel::clone_file_loaded);
  connect(clone_panel_, &CloneSamplePanel::transcribe_requested, this, &DescriptionPathPanel::clone_transcribe_requested);
  connect(clone_panel_, &CloneSamplePanel::proceed_requested, this, &DescriptionPathPanel::clone_proceed_requested);
  // Runs after both builders because it reads description_edit_ and generate_button_. With the
  // description still empty, Generate stays disabled.
  update_generate_button();
}

QWidget *DescriptionPathPanel::build_imagine_tab(const QString &templates_dir) {
  auto *tab = new QWidget(this);
  tab->setObjectName(QStringLiteral("imagine_tab"));
  auto *layout = sub_tab_layout(tab);

  // The picker reads the current description through this callback when it needs it, rather than
  // being given a copy.
  template_picker_ = new VoiceTemplatePicker([this] { return get_description(); }, templates_dir, tab);
  layout->addWidget(template_picker_);
  // setPlainText fires textChanged, so applying a template runs on_content_edited just as typing
  // does.
  connect(template_picker_, &VoiceTemplatePicker::template_applied, this,
          [this](const QString &description) { description_edit_->setPlainText(description); });

  auto *description_group = new QGroupBox(QStringLiteral("Voice Description"), tab);
  auto *description_layout = new QVBoxLayout(description_group);
  auto *description_hint = new QLabel(QStringLiteral("Describe the voice you want to create. Include details like age, "
                                                     "gender, accent, and vocal qualities."),
                                      description_group);
  description_hint->setWordWrap(true);
  description_layout->addWidget(description_hint);
  description_edit_ = new QPlainTextEdit(description_group);
  description_edit_->setObjectName(QStringLiteral("voice_description_edit"));
  description_edit_->setPlaceholderText(
      QStringLiteral("Example: A warm, friendly female voice in her 30s with a slight British accent. Speaks clearly "
                     "with a gentle, reassuring tone."));
  description_edit_->setMinimumHeight(60);
  description_edit_->setMaximumHeight(80);
  description_edit_->setAccessibleName(QStringLiteral("Voice Description"));
  description_edit_->setAccessibleDescription(QStringLiteral("Enter a description of the voice you want to create"));
  description_edit_->setTabChangesFocus(true);
  description_layout->addWidget(description_edit_);
  layout->addWidget(description_group);

  auto *preview_group = new QGroupBox(QStringLiteral("Preview Text"), tab);
  auto *preview_layout = new QVBoxLayout(preview_group);
  preview_layout->addWidget(new QLabel(QStringLiteral("Enter the text the generated voice will speak for preview."),
                                       preview_group));
  preview_edit_ = new QPlainTextEdit(preview_group);
  preview_edit_->setObjectName(QStringLiteral("preview_text_edit"));
  // The placeholder is the same text get_preview_text returns for an empty field, so the shown
  // hint is what gets spoken.
  preview_edit_->setPlaceholderText(DEFAULT_PREVIEW_TEXT);
  preview_edit_->setMinimumHeight(50);
  preview_edit_->setMaximumHeight(70);
  preview_edit_->setAccessibleName(QStringLiteral("Preview Text"));
  preview_edit_->setAccessibleDescription(QStringLiteral("Enter the text that will be spoken in the voice preview"));
  preview_edit_->setTabChangesFocus(true);
  preview_layout->addWidget(preview_edit_);
  auto *language_row = new QHBoxLayout;
  language_combo_ = new QComboBox(preview_group);
  language_combo_->setObjectName(QStringLiteral("language_combo"));
  language_combo_->addItems(SUPPORTED_LANGUAGES);
  language_combo_->setMinimumWidth(120);
  language_combo_->setAccessibleName(QStringLiteral("Language"));
  language_combo_->setAccessibleDescription(QStringLiteral("Select the language for voice generation"));
  language_row->addWidget(new QLabel(QStringLiteral("Language:"), preview_group));
  language_row->addWidget(language_combo_);
  language_row->addStretch();
  preview_layout->addLayout(language_row);
  layout->addWidget(preview_group);

  auto *generate_row = new QHBoxLayout;
  progress_bar_ = new QProgressBar(tab);
  progress_bar_->setObjectName(QStringLiteral("generate_progress_bar"));
  // A 0..0 range makes Qt draw a busy indicator with no percentage.
  progress_bar_->setRange(0, 0);
  progress_bar_->setMinimumWidth(150);
  progress_bar_->setMaximumHeight(16);
  progress_bar_->hide();
  progress_label_ = new QLabel(QStringLiteral("Generating..."), tab);
  progress_label_->setObjectName(QStringLiteral("generate_progress_label"));
  progress_label_->hide();
  generate_button_ = new QPushButton(QStringLiteral("Generate 5 Variations"), tab);
  generate_button_->setObjectName(QStringLiteral("generate_button"));
  generate_button_->setMinimumWidth(150);
  // Starts disabled; update_generate_button at the end of the constructor sets the real state.
  generate_button_->setEnabled(false);
  generate_button_->setAccessibleName(QStringLiteral("Generate"));
  generate_button_->setAccessibleDescription(QStringLiteral("Generate voice preview from description"));
  generate_row->addWidget(progress_bar_);
  generate_row->addWidget(progress_label_);
  generate_row->addStretch();
  generate_row->addWidget(generate_button_);
  layout->addLayout(generate_row);
  layout->addStretch();

  connect(description_edit_, &QPlainTextEdit::textChanged, this, &DescriptionPathPanel::on_content_edited);
  connect(preview_edit_, &QPlainTextEdit::textChanged, this, &DescriptionPathPanel::on_content_edited);
  // Guards again on an empty description and on generating_, even though the button should already
  // be disabled in those cases. The preview text falls back to DEFAULT_PREVIEW_TEXT, and the
  // language is the combo's current text.
  connect(generate_button_, &QPushButton::clicked, this, [this] {
    if (get_description().isEmpty() || generating_) return;
    Q_EMIT generate_requested(get_description(), get_preview_text(), get_language());
  });
  return tab;
}

QWidget *DescriptionPathPanel::build_create_tab() {
  auto *tab = new QWidget(this);
  tab->setObjectName(QStringLiteral("create_tab"));
  auto *layout = sub_tab_layout(tab);
  empty_hint_ = new QLabel(
      QStringLiteral("No variations yet. Describe a voice on the Imagine tab and press Generate 5 Variations."), tab);
  empty_hint_->setObjectName(QStringLiteral("create_empty_hint"));
  empty_hint_->setWordWrap(true);
  empty_hint_->setStyleSheet(QStringLiteral("color: #666; font-style: italic;"));
  layout->addWidget(empty_hint_);

  result_group_ = new QGroupBox(QStringLiteral("Voice Variations"), tab);
  result_group_->setObjectName(QStringLiteral("result_group"));
  auto *result_layout = new QVBoxLayout(result_group_);
  variant_list_ = new VoiceVariantList(result_group_);
  result_layout->addWidget(variant_list_);
  auto *name_row = new QHBoxLayout;
  voice_name_edit_ = new QLineEdit(result_group_);
  voice_name_edit_->setObjectName(QStringLiteral("voice_name_edit"));
  voice_name_edit_->setPlaceholderText(QStringLiteral("Enter a name for your voice"));
  voice_name_edit_->setMinimumWidth(200);
  voice_name_edit_->setAccessibleName(QStringLiteral("Voice Name"));
  voice_name_edit_->setAccessibleDescription(QStringLiteral("Enter a name to save your generated voice"));
  refine_button_ = new QPushButton(QStringLiteral("Refine Voice"), result_group_);
  refine_button_->setObjectName(QStringLiteral("refine_button"));
  refine_button_->setMinimumWidth(100);
  refine_button_->setEnabled(false);
  refine_button_->setToolTip(QStringLiteral("Transfer this voice to the Emotions tab for building with emotion variants"));
  refine_button_->setAccessibleName(QStringLiteral("Refine Voice"));
  refine_button_->setAccessibleDescription(
      QStringLiteral("Transfer this voice to the Emotions tab for building with emotion variants"));
  name_row->addWidget(new QLabel(QStringLiteral("Voice Name:"), result_group_));
  name_row->addWidget(voice_name_edit_, 1);
  name_row->addWidget(refine_button_);
  result_layout->addLayout(name_row);
  status_label_ = new QLabel(result_group_);
  status_label_->setObjectName(QStringLiteral("status_label"));
  status_label_->setWordWrap(true);
  result_layout->addWidget(status_label_);
  layout->addWidget(result_group_);
  // No variants exist yet, so the Create tab opens showing only the empty hint.
  set_results_visible(false);
  layout->addStretch();

  // Paths are recorded and Refine is enabled only when the chosen row has finished. Choosing an
  // unfinished row still re-emits variant_selected but leaves Refine and the stored paths as they
  // were.
  connect(variant_list_, &VoiceVariantList::variant_selected, this, [this](int index) {
    if (const auto *row = variant_list_->get_variant_row(index); row && row->is_complete()) {
      selected_audio_path_ = row->get_audio_path();
      selected_embedding_path_ = row->get_embedding_path();
      refine_button_->setEnabled(true);
    }
    Q_EMIT variant_selected(index);
  });
  // Deselection only disables Refine; the stored paths stay until clear_result.
  connect(variant_list_, &VoiceVariantList::variant_deselected, this, [this] { refine_button_->setEnabled(false); });
  // Ends generation the same way finish_generation does, but without telling the list to finish.
  connect(variant_list_, &VoiceVariantList::all_complete, this, [this] {
    generating_ = false;
    progress_bar_->hide();
    progress_label_->hide();
    update_generate_button();
  });
  // The regenerate button belongs to the list, but its click is raised as this panel's
  // regenerate_requested.
  connect(variant_list_->regenerate_button(), &QPushButton::clicked, this, &DescriptionPathPanel::regenerate_requested);
  connect(refine_button_, &QPushButton::clicked, this, &DescriptionPathPanel::refine_requested);
  return tab;
}

// Trimmed, so a description of only spaces counts as empty and keeps Generate disabled.
QString DescriptionPathPanel::get_description() const { return description_edit_->toPlainText().trimmed(); }

// Blank or whitespace-only input, such as "   ", yields DEFAULT_PREVIEW_TEXT, so this never
// returns empty.
QString DescriptionPathPanel::get_preview_text() const {
  const QString text = preview_edit_->toPlainText().trimmed();
  return text.isEmpty() ? DEFAULT_PREVIEW_TEXT : text;
}

QString DescriptionPathPanel::get_language() const { return language_combo_->currentText(); }
QString DescriptionPathPanel::get_voice_name() const { return voice_name_edit_->text().trimmed(); }
void DescriptionPathPanel::set_description(const QString &text) { description_edit_->setPlainText(text); }
void DescriptionPathPanel::set_preview_text(const QString &text) { preview_edit_->setPlainText(text); }
void DescriptionPathPanel::set_voice_name(const QString &text) { voice_name_edit_->setText(text); }

// An unknown name gives findText -1, and the current selection stays.
void DescriptionPathPanel::set_language(const QString &name) {
  const int index = language_combo_->findText(name);
  if (index >= 0) language_combo_->setCurrentIndex(index);
}

// textChanged is delivered synchronously inside setPlainText, so on_content_edited sees the flag
// set and returns before doing anything.
void DescriptionPathPanel::set_description_quietly(const QString &text) {
  quiet_edit_ = true;
  description_edit_->setPlainText(text);
  quiet_edit_ = false;
}

// Reads the raw preview field because get_preview_text never returns empty.
bool DescriptionPathPanel::has_content() const {
  return !get_description().isEmpty() || !preview_edit_->toPlainText().trimmed().isEmpty();
}

void DescriptionPathPanel::update_generate_button() {
  generate_button_->setEnabled(!get_description().isEmpty() && !generating_);
}

// While generating, the button is left as set_generating made it. Results are cleared only once a
// completed variant has been selected.
void DescriptionPathPanel::on_content_edited() {
  if (quiet_edit_) return;
  if (!generating_) update_generate_button();
  if (!selected_audio_path_.isEmpty()) clear_result();
  Q_EMIT content_changed();
}

// Empties the variant list and the name field, disables Refine and brings back the empty hint.
void DescriptionPathPanel::clear_result() {
  selected_audio_path_.clear();
  selected_embedding_path_.clear();
  set_results_visible(false);
  variant_list_->clear();
  voice_name_edit_->clear();
  refine_button_->setEnabled(false);
}

// An empty colour clears the style sheet, so the label returns to its default colour.
void DescriptionPathPanel::show_status(const QString &text, const QString &color) {
  status_label_->setText(text);
  status_label_->setStyleSheet(color.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(color));
}

void DescriptionPathPanel::set_results_visible(bool visible) {
  // The hint stands in for the results while there are none.
  result_group_->setVisible(visible);
  empty_hint_->setVisible(!visible);
}

void DescriptionPathPanel::show_create_results() {
  set_results_visible(true);
  sub_tabs_->setCurrentIndex(CREATE_TAB);
}

// Turning generation off only hides progress and refreshes Generate. Turning it on clears old
// results and status, then shows the results group again, because clear_result hides it, and
// switches to Create.
void DescriptionPathPanel::set_generating(bool on, const QString &message) {
  generating_ = on;
  progress_bar_->setVisible(on);
  progress_label_->setVisible(on);
  if (!on) {
    update_generate_button();
    return;
  }
  progress_label_->setText(message);
  generate_button_->setEnabled(false);
  show_status({}, {});
  clear_result();
  set_results_visible(true);
  variant_list_->start_generation();
  sub_tabs_->setCurrentIndex(CREATE_TAB);
}

// index is 0-based and the label is 1-based: index 2 shows "Generating variant 3/5...".
void DescriptionPathPanel::set_variant_generating(int index) {
  variant_list_->set_variant_generating(index);
  progress_label_->setText(QStringLiteral("Generating variant %1/5...").arg(index + 1));
}

// The count is read from the list after this row is marked. For example, 3 finished rows show "3/5
// variants ready"; reaching NUM_VARIANTS switches to the full-set message.
void DescriptionPathPanel::set_variant_complete(int index, const QString &audio_path, const QString &embedding_path,
                                                std::optional<double> duration_seconds) {
  variant_list_->set_variant_complete(index, audio_path, embedding_path, duration_seconds);
  const int completed = variant_list_->get_complete_count();
  if (completed < VoiceVariantList::NUM_VARIANTS)
    show_status(QStringLiteral("%1/5 variants ready. Select one to save.").arg(completed), QStringLiteral("green"));
  else
    show_status(QStringLiteral("5 variations ready. Select one to save."), QStringLiteral("green"));
}

// Only the row shows the error; the status line and progress are left unchanged.
void DescriptionPathPanel::set_variant_error(int index, const QString &message) {
  variant_list_->set_variant_error(index, message);
}

void DescriptionPathPanel::finish_generation() {
  generating_ = false;
  progress_bar_->hide();
  progress_label_->hide();
  variant_list_->finish_generation();
  update_generate_button();
}

// The blockers suppress textChanged, so on_content_edited does not run and content_changed is not
// raised.
void DescriptionPathPanel::clear() {
  {
    // The fields empty without the content request: the caller resets the rest.
    const QSignalBlocker description_blocker(description_edit_);
    const QSignalBlocker preview_blocker(preview_edit_);
    description_edit_->clear();
    preview_edit_->clear();
  }
  clear_result();
  show_status({}, {});
  // Reset after clear_result so the final update_generate_button reflects an idle panel; with the
  // description now empty, Generate ends disabled.
  generating_ = false;
  progress_bar_->hide();
  progress_label_->hide();
  variant_list_->clear();
  update_generate_button();
}

// These three Clone calls are forwarded unchanged to the Clone panel.
void DescriptionPathPanel::set_clone_transcribing(bool on, const QString &message) {
  clone_panel_->set_transcribing(on, message);
}
void DescriptionPathPanel::set_clone_transcription_complete(const QString &text) {
  clone_panel_->set_transcription_complete(text);
}
void DescriptionPathPanel::set_clone_transcription_error(const QString &message) {
  clone_panel_->set_transcription_error(message);
}

}  // namespace ondrel
