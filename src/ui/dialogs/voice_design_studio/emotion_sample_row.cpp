/*
 * Implements one emotion row: a bold emoji-and-name label, a Play/Stop button and a status line.
 * The set_ methods move the row between pending, extracting, complete and error. Each starts or
 * stops the spinner timer and recolours the status. The button plays nothing itself: it emits
 * play_requested or stop_requested with the emotion id, and the owner reports back through
 * set_playing.
 */
#include "ui/dialogs/voice_design_studio/emotion_sample_row.h"

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyleOption>


namespace ondrel {
namespace {

// Eight frames; the timer's "% 8" has to match this count.
const char32_t SPINNER_GLYPHS[] = {U'⠋', U'⠙', U'⠹', U'⠸', U'⠼', U'⠴', U'⠦', U'⠧'};

}  // namespace

EmotionSampleRow::EmotionSampleRow(const EmotionPreset &emotion, const QString &audio_path, QWidget *parent)
    : QWidget(parent), emotion_(emotion), audio_path_(audio_path) {
  setObjectName(QStringLiteral("emotion_row_") + emotion_.id);
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(12);
  setMinimumHeight(40);
  // Together with paintEvent drawing PE_Widget, this lets style sheets paint the background of
  // this plain QWidget subclass.
  setAttribute(Qt::WA_StyledBackground, true);

  auto *label = new QLabel(QStringLiteral("%1 %2").arg(emotion_.emoji, emotion_.display_name), this);
  label->setObjectName(QStringLiteral("emotion_label_") + emotion_.id);
  label->setMinimumWidth(120);
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  play_button_ = new QPushButton(QStringLiteral("Play"), this);
  play_button_->setObjectName(QStringLiteral("play_button_") + emotion_.id);
  play_button_->setMinimumWidth(60);
  // Without an audio path there is nothing to play, so the button starts disabled.
  play_button_->setEnabled(!audio_path_.isEmpty());
  play_button_->setAccessibleName(QStringLiteral("Play %1 sample").arg(emotion_.display_name));
  play_button_->setAccessibleDescription(QStringLiteral("Play the audio sample for %1 emotion").arg(emotion_.display_name));
  // Keeps the button from becoming the dialog default, so Enter does not press it.
  play_button_->setAutoDefault(false);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("status_label_") + emotion_.id);
  status_->setMinimumWidth(100);
  status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  // An error is read whole ("No ref_text ava..." told nothing): the line wraps in the room
  // the row has.
  status_->setWordWrap(true);
  status_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  status_->setAccessibleName(QStringLiteral("%1 extraction status").arg(emotion_.display_name));
  layout->addWidget(label);
  layout->addWidget(play_button_);
  layout->addWidget(status_, 1);

  spinner_timer_.setInterval(SPINNER_INTERVAL_MS);
  connect(&spinner_timer_, &QTimer::timeout, this, [this] {
    // Advances before drawing, so frame 7 wraps to 0 on the next tick.
    spinner_frame_ = (spinner_frame_ + 1) % 8;
    status_->setText(QString::fromUcs4(&SPINNER_GLYPHS[spinner_frame_], 1) + QStringLiteral(" Extracting..."));
  });
  connect(play_button_, &QPushButton::clicked, this, [this] {
    // playing_ changes only through set_playing, so a click before the owner answers emits the
    // same request again.
    if (playing_)
      Q_EMIT stop_requested(emotion_.id);
    else
      Q_EMIT play_requested(emotion_.id);
  });
  // Every row starts pending with the spinner stopped.
  set_pending();
}

QString EmotionSampleRow::status_text() const { return status_->text(); }

void EmotionSampleRow::show_status(const QString &text, const QString &color) {
  status_->setText(text);
  status_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

void EmotionSampleRow::set_pending() {
  state_ = ExtractionState::PENDING;
  spinner_timer_.stop();
  show_status(QStringLiteral("Ready to Extract"), QStringLiteral("#888"));
}

void EmotionSampleRow::set_extracting() {
  state_ = ExtractionState::EXTRACTING;
  // Until the first tick the status shows plain "Extracting..."; the first tick draws frame 1.
  spinner_frame_ = 0;
  show_status(QStringLiteral("Extracting..."), QStringLiteral("#0066cc"));
  spinner_timer_.start();
}

void EmotionSampleRow::set_complete(const QString &embedding_path, const QString &note) {
  state_ = ExtractionState::COMPLETE;
  spinner_timer_.stop();
  embedding_path_ = embedding_path;
  // A note keeps the check mark but is shown in orange instead of green.
  if (note.isEmpty())
    show_status(QStringLiteral("✓ Complete"), QStringLiteral("#008800"));
  else
    show_status(QStringLiteral("✓ ") + note, QStringLiteral("#cc6600"));
}

void EmotionSampleRow::set_error(const QString &message) {
  state_ = ExtractionState::ERROR;
  spinner_timer_.stop();
  // An empty message falls back to "Extraction failed"; the tooltip holds the text without the
  // mark.
  const QString text = message.isEmpty() ? QStringLiteral("Extraction failed") : message;
  show_status(QStringLiteral("✗ ") + text, QStringLiteral("#cc0000"));
  status_->setToolTip(text);
}

void EmotionSampleRow::set_playing(bool playing) {
  playing_ = playing;
  play_button_->setText(playing ? QStringLiteral("Stop") : QStringLiteral("Play"));
}

void EmotionSampleRow::paintEvent(QPaintEvent *) {
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
}

}  // namespace ondrel
