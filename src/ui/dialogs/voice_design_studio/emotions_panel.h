#pragma once

#include <map>
#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QPushButton;
class QTabWidget;

namespace ondrel {

class EmotionTabWidget;

// One neutral sample handed over from the description road: (row 0-4, audio,
// embedding, duration).
struct NeutralVariantEntry {
  int index = 0;
  QString audio_path;
  QString embedding_path;
  std::optional<double> duration_seconds;
};

// The studio's "Emotions" tab: one sub-tab per emotion in which the user
// generates or uploads a sample and selects the one to keep. Neutral is
// required; Proceed to Refinement hands the selections on.
class EmotionsPanel : public QWidget {
  Q_OBJECT

 public:
  explicit EmotionsPanel(QWidget *parent = nullptr);

  void set_voice_description(const QString &text);
  void set_preview_text(const QString &text);
  EmotionTabWidget *get_emotion_tab(const QString &emotion) const;
  void select_emotion_tab(const QString &emotion);

  void set_generating(const QString &emotion, bool on, const QString &message = QStringLiteral("Generating..."));
  void set_variant_generating(const QString &emotion, int index);
  void set_variant_complete(const QString &emotion, int index, const QString &audio_path,
                            const QString &embedding_path, std::optional<double> duration_seconds);
  void set_variant_error(const QString &emotion, int index, const QString &message);
  void finish_generation(const QString &emotion);
  void set_generation_error(const QString &emotion, const QString &message);

  // Emotions with a selected row, in the fixed order.
  QStringList get_selected_emotions() const;
  // (audio, embedding) of the emotion's selected row.
  std::optional<std::pair<QString, QString>> get_selected_variant_paths(const QString &emotion) const;
  QString get_emotion_transcript(const QString &emotion) const;

  void set_emotion_transcribing(const QString &emotion, bool on, const QString &message = QStringLiteral("Transcribing..."));
  void set_emotion_transcription_complete(const QString &emotion, const QString &text);
  void set_emotion_transcription_error(const QString &emotion, const QString &message);

  void load_neutral_variants(const std::vector<NeutralVariantEntry> &entries, std::optional<int> selected_index);
  void load_neutral_sample(const QString &audio_path, const QString &embedding_path,
                           std::optional<double> duration_seconds);
  void clear();

  QTabWidget *emotion_tabs() const { return tabs_; }
  QPushButton *proceed_button() const { return proceed_button_; }
  QLabel *proceed_status() const { return proceed_status_; }
  QString last_description() const { return last_description_; }
  QString last_preview_text() const { return last_preview_text_; }

 Q_SIGNALS:
  void generation_requested(const QString &emotion, const QString &instruction, const QString &preview_text);
  void emotion_variant_selected(const QString &emotion, int index);
  void neutral_selection_changed(bool selected);
  void transcription_requested(const QString &emotion, const QString &file_path);
  void voice_description_changed(const QString &text);
  void proceed_to_refinement_requested();

 private:
  void update_proceed();
  void on_tab_description_changed(const QString &emotion, const QString &text);

  std::map<QString, EmotionTabWidget *> tabs_by_emotion_;
  QString last_description_;
  QString last_preview_text_;
  QTabWidget *tabs_ = nullptr;
  QLabel *proceed_status_ = nullptr;
  QPushButton *proceed_button_ = nullptr;
};

}  // namespace ondrel
