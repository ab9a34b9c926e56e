/*
 * Implements the built-in text-to-speech model and its runtime. Each generate call checks the
 * model's kind, turns its input into VoiceParams, and hands them to render_speech with a seed
 * taken from the text. That input is a named speaker, a voice description, or a speaker embedding
 * taken from reference audio. The runtime matches a model id against the known kind and tier ids;
 * otherwise it treats the id as a fine-tuned checkpoint folder whose config.json is read by
 * read_checkpoint_config. Clone prompts are built from audio here and consumed by the prompt
 * overload of generate_voice_clone, which rejects embeddings whose length does not match the
 * tier's width.
 */
#include "engines/tts/builtin_tts_engine.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "engines/tts/instruction_reader.h"
#include "engines/tts/speech_synthesizers.h"
#include "engines/tts/voice_analysis.h"
#include "engines/tts/voice_renderer.h"
#include "utils/audio_file_reader.h"

namespace ondrel {
namespace {

// Wraps a QString message in std::runtime_error, the exception type this file raises for its own
// failures.
std::runtime_error error(const QString &text) { return std::runtime_error(text.toStdString()); }

}  // namespace

// Model for a known id: it has no checkpoint speaker, so custom voice calls always go through
// speaker_voice.
BuiltinTtsModel::BuiltinTtsModel(QString model_id, QwenModelType kind, ModelQualityTier tier)
    : model_id_(std::move(model_id)), kind_(kind), tier_(tier) {}

// Checkpoint model, always of the custom voice kind; generate_custom_voice compares its speaker
// name case-insensitively and uses checkpoint_voice instead of a built-in speaker.
BuiltinTtsModel::BuiltinTtsModel(QString model_id, ModelQualityTier tier, QString checkpoint_speaker,
                                 VoiceParams checkpoint_voice)
    : model_id_(std::move(model_id)),
      kind_(QwenModelType::CUSTOM_VOICE),
      tier_(tier),
      checkpoint_speaker_(std::move(checkpoint_speaker)),
      checkpoint_voice_(std::move(checkpoint_voice)) {}

// Guard at the top of all six generate and prompt methods. Example: calling generate_voice_clone
// on a custom voice model throws "<id> does not support voice cloning".
void BuiltinTtsModel::require_kind(QwenModelType kind, const char *operation) const {
  if (kind_ != kind)
    throw error(QStringLiteral("%1 does not support %2").arg(model_id_, QString::fromLatin1(operation)));
}

GeneratedAudio BuiltinTtsModel::generate_custom_voice(const QString &text, const QString &language,
                                                      const QString &speaker, const std::optional<QString> &instruct) {
  require_kind(QwenModelType::CUSTOM_VOICE, "custom voice generation");
  VoiceParams voice;
  // An empty speaker name, or one equal to the checkpoint's own name ignoring case, picks the
  // fine-tuned voice. Any other name falls back to the built-in speakers, so a checkpoint model
  // can still speak as them.
  if (checkpoint_speaker_ && (speaker.isEmpty() || speaker.compare(*checkpoint_speaker_, Qt::CaseInsensitive) == 0)) {
    voice = checkpoint_voice_;
  } else {
    // The invalid_argument from speaker_voice is rethrown as runtime_error with the same text, so
    // callers catch only one type.
    try {
      voice = speaker_voice(speaker);
    } catch (const std::invalid_argument &e) {
      throw std::runtime_error(e.what());
    }
  }
  // The small models were not trained with instructions.
  if (instruct && !instruct->trimmed().isEmpty() && tier_ == ModelQualityTier::QUALITY)
    read_instruction(*instruct).apply_to(voice);
  // The seed depends on the text only; the speaker and any instruction do not change it.
  return render_speech(text, language, voice, stable_seed(text));
}

GeneratedAudio BuiltinTtsModel::generate_voice_design(const QString &text, const QString &language,
                                                      const QString &instruct, int variant) {
  require_kind(QwenModelType::VOICE_DESIGN, "voice design generation");
  // The description and the variant together choose the voice; the seed again comes from the text
  // alone.
  return render_speech(text, language, design_voice(instruct, variant), stable_seed(text));
}

GeneratedAudio BuiltinTtsModel::generate_voice_clone(const QString &text, const QString &language,
                                                     const std::vector<VoiceClonePromptItem> &voice_clone_prompt) {
  require_kind(QwenModelType::BASE, "voice cloning");
  // Only the first prompt item is read; any later items play no part.
  if (voice_clone_prompt.empty()) throw error(QStringLiteral("voice_clone_prompt is empty"));
  const VoiceClonePromptItem &item = voice_clone_prompt.front();
  const size_t width = size_t(embedding_width());
  // Example: an embedding saved by a small-tier model (1024 values) given to a quality-tier model
  // fails with "Expected size 2048 but got size 1024".
  if (item.ref_spk_embedding.size() != width) {
    // The same words a tensor runtime uses when the embedding was made for the
    // other model size; callers recognise the mismatch by them.
    throw error(QStringLiteral("Sizes of tensors must match except in dimension 1. Expected size %1 but got size %2 "
                               "for tensor number 1 in the list.")
                    .arg(width)
                    .arg(item.ref_spk_embedding.size()));
  }
  // The voice comes from the speaker embedding, which is decoded into features and then mapped to
  // VoiceParams.
  const VoiceFeatures features = decode_speaker_embedding(item.ref_spk_embedding);
  return render_speech(text, language, voice_from_features(features), stable_seed(text));
}

GeneratedAudio BuiltinTtsModel::generate_voice_clone(const QString &text, const QString &language,
                                                     const QString &ref_audio, const QString &ref_text,
                                                     bool x_vector_only_mode) {
  require_kind(QwenModelType::BASE, "voice cloning");
  // In x-vector-only mode the reference text is dropped before the prompt is built, so the item is
  // made as if no text were given. The caller's flag is then written over x_vector_only_mode.
  VoiceClonePromptItem item = create_voice_clone_prompt(ref_audio, x_vector_only_mode ? QString() : ref_text);
  item.x_vector_only_mode = x_vector_only_mode;
  // Delegates to the prompt overload, so the width check and the rendering are shared.
  return generate_voice_clone(text, language, std::vector<VoiceClonePromptItem>{item});
}

VoiceClonePromptItem BuiltinTtsModel::create_voice_clone_prompt(const QString &ref_audio, const QString &ref_text) {
  require_kind(QwenModelType::BASE, "voice clone prompts");
  // read_audio_file yields samples and a rate; its failures propagate unchanged.
  const DecodedAudio audio = read_audio_file(ref_audio);
  return create_voice_clone_prompt(audio.samples, audio.sample_rate_hz, ref_text);
}

VoiceClonePromptItem BuiltinTtsModel::create_voice_clone_prompt(const std::vector<float> &samples,
                                                                int sample_rate_hz, const QString &ref_text) {
  require_kind(QwenModelType::BASE, "voice clone prompts");
  const VoiceFeatures features = analyse_voice(samples, sample_rate_hz);
  const QString text = ref_text.trimmed();
  // The text is trimmed first, so whitespace-only text counts as empty. The two flags passed are
  // opposites derived from that emptiness, and the embedding is sized to this model's tier.
  return make_prompt_item(encode_reference_codes(samples, sample_rate_hz),
                          encode_speaker_embedding(features, samples, sample_rate_hz, embedding_width()),
                          text.isEmpty(), !text.isEmpty(), text);
}

std::pair<QString, VoiceParams> read_checkpoint_config(const QString &folder) {
  // Throws when config.json cannot be opened, is not valid JSON, is not an object, lacks a
  // non-empty "speaker", or names an unknown base_speaker; each error text includes the folder or
  // path.
  const QString path = QDir(folder).filePath(QStringLiteral("config.json"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    throw error(QStringLiteral("Model not found: no config.json in %1").arg(folder));
  nlohmann::json config;
  try {
    config = nlohmann::json::parse(file.readAll().toStdString());
  } catch (const std::exception &e) {
    throw error(QStringLiteral("Failed to load checkpoint config %1: %2").arg(path, QString::fromUtf8(e.what())));
  }
  if (!config.is_object()) throw error(QStringLiteral("Failed to load checkpoint config %1: not an object").arg(path));
  const QString speaker = QString::fromStdString(config.value("speaker", std::string()));
  if (speaker.isEmpty()) throw error(QStringLiteral("Failed to load checkpoint config %1: no speaker").arg(path));
  VoiceParams voice;
  try {
    // The built-in speaker named by "base_speaker" (with a fixed default) supplies every field the
    // "voice" object does not override.
    voice = speaker_voice(QString::fromStdString(config.value("base_speaker", std::string("Ryan"))));
  } catch (const std::invalid_argument &e) {
    throw error(QStringLiteral("Failed to load checkpoint config %1: %2").arg(path, QString::fromUtf8(e.what())));
  }
  // A missing or non-object "voice" leaves the base speaker's voice untouched.
  const auto settings = config.value("voice", nlohmann::json::object());
  if (settings.is_object()) {
    const std::string gender = settings.value("gender", std::string());
    // Gender switches the Flite voice and the espeak variant together so both synthesizers agree;
    // any other gender string keeps the base speaker's settings.
    if (gender == "female") voice.gender = VoiceGender::FEMALE, voice.flite_voice = QStringLiteral("slt"), voice.espeak_variant = QStringLiteral("f3");
    if (gender == "male") voice.gender = VoiceGender::MALE, voice.flite_voice = QStringLiteral("rms"), voice.espeak_variant = QStringLiteral("m3");
    voice.pitch_semitones = settings.value("pitch_semitones", voice.pitch_semitones);
    // Rate is clamped to 0.5–2.0 and breathiness to 0–1, while pitch, tilt and gain are taken as
    // given. Example: "rate": 3 becomes 2.0.
    voice.rate = std::clamp(settings.value("rate", voice.rate), 0.5, 2.0);
    voice.tilt_db_per_octave = settings.value("tilt_db_per_octave", voice.tilt_db_per_octave);
    voice.breathiness = std::clamp(settings.value("breathiness", voice.breathiness), 0.0, 1.0);
    voice.gain_db = settings.value("gain_db", voice.gain_db);
  }
  return {speaker, voice};
}

// Requires both the Flite voice "slt" and espeak-ng; load_model loads checkpoint folders without
// this check.
bool BuiltinTtsRuntime::is_available() const { return flite_has_voice(QStringLiteral("slt")) && espeak_available(); }

std::shared_ptr<TtsModel> BuiltinTtsRuntime::load_model(const QString &model_id_or_path, const QString &device,
                                                        const QString &dtype, const QString &attention) {
  for (QwenModelType kind : {QwenModelType::CUSTOM_VOICE, QwenModelType::VOICE_DESIGN, QwenModelType::BASE}) {
    for (ModelQualityTier tier : {ModelQualityTier::QUALITY, ModelQualityTier::SMALL}) {
      // Tries each kind with both tiers, skipping small-tier ids for kinds that
      // available_in_small_tier rejects.
      if (tier == ModelQualityTier::SMALL && !available_in_small_tier(kind)) continue;
      if (get_model_id(kind, tier) == model_id_or_path) {
        // With missing voice data, a known id fails here rather than at generation time.
        if (!is_available()) throw error(QStringLiteral("Failed to load %1: voice data is missing").arg(model_id_or_path));
        return std::make_shared<BuiltinTtsModel>(model_id_or_path, kind, tier);
      }
    }
  }
  const QFileInfo folder(model_id_or_path);
  if (folder.isDir()) {
    // Reads the config once for speaker and voice, then opens it again for the tier. The second
    // parse does not throw, and any failure there leaves the quality tier.
    auto [speaker, voice] = read_checkpoint_config(model_id_or_path);
    QFile file(QDir(model_id_or_path).filePath(QStringLiteral("config.json")));
    ModelQualityTier tier = ModelQualityTier::QUALITY;
    if (file.open(QIODevice::ReadOnly)) {
      const auto config = nlohmann::json::parse(file.readAll().toStdString(), nullptr, false);
      // Only "tier": "small" selects the small tier, which brings 1024-value embeddings and
      // ignored instructions.
      if (config.is_object() && config.value("tier", std::string()) == "small") tier = ModelQualityTier::SMALL;
    }
    // The absolute folder path becomes the model id, so one checkpoint gets one id however its
    // path was written.
    return std::make_shared<BuiltinTtsModel>(folder.absoluteFilePath(), tier, speaker, voice);
  }
  throw error(QStringLiteral("Model not found: %1 is neither a known model id nor a local folder").arg(model_id_or_path));
}

std::optional<bool> BuiltinTtsRuntime::is_model_cached(const QString &model_id) {
  // A folder with config.json counts as cached even when voice data is missing, and known ids
  // report is_available. No path here returns an empty optional.
  if (QFileInfo(QDir(model_id).filePath(QStringLiteral("config.json"))).isFile()) return true;
  for (QwenModelType kind : {QwenModelType::CUSTOM_VOICE, QwenModelType::VOICE_DESIGN, QwenModelType::BASE})
    for (ModelQualityTier tier : {ModelQualityTier::QUALITY, ModelQualityTier::SMALL})
      if ((tier == ModelQualityTier::QUALITY || available_in_small_tier(kind)) && get_model_id(kind, tier) == model_id)
        return is_available();
  return false;
}

}  // namespace ondrel
