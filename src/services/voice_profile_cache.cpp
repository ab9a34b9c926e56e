#include "services/voice_profile_cache.h"

#include <cmath>
#include <stdexcept>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "utils/bounded_json.h"
#include "utils/clock.h"
#include "utils/logging.h"
#include "utils/regular_file_reader.h"

namespace ondrel {
namespace {

using json = nlohmann::ordered_json;

auto logger() {
  static auto instance = get_logger("VoiceProfileManager");
  return instance;
}

QString to_qstring(const json &value) { return QString::fromStdString(value.get<std::string>()); }

// Text field of a cache entry: absent or null is empty, anything but text is
// a damaged entry.
QString text_field(const json &entry, const char *key) {
  if (!entry.contains(key) || entry[key].is_null()) return {};
  if (!entry[key].is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not text");
  return to_qstring(entry[key]);
}

std::optional<double> number_field(const json &entry, const char *key) {
  if (!entry.contains(key) || entry[key].is_null()) return std::nullopt;
  if (!entry[key].is_number()) throw std::runtime_error(std::string("\"") + key + "\" is not a number");
  return entry[key].get<double>();
}

// Whether |path| names something inside |folder| once links and ".." are resolved.
bool lies_within(const QString &path, const QString &folder) {
  const QString root = QFileInfo(folder).canonicalFilePath();
  const QString target = QFileInfo(path).canonicalFilePath();
  if (root.isEmpty() || target.isEmpty()) return false;
  return target.startsWith(root + QLatin1Char('/'));
}

VoiceCacheEntry read_entry(const json &entry, const QString &voice_directory) {
  if (!entry.is_object()) throw std::runtime_error("entry is not an object");
  VoiceCacheEntry result;
  const QString file_path = text_field(entry, "file_path");
  const QString name = text_field(entry, "name");
  if (is_bundled_virtual_path(file_path)) {
    result.skipped = true;
    return result;
  }
  const QString checkpoint = text_field(entry, "checkpoint_path");

  if (is_optimized_virtual_path(file_path)) {
    if (checkpoint.isEmpty() || !QFileInfo(checkpoint).isDir()) return result;
    VoiceProfileFields fields;
    fields.file_path = file_path;
    fields.name = name;
    fields.checkpoint_path = checkpoint;
    fields.speaker_name = text_field(entry, "speaker_name");
    fields.description = text_field(entry, "description");
    result.profile = VoiceProfile(std::move(fields));
    return result;
  }

  if (is_embedding_virtual_path(file_path)) {
    if (checkpoint.isEmpty() || !QFileInfo::exists(checkpoint)) return result;
    if (!lies_within(checkpoint, QDir(voice_directory).filePath(QStringLiteral("embeddings")))) {
      logger()->warn("Ignoring cached voice {}: its embedding {} is outside the voice folder", name, checkpoint);
      return result;
    }
    VoiceProfileFields fields;
    fields.file_path = file_path;
    fields.name = name;
    fields.duration = number_field(entry, "duration");
    fields.checkpoint_path = checkpoint;
    fields.description = text_field(entry, "description");
    QStringList emotions;
    if (entry.contains("available_emotions") && entry["available_emotions"].is_array()) {
      for (const auto &emotion : entry["available_emotions"]) {
        if (emotion.is_string()) emotions << to_qstring(emotion);
      }
    }
    fields.available_emotions = emotions.isEmpty() ? QStringList{QStringLiteral("neutral")} : emotions;
    result.profile = VoiceProfile(std::move(fields));
    return result;
  }

  const QFileInfo info(file_path);
  if (file_path.isEmpty() || !info.isFile()) return result;
  if (!lies_within(file_path, voice_directory)) {
    logger()->warn("Ignoring cached voice {}: its recording {} is outside the voice folder", name, file_path);
    return result;
  }
  const auto stored_mtime = number_field(entry, "file_mtime");
  const auto stored_size = number_field(entry, "file_size");
  const double mtime = file_mtime_seconds(info);
  if (stored_mtime && stored_size &&
      !ScanStamp{file_path, *stored_mtime, static_cast<qint64>(*stored_size)}.matches(file_path, mtime, info.size())) {
    return result;
  }
  VoiceProfileFields fields;
  fields.file_path = file_path;
  fields.name = name;
  fields.transcription = text_field(entry, "transcription");
  fields.duration = number_field(entry, "duration");
  // Only the kinds a recording can be; anything else is a plain clone.
  const auto type = voice_type_from_string(text_field(entry, "voice_type"));
  fields.voice_type = type == VoiceType::DESIGNED ? VoiceType::DESIGNED : VoiceType::CLONED;
  VoiceProfile profile(std::move(fields));
  if (!profile.is_valid) return result;
  if (stored_mtime && stored_size) result.stamp = ScanStamp{file_path, mtime, info.size()};
  result.profile = std::move(profile);
  return result;
}

}  // namespace

bool ScanStamp::matches(const QString &path, double mtime, qint64 size) const {
  return path == file_path && std::abs(mtime - mtime_s) <= 1.0 && size == size_bytes;
}

double file_mtime_seconds(const QFileInfo &info) {
  return info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch() / 1000.0;
}


void back_up_corrupt_cache(const QString &cache_file, const QString &reason) {
  logger()->warn("Voice profile cache is corrupted ({}), recovering", reason);
  if (!QFileInfo::exists(cache_file)) return;
  QString backup = cache_file;
  const QString suffix = QStringLiteral(".backup.%1").arg(QDateTime::currentSecsSinceEpoch());
  if (backup.endsWith(QStringLiteral(".json"))) {
    backup.replace(backup.size() - 5, 5, suffix);
  } else {
    backup += suffix;
  }
  QFile::remove(backup);
  if (QFile::copy(cache_file, backup)) {
    QFile copy(backup);
    const QFileInfo original(cache_file);
    if (copy.open(QIODevice::ReadWrite)) {
      copy.setFileTime(original.fileTime(QFileDevice::FileModificationTime), QFileDevice::FileModificationTime);
      copy.setFileTime(original.fileTime(QFileDevice::FileAccessTime), QFileDevice::FileAccessTime);
    }
    logger()->info("Corrupted cache backed up to {}", backup);
  } else {
    logger()->warn("Could not back up corrupted cache {} to {}", cache_file, backup);
  }
  if (!QFile::remove(cache_file)) logger()->warn("Could not remove corrupted cache {}", cache_file);
}

VoiceCacheEntry rebuild_voice_cache_entry(const json &entry, const QString &voice_directory) {
  try {
    return read_entry(entry, voice_directory);
  } catch (const std::exception &e) {
    logger()->warn("Skipping damaged voice cache entry {}: {}", QString::fromStdString(entry.dump()).left(200), e.what());
    return {};
  }
}

VoiceCacheFile read_voice_cache_file(const QString &cache_file) {
  using Outcome = VoiceCacheFile::Outcome;
  VoiceCacheFile read;
  if (!QFileInfo::exists(cache_file)) return read;
  const auto recover = [&](const QString &reason) {
    back_up_corrupt_cache(cache_file, reason);
    logger()->info("Starting with fresh cache after corruption recovery");
    VoiceCacheFile recovered;
    recovered.outcome = Outcome::RECOVERED;
    return recovered;
  };

  // A FIFO or a device in its place is refused without waiting on it.
  const RegularFileRead file = read_regular_file(cache_file, MAX_VOICE_CACHE_BYTES);
  if (file.status == RegularFileRead::Status::TOO_LARGE) {
    logger()->warn("Voice profile cache {} is larger than the {}-byte limit", cache_file, MAX_VOICE_CACHE_BYTES);
    return recover(QStringLiteral("invalid_json"));
  }
  if (!file.ok()) {
    logger()->warn("Cannot read voice profile cache {}: {}", cache_file, file.error);
    read.outcome = Outcome::READ_FAILED;
    return read;
  }
  const QByteArray &bytes = file.bytes;
  json cache;
  try {
    cache = parse_bounded_json(bytes);
  } catch (const std::exception &e) {
    logger()->warn("Voice profile cache {} is not valid JSON: {}", cache_file, e.what());
    return recover(QStringLiteral("invalid_json"));
  }

  try {
    if (!cache.is_object()) throw std::runtime_error("cache is not a JSON object");
    const json version = cache.value("cache_version", json("0.0"));
    const QString version_text = version.is_string() ? to_qstring(version) : QString::fromStdString(version.dump());
    if (version_text != kVoiceCacheVersion) {
      logger()->info("Cache version {} incompatible, clearing cache", version_text);
      read.outcome = Outcome::VERSION_MISMATCH;
      return read;
    }
    json profiles = cache.value("profiles", json::array());
    if (!profiles.is_array()) throw std::runtime_error("\"profiles\" is not a list");
    read.entries.reserve(profiles.size());
    for (auto &entry : profiles) read.entries.push_back(std::move(entry));
    const json active = cache.value("active_profile", json());
    if (active.is_string()) read.active_profile = to_qstring(active);
    read.outcome = Outcome::LOADED;
    return read;
  } catch (const std::exception &e) {
    logger()->warn("Unexpected error reading voice profile cache {}: {}", cache_file, e.what());
    return recover(QStringLiteral("unexpected_error"));
  }
}

json voice_cache_entry(const VoiceProfile &profile) {
  auto emotions = json::array();
  for (const auto &emotion : profile.available_emotions) emotions.push_back(emotion.toStdString());
  json entry;
  entry["name"] = profile.name.toStdString();
  entry["file_path"] = profile.file_path.toStdString();
  entry["transcription"] = profile.transcription.toStdString();
  entry["duration"] = profile.duration ? json(*profile.duration) : json();
  entry["is_valid"] = profile.is_valid;
  entry["voice_type"] = to_string(profile.voice_type).toStdString();
  entry["emotion_capable"] = profile.emotion_capable;
  entry["checkpoint_path"] = profile.checkpoint_path.isEmpty() ? json() : json(profile.checkpoint_path.toStdString());
  entry["speaker_name"] = profile.speaker_name.toStdString();
  entry["description"] = profile.description.toStdString();
  entry["available_emotions"] = emotions;
  return entry;
}

void write_voice_cache(const QString &cache_file, const VoiceCacheSnapshot &snapshot) {
  const double cached_at = now_epoch_seconds();
  auto profiles = json::array();
  for (size_t i = 0; i < snapshot.entries.size(); ++i) {
    json entry = snapshot.entries[i];
    const QString path = QString::fromStdString(entry.value("file_path", std::string()));
    const QFileInfo info(path);
    if (!path.isEmpty() && !is_virtual_voice_path(path) && info.isFile()) {
      // Prefer the stamp taken when the file was read: it is what the stored
      // validation result describes.
      const auto &stamp = snapshot.stamps[i];
      entry["file_mtime"] = stamp ? stamp->mtime_s : file_mtime_seconds(info);
      entry["file_size"] = stamp ? stamp->size_bytes : info.size();
    } else {
      entry["file_mtime"] = nullptr;
      entry["file_size"] = nullptr;
    }
    entry["cached_at"] = cached_at;
    profiles.push_back(std::move(entry));
  }
  json cache;
  cache["profiles"] = std::move(profiles);
  cache["active_profile"] = snapshot.active_profile ? json(snapshot.active_profile->toStdString()) : json();
  cache["last_updated"] = snapshot.last_updated ? json(*snapshot.last_updated) : json();
  cache["cache_version"] = kVoiceCacheVersion.toStdString();
  const std::string text = cache.dump(2, ' ', true);

  const QString folder = QFileInfo(cache_file).absolutePath();
  if (!QDir().mkpath(folder)) throw std::runtime_error(("Cannot create folder " + folder).toStdString());
  QSaveFile out(cache_file);
  if (!out.open(QIODevice::WriteOnly)) {
    throw std::runtime_error(("Cannot write " + cache_file + ": " + out.errorString()).toStdString());
  }
  if (out.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size())) {
    out.cancelWriting();
    throw std::runtime_error(("Cannot write " + cache_file + ": " + out.errorString()).toStdString());
  }
  if (!out.commit()) throw std::runtime_error(("Cannot replace " + cache_file + ": " + out.errorString()).toStdString());
}

}  // namespace ondrel
