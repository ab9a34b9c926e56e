/*
 * Provides a Play/Stop button with a duration label and a status line for one local audio file.
 * set_audio_file stops any playback, points the media player at the file and shows a probed
 * length. The player's own duration report replaces that length when the two differ by more than
 * half a second. The playbackStateChanged handler keeps playing_ in step with the player and emits
 * playback_started and playback_stopped. When the player cannot be built, player_ stays null and
 * play only reports that playback is unavailable.
 */
#include "ui/dialogs/voice_design_studio/audio_player_widget.h"

#include <cmath>

#include <QAudioOutput>
#include <QFileInfo>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QUrl>

#include "utils/audio_metadata.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

auto logger() {
  static auto instance = get_logger("AudioPlayerWidget");
  return instance;
}

// The byte rate of 16-bit samples, two channels, 44100 Hz: 2 × 2 × 44100 bytes per second.
constexpr double PCM16_STEREO_44K_BYTES_PER_SECOND = 176400.0;

}  // namespace

AudioPlayerWidget::AudioPlayerWidget(QWidget *parent) : QWidget(parent) {
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);
  play_button_ = new QPushButton(QStringLiteral("Play"), this);
  play_button_->setObjectName(QStringLiteral("audio_play_button"));
  play_button_->setMinimumWidth(70);
  play_button_->setEnabled(false);
  play_button_->setAccessibleName(QStringLiteral("Play audio"));
  play_button_->setAccessibleDescription(QStringLiteral("Play or stop the audio preview"));
  duration_label_ = new QLabel(QStringLiteral("0:00"), this);
  duration_label_->setObjectName(QStringLiteral("audio_duration_label"));
  duration_label_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  duration_label_->setMinimumWidth(40);
  duration_label_->setAccessibleName(QStringLiteral("Duration"));
  duration_label_->setAccessibleDescription(QStringLiteral("Audio duration in minutes and seconds"));
  status_label_ = new QLabel(this);
  status_label_->setObjectName(QStringLiteral("audio_status_label"));
  layout->addWidget(play_button_);
  layout->addWidget(duration_label_);
  layout->addWidget(status_label_, 1);
  connect(play_button_, &QPushButton::clicked, this, &AudioPlayerWidget::toggle);

  // If construction throws, the handlers below are never connected and player_ is left null.
  try {
    player_ = new QMediaPlayer(this);
    audio_output_ = new QAudioOutput(this);
    player_->setAudioOutput(audio_output_);
  } catch (const std::exception &e) {
    logger()->error("Audio playback is unavailable: {}", e.what());
    player_ = nullptr;
    return;
  }
  // Paused counts as not playing but emits no signal; only Playing and Stopped emit.
  connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
    if (state == QMediaPlayer::PlayingState) {
      playing_ = true;
      play_button_->setText(QStringLiteral("Stop"));
      status_label_->clear();
      Q_EMIT playback_started();
    } else if (state == QMediaPlayer::StoppedState) {
      playing_ = false;
      play_button_->setText(QStringLiteral("Play"));
      Q_EMIT playback_stopped();
    } else {
      playing_ = false;
      play_button_->setText(QStringLiteral("Play"));
    }
  });
  // An error resets the button and the flag but emits no playback_stopped.
  connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
    logger()->error("Playback error {}: {}", int(error), text);
    status_label_->setText(QStringLiteral("Playback error"));
    playing_ = false;
    play_button_->setText(QStringLiteral("Play"));
  });
  connect(player_, &QMediaPlayer::durationChanged, this, [this](qint64 duration_ms) {
    const double seconds = duration_ms / 1000.0;
    // Example: the probe gave 4.3 s and the player reports 4300 ms, so the label stays; a 3.0 s
    // fallback against a 12000 ms report is replaced by 12.0 s.
    if (duration_ms > 0 && std::abs(seconds - duration_seconds_) > 0.5) show_duration(seconds);
  });
}

AudioPlayerWidget::~AudioPlayerWidget() {
  if (player_) {
    // Disconnecting first keeps the stop below from running the handlers, which would touch child
    // labels and emit signals during destruction.
    player_->disconnect(this);
    player_->stop();
  }
}

QString AudioPlayerWidget::duration_text() const { return duration_label_->text(); }
QString AudioPlayerWidget::status_text() const { return status_label_->text(); }

double AudioPlayerWidget::probe_duration_seconds(const QString &path) {
  // WAV files are read from their header first; a WAV whose header gives nothing falls through to
  // the other probes.
  if (path.endsWith(QStringLiteral(".wav"), Qt::CaseInsensitive))
    if (const auto seconds = wav_duration_seconds(path)) return *seconds;
  if (const auto metadata = read_audio_metadata(path)) return metadata->duration_seconds;
  const QFileInfo info(path);
  // Example: an 882000-byte file gives 5.0 s, and a 100000-byte file gives 0.57 s, raised to 1.0.
  if (info.exists()) return std::max(1.0, info.size() / PCM16_STEREO_44K_BYTES_PER_SECOND);
  // A missing file with no metadata is shown as 3 s.
  return 3.0;
}

void AudioPlayerWidget::show_duration(double seconds) {
  duration_seconds_ = seconds;
  duration_label_->setText(format_duration_mss(seconds));
}

void AudioPlayerWidget::set_audio_file(const QString &path) {
  stop();
  if (path.isEmpty() || !QFileInfo::exists(path)) {
    // An empty path clears the widget silently; only a path that does not exist is logged.
    if (!path.isEmpty()) logger()->warn("Audio file not found: {}", path);
    audio_path_.clear();
    play_button_->setEnabled(false);
    show_duration(0.0);
    return;
  }
  audio_path_ = path;
  if (player_) {
    player_->setSource(QUrl::fromLocalFile(path));
    play_button_->setEnabled(true);
    status_label_->clear();
  } else {
    play_button_->setEnabled(false);
    status_label_->setText(QStringLiteral("Playback unavailable"));
  }
  // The probe runs even without a player, so the length is still shown when playback is
  // unavailable.
  show_duration(probe_duration_seconds(path));
}

void AudioPlayerWidget::toggle() {
  if (playing_)
    stop();
  else
    play();
}

void AudioPlayerWidget::play() {
  // A second play while playing does not restart the file.
  if (playing_) return;
  if (audio_path_.isEmpty() || !QFileInfo::exists(audio_path_)) {
    status_label_->setText(QStringLiteral("No audio file"));
    return;
  }
  if (!player_) {
    status_label_->setText(QStringLiteral("Playback unavailable"));
    return;
  }
  try {
    // After clear() the source is empty, so it is set again here from audio_path_.
    if (player_->source().isEmpty()) player_->setSource(QUrl::fromLocalFile(audio_path_));
    // Playback always starts from the beginning.
    player_->setPosition(0);
    player_->play();
  } catch (const std::exception &e) {
    logger()->error("Playback failed: {}", e.what());
    status_label_->setText(QStringLiteral("Playback failed"));
  }
}

void AudioPlayerWidget::stop() {
  // When not playing, stop neither touches the player nor emits anything.
  if (!playing_) return;
  if (player_) player_->stop();
  if (!playing_) return;  // the player's own stop report did the rest
  // This is reached when no state change was handled during the player's stop, or when there is no
  // player; the widget then resets itself and signals.
  playing_ = false;
  play_button_->setText(QStringLiteral("Play"));
  Q_EMIT playback_stopped();
}

void AudioPlayerWidget::clear() {
  stop();
  // An empty URL detaches the file from the player.
  if (player_) player_->setSource(QUrl());
  audio_path_.clear();
  show_duration(0.0);
  play_button_->setEnabled(false);
  play_button_->setText(QStringLiteral("Play"));
  status_label_->clear();
}

}  // namespace ondrel
