#pragma once

#include <optional>

#include <QList>
#include <QMetaType>
#include <QString>

namespace ondrel {

// One of the five emotions a sentence can be spoken with. The id is the emotion id used by
// voice folders, embedding voices and the studio.
struct EmotionPreset {
  QString id;
  QString emoji;
  QString display_name;
  QString shortcut;  // "F1".."F5"
  QString instruct;

  bool operator==(const EmotionPreset &other) const { return id == other.id; }
  bool operator!=(const EmotionPreset &other) const { return id != other.id; }

  // The five presets in button order: neutral, happy, sad, angry, flirtatious.
  static const QList<EmotionPreset> &all();
  static const EmotionPreset &neutral() { return all().at(0); }
  static std::optional<EmotionPreset> from_id(const QString &id);
  static std::optional<EmotionPreset> from_index(int index);
  int index() const;  // position in all(), -1 when not a preset
};

}  // namespace ondrel

Q_DECLARE_METATYPE(ondrel::EmotionPreset)
