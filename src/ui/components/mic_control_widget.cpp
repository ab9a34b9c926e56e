/*
 * Builds the microphone strip and keeps its three controls in step: the checkable button holds the
 * mute state, the slider holds the volume, and update_look repaints the button after every change
 * to muted_, enabled_ or device_name_. User clicks and slider moves emit mute_toggled and
 * volume_changed. set_muted changes the state without emitting, since setChecked does not send
 * clicked, while set_volume emits only when the whole percent actually changes.
 */
#include "ui/components/mic_control_widget.h"

#include <algorithm>

#include <QHBoxLayout>

namespace ondrel {

MicControlWidget::MicControlWidget(QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("mic_control_widget"));
  setAccessibleName(QStringLiteral("Microphone controls"));
  auto *layout = new QHBoxLayout(this);
  layout->setContentsMargins(4, 2, 4, 2);
  layout->setSpacing(6);

  mute_button_ = new QPushButton(QStringLiteral("MIC"), this);
  mute_button_->setObjectName(QStringLiteral("mic_mute_button"));
  mute_button_->setAccessibleName(QStringLiteral("Microphone mute"));
  mute_button_->setAccessibleDescription(QStringLiteral("Mute or unmute the microphone mixed into the call"));
  mute_button_->setCheckable(true);
  mute_button_->setFixedSize(28, 28);
  mute_button_->setToolTip(QStringLiteral("Toggle microphone mute (Ctrl+M)"));
  connect(mute_button_, &QPushButton::clicked, this, [this](bool checked) {
    muted_ = checked;
    update_look();
    Q_EMIT mute_toggled(muted_);
  });
  layout->addWidget(mute_button_);

  volume_slider_ = new QSlider(Qt::Horizontal, this);
  volume_slider_->setObjectName(QStringLiteral("mic_volume_slider"));
  volume_slider_->setAccessibleName(QStringLiteral("Microphone volume"));
  volume_slider_->setRange(0, 100);
  // Set before valueChanged is connected below, so no signal goes out during construction; the
  // label's starting "100%" is written to match it.
  volume_slider_->setValue(100);
  volume_slider_->setFixedWidth(80);
  volume_slider_->setToolTip(QStringLiteral("Microphone volume"));
  layout->addWidget(volume_slider_);

  volume_label_ = new QLabel(QStringLiteral("100%"), this);
  volume_label_->setObjectName(QStringLiteral("mic_volume_label"));
  volume_label_->setAccessibleName(QStringLiteral("Microphone volume level"));
  volume_label_->setFixedWidth(35);
  layout->addWidget(volume_label_);
  layout->addStretch();

  connect(volume_slider_, &QSlider::valueChanged, this, [this](int value) {
    // volume_ is always the slider percent over 100, so after set_volume(0.555) it reads 0.55, not
    // the value passed in.
    volume_ = value / 100.0;
    volume_label_->setText(QStringLiteral("%1%").arg(value));
    Q_EMIT volume_changed(volume_);
  });
  // Applies the initial style; the tooltip this writes is replaced just below.
  update_look();
  // Until the first state change the button keeps its shortcut hint.
  mute_button_->setToolTip(QStringLiteral("Toggle microphone mute (Ctrl+M)"));
}

void MicControlWidget::set_muted(bool muted) {
  muted_ = muted;
  mute_button_->setChecked(muted);
  update_look();
}

void MicControlWidget::set_volume(double volume) {
  // The small offset added below keeps values just under a whole percent from losing one: 0.29 *
  // 100 is 28.999999999999996 in double and would truncate to 28. An unchanged percent sends no
  // valueChanged, so volume_ and the label stay as they were.
  const double clamped = std::clamp(volume, 0.0, 1.0);
  // Truncated, as the slider shows whole percents: 0.555 → 55.
  volume_slider_->setValue(static_cast<int>(clamped * 100.0 + 1e-9));
}

void MicControlWidget::set_device_name(const QString &name) {
  device_name_ = name;
  update_look();
}

void MicControlWidget::set_enabled_state(bool enabled) {
  enabled_ = enabled;
  mute_button_->setEnabled(enabled);
  volume_slider_->setEnabled(enabled);
  update_look();
}

void MicControlWidget::update_look() {
  QString background = muted_ ? QStringLiteral("#dc3545") : QStringLiteral("#28a745");
  QString hover = muted_ ? QStringLiteral("#c82333") : QStringLiteral("#218838");
  // Disabled uses one colour for both normal and hover, and leaves the tooltip as it last was.
  if (!enabled_) {
    background = hover = QStringLiteral("#6c757d");
  } else {
    mute_button_->setToolTip(
        QStringLiteral("%1\n%2").arg(muted_ ? QStringLiteral("Unmute microphone") : QStringLiteral("Mute microphone"),
                                     device_name_));
  }
  // The selector matches the object name set in the constructor, so renaming the button drops this
  // style.
  mute_button_->setStyleSheet(
      QStringLiteral("QPushButton#mic_mute_button { background-color: %1; color: white; font-weight: bold; "
                     "font-size: 9px; border-radius: 4px; border: none; }"
                     "QPushButton#mic_mute_button:hover { background-color: %2; }")
          .arg(background, hover));
}

}  // namespace ondrel
