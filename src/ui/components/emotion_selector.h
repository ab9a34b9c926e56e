#pragma once

#include <optional>

#include <QList>
#include <QPushButton>
#include <QStringList>
#include <QWidget>

#include "models/emotion_preset.h"

namespace ondrel {

// A checkable emoji button for one emotion preset.
class EmotionButton : public QPushButton {
  Q_OBJECT

 public:
  explicit EmotionButton(const EmotionPreset &preset, QWidget *parent = nullptr);
  const EmotionPreset &preset() const { return preset_; }
  QString normal_tool_tip() const;

 private:
  EmotionPreset preset_;
};

// The row of five emotion buttons plus "Custom...". A custom instruction, while active,
// replaces the preset's instruction; the preset stays remembered underneath.
class EmotionButtonGroup : public QWidget {
  Q_OBJECT

 public:
  explicit EmotionButtonGroup(QWidget *parent = nullptr);

  EmotionPreset get_current_preset() const { return current_; }
  QString get_current_instruct() const;

  void set_preset(const EmotionPreset &preset);
  bool set_preset_by_id(const QString &id);
  bool set_preset_by_index(int index);
  void reset_to_default();

  void set_emotion_enabled(bool on);
  bool is_emotion_enabled() const { return enabled_; }
  void update_available_emotions(const QStringList &emotion_ids, const QString &voice_name = {});

  void set_custom_emotion(const QString &text);
  void clear_custom_emotion();
  bool is_custom_emotion_active() const { return custom_active_; }
  std::optional<QString> get_custom_emotion_text() const;

  EmotionButton *get_preset_button(const EmotionPreset &preset) const;
  QList<EmotionButton *> get_emotion_buttons() const { return buttons_; }
  QPushButton *custom_button() const { return custom_button_; }

 Q_SIGNALS:
  void emotion_changed(const ondrel::EmotionPreset &preset);
  void custom_emotion_requested();
  void custom_emotion_cleared();

 private:
  void on_button_clicked(int index);
  void select(const EmotionPreset &preset);
  void check_only(int index);
  void show_custom_look(bool active);

  EmotionPreset current_ = EmotionPreset::neutral();
  bool enabled_ = true;
  QList<EmotionButton *> buttons_;
  QPushButton *custom_button_ = nullptr;
  QString custom_text_;
  bool custom_active_ = false;
};

}  // namespace ondrel
