/*
 * Declares the Clone sub-tab widget. It keeps the loaded recording's path, duration and format
 * along with error and transcription flags, and exposes these through getters. Three signals
 * report a loaded file, a transcription request and the hand-off of audio, transcript and voice
 * name. The owner answers a transcription request by calling set_transcribing, and then
 * set_transcription_complete or set_transcription_error.
 */
#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace ondrel {

class AudioPlayerWidget;

// The Clone sub-tab: load a recording, hear it, name the voice, transcribe it
// and carry it on to the Emotions tab. A passive view: transcription and the
// next step are requests the studio answers.
class CloneSamplePanel : public QWidget {
  Q_OBJECT

 public:
  // Lowercase extensions with the leading dot; the file-dialog filter below offers the same three
  // types.
  static inline const QStringList CLONE_SUPPORTED_FORMATS = {QStringLiteral(".mp3"), QStringLiteral(".wav"),
                                                            QStringLiteral(".m4a")};
  // Qt file-dialog filter with entries split by ";;". The combined audio entry comes first, so the
  // dialog selects it by default.
  static inline const QString CLONE_FILE_FILTER = QStringLiteral(
      "Audio Files (*.wav *.mp3 *.m4a);;WAV Files (*.wav);;MP3 Files (*.mp3);;M4A Files (*.m4a);;All Files (*)");
  // Seconds, the same unit as duration_seconds_.
  static constexpr double CLONE_MIN_DURATION_WARNING = 3.0;
  static constexpr double CLONE_MAX_DURATION_WARNING = 30.0;

  explicit CloneSamplePanel(QWidget *parent = nullptr);

  // What Browse does after the file dialog: accept or reject |path|.
  void load_file(const QString &path);

  void set_transcribing(bool on, const QString &message = QStringLiteral("Transcribing..."));
  void set_transcription_complete(const QString &text);
  void set_transcription_error(const QString &message);

  QString loaded_path() const { return loaded_path_; }
  double duration_seconds() const { return duration_seconds_; }
  QString format_text() const { return format_text_; }
  bool has_error() const { return has_error_; }
  bool is_transcribing() const { return transcribing_; }
  QString transcript() const;
  QString voice_name() const;

 Q_SIGNALS:
  void file_loaded(const QString &path);
  void transcribe_requested(const QString &path);
  // Carries everything the next step needs, so the receiver does not have to read the panel back.
  void proceed_requested(const QString &audio_path, const QString &transcript, const QString &voice_name);

 private:
  void update_proceed_button();
  void browse();
  void reject_file(const QString &message);
  void apply_duration_warning();
  void request_transcription();
  void show_sections(bool visible);

  QString loaded_path_;
  double duration_seconds_ = 0.0;
  QString format_text_;
  bool has_error_ = false;
  bool transcribing_ = false;
  bool transcription_error_ = false;

  QLabel *file_label_;
  QGroupBox *info_group_;
  QLabel *duration_value_;
  QLabel *format_value_;
  AudioPlayerWidget *player_;
  QLabel *warning_label_;
  QLineEdit *voice_name_edit_;
  QGroupBox *transcript_group_;
  QPlainTextEdit *transcript_edit_;
  QProgressBar *progress_;
  QLabel *transcribe_status_;
  QPushButton *retry_button_;
  QPushButton *transcribe_button_;
  QWidget *proceed_group_;
  QPushButton *proceed_button_;
};

}  // namespace ondrel
