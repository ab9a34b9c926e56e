/*
 * Provides the panel where the user picks an audio sample to clone, checks its length and format,
 * listens to it, names the voice and supplies a transcript. load_file validates the file, fills
 * the info section and reveals the hidden sections, while reject_file hides them again and shows
 * the reason in red. Transcription is only requested through transcribe_requested. The owner runs
 * it and reports back through set_transcribing, set_transcription_complete or
 * set_transcription_error, which drive the progress bar, status text and Retry button. The proceed
 * button depends on a non-blank transcript, and pressing it hands the path, transcript and name on
 * through proceed_requested.
 */
#include "ui/dialogs/voice_design_studio/clone_sample_panel.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialogs/voice_design_studio/audio_player_widget.h"
#include "utils/audio_metadata.h"

namespace ondrel {

CloneSamplePanel::CloneSamplePanel(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("clone_tab"));
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(4, 4, 4, 4);
  layout->setSpacing(6);

  auto *upload = new QGroupBox(QStringLiteral("Audio Sample"), this);
  upload->setObjectName(QStringLiteral("clone_upload_group"));
  auto *upload_layout = new QVBoxLayout(upload);
  upload_layout->addWidget(new QLabel(QStringLiteral("Upload audio (WAV/MP3/M4A, 3-30 sec) to clone a voice."), upload));
  auto *browse_row = new QHBoxLayout;
  auto *browse = new QPushButton(QStringLiteral("Browse..."), upload);
  browse->setObjectName(QStringLiteral("clone_browse_button"));
  browse->setMinimumWidth(100);
  browse->setAccessibleName(QStringLiteral("Browse for audio file"));
  browse->setAccessibleDescription(QStringLiteral("Open file dialog to select an audio file for voice cloning"));
  // This label stays grey and italic until a file is loaded; a rejection turns it red.
  file_label_ = new QLabel(QStringLiteral("No file selected"), upload);
  file_label_->setObjectName(QStringLiteral("clone_selected_file_label"));
  file_label_->setStyleSheet(QStringLiteral("color: #666; font-style: italic;"));
  browse_row->addWidget(browse);
  browse_row->addWidget(file_label_, 1);
  upload_layout->addLayout(browse_row);
  layout->addWidget(upload);

  info_group_ = new QGroupBox(QStringLiteral("Sample Info"), this);
  info_group_->setObjectName(QStringLiteral("clone_file_info_group"));
  auto *info_layout = new QVBoxLayout(info_group_);
  info_layout->setContentsMargins(8, 8, 8, 8);
  info_layout->setSpacing(4);
  auto *info_row = new QHBoxLayout;
  duration_value_ = new QLabel(QStringLiteral("0:00"), info_group_);
  duration_value_->setObjectName(QStringLiteral("clone_duration_value"));
  // The format shown here is a placeholder until load_file writes the real one.
  format_value_ = new QLabel(QStringLiteral("WAV"), info_group_);
  format_value_->setObjectName(QStringLiteral("clone_format_value"));
  player_ = new AudioPlayerWidget(info_group_);
  player_->setObjectName(QStringLiteral("clone_audio_player"));
  info_row->addWidget(new QLabel(QStringLiteral("Duration:"), info_group_));
  info_row->addWidget(duration_value_);
  info_row->addWidget(new QLabel(QStringLiteral("Format:"), info_group_));
  info_row->addWidget(format_value_);
  info_row->addStretch();
  info_row->addWidget(player_);
  info_layout->addLayout(info_row);
  warning_label_ = new QLabel(info_group_);
  warning_label_->setObjectName(QStringLiteral("clone_warning_label"));
  warning_label_->setWordWrap(true);
  warning_label_->setStyleSheet(
      QStringLiteral("color: #b8860b; background-color: #fff8dc; padding: 8px; border-radius: 4px;"));
  // The warning is shown only when apply_duration_warning finds the length outside the bounds.
  warning_label_->hide();
  info_layout->addWidget(warning_label_);
  auto *name_row = new QHBoxLayout;
  voice_name_edit_ = new QLineEdit(info_group_);
  voice_name_edit_->setObjectName(QStringLiteral("clone_voice_name_edit"));
  voice_name_edit_->setPlaceholderText(QStringLiteral("Enter a name for your voice"));
  voice_name_edit_->setAccessibleName(QStringLiteral("Voice Name"));
  voice_name_edit_->setAccessibleDescription(QStringLiteral("Enter a name for your cloned voice"));
  name_row->addWidget(new QLabel(QStringLiteral("Voice Name:"), info_group_));
  name_row->addWidget(voice_name_edit_, 1);
  info_layout->addLayout(name_row);
  layout->addWidget(info_group_);

  transcript_group_ = new QGroupBox(QStringLiteral("Transcript"), this);
  transcript_group_->setObjectName(QStringLiteral("clone_transcript_group"));
  auto *transcript_layout = new QVBoxLayout(transcript_group_);
  transcript_edit_ = new QPlainTextEdit(transcript_group_);
  transcript_edit_->setObjectName(QStringLiteral("clone_transcript_edit"));
  transcript_edit_->setPlaceholderText(QStringLiteral("Enter transcript or click Auto-Transcribe..."));
  transcript_edit_->setMinimumHeight(50);
  transcript_edit_->setMaximumHeight(80);
  transcript_edit_->setAccessibleName(QStringLiteral("Transcript"));
  transcript_edit_->setAccessibleDescription(QStringLiteral("Enter the text spoken in the audio sample"));
  transcript_layout->addWidget(transcript_edit_);
  auto *transcribe_row = new QHBoxLayout;
  progress_ = new QProgressBar(transcript_group_);
  progress_->setObjectName(QStringLiteral("clone_transcribe_progress"));
  // A 0..0 range turns the bar into an indeterminate busy indicator, since the transcription
  // reports no progress.
  progress_->setRange(0, 0);
  progress_->setMaximumSize(150, 16);
  progress_->hide();
  transcribe_status_ = new QLabel(transcript_group_);
  transcribe_status_->setObjectName(QStringLiteral("clone_transcribe_status"));
  retry_button_ = new QPushButton(QStringLiteral("Retry"), transcript_group_);
  retry_button_->setObjectName(QStringLiteral("clone_transcribe_retry_button"));
  retry_button_->setMinimumWidth(80);
  // Retry appears only after a failed transcription.
  retry_button_->hide();
  transcribe_button_ = new QPushButton(QStringLiteral("Auto-Transcribe"), transcript_group_);
  transcribe_button_->setObjectName(QStringLiteral("clone_transcribe_button"));
  transcribe_button_->setMinimumWidth(140);
  transcribe_button_->setAccessibleName(QStringLiteral("Auto-Transcribe"));
  transcribe_button_->setAccessibleDescription(
      QStringLiteral("Automatically transcribe the audio using speech recognition"));
  transcribe_row->addWidget(progress_);
  transcribe_row->addWidget(transcribe_status_, 1);
  transcribe_row->addWidget(retry_button_);
  transcribe_row->addWidget(transcribe_button_);
  transcript_layout->addLayout(transcribe_row);
  layout->addWidget(transcript_group_);

  proceed_group_ = new QWidget(this);
  proceed_group_->setObjectName(QStringLiteral("clone_proceed_group"));
  auto *proceed_row = new QHBoxLayout(proceed_group_);
  proceed_row->setContentsMargins(0, 0, 0, 0);
  proceed_button_ = new QPushButton(QStringLiteral("Proceed to Emotions →"), proceed_group_);
  proceed_button_->setObjectName(QStringLiteral("clone_proceed_button"));
  proceed_button_->setMinimumWidth(160);
  proceed_button_->setToolTip(QStringLiteral("Transfer sample to Emotions tab for building voice with emotion variants"));
  proceed_button_->setAccessibleName(QStringLiteral("Proceed to Emotions"));
  proceed_button_->setAccessibleDescription(
      QStringLiteral("Transfer sample to Emotions tab for building voice with emotion variants"));
  proceed_row->addStretch();
  proceed_row->addWidget(proceed_button_);
  layout->addWidget(proceed_group_);
  layout->addStretch();
  // Everything below the file picker stays hidden until a supported file is loaded.
  show_sections(false);

  connect(browse, &QPushButton::clicked, this, &CloneSamplePanel::browse);
  connect(transcribe_button_, &QPushButton::clicked, this, &CloneSamplePanel::request_transcription);
  // Retry and Auto-Transcribe send the same request.
  connect(retry_button_, &QPushButton::clicked, this, &CloneSamplePanel::request_transcription);
  // A clone is made from the recording and what is said in it: without the words the
  // extraction fails later, so the way on opens once there is a transcript (transcribed or typed).
  connect(transcript_edit_, &QPlainTextEdit::textChanged, this, &CloneSamplePanel::update_proceed_button);
  // The button is enabled by the transcript alone, and reject_file clears loaded_path_ without
  // touching the transcript, so the click checks both again.
  connect(proceed_button_, &QPushButton::clicked, this, [this] {
    if (loaded_path_.isEmpty() || transcript().isEmpty()) return;
    Q_EMIT proceed_requested(loaded_path_, transcript(), voice_name());
  });
  // The button starts disabled because the transcript box is empty.
  update_proceed_button();
}

void CloneSamplePanel::update_proceed_button() {
  // The text is trimmed, so a transcript made only of spaces or newlines does not count.
  const bool ready = !transcript().isEmpty();
  proceed_button_->setEnabled(ready);
  proceed_button_->setToolTip(ready ? QStringLiteral("Transfer sample to Emotions tab for building voice with emotion "
                                                     "variants")
                                    : QStringLiteral("A transcript of what is said in the recording is needed first: "
                                                     "press Auto-Transcribe, or type it"));
}

// Both getters trim, so the values passed on carry no surrounding whitespace; an empty voice name
// is passed on unchanged.
QString CloneSamplePanel::transcript() const { return transcript_edit_->toPlainText().trimmed(); }
QString CloneSamplePanel::voice_name() const { return voice_name_edit_->text().trimmed(); }

// The three sections appear and disappear together, while the file picker above them always stays
// visible.
void CloneSamplePanel::show_sections(bool visible) {
  info_group_->setVisible(visible);
  transcript_group_->setVisible(visible);
  proceed_group_->setVisible(visible);
}

void CloneSamplePanel::browse() {
  const QString path =
      QFileDialog::getOpenFileName(this, QStringLiteral("Select Audio File"), QString(), CLONE_FILE_FILTER);
  // An empty path means the file dialog was cancelled.
  if (!path.isEmpty()) load_file(path);
}

// The panel is marked as failed and forgets the file, so nothing can be played, transcribed or
// passed on from it; any transcript text is left in place.
void CloneSamplePanel::reject_file(const QString &message) {
  has_error_ = true;
  loaded_path_.clear();
  player_->clear();
  file_label_->setText(QStringLiteral("Error: %1").arg(message));
  file_label_->setStyleSheet(QStringLiteral("color: red;"));
  show_sections(false);
}

void CloneSamplePanel::load_file(const QString &path) {
  const QFileInfo info(path);
  if (!info.exists()) return reject_file(QStringLiteral("File not found"));
  // Example: "Take1.WAV" gives ".wav", which is compared with the supported list in lower case.
  const QString extension = QLatin1Char('.') + info.suffix().toLower();
  // A name without a suffix is rejected here, since extension would then be just ".".
  if (info.suffix().isEmpty() || !CLONE_SUPPORTED_FORMATS.contains(extension))
    return reject_file(QStringLiteral("Unsupported format. Please use WAV, MP3, or M4A"));

  // From here the file is accepted, and the error flag is cleared before its info is read.
  has_error_ = false;
  loaded_path_ = path;
  const auto metadata = read_audio_metadata(path);
  std::optional<double> duration;
  // For WAV the header is tried first; otherwise, or when that fails, the metadata reader; with
  // neither, the length is taken as 5 s.
  if (extension == QLatin1String(".wav")) duration = wav_duration_seconds(path);
  if (!duration && metadata) duration = metadata->duration_seconds;
  duration_seconds_ = duration.value_or(5.0);
  const QString format_name = info.suffix().toUpper();
  // Example: an mp3 at 44100 Hz shows "MP3, 44.1kHz"; without metadata, or with a rate of 0, it
  // shows just "MP3".
  format_text_ = metadata && metadata->sample_rate_hz > 0
                     ? QStringLiteral("%1, %2kHz").arg(format_name).arg(metadata->sample_rate_hz / 1000.0, 0, 'f', 1)
                     : format_name;
  file_label_->setText(info.fileName());
  // An empty style sheet removes the red left by an earlier rejection.
  file_label_->setStyleSheet(QString());
  duration_value_->setText(format_duration_mss(duration_seconds_));
  format_value_->setText(format_text_);
  // The player runs its own probe, whose last fallbacks are the file size and then 3 s rather than
  // 5 s.
  player_->set_audio_file(path);
  show_sections(true);
  // The warning check runs after duration_seconds_ is set, because it reads that value.
  apply_duration_warning();
  // The signal is emitted last, once every label and the player show the new file.
  Q_EMIT file_loaded(path);
}

void CloneSamplePanel::apply_duration_warning() {
  QString message;
  // Lengths exactly at either bound give no warning, and the bounds are shown as whole seconds
  // through int().
  if (duration_seconds_ < CLONE_MIN_DURATION_WARNING)
    message = QStringLiteral("Audio should be at least %1 seconds for best results").arg(int(CLONE_MIN_DURATION_WARNING));
  else if (duration_seconds_ > CLONE_MAX_DURATION_WARNING)
    message = QStringLiteral("Only the first %1 seconds will be used").arg(int(CLONE_MAX_DURATION_WARNING));
  // An empty message clears and hides the label, so a warning from an earlier file does not
  // linger.
  if (message.isEmpty()) {
    warning_label_->clear();
    warning_label_->hide();
  } else {
    warning_label_->setText(QStringLiteral("Warning: %1").arg(message));
    warning_label_->show();
  }
}

void CloneSamplePanel::request_transcription() {
  // Nothing is requested before a file is loaded or after a rejection.
  if (loaded_path_.isEmpty()) return;
  // The error state is reset when the new request is sent, before any result comes back.
  transcription_error_ = false;
  retry_button_->hide();
  Q_EMIT transcribe_requested(loaded_path_);
}

void CloneSamplePanel::set_transcribing(bool on, const QString &message) {
  // While on, the transcript box and the button are locked, so the result cannot clash with typing
  // or with a second request.
  transcribing_ = on;
  progress_->setVisible(on);
  transcribe_button_->setEnabled(!on);
  transcript_edit_->setEnabled(!on);
  // The status text is set only when starting; turning off leaves it for the complete or error
  // call to replace.
  if (on) {
    transcribe_status_->setText(message);
    transcribe_status_->setStyleSheet(QStringLiteral("color: blue;"));
    retry_button_->hide();
  }
}

void CloneSamplePanel::set_transcription_complete(const QString &text) {
  set_transcribing(false);
  retry_button_->hide();
  // setPlainText fires textChanged, so update_proceed_button enables the way on as soon as a
  // non-blank text arrives.
  transcript_edit_->setPlainText(text);
  transcribe_status_->setText(QStringLiteral("Transcription complete"));
  transcribe_status_->setStyleSheet(QStringLiteral("color: green;"));
}

void CloneSamplePanel::set_transcription_error(const QString &message) {
  set_transcribing(false);
  // Text typed or received earlier stays in the box, and Retry sends the same file again.
  transcription_error_ = true;
  transcribe_status_->setText(QStringLiteral("Error: %1").arg(message));
  transcribe_status_->setStyleSheet(QStringLiteral("color: red;"));
  retry_button_->show();
}

}  // namespace ondrel
