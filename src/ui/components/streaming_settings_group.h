/*
 * Declares the group box that edits the streaming, chatbox, captions and hotkey fields of
 * AppSettings, with load and store to copy the values and accessors that expose each child widget.
 */
#pragma once

#include <QGroupBox>

class QCheckBox;
class QDoubleSpinBox;
class QLineEdit;
class QSpinBox;

namespace ondrel {

struct AppSettings;

// The settings for streamers, gamers and calls: the spoken history, VRChat's
// chatbox, the captions file and the phrase hotkeys.
class StreamingSettingsGroup : public QGroupBox {
  Q_OBJECT

 public:
  explicit StreamingSettingsGroup(QWidget *parent = nullptr);

  // load sets every widget from |settings|; store overwrites only the fields this group edits.
  void load(const AppSettings &settings);
  void store(AppSettings &settings) const;

  // The accessors return widgets created in the constructor and owned by this group as their
  // parent.
  QCheckBox *keep_history_check() const { return keep_history_; }
  QCheckBox *chatbox_check() const { return chatbox_; }
  QLineEdit *osc_host_edit() const { return osc_host_; }
  QSpinBox *osc_port_spin() const { return osc_port_; }
  QCheckBox *captions_check() const { return captions_; }
  QLineEdit *captions_file_edit() const { return captions_file_; }
  QDoubleSpinBox *captions_clear_spin() const { return captions_clear_; }
  QCheckBox *phrase_hotkeys_check() const { return phrase_hotkeys_; }

 private:
  // Enables the dependent rows from the chatbox and captions check boxes.
  void update_enabled();

  QCheckBox *keep_history_ = nullptr;
  QCheckBox *chatbox_ = nullptr;
  QLineEdit *osc_host_ = nullptr;
  QSpinBox *osc_port_ = nullptr;
  QCheckBox *captions_ = nullptr;
  QLineEdit *captions_file_ = nullptr;
  QDoubleSpinBox *captions_clear_ = nullptr;
  QCheckBox *phrase_hotkeys_ = nullptr;
};

}  // namespace ondrel
