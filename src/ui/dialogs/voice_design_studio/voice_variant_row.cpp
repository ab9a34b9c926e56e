/*
 * Shows one generated variant as a row with a selection radio, a name, a status text, a Play/Stop
 * button and a duration. The owning list moves the row through WAITING, GENERATING, COMPLETE and
 * ERROR. Only COMPLETE enables the radio and shows the play button and duration. The button asks
 * to play or stop according to playing_, which only the list changes through set_playing, and
 * radio toggles are reported through selection_changed. The highlight is a style sheet scoped to
 * the row's object name, chosen from checked, hovered and state, and paintEvent draws it.
 */
#include "ui/dialogs/voice_design_studio/voice_variant_row.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOption>

#include "utils/audio_metadata.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

// Eight spinner frames. advance_spinner's modulo 8 must match this length.
const char32_t SPINNER_GLYPHS[] = {U'⠋', U'⠙', U'⠹', U'⠸', U'⠼', U'⠴', U'⠦', U'⠧'};

}  // namespace

VoiceVariantRow::VoiceVariantRow(int variant_index, QWidget *parent) : QWidget(parent), variant_index_(variant_index) {
  // n is the 1-based number shown to users, and i is the 0-based index used in object names. The
  // row's object name is also what update_highlight scopes its style sheet to.
  const QString n = QString::number(variant_index + 1);
  const QString i = QString::number(variant_index);
  setObjectName(QStringLiteral("variant_%1_row").arg(i));
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(8, 4, 8, 4);
  layout->setSpacing(8);

  radio_ = new QRadioButton(this);
  radio_->setObjectName(QStringLiteral("variant_%1_radio").arg(i));
  radio_->setEnabled(false);
  radio_->setAccessibleName(QStringLiteral("Select Variant %1").arg(n));
  radio_->setAccessibleDescription(QStringLiteral("Select variant %1 as the voice to save").arg(n));
  label_ = new QLabel(QStringLiteral("Variant %1").arg(n), this);
  label_->setObjectName(QStringLiteral("variant_%1_label").arg(i));
  label_->setMinimumWidth(70);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("variant_%1_status").arg(i));
  status_->setMinimumWidth(100);
  play_button_ = new QPushButton(QStringLiteral("Play"), this);
  play_button_->setObjectName(QStringLiteral("variant_%1_play").arg(i));
  play_button_->setMinimumWidth(60);
  play_button_->setAccessibleName(QStringLiteral("Play Variant %1").arg(n));
  play_button_->setAccessibleDescription(QStringLiteral("Play the audio preview for variant %1").arg(n));
  play_button_->hide();
  duration_label_ = new QLabel(this);
  duration_label_->setObjectName(QStringLiteral("variant_%1_duration").arg(i));
  duration_label_->setMinimumWidth(50);
  duration_label_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  duration_label_->hide();

  layout->addWidget(radio_);
  layout->addWidget(label_);
  layout->addWidget(status_);
  layout->addStretch();
  layout->addWidget(play_button_);
  layout->addWidget(duration_label_);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setMinimumHeight(40);
  setAttribute(Qt::WA_StyledBackground, true);

  spinner_timer_.setInterval(SPINNER_INTERVAL_MS);
  connect(&spinner_timer_, &QTimer::timeout, this, &VoiceVariantRow::advance_spinner);
  // The row does not flip playing_ itself. It waits for the list to call set_playing, so the
  // button text follows the list's real playback state.
  connect(play_button_, &QPushButton::clicked, this, [this] {
    if (playing_)
      Q_EMIT stop_requested(variant_index_);
    else
      Q_EMIT play_requested(variant_index_);
  });
  // Fires on both check and uncheck, so the highlight is refreshed and the list is told either
  // way.
  connect(radio_, &QRadioButton::toggled, this, [this](bool checked) {
    update_highlight();
    Q_EMIT selection_changed(variant_index_, checked);
  });
  // Starts in WAITING with the radio disabled and the play button hidden.
  set_waiting();
}

QString VoiceVariantRow::status_text() const { return status_->text(); }
bool VoiceVariantRow::is_selected() const { return radio_->isChecked(); }

void VoiceVariantRow::show_status(const QString &text, const QString &color) {
  status_->setText(text);
  status_->setStyleSheet(QStringLiteral("color: %1;").arg(color));
}

// Drops the paths and the playing flag, so a cleared row cannot be played or read as complete.
void VoiceVariantRow::set_waiting() {
  state_ = VariantState::WAITING;
  audio_path_.clear();
  embedding_path_.clear();
  duration_seconds_.reset();
  playing_ = false;
  spinner_timer_.stop();
  show_status(QStringLiteral("Waiting..."), QStringLiteral("#888"));
  radio_->setEnabled(false);
  play_button_->setText(QStringLiteral("Play"));
  play_button_->hide();
  duration_label_->hide();
  update_highlight();
}

void VoiceVariantRow::set_generating() {
  state_ = VariantState::GENERATING;
  // The timer replaces the status text with a spinner frame on every tick, starting from frame 0.
  spinner_frame_ = 0;
  show_status(QStringLiteral("Generating..."), QStringLiteral("#0066cc"));
  radio_->setEnabled(false);
  play_button_->hide();
  duration_label_->hide();
  spinner_timer_.start();
  update_highlight();
}

void VoiceVariantRow::set_complete(const QString &audio_path, const QString &embedding_path,
                                   std::optional<double> duration_seconds) {
  state_ = VariantState::COMPLETE;
  audio_path_ = audio_path;
  embedding_path_ = embedding_path;
  duration_seconds_ = duration_seconds;
  spinner_timer_.stop();
  show_status(QStringLiteral("Ready"), QStringLiteral("#008800"));
  radio_->setEnabled(true);
  // Keeps Stop showing when the list already marked this row as playing.
  play_button_->setText(playing_ ? QStringLiteral("Stop") : QStringLiteral("Play"));
  play_button_->show();
  // An unknown duration is shown as the value for 0.0 seconds.
  duration_label_->setText(format_duration_mss(duration_seconds.value_or(0.0)));
  duration_label_->show();
  update_highlight();
}

void VoiceVariantRow::set_error(const QString &message) {
  state_ = VariantState::ERROR;
  // Logged with the 1-based variant number.
  get_logger("VoiceVariantRow")->info("Variant {} failed: {}", variant_index_ + 1, message);
  spinner_timer_.stop();
  show_status(QStringLiteral("Failed"), QStringLiteral("#cc0000"));
  radio_->setEnabled(false);
  play_button_->hide();
  duration_label_->hide();
  update_highlight();
}

void VoiceVariantRow::set_playing(bool playing) {
  // Stored in every state, so a later set_complete shows the matching button text.
  playing_ = playing;
  if (state_ == VariantState::COMPLETE) play_button_->setText(playing ? QStringLiteral("Stop") : QStringLiteral("Play"));
}

void VoiceVariantRow::set_selected(bool selected) {
  // Returns early so a no-op call emits no toggled signal.
  if (radio_->isChecked() == selected) return;
  // An exclusive group never lets its checked button go: lift it for the moment.
  QButtonGroup *group = radio_->group();
  const bool exclusive = group && group->exclusive();
  if (exclusive && !selected) group->setExclusive(false);
  radio_->setChecked(selected);
  // Exclusivity is restored straight after, so the group again allows at most one checked row.
  if (exclusive && !selected) group->setExclusive(true);
}

void VoiceVariantRow::clear() {
  set_waiting();
  // The uncheck fires toggled, so the list receives selection_changed(false) for this row.
  set_selected(false);
}

void VoiceVariantRow::advance_spinner() {
  // Wraps through 0 to 7, for example frame 7 becomes 0.
  spinner_frame_ = (spinner_frame_ + 1) % 8;
  const char32_t glyph = SPINNER_GLYPHS[spinner_frame_];
  status_->setText(QString::fromUcs4(&glyph, 1) + QStringLiteral(" Generating..."));
}

void VoiceVariantRow::update_highlight() {
  QString style;
  QString label_style;
  // Order of precedence: checked, then complete and hovered, then complete. WAITING, GENERATING
  // and ERROR rows get an empty style.
  if (radio_->isChecked()) {
    style = QStringLiteral("background-color: #cce5ff; border: 3px solid #0066cc; border-radius: 8px;");
    label_style = QStringLiteral("color: #0066cc; font-weight: bold; border: none; background: transparent;");
  } else if (state_ == VariantState::COMPLETE && hovered_) {
    style = QStringLiteral("background-color: #e6f2ff; border: 2px solid #99c2ff; border-radius: 6px;");
    // Dark on the light highlight, whatever the theme's text colour.
    label_style = QStringLiteral("color: #003366; font-weight: bold; border: none; background: transparent;");
  } else if (state_ == VariantState::COMPLETE) {
    style = QStringLiteral("background-color: transparent; border: 1px solid #ddd; border-radius: 6px;");
    label_style = QStringLiteral("font-weight: bold; border: none; background: transparent;");
  }
  // Scoped to the row itself so the child widgets keep their own look.
  const QString scoped = style.isEmpty() ? QString() : QStringLiteral("#%1 { %2 }").arg(objectName(), style);
  // setStyleSheet is skipped when the scoped text is unchanged, such as on repeated updates with
  // the same hover and checked state.
  if (scoped != applied_style_) {
    applied_style_ = scoped;
    setStyleSheet(scoped);
  }
  label_->setStyleSheet(label_style);
  // The duration turns dark in the same cases that get a light highlight background.
  const bool highlighted = radio_->isChecked() || (state_ == VariantState::COMPLETE && hovered_);
  duration_label_->setStyleSheet(highlighted ? QStringLiteral("color: #003366;") : QString());
}

void VoiceVariantRow::mousePressEvent(QMouseEvent *event) {
  // A left click anywhere on a selectable row checks its radio, while a checked row stays checked.
  if (event->button() == Qt::LeftButton && radio_->isEnabled() && !radio_->isChecked()) radio_->setChecked(true);
  QWidget::mousePressEvent(event);
}

void VoiceVariantRow::enterEvent(QEnterEvent *event) {
  hovered_ = true;
  // The pointing cursor appears only when the row can be selected.
  if (radio_->isEnabled()) setCursor(Qt::PointingHandCursor);
  update_highlight();
  QWidget::enterEvent(event);
}

void VoiceVariantRow::leaveEvent(QEvent *event) {
  hovered_ = false;
  setCursor(Qt::ArrowCursor);
  update_highlight();
  QWidget::leaveEvent(event);
}

void VoiceVariantRow::paintEvent(QPaintEvent *event) {
  // Lets the style sheet paint the row's own background and border.
  QStyleOption option;
  option.initFrom(this);
  QPainter painter(this);
  style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
  QWidget::paintEvent(event);
}

}  // namespace ondrel
