#pragma once

#include <optional>
#include <vector>

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "models/tts_model_types.h"
#include "models/validation.h"
#include "models/voice_folder_layout.h"

namespace ondrel {

// How far a voice's reference recording has been transcribed.
enum class TranscriptionStatus { NOT_STARTED, QUEUED, PROCESSING, COMPLETED, FAILED, SKIPPED };
QString to_string(TranscriptionStatus status);
std::optional<TranscriptionStatus> transcription_status_from_string(const QString &value);

enum class VoiceType { BUNDLED, DESIGNED, CLONED, OPTIMIZED, EMBEDDING };
QString to_string(VoiceType type);
std::optional<VoiceType> voice_type_from_string(const QString &value);

// Fixed properties of a voice kind; voice lists sort by (sort_order, lower-cased name).
struct VoiceTypeInfo {
  QString icon;
  QString display_name;
  bool emotion_support;
  int sort_order;
  QwenModelType model_type;
};
const VoiceTypeInfo &voice_type_info(VoiceType type);
// A stored value outside the table gets 🎤 "Unknown", sort order 99, CustomVoice.
const VoiceTypeInfo &voice_type_info(const QString &stored_value);

// The speakers built into the CustomVoice model, in display order.
struct BundledSpeaker {
  QString name;
  QString description;
  QString language;
  QString gender;
};
const std::vector<BundledSpeaker> &bundled_speakers();
bool is_bundled_speaker(const QString &name);

// Voices without a recording carry a virtual path. Path normalisation may turn
// the "//" after the scheme into a backslash, so only the scheme is tested.
bool is_bundled_virtual_path(const QString &path);
bool is_optimized_virtual_path(const QString &path);
bool is_embedding_virtual_path(const QString &path);
bool is_virtual_voice_path(const QString &path);

// Limits of a usable recording.
inline constexpr qint64 kMaxVoiceFileBytes = 26'214'400;  // 25 MiB
inline constexpr qint64 kSmallVoiceFileBytes = 1'024;
inline constexpr double kShortVoiceSeconds = 3.0;
inline constexpr double kLongVoiceSeconds = 30.0;
inline constexpr int kLowSampleRateHz = 16'000;
inline constexpr int kHighSampleRateHz = 48'000;
inline constexpr int kLongTranscriptionChars = 500;

// Why |path| cannot be cloned from, or empty when it can: the same limits
// hold for every way a reference recording comes in (library, studio, tools).
QString clone_reference_problem(const QString &path);

// Every field of a voice, in the order the library stores them. Fill it with
// the fields and hand it to VoiceProfile, which applies the rules.
struct VoiceProfileFields {
  QString file_path;  // a WAV file, or "bundled://…", "optimized://…", "embedding://…"
  QString name;       // empty: the file name without extension
  QString transcription;
  std::optional<double> duration;  // seconds
  bool is_valid = false;
  TranscriptionStatus transcription_status = TranscriptionStatus::NOT_STARTED;
  QString transcription_error;
  std::optional<double> transcription_confidence;
  std::optional<QDateTime> last_transcription_attempt;
  QString transcription_model;
  QDateTime created_at = QDateTime::currentDateTime();
  QDateTime updated_at = QDateTime::currentDateTime();
  bool emotion_capable = false;
  VoiceType voice_type = VoiceType::CLONED;
  QString checkpoint_path;  // optimized: checkpoint folder; embedding: voice folder or its embedding.pt
  QString speaker_name;
  QString description;
  QStringList available_emotions{QStringLiteral("neutral")};
  EmotionTiers available_tiers;
};

// One voice of the library.
class VoiceProfile : public VoiceProfileFields {
 public:
  // An unchecked, empty record (not valid).
  VoiceProfile() = default;
  // Applies the construction rules: virtual paths decide kind and validity,
  // anything else is a recording that is validated, measured and paired with
  // its ".txt" transcript.
  explicit VoiceProfile(VoiceProfileFields fields);

  ValidationResult validate() const;

  bool is_bundled() const { return voice_type == VoiceType::BUNDLED; }
  bool is_optimized() const { return voice_type == VoiceType::OPTIMIZED; }
  bool is_embedding() const { return voice_type == VoiceType::EMBEDDING; }

  QString get_embedding_path() const;
  bool has_emotion(const QString &emotion) const;
  QStringList get_available_emotions() const;

  // Embedding voices only; empty for other kinds or when the file is missing.
  QString get_embedding_base_dir() const;
  // {emotion}/embedding.pt, or for neutral the top-level embedding.pt; when
  // only tier folders hold the emotion, {emotion}/{tier}/embedding.pt (|tier|
  // first when given, then "1.7", then "0.6").
  QString get_emotion_embedding_path(const QString &emotion, const QString &tier = {}) const;
  QString get_emotion_source_audio_path(const QString &emotion) const;
  QString get_preview_audio_path() const;
  QString get_metadata_path() const;

  // The "metadata.json" object of a saved voice (layout 3.0).
  nlohmann::ordered_json to_embedding_metadata() const;

 private:
  ValidationResult validate_reading(std::optional<double> *header_duration) const;
};

// A recorded voice from |file_path|; the name defaults to the file name.
VoiceProfile create_profile_from_file(const QString &file_path, const QString &name = {},
                                      const QString &transcription = {});
// Throws std::invalid_argument for a name that is not a built-in speaker.
VoiceProfile create_bundled_profile(const QString &speaker_name);
// Throws std::runtime_error when the checkpoint folder does not exist.
VoiceProfile create_optimized_profile(const QString &name, const QString &checkpoint_path,
                                      const QString &speaker_name, const QString &description = {});
// Throws std::runtime_error when |embedding_path| (folder or file) does not exist.
VoiceProfile create_embedding_profile(const QString &name, const QString &embedding_path,
                                      const QString &description = {}, const QString &preview_audio_path = {},
                                      const QStringList &available_emotions = {QStringLiteral("neutral")},
                                      const EmotionTiers &available_tiers = {}, const QString &transcription = {});

// Order of the voice lists: kind (sort_order), then lower-cased name.
bool voice_display_less(const VoiceProfile &a, const VoiceProfile &b);

// Number of Unicode code points in |text|.
qsizetype code_point_count(const QString &text);

}  // namespace ondrel
