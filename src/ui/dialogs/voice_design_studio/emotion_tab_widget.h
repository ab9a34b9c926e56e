#pragma once

#include <optional>

#include <QString>
#include <QWidget>

#include "models/emotion_preset.h"
#include "ui/dialogs/voice_design_studio/voice_variant_list.h"

class QComboBox;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace ondrel {

// One emotion's sub-tab on the studio's Emotions tab: the voice description,
// an instruction for the emotion, five generated variants (or one uploaded
// recording with its transcript), and the choice of the sample to keep.
// Passive: it raises requests and the studio drives its display.
class EmotionTabWidget : public QWidget {
  Q_OBJECT

 public:
  static constexpr double UNKNOWN_UPLOAD_DURATION_SECONDS = 5.0;
  static constexpr int TRANSCRIPTION_ERROR_CHARACTERS = 30;

  explicit EmotionTabWidget(const EmotionPreset &emotion, QWidget *parent = nullptr);

  QString emotion() const { return emotion_.id; }
  const EmotionPreset &preset() const { return emotion_; }

  // Values read by the studio (trimmed).
  QString get_voice_description() const;
  QString get_instruction() const;
  QString get_transcript() const;
  QString get_preview_text() const { return preview_text_; }
  QString get_uploaded_sample() const { return uploaded_sample_; }
  bool is_generating() const { return generating_; }
  bool is_transcribing() const { return transcribing_; }

  // From the studio or the panel.
  void set_voice_description(const QString &text);
  // Writes the description without raising a change (the panel's copy to the other tabs).
  void set_voice_description_quietly(const QString &text);
  void set_preview_text(const QString &text) { preview_text_ = text; }

  // Generation display.
  void set_generating(bool on, const QString &message = QStringLiteral("Generating..."));
  void set_variant_generating(int index);
  void set_variant_complete(int index, const QString &audio_path, const QString &embedding_path,
                            std::optional<double> duration_seconds);
  void set_variant_error(int index, const QString &message);
  void finish_generation();
  void set_generation_error(const QString &message);

  // Transcription display.
  void set_transcribing(bool on, const QString &message = QStringLiteral("Transcribing..."));
  void set_transcription_complete(const QString &text);
  void set_transcription_error(const QString &message);

  // A ready sample in row 0, selected (the uploaded or cloned recording).
  void load_single_sample(const QString &audio_path, const QString &embedding_path,
                          std::optional<double> duration_seconds);
  // The checks and loading of an upload, after the file dialog.
  void upload_sample(const QString &file_path);
  void clear();

  // Widgets the panel, the studio and tests reach.
  VoiceVariantList *variant_list() const { return variant_list_; }
  QPlainTextEdit *description_edit() const { return description_edit_; }
  QPlainTextEdit *instruction_edit() const { return instruction_edit_; }
  QComboBox *template_combo() const { return template_combo_; }
  QPushButton *generate_button() const { return generate_button_; }
  QPushButton *upload_button() const { return upload_button_; }
  QPushButton *auto_transcribe_button() const { return auto_transcribe_button_; }
  QPlainTextEdit *transcript_edit() const { return transcript_edit_; }
  QFrame *transcript_area() const { return transcript_area_; }
  QLabel *status_label() const { return status_label_; }
  QLabel *transcript_status_label() const { return transcript_status_; }

  // Measured length of a recording: its metadata, the WAV header, else 5 s.
  static double measure_duration(const QString &file_path);

 Q_SIGNALS:
  void generate_requested(const QString &emotion, const QString &instruction, const QString &preview_text);
  void variant_selected(const QString &emotion, int index);
  void variant_deselected(const QString &emotion);
  void transcription_requested(const QString &emotion, const QString &file_path);
  void voice_description_changed(const QString &emotion, const QString &text);
  void upload_completed(const QString &emotion, const QString &file_path);

 private:
  QWidget *build_description_column();
  QWidget *build_instruction_column();
  QWidget *build_variant_column();
  QFrame *build_transcript_area();
  void update_generate_button();
  void on_description_edited();
  void on_template_chosen(int index);
  void request_generation();
  void choose_upload();
  void request_transcription();
  void show_status(const QString &text, const QString &color);

  EmotionPreset emotion_;
  QString remembered_description_;
  QString preview_text_;
  bool generating_ = false;
  bool transcribing_ = false;
  bool quiet_ = false;
  QString transcript_;
  QString uploaded_sample_;

  QPlainTextEdit *description_edit_ = nullptr;
  QComboBox *template_combo_ = nullptr;
  QPlainTextEdit *instruction_edit_ = nullptr;
  VoiceVariantList *variant_list_ = nullptr;
  QLabel *status_label_ = nullptr;
  QPushButton *upload_button_ = nullptr;
  QPushButton *generate_button_ = nullptr;
  QFrame *transcript_area_ = nullptr;
  QProgressBar *transcribe_progress_ = nullptr;
  QLabel *transcript_status_ = nullptr;
  QPushButton *auto_transcribe_button_ = nullptr;
  QPlainTextEdit *transcript_edit_ = nullptr;
};

}  // namespace ondrel
