#pragma once

#include <QString>
#include <QWidget>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPushButton;

namespace ondrel {

// A compact Play/Stop control with the length of one recording (the clone
// sample). Plays on the default output through Qt Multimedia.
class AudioPlayerWidget : public QWidget {
  Q_OBJECT

 public:
  explicit AudioPlayerWidget(QWidget *parent = nullptr);
  ~AudioPlayerWidget() override;

  void set_audio_file(const QString &path);
  void play();
  void stop();
  void clear();

  QString get_audio_path() const { return audio_path_; }
  double get_duration() const { return duration_seconds_; }
  bool is_playing() const { return playing_; }
  QPushButton *play_button() const { return play_button_; }
  QString duration_text() const;
  QString status_text() const;
  QMediaPlayer *media_player() const { return player_; }

  // The length shown for a file: WAV header, else the metadata reader, else
  // its size at 176400 bytes a second (at least 1 s), else 3 s.
  static double probe_duration_seconds(const QString &path);

 Q_SIGNALS:
  void playback_started();
  void playback_stopped();

 private:
  void toggle();
  void show_duration(double seconds);

  QString audio_path_;
  double duration_seconds_ = 0.0;
  bool playing_ = false;
  QPushButton *play_button_;
  QLabel *duration_label_;
  QLabel *status_label_;
  QMediaPlayer *player_ = nullptr;
  QAudioOutput *audio_output_ = nullptr;
};

}  // namespace ondrel
