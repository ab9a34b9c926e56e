#pragma once

#include <map>
#include <memory>
#include <optional>
#include <utility>

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>
#include <spdlog/logger.h>

namespace ondrel {

// What the studio restores from "session_data.json". Absent fields were never saved.
struct SessionData {
  std::optional<QString> voice_description;
  std::optional<QString> preview_text;
  std::optional<QString> voice_name;
  std::optional<QString> language;  // never "Auto"
  std::optional<QString> clone_transcript;
  std::optional<int> current_tab_index;  // >= 1
  std::map<QString, QString> emotion_preview_texts;
  QString saved_at;
};

// A partial update of the session data: empty texts, "Auto", tab 0 and an
// empty map leave what is stored as it was.
struct SessionDataUpdate {
  QString voice_description;
  QString preview_text;
  QString voice_name;
  QString language = QStringLiteral("Auto");
  QString clone_transcript;
  int current_tab_index = 0;
  std::map<QString, QString> emotion_preview_texts;
};

// The studio's scratch folder "<voice_files>/design_sessions/current": the
// description variants, emotion variants, extracted embeddings, the preview and
// the typed inputs. Synchronous file work for the GUI thread; file-system errors
// are logged, never thrown, except when the folder itself cannot be created.
class SessionManager {
 public:
  static constexpr const char *PERSISTENT_SESSION_NAME = "current";
  static constexpr qint64 ORPHAN_SESSION_THRESHOLD_SECONDS = 86400;
  static constexpr const char *SESSION_DATA_FILE = "session_data.json";
  static constexpr const char *DAMAGED_SESSION_DATA_FILE = "session_data.damaged.json";

  // |base_dir| empty: the voice-files folder. Creates the session folder;
  // throws std::runtime_error when it cannot.
  explicit SessionManager(const QString &base_dir = {});
  SessionManager(const SessionManager &) = delete;
  SessionManager &operator=(const SessionManager &) = delete;

  QString session_id() const { return QString::fromLatin1(PERSISTENT_SESSION_NAME); }
  QString session_dir() const { return session_dir_; }
  QString sessions_dir() const { return sessions_dir_; }
  bool is_cleaned() const { return cleaned_; }

  // Description variants.
  QString get_variant_path(int index, const QString &extension = QStringLiteral("wav")) const;
  QStringList get_existing_variants() const;
  bool has_existing_variants() const { return !get_existing_variants().isEmpty(); }
  int clear_variant_files();

  // Emotion variants and embeddings (the getters create their folders).
  QString get_emotion_variants_dir() const;
  QString get_emotion_variant_path(const QString &emotion, int index,
                                   const QString &extension = QStringLiteral("wav")) const;
  QStringList get_existing_emotion_variants(const QString &emotion) const;
  QString get_emotion_embedding_path(const QString &emotion, const QString &tier = {}) const;
  QString get_emotion_source_audio_path(const QString &emotion) const;
  std::map<QString, QString> get_existing_emotion_embeddings(const QString &tier = {}) const;
  QString get_refinement_preview_path() const;

  // Session data. A save merges into what is stored (see SessionDataUpdate)
  // and replaces the file atomically. A file that cannot be parsed is moved
  // aside to "session_data.damaged.json" and reads as no data.
  bool save_session_data(const SessionDataUpdate &update);
  std::optional<SessionData> load_session_data();
  bool has_session_data() const;

  // Deletes the whole session folder; idempotent.
  void cleanup();

  // Removes "current" and "session_*" folders under <base>/design_sessions
  // whose own modification time is older than |max_age_seconds|.
  // Returns (removed, kept).
  static std::pair<int, int> cleanup_orphan_sessions(const QString &base_dir = {},
                                                     qint64 max_age_seconds = ORPHAN_SESSION_THRESHOLD_SECONDS);

 private:
  QString session_data_path() const;
  std::optional<nlohmann::ordered_json> read_session_json(bool set_aside_damaged);

  QString sessions_dir_;
  QString session_dir_;
  bool cleaned_ = false;
  std::shared_ptr<spdlog::logger> logger_;
};

// A guard that cleans the session when its scope ends, on any path.
class ScopedSession {
 public:
  explicit ScopedSession(SessionManager &session) : session_(session) {}
  ~ScopedSession() { session_.cleanup(); }
  ScopedSession(const ScopedSession &) = delete;
  ScopedSession &operator=(const ScopedSession &) = delete;

 private:
  SessionManager &session_;
};

}  // namespace ondrel
