/*
 * Finds the first damaged embedding prompt file in a voice folder. Candidates are the root file,
 * then each valid emotion folder in name order, each followed by its valid tier folders. Each
 * check goes through a process-wide cache keyed by path and guarded by a mutex. The cache reuses
 * the last result while the file's size, modification time and metadata-change time all stay the
 * same.
 */
#include "services/damaged_embedding_voice.h"

#include <map>
#include <mutex>

#include <QDir>
#include <QFileInfo>

#include "engines/tts/prompt_archive_check.h"
#include "models/voice_folder_layout.h"

namespace ondrel {
namespace {

struct FileIdentity {
  qint64 size = 0;
  qint64 modified_ms = 0;
  qint64 changed_ms = 0;  // also moves when a file is replaced by another of the same time
  bool operator==(const FileIdentity &) const = default;
};

struct KnownResult {
  FileIdentity identity;
  QString problem;
};

// Entries are never removed; the cache keeps one entry for every path ever checked.
std::mutex known_mutex;
std::map<QString, KnownResult> &known_results() {
  static std::map<QString, KnownResult> results;
  return results;
}

// The problem of one prompt file; false when there is none at |path| (the
// layout does not count a FIFO or a device as one either).
bool file_problem(const QString &path, QString *problem) {
  const QFileInfo info(path);
  if (!info.isFile()) return false;
  const FileIdentity identity{info.size(), info.lastModified().toMSecsSinceEpoch(),
                              info.metadataChangeTime().toMSecsSinceEpoch()};
  {
    // The lock is released before prompt_file_problem runs, so a slow check does not block other
    // threads. Two threads may check the same file at once, and the last insert wins. The stored
    // identity is the one read before the check, so a change made during the check forces a
    // recheck next time.
    const std::lock_guard lock(known_mutex);
    const auto known = known_results().find(path);
    if (known != known_results().end() && known->second.identity == identity) {
      *problem = known->second.problem;
      return true;
    }
  }
  *problem = prompt_file_problem(path);
  const std::lock_guard lock(known_mutex);
  known_results().insert_or_assign(path, KnownResult{identity, *problem});
  return true;
}

}  // namespace

// Returns "relative/path: problem" for the first candidate with a problem, or an empty string.
// Candidates that are not regular files are skipped.
QString embedding_voice_damage(const QString &voice_folder) {
  const QDir folder(voice_folder);
  QStringList candidates{kEmbeddingFileName};
  for (const QString &emotion : folder.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    if (!is_valid_emotion(emotion)) continue;
    candidates << emotion + QLatin1Char('/') + kEmbeddingFileName;
    for (const QString &tier : QDir(folder.filePath(emotion)).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
      if (valid_tiers().contains(tier)) candidates << emotion + QLatin1Char('/') + tier + QLatin1Char('/') + kEmbeddingFileName;
    }
  }
  for (const QString &relative : candidates) {
    QString problem;
    if (file_problem(folder.filePath(relative), &problem) && !problem.isEmpty())
      return QStringLiteral("%1: %2").arg(relative, problem);
  }
  return {};
}

}  // namespace ondrel
