#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace ondrel {

// Lifecycle of one model kind in the registry.
enum class ModelState { UNLOADED, LOADING, READY, UNLOADING, ERROR };
QString to_string(ModelState state);

// Small = the 0.6B models (no instructions); Quality = the 1.7B models.
enum class ModelQualityTier { SMALL, QUALITY };
QString to_string(ModelQualityTier tier);                // "small" / "quality"
ModelQualityTier quality_tier_from_string(const QString &value);  // exactly "small" -> SMALL, anything else QUALITY
QString tier_display_name(ModelQualityTier tier);        // "Small (0.6B)" / "Quality (1.7B)"
QString tier_description(ModelQualityTier tier);
QString tier_size_token(ModelQualityTier tier);          // "0.6B" / "1.7B"
QString tier_folder_name(ModelQualityTier tier);         // "0.6" / "1.7", as voice folders write it

// The model kind; stored as its Quality-tier model id.
enum class QwenModelType { CUSTOM_VOICE, VOICE_DESIGN, BASE };
QString to_string(QwenModelType type);  // the model id
std::optional<QwenModelType> qwen_model_type_from_string(const QString &model_id);
QString display_name(QwenModelType type);
bool supports_emotion(QwenModelType type);
bool available_in_small_tier(QwenModelType type);
bool supports_instruct_in_tier(QwenModelType type, ModelQualityTier tier);
// Throws std::invalid_argument "<display name> is not available in Small tier".
QString get_model_id(QwenModelType type, ModelQualityTier tier);

inline const QStringList &custom_voice_speakers() {
  static const QStringList speakers{QStringLiteral("Vivian"), QStringLiteral("Serena"), QStringLiteral("Uncle_Fu"),
                                    QStringLiteral("Dylan"),  QStringLiteral("Eric"),   QStringLiteral("Ryan"),
                                    QStringLiteral("Aiden"),  QStringLiteral("Ono_Anna"), QStringLiteral("Sohee")};
  return speakers;
}

// The built-in speaker a default or a fallback names when the default recording is absent:
// the first in the order the voice lists show them (by name, letter case aside).
inline QString first_builtin_speaker() {
  QStringList sorted = custom_voice_speakers();
  sorted.sort(Qt::CaseInsensitive);
  return sorted.first();
}

inline const QStringList &supported_languages() {
  static const QStringList languages{QStringLiteral("Chinese"), QStringLiteral("English"), QStringLiteral("Japanese"),
                                     QStringLiteral("Korean"),  QStringLiteral("German"),  QStringLiteral("French"),
                                     QStringLiteral("Russian"), QStringLiteral("Portuguese"), QStringLiteral("Spanish"),
                                     QStringLiteral("Italian"), QStringLiteral("Auto")};
  return languages;
}

}  // namespace ondrel
