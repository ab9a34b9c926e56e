/*
 * Converts the model-state, tier and model-kind enums to and from strings and derives the model id
 * for each tier. Each kind is stored as its Quality-tier id. get_model_id builds the Small id by
 * swapping the size token inside that string, after refusing any kind that has no Small variant.
 * The capability predicates decide which kinds accept emotions or instructions in a given tier.
 */
#include "models/tts_model_types.h"

#include <stdexcept>

namespace ondrel {

// A value outside the enum reads as "error".
QString to_string(ModelState state) {
  switch (state) {
    case ModelState::UNLOADED: return QStringLiteral("unloaded");
    case ModelState::LOADING: return QStringLiteral("loading");
    case ModelState::READY: return QStringLiteral("ready");
    case ModelState::UNLOADING: return QStringLiteral("unloading");
    case ModelState::ERROR: return QStringLiteral("error");
  }
  return QStringLiteral("error");
}

QString to_string(ModelQualityTier tier) {
  return tier == ModelQualityTier::SMALL ? QStringLiteral("small") : QStringLiteral("quality");
}

// Any other string, including "Small", "SMALL" or an empty one, yields QUALITY, so an unknown
// stored value falls back to the larger tier.
ModelQualityTier quality_tier_from_string(const QString &value) {
  return value == QStringLiteral("small") ? ModelQualityTier::SMALL : ModelQualityTier::QUALITY;
}

QString tier_display_name(ModelQualityTier tier) {
  return tier == ModelQualityTier::SMALL ? QStringLiteral("Small (0.6B)") : QStringLiteral("Quality (1.7B)");
}

QString tier_description(ModelQualityTier tier) {
  return tier == ModelQualityTier::SMALL ? QStringLiteral("Lower VRAM usage (~1.2 GB), faster inference")
                                         : QStringLiteral("Higher quality output (~3.4 GB VRAM)");
}

QString tier_size_token(ModelQualityTier tier) {
  return tier == ModelQualityTier::SMALL ? QStringLiteral("0.6B") : QStringLiteral("1.7B");
}

QString tier_folder_name(ModelQualityTier tier) {
  return tier == ModelQualityTier::SMALL ? QStringLiteral("0.6") : QStringLiteral("1.7");
}

QString to_string(QwenModelType type) {
  switch (type) {
    case QwenModelType::CUSTOM_VOICE: return QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-CustomVoice");
    case QwenModelType::VOICE_DESIGN: return QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-VoiceDesign");
    case QwenModelType::BASE: return QStringLiteral("Qwen/Qwen3-TTS-12Hz-1.7B-Base");
  }
  return {};
}

// This inverts to_string by a linear search over the three kinds. Only an exact Quality-tier id
// matches, so a Small id containing "0.6B" gives nullopt.
std::optional<QwenModelType> qwen_model_type_from_string(const QString &model_id) {
  for (auto type : {QwenModelType::CUSTOM_VOICE, QwenModelType::VOICE_DESIGN, QwenModelType::BASE}) {
    if (to_string(type) == model_id) return type;
  }
  return std::nullopt;
}

QString display_name(QwenModelType type) {
  switch (type) {
    case QwenModelType::CUSTOM_VOICE: return QStringLiteral("CustomVoice");
    case QwenModelType::VOICE_DESIGN: return QStringLiteral("VoiceDesign");
    case QwenModelType::BASE: return QStringLiteral("Base (Clone)");
  }
  return {};
}

bool supports_emotion(QwenModelType type) { return type != QwenModelType::BASE; }
bool available_in_small_tier(QwenModelType type) { return type != QwenModelType::VOICE_DESIGN; }

// Instructions need both the Quality tier and a kind that supports emotion. BASE never qualifies,
// and no kind qualifies in SMALL.
bool supports_instruct_in_tier(QwenModelType type, ModelQualityTier tier) {
  return tier == ModelQualityTier::QUALITY && supports_emotion(type);
}

QString get_model_id(QwenModelType type, ModelQualityTier tier) {
  // VOICE_DESIGN in SMALL throws std::invalid_argument instead of returning an id.
  if (tier == ModelQualityTier::SMALL && !available_in_small_tier(type)) {
    throw std::invalid_argument((display_name(type) + QStringLiteral(" is not available in Small tier")).toStdString());
  }
  // For QUALITY the token is "1.7B" itself, so the id comes back unchanged. For SMALL every "1.7B"
  // becomes "0.6B", so the CUSTOM_VOICE id ends in "0.6B-CustomVoice".
  return to_string(type).replace(QStringLiteral("1.7B"), tier_size_token(tier));
}

}  // namespace ondrel
