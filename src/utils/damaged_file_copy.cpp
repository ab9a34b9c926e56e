/*
 * Copies a file that could not be read into a sibling named "<name>.damaged_<seconds>" so that
 * later writes cannot lose its bytes. keep_damaged_copy reads the file whole (up to 256 MiB) and
 * returns an earlier sibling copy with identical bytes if one exists; otherwise it picks an unused
 * name and writes through QSaveFile. set_aside_damaged_file wraps it: it logs the outcome and
 * posts a notice keyed by the copy's path, or by the original path when no copy could be made.
 */
#include "utils/damaged_file_copy.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "utils/regular_file_reader.h"

namespace ondrel {
namespace {

// A damaged file worth keeping is at most this large; larger ones are left
// where they are (nothing writes over a file that could not be read).
constexpr qint64 kMaxKeptBytes = 256LL * 1024 * 1024;

}  // namespace

QString keep_damaged_copy(const QString &path, QString *error) {
  // A file that is too large, not regular or unreadable returns empty with the reader's error, and
  // nothing is copied.
  const RegularFileRead original = read_regular_file(path, kMaxKeptBytes);
  if (!original.ok()) {
    if (error) *error = original.error;
    return {};
  }
  const QFileInfo info(path);
  const QDir folder = info.dir();
  const QString prefix = info.fileName() + QStringLiteral(".damaged_");
  for (const QFileInfo &kept : folder.entryInfoList({prefix + QLatin1Char('*')}, QDir::Files | QDir::Hidden)) {
    // Sizes are compared first, so only equal-length candidates are read in full; a candidate that
    // fails to read is skipped.
    if (kept.size() != original.bytes.size()) continue;
    const RegularFileRead bytes = read_regular_file(kept.filePath(), kMaxKeptBytes);
    if (bytes.ok() && bytes.bytes == original.bytes) return kept.filePath();
  }
  QString target = folder.filePath(prefix + QString::number(QDateTime::currentSecsSinceEpoch()));
  // A name already taken gets a counter, e.g. "<secs>" then "<secs>_2", "<secs>_3"; the seconds
  // are read again on each pass.
  for (int n = 2; QFileInfo::exists(target); ++n) {
    target = folder.filePath(prefix + QStringLiteral("%1_%2").arg(QDateTime::currentSecsSinceEpoch()).arg(n));
  }
  QSaveFile copy(target);
  // QSaveFile renames its temporary only on commit, so a short write or failed commit leaves
  // nothing at target.
  if (!copy.open(QIODevice::WriteOnly) || copy.write(original.bytes) != original.bytes.size() || !copy.commit()) {
    if (error) *error = copy.errorString();
    return {};
  }
  return target;
}

}  // namespace ondrel

#include "utils/logging.h"
#include "utils/user_notices.h"

namespace ondrel {

QString set_aside_damaged_file(const QString &path, const QString &title, const QString &reason) {
  QString error;
  const QString copy = keep_damaged_copy(path, &error);
  auto logger = get_logger("DamagedFiles");
  if (copy.isEmpty()) {
    logger->error("{} could not be read ({}) and no copy could be kept ({}); it is left as it is", path, reason, error);
    UserNotices::instance().post_once(QStringLiteral("unreadable:") + path, title,
                                      QStringLiteral("%1 could not be read (%2); it is left as it is and nothing is "
                                                     "saved over it")
                                          .arg(path, reason),
                                      QStringLiteral("error"));
    // An empty return tells the caller no copy exists.
    return {};
  }
  logger->warn("{} could not be read ({}); a copy is kept as {}", path, reason, copy);
  UserNotices::instance().post_once(QStringLiteral("set-aside:") + copy, title,
                                    QStringLiteral("%1 could not be read (%2); a copy was set aside as %3")
                                        .arg(QFileInfo(path).fileName(), reason, copy),
                                    QStringLiteral("warning"));
  return copy;
}

}  // namespace ondrel
