#include "services/voice_file_removal.h"

#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "models/voice_folder_layout.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

auto logger() {
  static auto instance = get_logger("VoiceFileRemoval");
  return instance;
}

std::runtime_error failure(const QString &text) { return std::runtime_error(text.toStdString()); }

// A voice folder holds one voice. The library's own folders hold many: removing one of
// them would take every saved voice with it.
bool is_library_folder(const QFileInfo &folder) {
  if (folder.fileName().compare(kEmbeddingsFolderName, Qt::CaseInsensitive) == 0) return true;
  return QFileInfo(QDir(folder.absoluteFilePath()).filePath(kEmbeddingsFolderName)).isDir();
}

QStringList remove_embedding_voice(const VoiceProfile &profile) {
  const QString base = profile.get_embedding_base_dir();
  if (base.isEmpty()) {
    logger()->warn("No voice folder found for embedding voice '{}'", profile.name);
    return {};
  }
  const QFileInfo folder(base);
  if (!folder.isDir()) {
    logger()->warn("Voice folder of '{}' is not a folder: {}", profile.name, base);
    return {};
  }
  if (is_library_folder(folder)) {
    throw failure(QStringLiteral("'%1' is the voice library's own folder, not the folder of '%2'; nothing was deleted")
                      .arg(folder.absoluteFilePath(), profile.name));
  }
  QDir dir(folder.absoluteFilePath());
  if (!dir.removeRecursively()) {
    throw failure(QStringLiteral("Could not remove the folder %1").arg(folder.absoluteFilePath()));
  }
  logger()->info("Deleted voice folder {}", folder.absoluteFilePath());
  return {folder.absoluteFilePath()};
}

QStringList remove_recorded_voice(const VoiceProfile &profile) {
  QStringList removed;
  for (const QString &path : {profile.file_path, transcript_path_for_recording(profile.file_path)}) {
    if (!QFileInfo(path).isFile()) continue;
    QFile file(path);
    if (!file.remove()) {
      throw failure(QStringLiteral("Could not delete %1: %2").arg(path, file.errorString()));
    }
    logger()->info("Deleted {}", path);
    removed << path;
  }
  return removed;
}

}  // namespace

QString transcript_path_for_recording(const QString &recording_path) {
  const QFileInfo info(recording_path);
  return info.dir().filePath(info.completeBaseName() + QStringLiteral(".txt"));
}

QStringList remove_voice_files(const VoiceProfile &profile) {
  switch (profile.voice_type) {
    case VoiceType::EMBEDDING: return remove_embedding_voice(profile);
    case VoiceType::DESIGNED:
    case VoiceType::CLONED: return remove_recorded_voice(profile);
    case VoiceType::BUNDLED:
    case VoiceType::OPTIMIZED: break;
  }
  throw failure(QStringLiteral("Bundled voices cannot be deleted."));
}

}  // namespace ondrel
