/*
 * Builds and checks the voice records of the library: string conversions for the
 * transcription-status and voice-kind enums, a fixed table of per-kind properties, the built-in
 * speaker list, and the factory functions that fill a VoiceProfileFields and hand it to the
 * VoiceProfile constructor. The constructor decides validity and kind by the file_path prefix.
 * Bundled, optimized and embedding voices carry a virtual path and skip the recording checks;
 * every other path is validated through validate_reading, which also yields the WAV duration, and
 * is paired with a sibling ".txt" transcript. Embedding voices then resolve their per-emotion
 * files under a base folder derived from checkpoint_path.
 */
#include "models/voice_profile.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "utils/logging.h"
#include "utils/regular_file_reader.h"
#include "utils/wav_header.h"

namespace ondrel {
namespace {

// Cap on a sibling transcript file (1 MiB); read_regular_file refuses anything larger.
constexpr qint64 MAX_TRANSCRIPT_FILE_BYTES = 1024 * 1024;


// One shared logger, created on first use and reused by every later call.
auto logger() {
  static auto instance = get_logger("VoiceProfile");
  return instance;
}

// Joins up to three components under |folder|, skipping any that is empty, so path_in("/v",
// "happy", {}, "x") yields "/v/happy/x".
QString path_in(const QString &folder, const QString &a, const QString &b = {}, const QString &c = {}) {
  QString path = QDir(folder).filePath(a);
  if (!b.isEmpty()) path = QDir(path).filePath(b);
  if (!c.isEmpty()) path = QDir(path).filePath(c);
  return path;
}

// Returns |path| only when it names a regular file; a directory or missing entry gives an empty
// string, which callers test to move to their next candidate.
QString existing_file(const QString &path) { return QFileInfo(path).isFile() ? path : QString(); }

// Fixed notation with one decimal, so 2.46 becomes "2.5" in the duration warnings.
QString one_decimal(double value) { return QString::number(value, 'f', 1); }

// Severity defaults to INVALID; warning() below is the same record with WARNING.
ValidationIssue issue(const char *field, const QString &message, const char *code,
                      ValidationStatus severity = ValidationStatus::INVALID) {
  return ValidationIssue{QString::fromLatin1(field), message, QString::fromLatin1(code), severity};
}

ValidationIssue warning(const char *field, const QString &message, const char *code) {
  return issue(field, message, code, ValidationStatus::WARNING);
}

// completeBaseName keeps every dot but the last, so "a.b.wav" gives "a.b".
QString file_stem(const QString &path) { return QFileInfo(path).completeBaseName(); }

}  // namespace

QString to_string(TranscriptionStatus status) {
  switch (status) {
    case TranscriptionStatus::NOT_STARTED: return QStringLiteral("not_started");
    case TranscriptionStatus::QUEUED: return QStringLiteral("queued");
    case TranscriptionStatus::PROCESSING: return QStringLiteral("processing");
    case TranscriptionStatus::COMPLETED: return QStringLiteral("completed");
    case TranscriptionStatus::FAILED: return QStringLiteral("failed");
    case TranscriptionStatus::SKIPPED: return QStringLiteral("skipped");
  }
  // Reached only for a value outside the listed enumerators; it maps to the first status.
  return QStringLiteral("not_started");
}

// Reverse lookup by comparing against to_string, so the match is exact and case-sensitive:
// "Queued" gives std::nullopt.
std::optional<TranscriptionStatus> transcription_status_from_string(const QString &value) {
  for (auto status : {TranscriptionStatus::NOT_STARTED, TranscriptionStatus::QUEUED, TranscriptionStatus::PROCESSING,
                      TranscriptionStatus::COMPLETED, TranscriptionStatus::FAILED, TranscriptionStatus::SKIPPED}) {
    if (to_string(status) == value) return status;
  }
  return std::nullopt;
}

QString to_string(VoiceType type) {
  switch (type) {
    case VoiceType::BUNDLED: return QStringLiteral("bundled");
    case VoiceType::DESIGNED: return QStringLiteral("designed");
    case VoiceType::CLONED: return QStringLiteral("cloned");
    case VoiceType::OPTIMIZED: return QStringLiteral("optimized");
    case VoiceType::EMBEDDING: return QStringLiteral("embedding");
  }
  // Reached only for a value outside the listed enumerators; unknown kinds are treated as cloned.
  return QStringLiteral("cloned");
}

std::optional<VoiceType> voice_type_from_string(const QString &value) {
  for (auto type : {VoiceType::BUNDLED, VoiceType::DESIGNED, VoiceType::CLONED, VoiceType::OPTIMIZED,
                    VoiceType::EMBEDDING}) {
    if (to_string(type) == value) return type;
  }
  return std::nullopt;
}

// Function-local statics, so the returned references stay valid for the whole program. The fourth
// field is the sort order used by voice_display_less (bundled 0 through cloned 4), and only the
// cloned kind has emotion support off.
const VoiceTypeInfo &voice_type_info(VoiceType type) {
  static const VoiceTypeInfo bundled{QStringLiteral("📦"), QStringLiteral("Bundled"), true, 0, QwenModelType::CUSTOM_VOICE};
  static const VoiceTypeInfo embedding{QStringLiteral("🧬"), QStringLiteral("Embedding"), true, 1, QwenModelType::BASE};
  static const VoiceTypeInfo designed{QStringLiteral("🎭"), QStringLiteral("Designed"), true, 2, QwenModelType::VOICE_DESIGN};
  static const VoiceTypeInfo optimized{QStringLiteral("🔧"), QStringLiteral("Optimized"), true, 3, QwenModelType::CUSTOM_VOICE};
  static const VoiceTypeInfo cloned{QStringLiteral("🎤"), QStringLiteral("Cloned"), false, 4, QwenModelType::BASE};
  switch (type) {
    case VoiceType::BUNDLED: return bundled;
    case VoiceType::EMBEDDING: return embedding;
    case VoiceType::DESIGNED: return designed;
    case VoiceType::OPTIMIZED: return optimized;
    case VoiceType::CLONED: return cloned;
  }
  // Same fallback as to_string(VoiceType): an out-of-range value reads as cloned.
  return cloned;
}

// For values read back from storage; an unrecognised string gets the "Unknown" entry with sort
// order 99, so such voices sort after every known kind.
const VoiceTypeInfo &voice_type_info(const QString &stored_value) {
  static const VoiceTypeInfo unknown{QStringLiteral("🎤"), QStringLiteral("Unknown"), false, 99, QwenModelType::CUSTOM_VOICE};
  const auto type = voice_type_from_string(stored_value);
  return type ? voice_type_info(*type) : unknown;
}

// Built once on first call; the order here is the display order.
const std::vector<BundledSpeaker> &bundled_speakers() {
  static const std::vector<BundledSpeaker> speakers{
      {QStringLiteral("Vivian"), QStringLiteral("Bright, slightly edgy young female"), QStringLiteral("Chinese"), QStringLiteral("female")},
      {QStringLiteral("Serena"), QStringLiteral("Warm, gentle young female"), QStringLiteral("Chinese"), QStringLiteral("female")},
      {QStringLiteral("Uncle_Fu"), QStringLiteral("Seasoned male, low and mellow voice"), QStringLiteral("Chinese"), QStringLiteral("male")},
      {QStringLiteral("Dylan"), QStringLiteral("Youthful Beijing male"), QStringLiteral("Chinese"), QStringLiteral("male")},
      {QStringLiteral("Eric"), QStringLiteral("Lively Chengdu male"), QStringLiteral("Chinese"), QStringLiteral("male")},
      {QStringLiteral("Ryan"), QStringLiteral("Dynamic male with strong rhythm"), QStringLiteral("English"), QStringLiteral("male")},
      {QStringLiteral("Aiden"), QStringLiteral("Sunny American male"), QStringLiteral("English"), QStringLiteral("male")},
      {QStringLiteral("Ono_Anna"), QStringLiteral("Playful Japanese female"), QStringLiteral("Japanese"), QStringLiteral("female")},
      {QStringLiteral("Sohee"), QStringLiteral("Warm Korean female"), QStringLiteral("Korean"), QStringLiteral("female")},
  };
  return speakers;
}

// Exact, case-sensitive match against the speaker names.
bool is_bundled_speaker(const QString &name) {
  for (const auto &speaker : bundled_speakers()) {
    if (speaker.name == name) return true;
  }
  return false;
}

bool is_bundled_virtual_path(const QString &path) { return path.startsWith(QStringLiteral("bundled:")); }
bool is_optimized_virtual_path(const QString &path) { return path.startsWith(QStringLiteral("optimized:")); }
bool is_embedding_virtual_path(const QString &path) { return path.startsWith(QStringLiteral("embedding:")); }
bool is_virtual_voice_path(const QString &path) {
  return is_bundled_virtual_path(path) || is_optimized_virtual_path(path) || is_embedding_virtual_path(path);
}

// Kind first, then case-insensitive name: a bundled voice "zed" (order 0) sorts before a cloned
// "Abe" (order 4); two cloned voices "bob" and "Alice" sort Alice first.
bool voice_display_less(const VoiceProfile &a, const VoiceProfile &b) {
  const int order_a = voice_type_info(a.voice_type).sort_order, order_b = voice_type_info(b.voice_type).sort_order;
  if (order_a != order_b) return order_a < order_b;
  return a.name.toLower() < b.name.toLower();
}

// Counts UTF-16 units but skips a low surrogate that directly follows a high one, so "a😀" (three
// units) counts as 2. A lone surrogate still counts as one.
qsizetype code_point_count(const QString &text) {
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (!(text.at(i).isLowSurrogate() && i > 0 && text.at(i - 1).isHighSurrogate())) ++count;
  }
  return count;
}

// The name default must come first because the emotion warnings below log it.
VoiceProfile::VoiceProfile(VoiceProfileFields fields) : VoiceProfileFields(std::move(fields)) {
  if (name.isEmpty()) name = file_stem(file_path);

  // An empty list is left empty; a non-empty list keeps only entries accepted by is_valid_emotion,
  // and if none survive it falls back to just "neutral".
  if (!available_emotions.isEmpty()) {
    QStringList kept;
    for (const auto &emotion : available_emotions) {
      if (is_valid_emotion(emotion)) {
        kept << emotion;
      } else {
        logger()->warn("Ignoring unknown emotion '{}' for voice {}", emotion, name);
      }
    }
    available_emotions = kept.isEmpty() ? QStringList{QStringLiteral("neutral")} : kept;
  }

  // Bundled voices have no file to check, so they are valid by definition and return before any
  // disk access or transcript lookup.
  if (is_bundled_virtual_path(file_path)) {
    is_valid = true;
    voice_type = VoiceType::BUNDLED;
    emotion_capable = true;
    transcription_status = TranscriptionStatus::SKIPPED;
    return;
  }
  // Optimized and embedding voices are valid only when checkpoint_path exists; QFileInfo::exists
  // accepts a folder or a file alike. The recording validation is skipped entirely.
  if (is_optimized_virtual_path(file_path) || is_embedding_virtual_path(file_path)) {
    const bool optimized = is_optimized_virtual_path(file_path);
    is_valid = !checkpoint_path.isEmpty() && QFileInfo::exists(checkpoint_path);
    if (!is_valid && optimized) logger()->warn("Optimized voice checkpoint not found: {}", checkpoint_path);
    if (!is_valid && !optimized) logger()->warn("Embedding file not found: {}", checkpoint_path);
    voice_type = optimized ? VoiceType::OPTIMIZED : VoiceType::EMBEDDING;
    emotion_capable = true;
    transcription_status = TranscriptionStatus::SKIPPED;
    return;
  }

  // validate_reading fills this only for a .wav whose header parses; otherwise it stays empty.
  std::optional<double> header_duration;
  is_valid = validate_reading(&header_duration).is_valid;
  // A duration supplied by the caller is kept; only a valid recording with none gets the header
  // value, and an unreadable one records 0.0 so the field is always set for valid recordings.
  if (is_valid && !duration) {
    if (header_duration) {
      duration = *header_duration;
    } else {
      duration = 0.0;
      logger()->warn("Could not read the duration of {}", file_path);
    }
  }

  // Looks for a transcript beside the recording with the same complete base name: "/v/alice.wav"
  // pairs with "/v/alice.txt". Skipped when the caller already supplied a transcription.
  if (transcription.isEmpty()) {
    const QFileInfo recording(file_path);
    const QString transcript_path = QDir(recording.path()).filePath(recording.completeBaseName() + QStringLiteral(".txt"));
    if (QFileInfo::exists(transcript_path)) {
      // A transcript is a few lines; a FIFO or a huge file in its place is refused.
      const RegularFileRead transcript = read_regular_file(transcript_path, MAX_TRANSCRIPT_FILE_BYTES);
      // A failed read only logs; transcription stays empty and the status is left as given.
      if (transcript.ok()) {
        transcription = QString::fromUtf8(transcript.bytes).trimmed();
        transcription_status = TranscriptionStatus::COMPLETED;
      } else {
        logger()->warn("Could not read transcript {}: {}", transcript_path, transcript.error);
      }
    }
  }
  // A transcription handed in by the caller counts as completed unless the caller already set
  // another status.
  if (!transcription.isEmpty() && transcription_status == TranscriptionStatus::NOT_STARTED) {
    transcription_status = TranscriptionStatus::COMPLETED;
  }
  // For recorded voices emotion support comes from the kind table, so a cloned voice ends up
  // false.
  emotion_capable = voice_type_info(voice_type).emotion_support;
}

// Public form that discards the header duration.
ValidationResult VoiceProfile::validate() const { return validate_reading(nullptr); }

// Collects blocking problems in |issues| and advisory ones in |warnings|; a missing file returns
// at once because none of the other checks can run.
ValidationResult VoiceProfile::validate_reading(std::optional<double> *header_duration) const {
  try {
    QList<ValidationIssue> issues;
    QList<ValidationIssue> warnings;
    const QFileInfo info(file_path);
    if (!info.exists()) {
      issues << issue("file_path", QStringLiteral("Voice file not found: %1").arg(file_path), "FILE_NOT_FOUND");
      return ValidationResult::make(false, ValidationStatus::INVALID, issues, warnings);
    }
    // The format test is by extension only, case-insensitive; a non-WAV file is still size-checked
    // but its header is never read.
    const bool is_wav = info.suffix().compare(QStringLiteral("wav"), Qt::CaseInsensitive) == 0;
    if (!is_wav) issues << issue("file_path", QStringLiteral("Voice file must be in WAV format"), "INVALID_FORMAT");

    // The size bands are exclusive: 0 bytes is an error, above kMaxVoiceFileBytes an error, and 1
    // to 1023 bytes only a SMALL_FILE warning.
    const qint64 size = info.size();
    if (size == 0) {
      issues << issue("file_path", QStringLiteral("Voice file is empty"), "EMPTY_FILE");
    } else if (size > kMaxVoiceFileBytes) {
      issues << issue("file_path", QStringLiteral("Voice file is too large (maximum 25MB)"), "FILE_TOO_LARGE");
    } else if (size < kSmallVoiceFileBytes) {
      warnings << warning("file_path", QStringLiteral("Voice file is very small, quality may be poor"), "SMALL_FILE");
    }

    // A parse failure becomes an issue rather than an exception, so the size and name checks still
    // report.
    if (is_wav) {
      try {
        const WavHeader header = read_wav_header(file_path);
        const double seconds = header.duration_seconds();
        // Written before the frame-count check, so a header with zero frames still reports its
        // duration, though the NO_AUDIO issue makes the result invalid.
        if (header_duration) *header_duration = seconds;
        if (header.frame_count == 0) {
          // A header and nothing after it: nothing to clone.
          issues << issue("file_path", QStringLiteral("Voice file holds no audio"), "NO_AUDIO");
        } else if (seconds < kShortVoiceSeconds) {
          warnings << warning("duration",
                              QStringLiteral("Audio duration is short (%1s), may affect voice quality").arg(one_decimal(seconds)),
                              "SHORT_DURATION");
        } else if (seconds > kLongVoiceSeconds) {
          warnings << warning("duration",
                              QStringLiteral("Audio duration is long (%1s), consider trimming for better performance")
                                  .arg(one_decimal(seconds)),
                              "LONG_DURATION");
        }
        // Rates from kLowSampleRateHz to kHighSampleRateHz inclusive pass silently: 22050 Hz gives
        // no warning, 8000 Hz warns low.
        if (header.frame_rate_hz < kLowSampleRateHz) {
          warnings << warning("sample_rate",
                              QStringLiteral("Low sample rate (%1Hz), may affect voice quality").arg(header.frame_rate_hz),
                              "LOW_SAMPLE_RATE");
        } else if (header.frame_rate_hz > kHighSampleRateHz) {
          warnings << warning("sample_rate",
                              QStringLiteral("Very high sample rate (%1Hz), may be unnecessary").arg(header.frame_rate_hz),
                              "HIGH_SAMPLE_RATE");
        }
        if (header.channels > 1) {
          warnings << warning("channels", QStringLiteral("Multi-channel audio detected, mono is recommended for voice cloning"),
                              "MULTI_CHANNEL");
        }
        if (header.sample_width_bytes < 2) {
          warnings << warning("bit_depth", QStringLiteral("Low bit depth detected, 16-bit or higher recommended"),
                              "LOW_BIT_DEPTH");
        }
      } catch (const WavFormatError &e) {
        issues << issue("file_path", QStringLiteral("Invalid WAV file format: ") + QString::fromUtf8(e.what()),
                        "INVALID_WAV_FORMAT");
      } catch (const std::exception &e) {
        issues << issue("file_path", QStringLiteral("Error reading WAV file: ") + QString::fromUtf8(e.what()),
                        "WAV_READ_ERROR");
      }
    }

    if (name.trimmed().isEmpty()) warnings << warning("name", QStringLiteral("Voice profile name is empty"), "EMPTY_NAME");
    // Counted in code points, so 501 characters warns even if some are surrogate pairs; exactly
    // 500 does not.
    if (code_point_count(transcription) > kLongTranscriptionChars) {
      warnings << warning("transcription", QStringLiteral("Transcription is very long, consider shortening"),
                          "LONG_TRANSCRIPTION");
    }

    // Any issue makes the result invalid; warnings alone keep it valid with WARNING status.
    if (!issues.isEmpty()) return ValidationResult::make(false, ValidationStatus::INVALID, issues, warnings);
    if (!warnings.isEmpty()) return ValidationResult::make(true, ValidationStatus::WARNING, issues, warnings);
    return ValidationResult::make(true, ValidationStatus::VALID, issues, warnings);
  } catch (const std::exception &e) {
    return ValidationResult::make(
        false, ValidationStatus::INVALID,
        {issue("general", QStringLiteral("Validation error: ") + QString::fromUtf8(e.what()), "VALIDATION_ERROR")}, {},
        QStringLiteral("Validation failed due to internal error"));
  }
}

// Empty for every kind but embedding.
QString VoiceProfile::get_embedding_path() const { return is_embedding() ? checkpoint_path : QString(); }

// Embedding voices answer from their stored list, cloned voices only from "neutral", and every
// other kind accepts any emotion is_valid_emotion allows; get_available_emotions below follows the
// same three cases.
bool VoiceProfile::has_emotion(const QString &emotion) const {
  switch (voice_type) {
    case VoiceType::EMBEDDING: return available_emotions.contains(emotion);
    case VoiceType::CLONED: return emotion == QStringLiteral("neutral");
    default: return is_valid_emotion(emotion);
  }
}

QStringList VoiceProfile::get_available_emotions() const {
  switch (voice_type) {
    case VoiceType::EMBEDDING: return available_emotions;
    case VoiceType::CLONED: return {QStringLiteral("neutral")};
    default: return valid_emotions();
  }
}

QString VoiceProfile::get_embedding_base_dir() const {
  // Requires the checkpoint to exist on disk, so each path getter below returns empty for a
  // missing embedding.
  if (!is_embedding() || checkpoint_path.isEmpty() || !QFileInfo::exists(checkpoint_path)) return {};
  return embedding_base_dir_for(checkpoint_path);
}

// Lookup order for emotion "happy" and tier "1.7": base/happy/1.7, then base/happy, then each
// folder of valid_tiers() under base/happy, each with kEmbeddingFileName; the first that is a
// regular file wins.
QString VoiceProfile::get_emotion_embedding_path(const QString &emotion, const QString &tier) const {
  if (!is_valid_emotion(emotion)) {
    logger()->warn("Unknown emotion '{}' requested for voice {}", emotion, name);
    return {};
  }
  const QString base = get_embedding_base_dir();
  if (base.isEmpty()) return {};
  if (!tier.isEmpty()) {
    if (auto path = existing_file(path_in(base, emotion, tier, kEmbeddingFileName)); !path.isEmpty()) return path;
  }
  if (auto path = existing_file(path_in(base, emotion, kEmbeddingFileName)); !path.isEmpty()) return path;
  // Only neutral may fall back to the file at the top of the voice folder.
  if (emotion == QStringLiteral("neutral")) {
    if (auto path = existing_file(path_in(base, kEmbeddingFileName)); !path.isEmpty()) return path;
  }
  for (const auto &folder : valid_tiers()) {
    if (auto path = existing_file(path_in(base, emotion, folder, kEmbeddingFileName)); !path.isEmpty()) return path;
  }
  return {};
}

QString VoiceProfile::get_emotion_source_audio_path(const QString &emotion) const {
  const QString base = get_embedding_base_dir();
  if (base.isEmpty() || !is_valid_emotion(emotion)) return {};
  return existing_file(path_in(base, emotion, kSourceAudioFileName));
}

QString VoiceProfile::get_preview_audio_path() const {
  const QString base = get_embedding_base_dir();
  return base.isEmpty() ? QString() : existing_file(path_in(base, kPreviewFileName));
}

QString VoiceProfile::get_metadata_path() const {
  const QString base = get_embedding_base_dir();
  // Unlike the other getters this returns the path whether or not the file exists yet.
  return base.isEmpty() ? QString() : path_in(base, kMetadataFileName);
}

// Builds the metadata object with ordered keys, so fields serialise in the order set below.
nlohmann::ordered_json VoiceProfile::to_embedding_metadata() const {
  nlohmann::ordered_json tiers = nlohmann::ordered_json::object();
  for (const auto &[emotion, folders] : available_tiers) {
    auto list = nlohmann::ordered_json::array();
    for (const auto &folder : folders) list.push_back(folder.toStdString());
    tiers[emotion.toStdString()] = list;
  }
  auto emotions = nlohmann::ordered_json::array();
  for (const auto &emotion : available_emotions) emotions.push_back(emotion.toStdString());
  // ISO 8601 with milliseconds.
  const auto iso = [](const QDateTime &when) { return when.toString(Qt::ISODateWithMs).toStdString(); };
  nlohmann::ordered_json json;
  json["version"] = "3.0";
  json["name"] = name.toStdString();
  // An empty description is written as JSON null, not as an empty string.
  json["description"] = description.isEmpty() ? nlohmann::ordered_json() : nlohmann::ordered_json(description.toStdString());
  json["available_emotions"] = emotions;
  json["available_tiers"] = tiers;
  json["created_at"] = iso(created_at);
  json["updated_at"] = iso(updated_at);
  return json;
}

VoiceProfile create_profile_from_file(const QString &file_path, const QString &name, const QString &transcription) {
  VoiceProfileFields fields;
  fields.file_path = file_path;
  // Same name default the constructor applies; an explicit non-empty name wins.
  fields.name = name.isEmpty() ? file_stem(file_path) : name;
  fields.transcription = transcription;
  return VoiceProfile(std::move(fields));
}

VoiceProfile create_bundled_profile(const QString &speaker_name) {
  // The exception message lists every built-in speaker name, joined by ", ".
  if (!is_bundled_speaker(speaker_name)) {
    QStringList names;
    for (const auto &speaker : bundled_speakers()) names << speaker.name;
    throw std::invalid_argument(QStringLiteral("Unknown bundled speaker: %1. Valid speakers: %2")
                                    .arg(speaker_name, names.join(QStringLiteral(", ")))
                                    .toStdString());
  }
  VoiceProfileFields fields;
  fields.file_path = QStringLiteral("bundled://") + speaker_name;
  fields.name = speaker_name;
  fields.voice_type = VoiceType::BUNDLED;
  fields.speaker_name = speaker_name;
  return VoiceProfile(std::move(fields));
}

VoiceProfile create_optimized_profile(const QString &name, const QString &checkpoint_path, const QString &speaker_name,
                                      const QString &description) {
  // Only a directory passes; a file at |checkpoint_path| throws like a missing one.
  if (!QFileInfo(checkpoint_path).isDir()) {
    throw std::runtime_error(QStringLiteral("Checkpoint path does not exist: %1").arg(checkpoint_path).toStdString());
  }
  const QDir checkpoint(checkpoint_path);
  // Any one of the three files suffices, and their absence only logs a warning; the profile is
  // still built.
  const bool has_model_file = checkpoint.exists(QStringLiteral("config.json")) ||
                              checkpoint.exists(QStringLiteral("pytorch_model.bin")) ||
                              checkpoint.exists(QStringLiteral("model.safetensors"));
  if (!has_model_file) {
    logger()->warn("Checkpoint directory exists but may not contain valid model files: {}", checkpoint_path);
  }
  VoiceProfileFields fields;
  fields.file_path = QStringLiteral("optimized://") + name;
  fields.name = name;
  fields.voice_type = VoiceType::OPTIMIZED;
  fields.checkpoint_path = checkpoint_path;
  fields.speaker_name = speaker_name;
  fields.description = description;
  return VoiceProfile(std::move(fields));
}

VoiceProfile create_embedding_profile(const QString &name, const QString &embedding_path, const QString &description,
                                      const QString &preview_audio_path, const QStringList &available_emotions,
                                      const EmotionTiers &available_tiers, const QString &transcription) {
  // The embedding may be a folder or a file; only its absence throws.
  if (!QFileInfo::exists(embedding_path)) {
    throw std::runtime_error(QStringLiteral("Embedding file does not exist: %1").arg(embedding_path).toStdString());
  }
  std::optional<double> duration;
  // The preview is optional; its duration is used only when it is a regular file with a non-zero
  // frame rate.
  if (!preview_audio_path.isEmpty() && QFileInfo(preview_audio_path).isFile()) {
    try {
      const WavHeader header = read_wav_header(preview_audio_path);
      if (header.frame_rate_hz > 0) duration = header.duration_seconds();
    } catch (const std::exception &e) {
      logger()->warn("Could not read the preview of voice {}: {}", name, e.what());
    }
  }
  VoiceProfileFields fields;
  fields.file_path = QStringLiteral("embedding://") + name;
  fields.name = name;
  fields.transcription = transcription;
  fields.duration = duration;
  fields.voice_type = VoiceType::EMBEDDING;
  fields.checkpoint_path = embedding_path;
  fields.description = description;
  fields.available_emotions = available_emotions;
  fields.available_tiers = available_tiers;
  return VoiceProfile(std::move(fields));
}

// Checks run in order and the first failure wins: missing or not a regular file, then empty, then
// too large.
QString clone_reference_problem(const QString &path) {
  const QFileInfo info(path);
  if (!info.isFile()) return QStringLiteral("Reference audio not found: %1").arg(path);
  if (info.size() == 0) return QStringLiteral("Invalid audio file format: %1 is empty").arg(info.fileName());
  // Example: a 30 MiB file reports "31457280 / 1048576 = 30.0 MB" against a limit of 26214400 /
  // 1048576 = 25 MB.
  if (info.size() > kMaxVoiceFileBytes) {
    return QStringLiteral("The reference recording %1 is %2 MB; recordings larger than %3 MB cannot be cloned")
        .arg(path)
        .arg(QString::number(info.size() / (1024.0 * 1024.0), 'f', 1))
        .arg(kMaxVoiceFileBytes / (1024 * 1024));
  }
  return {};
}

}  // namespace ondrel
