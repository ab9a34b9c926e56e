/*
 * Declares one list row for a generated voice variant, made of a radio button, a label, a status
 * label, a Play/Stop button and a duration label, all held as child widgets. Callers move the row
 * through VariantState with the set_ methods, and set_complete is the only setter that takes the
 * audio path, embedding path and duration the getters return. User actions leave the row only as
 * signals that carry an index, so one receiver can serve every row in the list.
 */
#pragma once

#include <optional>

#include <QString>
#include <QTimer>
#include <QWidget>

class QLabel;
class QPushButton;
class QRadioButton;

namespace ondrel {

// The four states a row can show; is_complete and is_error test for the last two.
enum class VariantState { WAITING, GENERATING, COMPLETE, ERROR };

// One row of the variant list: select, status (with a spinner while
// generating), Play/Stop and duration.
class VoiceVariantRow : public QWidget {
  Q_OBJECT

 public:
  explicit VoiceVariantRow(int variant_index, QWidget *parent = nullptr);

  void set_waiting();
  void set_generating();
  // The embedding path and the duration are optional: an empty string and nullopt are their
  // defaults when the caller knows neither.
  void set_complete(const QString &audio_path, const QString &embedding_path = {},
                    std::optional<double> duration_seconds = std::nullopt);
  // The message goes to the log only: a failed row always reads "Failed".
  void set_error(const QString &message = QStringLiteral("Generation failed"));
  void set_playing(bool playing);
  void set_selected(bool selected);
  // Waiting, and no check mark.
  void clear();

  int get_variant_index() const { return variant_index_; }
  VariantState get_state() const { return state_; }
  QString get_audio_path() const { return audio_path_; }
  QString get_embedding_path() const { return embedding_path_; }
  // nullopt from construction, which is the field's default below.
  std::optional<double> get_duration() const { return duration_seconds_; }
  bool is_complete() const { return state_ == VariantState::COMPLETE; }
  bool is_error() const { return state_ == VariantState::ERROR; }
  bool is_playing() const { return playing_; }
  bool is_selected() const;
  QRadioButton *radio_button() const { return radio_; }
  QPushButton *play_button() const { return play_button_; }
  QString status_text() const;

  // Frame interval in milliseconds for the spinner shown while generating.
  static constexpr int SPINNER_INTERVAL_MS = 100;

 Q_SIGNALS:
  // The index lets one receiver tell the rows apart.
  void play_requested(int index);
  void stop_requested(int index);
  void selection_changed(int index, bool checked);

 protected:
  void mousePressEvent(QMouseEvent *event) override;
  void enterEvent(QEnterEvent *event) override;
  void leaveEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

 private:
  void show_status(const QString &text, const QString &color);
  void advance_spinner();
  void update_highlight();

  // Fixed at construction; no setter changes it.
  int variant_index_;
  VariantState state_ = VariantState::WAITING;
  QString audio_path_;
  QString embedding_path_;
  std::optional<double> duration_seconds_;
  bool playing_ = false;
  bool hovered_ = false;
  int spinner_frame_ = 0;
  QTimer spinner_timer_;
  QString applied_style_;

  QRadioButton *radio_;
  QLabel *label_;
  QLabel *status_;
  QPushButton *play_button_;
  QLabel *duration_label_;
};

}  // namespace ondrel
