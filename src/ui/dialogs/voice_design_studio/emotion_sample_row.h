#pragma once

#include <QString>
#include <QTimer>
#include <QWidget>

#include "models/emotion_preset.h"

class QLabel;
class QPushButton;

namespace ondrel {

enum class ExtractionState { PENDING, EXTRACTING, COMPLETE, ERROR };

// One chosen emotion sample on the Refinement tab: play it, and see how the
// extraction of its voice prompt went.
class EmotionSampleRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int SPINNER_INTERVAL_MS = 100;

  EmotionSampleRow(const EmotionPreset &emotion, const QString &audio_path, QWidget *parent = nullptr);

  void set_pending();
  void set_extracting();
  // |note| non-empty: complete with a reservation (one size only), shown in orange.
  void set_complete(const QString &embedding_path, const QString &note = {});
  void set_error(const QString &message = QStringLiteral("Extraction failed"));
  void set_playing(bool playing);

  QString emotion() const { return emotion_.id; }
  QString audio_path() const { return audio_path_; }
  QString embedding_path() const { return embedding_path_; }
  ExtractionState state() const { return state_; }
  bool is_complete() const { return state_ == ExtractionState::COMPLETE; }
  bool is_playing() const { return playing_; }
  QPushButton *play_button() const { return play_button_; }
  QString status_text() const;

 Q_SIGNALS:
  void play_requested(const QString &emotion);
  void stop_requested(const QString &emotion);

 protected:
  void paintEvent(QPaintEvent *event) override;

 private:
  void show_status(const QString &text, const QString &color);

  EmotionPreset emotion_;
  QString audio_path_;
  QString embedding_path_;
  ExtractionState state_ = ExtractionState::PENDING;
  bool playing_ = false;
  int spinner_frame_ = 0;
  QTimer spinner_timer_;
  QLabel *status_ = nullptr;
  QPushButton *play_button_ = nullptr;
};

}  // namespace ondrel
