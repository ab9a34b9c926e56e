/*
 * Inspects saved-voice folders on disk and reads their metadata. A voice keeps embedding.pt at its
 * top, under {emotion}/, or under {emotion}/{tier}/. The detect_ functions probe every emotion and
 * tier path in vocabulary order to report the emotions, tiers and layout present.
 * embedding_base_dir_for walks from an embedding file back up to its voice folder, and
 * find_embedding_voice_folder locates a voice by folder name or by metadata name. Every call does
 * synchronous file-system work and keeps no state beyond the fixed vocabularies and the logger.
 */
#include "models/voice_folder_layout.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <nlohmann/json.hpp>

#include "utils/bounded_json.h"
#include "utils/logging.h"
#include "utils/regular_file_reader.h"

namespace ondrel {
namespace {

auto logger() {
  static auto instance = get_logger("VoiceFolderLayout");
  return instance;
}

bool is_file(const QString &path) { return QFileInfo(path).isFile(); }

// Empty trailing parts are skipped: join(f, "happy") gives "f/happy", and join(f, "happy", "1.7",
// "embedding.pt") gives the full tier path.
QString join(const QString &folder, const QString &a, const QString &b = {}, const QString &c = {}) {
  QString path = folder + QLatin1Char('/') + a;
  if (!b.isEmpty()) path += QLatin1Char('/') + b;
  if (!c.isEmpty()) path += QLatin1Char('/') + c;
  return path;
}

// This returns the name of the folder holding the path, so "v/happy/embedding.pt" gives "happy".
QString folder_name_of_file(const QString &path) { return QFileInfo(QFileInfo(path).absolutePath()).fileName(); }

}  // namespace

const QStringList &valid_emotions() {
  static const QStringList emotions{QStringLiteral("neutral"), QStringLiteral("happy"), QStringLiteral("sad"),
                                    QStringLiteral("angry"), QStringLiteral("flirtatious")};
  return emotions;
}

const QStringList &valid_tiers() {
  static const QStringList tiers{QStringLiteral("1.7"), QStringLiteral("0.6")};
  return tiers;
}

// The match is exact and case-sensitive, so "Happy" is not an emotion.
bool is_valid_emotion(const QString &name) { return valid_emotions().contains(name); }

bool EmotionOrder::operator()(const QString &a, const QString &b) const {
  const auto rank = [](const QString &name) {
    const auto index = valid_emotions().indexOf(name);
    // Every unknown name ranks as size(), after all known emotions, and ties fall to plain string
    // comparison. For example, "sad" sorts before "angry", which sorts before "zzz", which sorts
    // before "zzzz".
    return index < 0 ? valid_emotions().size() : index;
  };
  const auto rank_a = rank(a), rank_b = rank(b);
  if (rank_a != rank_b) return rank_a < rank_b;
  return a < b;
}

QString to_string(EmbeddingLayout layout) {
  switch (layout) {
    case EmbeddingLayout::NONE: return QStringLiteral("none");
    case EmbeddingLayout::SINGLE: return QStringLiteral("1.0");
    case EmbeddingLayout::EMOTIONS: return QStringLiteral("2.0");
    case EmbeddingLayout::EMOTION_TIERS: return QStringLiteral("3.0");
  }
  return QStringLiteral("none");
}

QStringList detect_available_emotions(const QString &voice_folder) {
  // A path that is not a folder still yields ["neutral"], but an existing folder with no embedding
  // yields an empty list.
  if (!QFileInfo(voice_folder).isDir()) return {QStringLiteral("neutral")};
  QStringList present;
  for (const auto &emotion : valid_emotions()) {
    bool found = false;
    for (const auto &tier : valid_tiers()) found = found || is_file(join(voice_folder, emotion, tier, kEmbeddingFileName));
    if (found || is_file(join(voice_folder, emotion, kEmbeddingFileName))) present << emotion;
  }
  // The top-level file counts as neutral only when no emotion folder holds an embedding.
  if (!present.isEmpty()) return present;
  if (is_file(join(voice_folder, kEmbeddingFileName))) return {QStringLiteral("neutral")};
  return {};
}

EmotionTiers detect_available_tiers(const QString &voice_folder) {
  EmotionTiers tiers;
  if (!QFileInfo(voice_folder).isDir()) return tiers;
  for (const auto &emotion : valid_emotions()) {
    if (!QFileInfo(join(voice_folder, emotion)).isDir()) continue;
    QStringList found;
    for (const auto &tier : valid_tiers()) {
      if (is_file(join(voice_folder, emotion, tier, kEmbeddingFileName))) found << tier;
    }
    // A plain {emotion}/embedding.pt counts as the default tier unless that tier folder already
    // had one, so the tier is never listed twice.
    if (is_file(join(voice_folder, emotion, kEmbeddingFileName)) && !found.contains(kDefaultTier)) found << kDefaultTier;
    if (found.isEmpty()) continue;
    // Keep the tier vocabulary's order whatever the order of discovery.
    QStringList ordered;
    for (const auto &tier : valid_tiers()) {
      if (found.contains(tier)) ordered << tier;
    }
    tiers[emotion] = ordered;
  }
  // The top-level file adds neutral only when no neutral folder was found. A voice with
  // neutral/0.6/embedding.pt and a top-level file therefore gives neutral: ["0.6"].
  if (is_file(join(voice_folder, kEmbeddingFileName)) && !tiers.count(QStringLiteral("neutral"))) {
    tiers[QStringLiteral("neutral")] = QStringList{kDefaultTier};
  }
  return tiers;
}

EmbeddingLayout detect_embedding_layout(const QString &voice_folder) {
  if (!QFileInfo(voice_folder).isDir()) return EmbeddingLayout::NONE;
  bool any_tier_folder = false, any_emotion_file = false;
  for (const auto &emotion : valid_emotions()) {
    for (const auto &tier : valid_tiers()) {
      any_tier_folder = any_tier_folder || is_file(join(voice_folder, emotion, tier, kEmbeddingFileName));
    }
    any_emotion_file = any_emotion_file || is_file(join(voice_folder, emotion, kEmbeddingFileName));
  }
  // The newest layout wins: one tier file anywhere makes the folder EMOTION_TIERS, even when other
  // emotions use plain files or a top-level file exists.
  if (any_tier_folder) return EmbeddingLayout::EMOTION_TIERS;
  if (any_emotion_file) return EmbeddingLayout::EMOTIONS;
  if (is_file(join(voice_folder, kEmbeddingFileName))) return EmbeddingLayout::SINGLE;
  return EmbeddingLayout::NONE;
}

bool is_usable_embedding_voice_folder(const QString &voice_folder) {
  return detect_embedding_layout(voice_folder) != EmbeddingLayout::NONE;
}

QString embedding_base_dir_for(const QString &embedding_path) {
  const QFileInfo info(embedding_path);
  if (info.isDir()) return embedding_path;
  QString folder = info.path();
  // {voice}/{emotion}/{tier}/embedding.pt: step out of the tier folder first.
  if (valid_tiers().contains(QFileInfo(folder).fileName()) && is_valid_emotion(folder_name_of_file(folder))) {
    folder = QFileInfo(folder).path();
  }
  // A file outside any emotion folder, such as {voice}/embedding.pt, belongs to the folder it sits
  // in.
  if (!is_valid_emotion(QFileInfo(folder).fileName())) return folder;
  // An emotion-named folder is either an emotion folder inside a voice, or a
  // whole single-file voice named like an emotion. The latter carries its own
  // metadata or preview, or sits directly in the library folder.
  const QString parent = QFileInfo(folder).path();
  const bool folder_is_voice = QFileInfo::exists(join(folder, kMetadataFileName)) ||
                               QFileInfo::exists(join(folder, kPreviewFileName));
  // For .../embeddings/happy/embedding.pt the parent is the library, so "happy" is the voice. For
  // .../embeddings/MyVoice/happy/embedding.pt, with no metadata or preview inside happy, the
  // result is MyVoice.
  const bool parent_is_library = QFileInfo(parent).fileName() == kEmbeddingsFolderName;
  if (folder_is_voice || parent_is_library) return folder;
  return parent;
}

bool is_acceptable_voice_name(const QString &name) {
  // A whitespace-only name is refused as blank, while a non-blank name keeps its surrounding
  // spaces.
  if (name.trimmed().isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) return false;
  for (const QChar c : name) {
    if (c.unicode() < 0x20 || QStringLiteral("<>:\"/\\|?*").contains(c)) return false;
  }
  return true;
}

QString find_embedding_voice_folder(const QString &voice_files_dir, const QString &voice_name) {
  // The name check runs before the name is joined onto the library path.
  if (!is_acceptable_voice_name(voice_name)) return {};
  const QDir library(QDir(voice_files_dir).filePath(kEmbeddingsFolderName));
  const QString same_name = library.filePath(voice_name);
  // A usable folder of the same name wins. Only when there is none are the other folders scanned.
  if (is_usable_embedding_voice_folder(same_name)) return same_name;
  if (!library.exists()) return {};
  // Folders are scanned in name order, and the first whose metadata name matches exactly and holds
  // an embedding is returned. A matching folder without an embedding is skipped.
  for (const auto &folder : library.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString metadata_path = QDir(folder.absoluteFilePath()).filePath(kMetadataFileName);
    if (!QFileInfo(metadata_path).isFile()) continue;
    if (parse_embedding_metadata(metadata_path).name != voice_name) continue;
    if (is_usable_embedding_voice_folder(folder.absoluteFilePath())) return folder.absoluteFilePath();
  }
  return {};
}

EmbeddingMetadata parse_embedding_metadata(const QString &metadata_path) {
  EmbeddingMetadata defaults;
  // The folder name stands in for the name whenever the file is missing, unreadable or gives no
  // usable name.
  defaults.name = folder_name_of_file(metadata_path);
  if (!QFileInfo::exists(metadata_path)) return defaults;

  try {
    // A FIFO or a device in its place is refused without waiting on it.
    const RegularFileRead file = read_regular_file(metadata_path, MAX_METADATA_FILE_BYTES);
    if (file.status == RegularFileRead::Status::TOO_LARGE) {
      // The size in this message is read again from the file system at the moment of the error.
      throw std::runtime_error("the file is " + std::to_string(QFileInfo(metadata_path).size()) +
                               " bytes, larger than the " + std::to_string(MAX_METADATA_FILE_BYTES) +
                               "-byte limit for voice metadata");
    }
    if (!file.ok()) throw std::runtime_error(file.error.toStdString());
    const auto json = parse_bounded_json(file.bytes);
    if (!json.is_object()) throw std::runtime_error("metadata is not a JSON object");

    EmbeddingMetadata metadata = defaults;
    // A key of the wrong type is reported and replaced by its default, so one
    // bad field does not discard the rest of the file.
    const auto text_field = [&](const char *key, QString &target) {
      // A missing key or a JSON null leaves the default untouched.
      if (!json.contains(key) || json[key].is_null()) return;
      if (json[key].is_string()) {
        target = QString::fromStdString(json[key].get<std::string>());
      } else {
        logger()->warn("Ignoring \"{}\" in {}: expected text, found {}", key, metadata_path, json[key].type_name());
      }
    };
    text_field("version", metadata.version);
    text_field("name", metadata.name);
    text_field("description", metadata.description);
    text_field("transcription", metadata.transcription);
    // An empty "version" or "name" counts as absent and restores the default.
    if (metadata.version.isEmpty()) metadata.version = defaults.version;
    if (metadata.name.isEmpty()) metadata.name = defaults.name;

    if (json.contains("available_emotions") && !json["available_emotions"].is_null()) {
      const auto &listed = json["available_emotions"];
      if (listed.is_array()) {
        // The flag is set for any array, even one whose entries are all dropped.
        metadata.emotions_listed = true;
        QStringList kept;
        for (const auto &item : listed) {
          // A non-string entry becomes an empty string, which fails the emotion check and is
          // logged as its JSON text. Duplicates are kept once, in first-seen order.
          const QString emotion = item.is_string() ? QString::fromStdString(item.get<std::string>()) : QString();
          if (is_valid_emotion(emotion)) {
            if (!kept.contains(emotion)) kept << emotion;
          } else {
            logger()->warn("Ignoring unknown emotion {} in {}", QString::fromStdString(item.dump()), metadata_path);
          }
        }
        // An array with no valid emotion, such as ["joyful", 3], becomes ["neutral"] rather than
        // an empty list.
        metadata.available_emotions = kept.isEmpty() ? QStringList{QStringLiteral("neutral")} : kept;
      } else {
        logger()->warn("Ignoring \"available_emotions\" in {}: expected a list, found {}", metadata_path,
                          listed.type_name());
      }
    }

    // A wrong type here is ignored without a warning. Array values are skipped when not arrays,
    // non-string items are dropped, and neither emotion keys nor tier names are checked against
    // the vocabularies.
    if (json.contains("available_tiers") && json["available_tiers"].is_object()) {
      for (const auto &[emotion, tiers] : json["available_tiers"].items()) {
        if (!tiers.is_array()) continue;
        QStringList names;
        for (const auto &tier : tiers) {
          if (tier.is_string()) names << QString::fromStdString(tier.get<std::string>());
        }
        metadata.available_tiers[QString::fromStdString(emotion)] = names;
      }
    }
    return metadata;
  } catch (const std::exception &e) {
    logger()->warn("Error parsing metadata from {}: {}", metadata_path, e.what());
    return defaults;
  }
}

}  // namespace ondrel
