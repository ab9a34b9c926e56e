/*
 * Declares the microphone strip, which keeps muted_, volume_ and enabled_ itself and exposes its
 * child controls so callers can reach the button, slider and label directly.
 */
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

namespace ondrel {

// The microphone strip: mute button, volume slider and percentage.
class MicControlWidget : public QWidget {
  Q_OBJECT

 public:
  explicit MicControlWidget(QWidget *parent = nullptr);

  void set_muted(bool muted);
  void set_volume(double volume);
  void set_device_name(const QString &name);
  void set_enabled_state(bool enabled);
  bool is_muted() const { return muted_; }
  double get_volume() const { return volume_; }
  QString device_name() const { return device_name_; }

  QPushButton *mute_button() const { return mute_button_; }
  QSlider *volume_slider() const { return volume_slider_; }
  QLabel *volume_label() const { return volume_label_; }

 Q_SIGNALS:
  // Sent only for clicks on the button, not for set_muted.
  void mute_toggled(bool muted);
  void volume_changed(double level);

 private:
  void update_look();

  bool muted_ = false;
  // A fraction from 0.0 to 1.0; it starts at 1.0 to match the slider's initial 100.
  double volume_ = 1.0;
  QString device_name_ = QStringLiteral("No microphone");
  bool enabled_ = true;
  QPushButton *mute_button_ = nullptr;
  QSlider *volume_slider_ = nullptr;
  QLabel *volume_label_ = nullptr;
};

}  // namespace ondrel
