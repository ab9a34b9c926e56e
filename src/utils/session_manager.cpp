/*
 * Manages one persistent scratch folder for the voice design studio under
 * <voices>/design_sessions. It holds variant audio, per-emotion variants and embeddings, and a
 * JSON file of studio fields. The path getters build names in that folder, and some create their
 * subfolder on the way. A save reads the stored JSON, merges the update into it and writes it back
 * atomically under a process-wide mutex; a load reads under the same mutex, and both set a damaged
 * file aside. cleanup deletes the whole folder once, while cleanup_orphan_sessions removes session
 * folders by age.
 */
#include "utils/session_manager.h"

#include <chrono>
#include <ctime>
#include <mutex>
#include <stdexcept>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "utils/json_file.h"
#include "utils/user_notices.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"
#include "utils/local_timestamp.h"

namespace ondrel {
namespace {

using json = nlohmann::ordered_json;

// Saves merge into what is stored: two saves at once (two studios, or a
// worker and the GUI) must not lose each other's fields.
std::mutex &session_data_mutex() {
  static std::mutex mutex;
  return mutex;
}

QString make_folder(const QString &path) {
  if (!QDir().mkpath(path)) throw std::runtime_error("Cannot create folder " + path.toStdString());
  return path;
}

QString stripped_extension(const QString &extension) {
  // Leading dots are stripped, so ".wav", "wav" and "..wav" all give "variant_1.wav".
  QString ext = extension;
  while (ext.startsWith(QLatin1Char('.'))) ext.remove(0, 1);
  return ext;
}


QStringList sorted_files(const QString &folder, const QString &pattern) {
  QStringList paths;
  const QDir dir(folder);
  if (!dir.exists()) return paths;
  // Sorted by name as text, so "variant_10.wav" comes before "variant_2.wav".
  for (const QString &name : dir.entryList({pattern}, QDir::Files, QDir::Name)) paths << dir.filePath(name);
  return paths;
}

std::optional<QString> optional_string(const json &data, const char *key) {
  const auto found = data.find(key);
  // A missing key and a value of another type both read as absent, instead of get throwing.
  if (found == data.end() || !found->is_string()) return std::nullopt;
  return QString::fromStdString(found->get<std::string>());
}

}  // namespace

SessionManager::SessionManager(const QString &base_dir) : logger_(get_logger("SessionManager")) {
  // An empty base means the voice folder, which get_voice_files_path also creates.
  const QString base = base_dir.isEmpty() ? get_voice_files_path() : base_dir;
  sessions_dir_ = QDir(base).filePath(QStringLiteral("design_sessions"));
  // Throws when the folder cannot be created, so a constructed manager always starts with an
  // existing session folder.
  session_dir_ = make_folder(QDir(sessions_dir_).filePath(QString::fromLatin1(PERSISTENT_SESSION_NAME)));
}

QString SessionManager::get_variant_path(int index, const QString &extension) const {
  return QDir(session_dir_).filePath(QStringLiteral("variant_%1.%2").arg(index).arg(stripped_extension(extension)));
}

QStringList SessionManager::get_existing_variants() const {
  return sorted_files(session_dir_, QStringLiteral("variant_*.wav"));
}

int SessionManager::clear_variant_files() {
  // After cleanup the folder is gone, so nothing is searched.
  if (cleaned_) return 0;
  const QDir dir(session_dir_);
  if (!dir.exists()) return 0;
  int deleted = 0;
  const QStringList patterns = {QStringLiteral("variant_*.pt"), QStringLiteral("variant_*.wav"),
                                QStringLiteral("extraction_preview.wav")};
  // Only files directly in the session folder match. Emotion variants and embeddings in subfolders
  // stay.
  for (const QString &name : dir.entryList(patterns, QDir::Files, QDir::Name)) {
    QFile file(dir.filePath(name));
    if (file.remove())
      ++deleted;
    else
      logger_->warn("Could not delete {}: {}", file.fileName(), file.errorString());
  }
  logger_->info("Cleared {} variant files", deleted);
  return deleted;
}

QString SessionManager::get_emotion_variants_dir() const {
  return QDir(session_dir_).filePath(QStringLiteral("emotion_variants"));
}

QString SessionManager::get_emotion_variant_path(const QString &emotion, int index, const QString &extension) const {
  // Creates <emotion_variants>/<emotion> as a side effect, and throws if it cannot.
  const QString folder = make_folder(QDir(get_emotion_variants_dir()).filePath(emotion));
  return QDir(folder).filePath(QStringLiteral("variant_%1.%2").arg(index).arg(stripped_extension(extension)));
}

QStringList SessionManager::get_existing_emotion_variants(const QString &emotion) const {
  return sorted_files(QDir(get_emotion_variants_dir()).filePath(emotion), QStringLiteral("variant_*.wav"));
}

QString SessionManager::get_emotion_embedding_path(const QString &emotion, const QString &tier) const {
  QString folder = QDir(session_dir_).filePath(QStringLiteral("embeddings/") + emotion);
  // With a tier the file lies one folder deeper, at embeddings/<emotion>/<tier>/embedding.pt.
  if (!tier.isEmpty()) folder += QLatin1Char('/') + tier;
  return QDir(make_folder(folder)).filePath(QStringLiteral("embedding.pt"));
}

QString SessionManager::get_emotion_source_audio_path(const QString &emotion) const {
  const QString folder = make_folder(QDir(session_dir_).filePath(QStringLiteral("embeddings/") + emotion));
  return QDir(folder).filePath(QStringLiteral("source_audio.wav"));
}

std::map<QString, QString> SessionManager::get_existing_emotion_embeddings(const QString &tier) const {
  std::map<QString, QString> found;
  const QDir embeddings(QDir(session_dir_).filePath(QStringLiteral("embeddings")));
  if (!embeddings.exists()) return found;
  for (const QString &emotion : embeddings.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    // These two folder names are skipped and never reported as emotions.
    if (emotion == QLatin1String("1.7") || emotion == QLatin1String("0.6")) continue;
    const QDir emotion_dir(embeddings.filePath(emotion));
    const QString tiered = emotion_dir.filePath(tier + QStringLiteral("/embedding.pt"));
    const QString untiered = emotion_dir.filePath(QStringLiteral("embedding.pt"));
    // A tiered embedding wins over the untiered one. With an empty tier only the untiered file
    // counts, and an emotion with neither file is left out.
    if (!tier.isEmpty() && QFileInfo::exists(tiered))
      found[emotion] = tiered;
    else if (QFileInfo::exists(untiered))
      found[emotion] = untiered;
  }
  return found;
}

QString SessionManager::get_refinement_preview_path() const {
  return QDir(session_dir_).filePath(QStringLiteral("refinement_preview.wav"));
}

QString SessionManager::session_data_path() const { return QDir(session_dir_).filePath(QString::fromLatin1(SESSION_DATA_FILE)); }

bool SessionManager::has_session_data() const { return QFileInfo::exists(session_data_path()); }

// Callers hold session_data_mutex, because this function takes no lock itself.
std::optional<nlohmann::ordered_json> SessionManager::read_session_json(bool set_aside_damaged) {
  const QString path = session_data_path();
  // A missing file is not an error and is neither logged nor reported.
  if (!QFileInfo::exists(path)) return std::nullopt;
  QString error;
  auto data = read_json_file_value(path, &error);
  if (data && !data->is_object()) {
    error = QStringLiteral("not a JSON object");
    data.reset();
  }
  if (!data) {
    logger_->error("Failed to load session data: {}", error);
    if (set_aside_damaged) {
      // Kept for a look, out of the way of the next save. The session is
      // scratch work: one kept copy (the latest) is enough.
      const QString aside = QDir(session_dir_).filePath(QString::fromLatin1(DAMAGED_SESSION_DATA_FILE));
      // Removed first, because QFile::rename does not replace an existing file.
      QFile::remove(aside);
      // The user is told only when the move worked. Otherwise the damaged file stays in place, and
      // the next save writes over it.
      if (QFile::rename(path, aside)) {
        logger_->warn("Moved the unreadable session data to {}", aside);
        UserNotices::instance().post(QStringLiteral("Voice Design Studio"),
                                     QStringLiteral("The saved studio session could not be read (%1); it was set "
                                                    "aside as %2")
                                         .arg(error, aside));
      }
    }
  }
  return data;
}

bool SessionManager::save_session_data(const SessionDataUpdate &update) {
  std::lock_guard lock(session_data_mutex());
  try {
    // A damaged file is moved aside here, and the save then starts from an empty object, so only
    // the fields of this update survive.
    json data = read_session_json(true).value_or(json::object());
    // Empty values leave the stored field as it was, so a save never removes a field.
    auto put = [&](const char *key, const QString &value) {
      if (!value.isEmpty()) data[key] = value.toStdString();
    };
    put("voice_description", update.voice_description);
    put("preview_text", update.preview_text);
    put("voice_name", update.voice_name);
    // "Auto" counts as empty and keeps any language stored before.
    if (!update.language.isEmpty() && update.language != QLatin1String("Auto"))
      data["language"] = update.language.toStdString();
    put("clone_transcript", update.clone_transcript);
    // Only an index above 0 is written; 0 leaves whatever index is already stored.
    if (update.current_tab_index > 0) data["current_tab_index"] = update.current_tab_index;
    // Merged per emotion, so texts for emotions missing from this update stay.
    if (!update.emotion_preview_texts.empty()) {
      json &texts = data["emotion_preview_texts"];
      if (!texts.is_object()) texts = json::object();
      for (const auto &[emotion, text] : update.emotion_preview_texts) texts[emotion.toStdString()] = text.toStdString();
    }
    data["saved_at"] = local_timestamp_micros();
    // The folder is made again in case cleanup removed it.
    QDir().mkpath(session_dir_);
    QString error;
    if (!write_json_file_atomically(session_data_path(), data, &error)) {
      logger_->error("Failed to save session data: {}", error);
      return false;
    }
    return true;
  } catch (const std::exception &e) {
    logger_->error("Failed to save session data: {}", e.what());
    return false;
  }
}

std::optional<SessionData> SessionManager::load_session_data() {
  std::lock_guard lock(session_data_mutex());
  // A damaged file is moved aside here too, so a failed load leaves the next save a fresh start.
  const auto data = read_session_json(true);
  if (!data) return std::nullopt;
  SessionData session;
  session.voice_description = optional_string(*data, "voice_description");
  session.preview_text = optional_string(*data, "preview_text");
  session.voice_name = optional_string(*data, "voice_name");
  session.language = optional_string(*data, "language");
  session.clone_transcript = optional_string(*data, "clone_transcript");
  // A non-integer value leaves the field at its default.
  if (const auto tab = data->find("current_tab_index"); tab != data->end() && tab->is_number_integer())
    session.current_tab_index = tab->get<int>();
  if (const auto texts = data->find("emotion_preview_texts"); texts != data->end() && texts->is_object())
    for (const auto &[emotion, text] : texts->items())
      if (text.is_string())
        session.emotion_preview_texts[QString::fromStdString(emotion)] = QString::fromStdString(text.get<std::string>());
  session.saved_at = optional_string(*data, "saved_at").value_or(QString());
  return session;
}

void SessionManager::cleanup() {
  if (cleaned_) return;
  // Set before deleting, so even a partial deletion is not retried, and later calls to
  // clear_variant_files do nothing.
  cleaned_ = true;
  QDir dir(session_dir_);
  if (dir.exists() && !dir.removeRecursively()) logger_->error("Could not delete all of {}", session_dir_);
  else logger_->info("Session cleaned up: {}", session_dir_);
}

std::pair<int, int> SessionManager::cleanup_orphan_sessions(const QString &base_dir, qint64 max_age_seconds) {
  auto logger = get_logger("SessionManager");
  const QString base = base_dir.isEmpty() ? get_voice_files_path() : base_dir;
  const QDir sessions(QDir(base).filePath(QStringLiteral("design_sessions")));
  if (!sessions.exists()) return {0, 0};
  const QDateTime now = QDateTime::currentDateTime();
  int removed = 0, kept = 0;
  for (const QFileInfo &entry : sessions.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    const QString name = entry.fileName();
    // Other folders in design_sessions are never touched. The persistent session folder itself is
    // removed once it is old enough.
    if (name != QLatin1String(PERSISTENT_SESSION_NAME) && !name.startsWith(QLatin1String("session_"))) continue;
    // Age comes from the folder's own modification time. With max_age_seconds 86400, a folder last
    // modified 30 hours ago (108000 s) is removed and logged as "30.0 hours old".
    const qint64 age_seconds = entry.lastModified().secsTo(now);
    if (age_seconds > max_age_seconds) {
      // A folder that cannot be removed counts as neither removed nor kept.
      if (QDir(entry.absoluteFilePath()).removeRecursively()) {
        ++removed;
        logger->info("Removed orphan session {} ({:.1f} hours old)", name, age_seconds / 3600.0);
      } else {
        logger->warn("Could not remove orphan session {}", name);
      }
    } else {
      ++kept;
    }
  }
  if (removed > 0) logger->info("Orphan session cleanup: {} cleaned, {} preserved", removed, kept);
  return {removed, kept};
}

}  // namespace ondrel
