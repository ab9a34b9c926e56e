/*
 * Builds one emotion's sub-tab and keeps its display consistent with the run it shows. The
 * constructor assembles a three-column splitter (description, instruction, variants), a status row
 * with the upload and generate buttons, and a transcript area that starts hidden. The buttons only
 * raise signals (generate_requested, transcription_requested, upload_completed); the owner then
 * drives the display back through set_generating, set_variant_generating, set_variant_complete,
 * finish_generation and the transcription setters. The flags generating_ and transcribing_, the
 * uploaded path and the remembered description are shared by these calls. The generate button is
 * re-derived from them by update_generate_button after every change.
 */
#include "ui/dialogs/voice_design_studio/emotion_tab_widget.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "utils/audio_metadata.h"
#include "utils/logging.h"
#include "utils/text_truncation.h"

namespace ondrel {
namespace {

// Function-local static, so the named logger is fetched once on first use and reused by every
// later call.
auto logger() {
  static auto instance = get_logger("EmotionTabWidget");
  return instance;
}

QLabel *bold_label(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

QFrame *sunken_line(QWidget *parent) {
  auto *line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

}  // namespace

EmotionTabWidget::EmotionTabWidget(const EmotionPreset &emotion, QWidget *parent)
    : QWidget(parent), emotion_(emotion) {
  // Suffixing the preset id (for example "emotion_tab_neutral") keeps the object names distinct
  // across the several tabs built from the same code.
  setObjectName(QStringLiteral("emotion_tab_") + emotion_.id);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(6);

  // Children are not collapsible, so dragging a handle can never hide a whole column. The initial
  // widths below are 200, 200 and 300 pixels.
  auto *splitter = new QSplitter(Qt::Horizontal, this);
  splitter->setChildrenCollapsible(false);
  // The builders run before the connections further down because they assign variant_list_,
  // description_edit_, instruction_edit_ and the other member pointers those connections
  // dereference.
  splitter->addWidget(build_description_column());
  splitter->addWidget(build_instruction_column());
  splitter->addWidget(build_variant_column());
  splitter->setSizes({200, 200, 300});
  layout->addWidget(splitter, 1);
  layout->addWidget(sunken_line(this));

  auto *row = new QHBoxLayout;
  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("emotion_status_") + emotion_.id);
  upload_button_ = new QPushButton(QStringLiteral("Upload Sample"), this);
  upload_button_->setObjectName(QStringLiteral("upload_%1_button").arg(emotion_.id));
  upload_button_->setMinimumWidth(120);
  upload_button_->setToolTip(QStringLiteral("Upload an existing audio sample for this emotion variant"));
  upload_button_->setAccessibleName(QStringLiteral("Upload %1 Sample").arg(emotion_.display_name));
  upload_button_->setAccessibleDescription(
      QStringLiteral("Upload an existing audio sample for %1 emotion").arg(emotion_.display_name));
  // With auto-default off, pressing Enter inside the dialog does not fire this button.
  upload_button_->setAutoDefault(false);
  generate_button_ = new QPushButton(QStringLiteral("Generate %1 Variants").arg(emotion_.emoji), this);
  generate_button_->setObjectName(QStringLiteral("generate_%1_button").arg(emotion_.id));
  generate_button_->setMinimumWidth(180);
  // Starts disabled; update_generate_button enables it only once both the description and the
  // instruction are non-empty.
  generate_button_->setEnabled(false);
  generate_button_->setAccessibleName(QStringLiteral("Generate %1 Variants").arg(emotion_.display_name));
  generate_button_->setAccessibleDescription(
      QStringLiteral("Generate 5 voice variants with %1 emotion").arg(emotion_.display_name));
  generate_button_->setAutoDefault(false);
  row->addWidget(status_label_, 1);
  row->addWidget(upload_button_);
  row->addWidget(generate_button_);
  layout->addLayout(row);
  // The transcript area is built now but stays hidden until upload_sample shows it; set_generating
  // and clear hide it again.
  transcript_area_ = build_transcript_area();
  layout->addWidget(transcript_area_);
  transcript_area_->hide();

  // Both the main button and the variant list's regenerate button go through request_generation,
  // so both send the same current instruction and preview text.
  connect(generate_button_, &QPushButton::clicked, this, &EmotionTabWidget::request_generation);
  connect(variant_list_->regenerate_button(), &QPushButton::clicked, this, &EmotionTabWidget::request_generation);
  connect(upload_button_, &QPushButton::clicked, this, &EmotionTabWidget::choose_upload);
  connect(auto_transcribe_button_, &QPushButton::clicked, this, &EmotionTabWidget::request_transcription);
  // Re-emits the list's row choices with this tab's emotion id added, so the panel can tell the
  // tabs apart.
  connect(variant_list_, &VoiceVariantList::variant_selected, this,
          [this](int index) { Q_EMIT variant_selected(emotion_.id, index); });
  connect(variant_list_, &VoiceVariantList::variant_deselected, this,
          [this] { Q_EMIT variant_deselected(emotion_.id); });
  // When the list reports all five rows done, the busy flag is dropped here and the button is
  // re-enabled without waiting for finish_generation.
  connect(variant_list_, &VoiceVariantList::all_complete, this, [this] {
    generating_ = false;
    show_status(QStringLiteral("5 variants ready. Select one."), QStringLiteral("green"));
    update_generate_button();
  });
}

QWidget *EmotionTabWidget::build_description_column() {
  auto *column = new QWidget(this);
  auto *layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(bold_label(QStringLiteral("Voice Description"), column));
  description_edit_ = new QPlainTextEdit(column);
  description_edit_->setObjectName(QStringLiteral("voice_description_display"));
  description_edit_->setPlaceholderText(QStringLiteral("No voice description available"));
  description_edit_->setMinimumHeight(100);
  description_edit_->setMaximumHeight(200);
  description_edit_->setAccessibleName(QStringLiteral("%1 Voice Description").arg(emotion_.display_name));
  description_edit_->setAccessibleDescription(
      QStringLiteral("Editable voice description for %1 emotion - modify if needed").arg(emotion_.display_name));
  layout->addWidget(description_edit_);
  layout->addStretch();
  // textChanged also fires for programmatic setPlainText calls, which is why on_description_edited
  // filters out echoes.
  connect(description_edit_, &QPlainTextEdit::textChanged, this, &EmotionTabWidget::on_description_edited);
  return column;
}

QWidget *EmotionTabWidget::build_instruction_column() {
  auto *column = new QWidget(this);
  auto *layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(bold_label(QStringLiteral("%1 %2 Emotion").arg(emotion_.emoji, emotion_.display_name), column));
  auto *template_row = new QHBoxLayout;
  template_row->addWidget(new QLabel(QStringLiteral("Template:"), column));
  template_combo_ = new QComboBox(column);
  template_combo_->setObjectName(QStringLiteral("emotion_template_combo"));
  template_combo_->setMinimumWidth(100);
  // The Default item carries the preset's instruction as item data. Custom carries an invalid
  // QVariant, so choosing it leaves the current text as it is.
  template_combo_->addItem(QStringLiteral("Default"), emotion_.instruct);
  template_combo_->addItem(QStringLiteral("Custom"), QVariant());
  template_combo_->setAccessibleName(QStringLiteral("%1 Instruction Template").arg(emotion_.display_name));
  template_combo_->setAccessibleDescription(
      QStringLiteral("Select a template for %1 emotion instruction").arg(emotion_.display_name));
  template_row->addWidget(template_combo_, 1);
  layout->addLayout(template_row);
  layout->addWidget(new QLabel(QStringLiteral("Emotion Instruction:"), column));
  instruction_edit_ = new QPlainTextEdit(emotion_.instruct, column);
  instruction_edit_->setObjectName(QStringLiteral("emotion_instruction_edit"));
  instruction_edit_->setPlaceholderText(QStringLiteral("Describe how the voice should express this emotion..."));
  instruction_edit_->setMinimumHeight(80);
  instruction_edit_->setMaximumHeight(150);
  instruction_edit_->setAccessibleName(QStringLiteral("%1 Emotion Instruction").arg(emotion_.display_name));
  instruction_edit_->setAccessibleDescription(
      QStringLiteral("Enter the instruction for how the voice should express %1 emotion").arg(emotion_.display_name));
  layout->addWidget(instruction_edit_);
  // Only the neutral tab carries the required marker.
  if (emotion_.id == QLatin1String("neutral")) {
    auto *required = new QLabel(QStringLiteral("* Required for saving"), column);
    required->setStyleSheet(QStringLiteral("color: #cc6600; font-style: italic;"));
    layout->addWidget(required);
  }
  layout->addStretch();
  // activated fires only on a user choice, so programmatic index changes never overwrite the
  // instruction text.
  connect(template_combo_, &QComboBox::activated, this, &EmotionTabWidget::on_template_chosen);
  // Editing the instruction can empty it or fill it, so the generate button is re-checked on every
  // change.
  connect(instruction_edit_, &QPlainTextEdit::textChanged, this, &EmotionTabWidget::update_generate_button);
  return column;
}

QWidget *EmotionTabWidget::build_variant_column() {
  auto *column = new QWidget(this);
  auto *layout = new QVBoxLayout(column);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(bold_label(QStringLiteral("Variants"), column));
  variant_list_ = new VoiceVariantList(column);
  variant_list_->setObjectName(QStringLiteral("variant_list_") + emotion_.id);
  layout->addWidget(variant_list_);
  layout->addStretch();
  return column;
}

QFrame *EmotionTabWidget::build_transcript_area() {
  auto *area = new QFrame(this);
  area->setObjectName(QStringLiteral("transcript_area_") + emotion_.id);
  area->setFrameShape(QFrame::StyledPanel);
  area->setFrameShadow(QFrame::Raised);
  auto *layout = new QVBoxLayout(area);
  auto *row = new QHBoxLayout;
  row->addWidget(bold_label(QStringLiteral("Sample Transcript:"), area));
  transcribe_progress_ = new QProgressBar(area);
  // A 0..0 range makes the bar an indeterminate busy indicator rather than a percentage.
  transcribe_progress_->setRange(0, 0);
  transcribe_progress_->setMaximumSize(100, 14);
  transcribe_progress_->setTextVisible(false);
  transcribe_progress_->hide();
  row->addWidget(transcribe_progress_);
  transcript_status_ = new QLabel(area);
  transcript_status_->setStyleSheet(QStringLiteral("font-size: 11px;"));
  row->addWidget(transcript_status_);
  row->addStretch();
  auto_transcribe_button_ = new QPushButton(QStringLiteral("Auto-Transcribe"), area);
  auto_transcribe_button_->setMinimumWidth(110);
  auto_transcribe_button_->setToolTip(QStringLiteral("Use Whisper to automatically transcribe the uploaded audio"));
  auto_transcribe_button_->setAutoDefault(false);
  row->addWidget(auto_transcribe_button_);
  layout->addLayout(row);
  transcript_edit_ = new QPlainTextEdit(area);
  transcript_edit_->setPlaceholderText(
      QStringLiteral("Enter the transcript of what is spoken in this sample, or click Auto-Transcribe..."));
  transcript_edit_->setMinimumHeight(40);
  transcript_edit_->setMaximumHeight(60);
  layout->addWidget(transcript_edit_);
  return area;
}

// Each getter trims its text, so whitespace-only input counts as empty for the generate-button
// rule and for callers.
QString EmotionTabWidget::get_voice_description() const { return description_edit_->toPlainText().trimmed(); }
QString EmotionTabWidget::get_instruction() const { return instruction_edit_->toPlainText().trimmed(); }
QString EmotionTabWidget::get_transcript() const { return transcript_edit_->toPlainText().trimmed(); }

void EmotionTabWidget::set_voice_description(const QString &text) {
  // Remembered first, so the edit below does not echo back as a change.
  remembered_description_ = text.trimmed();
  description_edit_->setPlainText(text);
  update_generate_button();
}

// quiet_ stays true only while setPlainText runs and synchronously emits textChanged.
// on_description_edited therefore returns before any comparison or signal. The flag is cleared
// before the button update.
void EmotionTabWidget::set_voice_description_quietly(const QString &text) {
  quiet_ = true;
  remembered_description_ = text.trimmed();
  description_edit_->setPlainText(text);
  quiet_ = false;
  update_generate_button();
}

// The button is updated before the quiet check, so even a quiet copy can enable or disable
// generation. A change is emitted only when the trimmed text differs from the remembered one. For
// example, adding a trailing space to "warm voice" gives the same trimmed text, so nothing is
// emitted.
void EmotionTabWidget::on_description_edited() {
  update_generate_button();
  if (quiet_) return;
  const QString text = get_voice_description();
  if (text == remembered_description_) return;
  remembered_description_ = text;
  Q_EMIT voice_description_changed(emotion_.id, text);
}

// Custom, or any item whose data is invalid, keeps whatever the user has typed.
void EmotionTabWidget::on_template_chosen(int index) {
  const QVariant instruction = template_combo_->itemData(index);
  if (instruction.isValid()) instruction_edit_->setPlainText(instruction.toString());
}

void EmotionTabWidget::update_generate_button() {
  // All three conditions are needed: not busy, a non-empty trimmed description, and a non-empty
  // trimmed instruction.
  generate_button_->setEnabled(!generating_ && !get_voice_description().isEmpty() && !get_instruction().isEmpty());
}

// Only the request is raised here, and generating_ is not set. The owner must call
// set_generating(true) to lock the button. The preview text is whatever set_preview_text last
// stored, and is empty until then.
void EmotionTabWidget::request_generation() {
  Q_EMIT generate_requested(emotion_.id, get_instruction(), preview_text_);
}

void EmotionTabWidget::show_status(const QString &text, const QString &color) {
  status_label_->setText(text);
  // An empty color clears the style sheet entirely instead of writing an empty color rule.
  status_label_->setStyleSheet(color.isEmpty() ? QString() : QStringLiteral("color: %1;").arg(color));
}

// Turning generation off only updates the flag and the button. Status, list and transcript stay
// untouched.
void EmotionTabWidget::set_generating(bool on, const QString &message) {
  generating_ = on;
  update_generate_button();
  if (!on) return;
  show_status(message, QStringLiteral("blue"));
  variant_list_->start_generation();
  // Generated rows replace an upload, and its transcript would be the wrong
  // reference text for them.
  uploaded_sample_.clear();
  transcript_.clear();
  transcript_edit_->clear();
  transcript_area_->hide();
}

void EmotionTabWidget::set_variant_generating(int index) {
  variant_list_->set_variant_generating(index);
  // The index is zero-based while the status is one-based: index 0 shows "Generating variant
  // 1/5...".
  show_status(QStringLiteral("Generating variant %1/5...").arg(index + 1), QStringLiteral("blue"));
}

void EmotionTabWidget::set_variant_complete(int index, const QString &audio_path, const QString &embedding_path,
                                            std::optional<double> duration_seconds) {
  variant_list_->set_variant_complete(index, audio_path, embedding_path, duration_seconds);
}

void EmotionTabWidget::set_variant_error(int index, const QString &message) {
  variant_list_->set_variant_error(index, message);
}

// The list is told the run ended before the count is read, so the count reflects its final state.
void EmotionTabWidget::finish_generation() {
  generating_ = false;
  variant_list_->finish_generation();
  update_generate_button();
  // A run with failures never reports all five; say how it ended.
  const int ready = variant_list_->get_complete_count();
  // The status is replaced only if it still shows a "Generating" message, so the all-complete text
  // or an earlier error message stays. For example, with 3 rows ready the status reads "3 of 5
  // variants ready." in orange; with 0 rows ready it reads "0 of 5 variants ready." in red.
  if (ready < VoiceVariantList::NUM_VARIANTS && status_label_->text().startsWith(QLatin1String("Generating")))
    show_status(QStringLiteral("%1 of 5 variants ready.").arg(ready), ready > 0 ? QStringLiteral("#cc6600")
                                                                                 : QStringLiteral("red"));
}

// Only the flag, status and button change here; the variant list is not told to finish.
void EmotionTabWidget::set_generation_error(const QString &message) {
  generating_ = false;
  show_status(QStringLiteral("Error: %1").arg(message), QStringLiteral("red"));
  update_generate_button();
}

// Turning transcription off also blanks the status line. The complete and error handlers call this
// first and then write their own text.
void EmotionTabWidget::set_transcribing(bool on, const QString &message) {
  transcribing_ = on;
  transcribe_progress_->setVisible(on);
  auto_transcribe_button_->setEnabled(!on);
  transcript_status_->setText(on ? message : QString());
  transcript_status_->setStyleSheet(on ? QStringLiteral("font-size: 11px; color: #4da6ff;")
                                       : QStringLiteral("font-size: 11px;"));
}

void EmotionTabWidget::set_transcription_complete(const QString &text) {
  set_transcribing(false);
  transcript_ = text;
  transcript_edit_->setPlainText(text);
  transcript_status_->setText(QStringLiteral("Transcribed"));
  transcript_status_->setStyleSheet(QStringLiteral("font-size: 11px; color: #44cc44;"));
}

void EmotionTabWidget::set_transcription_error(const QString &message) {
  set_transcribing(false);
  // The message is cut to TRANSCRIPTION_ERROR_CHARACTERS code points with left_code_points, which
  // counts code points rather than UTF-16 units, and "..." is then appended.
  transcript_status_->setText(QStringLiteral("Error: %1...").arg(left_code_points(message, TRANSCRIPTION_ERROR_CHARACTERS)));
  transcript_status_->setStyleSheet(QStringLiteral("font-size: 11px; color: #ff6666;"));
}

// Metadata is used only when it reports a positive duration. The WAV header is read only when the
// suffix is "wav" in any letter case. Otherwise the fixed fallback is returned. For example, an
// .mp3 without readable metadata yields 5.0.
double EmotionTabWidget::measure_duration(const QString &file_path) {
  if (const auto metadata = read_audio_metadata(file_path); metadata && metadata->duration_seconds > 0)
    return metadata->duration_seconds;
  if (QFileInfo(file_path).suffix().toLower() == QLatin1String("wav"))
    if (const auto seconds = wav_duration_seconds(file_path)) return *seconds;
  return UNKNOWN_UPLOAD_DURATION_SECONDS;
}

void EmotionTabWidget::load_single_sample(const QString &audio_path, const QString &embedding_path,
                                          std::optional<double> duration_seconds) {
  variant_list_->clear();
  // A caller-supplied duration wins; the file is measured only when none was given.
  variant_list_->set_variant_complete(0, audio_path, embedding_path,
                                      duration_seconds ? duration_seconds : measure_duration(audio_path));
  // Clears the busy flag and closes the list's run state, so the loaded row behaves like the
  // result of a finished generation before row 0 is selected.
  generating_ = false;
  variant_list_->finish_generation();
  variant_list_->select_variant(0);
  update_generate_button();
}

void EmotionTabWidget::choose_upload() {
  const QString path = QFileDialog::getOpenFileName(
      this, QStringLiteral("Select %1 Voice Sample").arg(emotion_.display_name), QString(),
      QStringLiteral("Audio Files (*.wav *.mp3 *.m4a);;WAV Files (*.wav);;MP3 Files (*.mp3);;M4A Files (*.m4a);;All "
                     "Files (*)"));
  // A cancelled dialog returns an empty path, and nothing happens.
  if (!path.isEmpty()) upload_sample(path);
}

void EmotionTabWidget::upload_sample(const QString &file_path) {
  // isFile also rejects directories, not just missing paths.
  if (!QFileInfo(file_path).isFile()) {
    QMessageBox::warning(this, QStringLiteral("File Not Found"),
                         QStringLiteral("The selected file could not be found:\n%1").arg(file_path));
    return;
  }
  // The suffix is lowercased, so "clip.WAV" gives ".wav" and passes the check. A name with no
  // suffix gives just "." and is rejected.
  const QString extension = QLatin1Char('.') + QFileInfo(file_path).suffix().toLower();
  if (extension != QLatin1String(".mp3") && extension != QLatin1String(".wav") && extension != QLatin1String(".m4a")) {
    QMessageBox::warning(this, QStringLiteral("Unsupported Format"),
                         QStringLiteral("Please select a WAV, MP3, or M4A audio file.\nSelected: %1").arg(extension));
    return;
  }
  // Any std::exception thrown while measuring or loading the row ends in a warning box instead of
  // escaping the slot.
  try {
    const double duration = measure_duration(file_path);
    variant_list_->clear();
    // The uploaded row has an empty embedding path, so it is only a recording until its prompt is
    // extracted.
    variant_list_->set_variant_complete(0, file_path, QString(), duration);
    show_status(QStringLiteral("Sample uploaded: %1").arg(QFileInfo(file_path).fileName()), QStringLiteral("green"));
    // Stored before request_transcription below, because that call returns early when no uploaded
    // path is set.
    uploaded_sample_ = file_path;
    transcript_.clear();
    transcript_edit_->clear();
    transcript_status_->clear();
    transcript_area_->show();
    Q_EMIT upload_completed(emotion_.id, file_path);
    variant_list_->select_variant(0);
    // Transcription starts automatically after each upload. If one is already running, the request
    // is only logged and dropped.
    request_transcription();
  } catch (const std::exception &e) {
    QMessageBox::warning(this, QStringLiteral("Upload Failed"),
                         QStringLiteral("Failed to load the audio sample:\n%1").arg(QString::fromUtf8(e.what())));
  }
}

// Both guards only log; no signal is raised without an uploaded sample or while a transcription is
// in progress.
void EmotionTabWidget::request_transcription() {
  if (uploaded_sample_.isEmpty()) {
    logger()->info("No uploaded {} sample to transcribe", emotion_.id);
    return;
  }
  if (transcribing_) {
    logger()->info("A transcription of the {} sample is already running", emotion_.id);
    return;
  }
  Q_EMIT transcription_requested(emotion_.id, uploaded_sample_);
}

// Resets the run, the upload and the transcript. The description, instruction and preview text are
// kept.
void EmotionTabWidget::clear() {
  variant_list_->clear();
  generating_ = false;
  set_transcribing(false);
  show_status(QString(), QString());
  uploaded_sample_.clear();
  transcript_.clear();
  transcript_edit_->clear();
  transcript_area_->hide();
  update_generate_button();
}

}  // namespace ondrel
