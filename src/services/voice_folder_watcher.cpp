#include "services/voice_folder_watcher.h"

#include <QDateTime>
#include <QDirIterator>
#include <QFileInfo>

namespace ondrel {

namespace {

// Deep enough for the studio's saved voices (embeddings/<name>/<emotion>/<size>); a folder
// deeper than that is no voice folder of ours.
constexpr int kMaxDepth = 4;

}  // namespace

VoiceFolderWatcher::VoiceFolderWatcher(QObject *parent) : QObject(parent) {
  quiet_.setSingleShot(true);
  quiet_.setInterval(kQuietMs);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, &VoiceFolderWatcher::on_change);
  connect(&quiet_, &QTimer::timeout, this, [this] {
    // Only a change of what the folder holds is told: the settings' write probe and other
    // hidden files come and go without a rescan.
    if (rearm()) Q_EMIT folder_changed();
  });
}

void VoiceFolderWatcher::watch(const QString &folder) {
  folder_ = folder.isEmpty() ? QString() : QFileInfo(folder).absoluteFilePath();
  contents_.clear();
  rearm();
}

void VoiceFolderWatcher::on_change() { quiet_.start(); }

// The folders are listed afresh each time, so a new sub-folder is watched and a removed one
// drops out; true when the visible files (names, sizes, times) differ from the last look.
bool VoiceFolderWatcher::rearm() {
  if (const QStringList watched = watcher_.directories(); !watched.isEmpty()) watcher_.removePaths(watched);
  QStringList contents;
  if (!folder_.isEmpty() && QFileInfo(folder_).isDir()) {
    QStringList folders{folder_};
    const int base_depth = static_cast<int>(folder_.count(QLatin1Char('/')));
    QDirIterator it(folder_, QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
      it.next();
      const QFileInfo entry = it.fileInfo();
      if (entry.isSymLink()) continue;
      if (entry.isDir()) {
        if (entry.filePath().count(QLatin1Char('/')) - base_depth <= kMaxDepth) folders << entry.filePath();
      } else {
        contents << QStringLiteral("%1|%2|%3").arg(entry.filePath()).arg(entry.size()).arg(
                        entry.lastModified().toMSecsSinceEpoch());
      }
    }
    watcher_.addPaths(folders);
  }
  contents.sort();
  const bool changed = contents != contents_;
  contents_ = contents;
  return changed;
}

}  // namespace ondrel
