#pragma once

#include <map>
#include <optional>
#include <utility>

#include <QString>
#include <QStringList>
#include <QWidget>

class QAudioOutput;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMediaPlayer;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace ondrel {

class EmotionSampleRow;

// The studio's "Refinement" tab: the chosen emotion samples, the extraction
// of a voice prompt from each (one or both model sizes), a preview spoken
// with the neutral prompt, and the name to save the voice under. Passive:
// the studio does the work and reports here.
class RefinementPanel : public QWidget {
  Q_OBJECT

 public:
  // emotion -> (audio path, embedding path or empty)
  using SampleMap = std::map<QString, std::pair<QString, QString>>;

  explicit RefinementPanel(QWidget *parent = nullptr);
  ~RefinementPanel() override;

  void clear();
  void set_samples(const SampleMap &samples);
  void set_voice_description(const QString &text) { voice_description_ = text; }
  QString get_voice_description() const { return voice_description_; }
  void set_voice_name(const QString &text);
  QString get_voice_name() const;
  void set_current_tier(const QString &tier);
  bool is_dual_tier_enabled() const;
  QStringList get_sample_emotions() const;
  std::map<QString, QString> get_audio_paths() const;
  std::map<QString, QString> get_embedding_paths() const;
  EmotionSampleRow *get_row(const QString &emotion) const;

  // Extraction display.
  void set_extracting(bool on, const QString &message = QStringLiteral("Extracting embeddings..."));
  void set_extraction_progress(int current, int total, const QString &label = {});
  void set_emotion_extracting(const QString &emotion);
  void set_emotion_complete(const QString &emotion, const QString &embedding_path, const QString &note = {});
  void set_emotion_error(const QString &emotion, const QString &message);
  // |problems| lists what could not be extracted; the success text is only
  // for a batch where every row and every size succeeded.
  void finish_extraction(const QString &problems = {});
  void set_extraction_error(const QString &message);

  // Preview.
  void set_preview_generating(bool on);
  void set_preview_audio(const QString &path);
  void set_preview_failed(const QString &message = QStringLiteral("Preview generation failed"));

  // Saving.
  void set_saving(bool on, const QString &message = QStringLiteral("Saving..."));
  // |missing| non-empty: saved, but without those emotions or sizes.
  void set_save_complete(const QString &name, const QString &missing = {});
  void set_save_error(const QString &message);

  bool is_extracting() const { return extracting_; }
  bool is_saving() const { return saving_; }
  QString preview_path() const { return preview_path_; }

  // Widgets the studio and tests reach.
  QPushButton *extract_button() const { return extract_button_; }
  QPushButton *save_button() const { return save_button_; }
  QPushButton *back_button() const { return back_button_; }
  QPushButton *play_preview_button() const { return play_preview_button_; }
  QLineEdit *voice_name_edit() const { return name_edit_; }
  QCheckBox *dual_tier_check() const { return dual_tier_check_; }
  QLabel *current_tier_label() const { return current_tier_label_; }
  QLabel *extraction_status() const { return extraction_status_; }
  QLabel *preview_status() const { return preview_status_; }
  QLabel *save_status() const { return save_status_; }
  QProgressBar *progress_bar() const { return progress_bar_; }
  QGroupBox *preview_group() const { return preview_group_; }
  QMediaPlayer *media_player() const { return player_; }

 Q_SIGNALS:
  void extraction_requested();
  void save_requested(const QString &voice_name, const QStringList &emotions);
  void back_requested();

 private:
  QWidget *build_tier_box();
  void update_extract_button();
  void update_save_button();
  void remove_rows();
  void stop_player();
  void on_player_stopped();
  void play_row(const QString &emotion);
  void toggle_preview();
  static void style_label(QLabel *label, const QString &text, const QString &color);

  std::map<QString, EmotionSampleRow *> rows_;
  bool extracting_ = false;
  bool saving_ = false;
  bool saved_name_unchanged_ = false;
  QString preview_path_;
  QString voice_description_;
  std::optional<QString> playing_emotion_;
  bool preview_playing_ = false;

  QVBoxLayout *rows_layout_ = nullptr;
  QLabel *placeholder_ = nullptr;
  QLabel *current_tier_label_ = nullptr;
  QCheckBox *dual_tier_check_ = nullptr;
  QProgressBar *progress_bar_ = nullptr;
  QLabel *extraction_status_ = nullptr;
  QPushButton *extract_button_ = nullptr;
  QGroupBox *preview_group_ = nullptr;
  QProgressBar *preview_progress_ = nullptr;
  QPushButton *play_preview_button_ = nullptr;
  QLabel *preview_status_ = nullptr;
  QLineEdit *name_edit_ = nullptr;
  QPushButton *back_button_ = nullptr;
  QLabel *save_status_ = nullptr;
  QPushButton *save_button_ = nullptr;
  QMediaPlayer *player_ = nullptr;
  QAudioOutput *audio_output_ = nullptr;
};

}  // namespace ondrel
