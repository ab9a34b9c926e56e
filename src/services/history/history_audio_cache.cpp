#include "services/history/history_audio_cache.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include "utils/logging.h"

namespace ondrel {

HistoryAudioCache::HistoryAudioCache(const QString &folder, int max_entries, qint64 max_bytes)
    : folder_(folder), max_entries_(max_entries), max_bytes_(max_bytes) {}

QString HistoryAudioCache::file_for(const QString &id) const {
  // Ids are ours, but a name from a hand-edited history must never leave the folder.
  static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
  if (!safe.match(id).hasMatch()) return {};
  return QDir(folder_).filePath(id + QStringLiteral(".wav"));
}

bool HistoryAudioCache::store(const QString &id, const QString &source) {
  const QString target = file_for(id);
  if (target.isEmpty() || !QFileInfo(source).isFile()) return false;
  if (!QDir().mkpath(folder_)) return false;
  const QString partial = target + QStringLiteral(".part");
  QFile::remove(partial);
  if (!QFile::copy(source, partial)) {
    get_logger("HistoryAudioCache")->warn("Cannot keep the audio of a history entry in {}", folder_);
    return false;
  }
  QFile::remove(target);
  if (!QFile::rename(partial, target)) {
    QFile::remove(partial);
    return false;
  }
  // Age is read from the files' times: the newest store is stamped after every other file,
  // even within one millisecond, so trimming never takes it for an older one.
  QDateTime stamp = QDateTime::currentDateTime();
  const auto newest = QDir(folder_).entryInfoList({QStringLiteral("*.wav")}, QDir::Files, QDir::Time);
  for (const auto &file : newest) {
    if (file.absoluteFilePath() == QFileInfo(target).absoluteFilePath()) continue;
    if (file.lastModified() >= stamp) stamp = file.lastModified().addMSecs(1);
    break;
  }
  QFile stamped(target);
  if (stamped.open(QIODevice::ReadWrite)) stamped.setFileTime(stamp, QFileDevice::FileModificationTime);
  trim();
  return QFileInfo::exists(target);
}

QString HistoryAudioCache::path_for(const QString &id) const {
  const QString path = file_for(id);
  return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

void HistoryAudioCache::remove(const QString &id) {
  const QString path = file_for(id);
  if (!path.isEmpty()) QFile::remove(path);
}

void HistoryAudioCache::clear() {
  const auto files = QDir(folder_).entryInfoList({QStringLiteral("*.wav"), QStringLiteral("*.part")}, QDir::Files);
  for (const auto &file : files) QFile::remove(file.absoluteFilePath());
}

void HistoryAudioCache::trim() {
  // Newest first; ties in time (same second) keep the order the folder gives.
  const auto files = QDir(folder_).entryInfoList({QStringLiteral("*.wav")}, QDir::Files, QDir::Time);
  qint64 bytes = 0;
  int kept = 0;
  for (const auto &file : files) {
    bytes += file.size();
    if (kept < max_entries_ && (bytes <= max_bytes_ || kept == 0)) {
      ++kept;
      continue;
    }
    QFile::remove(file.absoluteFilePath());
  }
}

}  // namespace ondrel
