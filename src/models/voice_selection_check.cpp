#include "models/voice_selection_check.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

namespace ondrel {
namespace {

// A voice name is a single folder or file name, never a path.
bool is_plain_name(const QString &name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
         name != QStringLiteral(".") && name != QStringLiteral("..");
}

}  // namespace

bool folder_has_embedding_prompt(const QString &folder) {
  const QDir dir(folder);
  if (QFileInfo(dir.filePath(QStringLiteral("embedding.pt"))).isFile()) return true;
  for (const auto &emotion : dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QDir emotion_dir(emotion.absoluteFilePath());
    if (QFileInfo(emotion_dir.filePath(QStringLiteral("embedding.pt"))).isFile()) return true;
    for (const auto &tier : {QStringLiteral("1.7"), QStringLiteral("0.6")}) {
      if (QFileInfo(emotion_dir.filePath(tier + QStringLiteral("/embedding.pt"))).isFile()) return true;
    }
  }
  return false;
}

SavedVoiceCheck check_saved_voice(const QString &voice_folder, const QString &name) {
  SavedVoiceCheck check;
  if (!is_plain_name(name)) return check;
  const QString embedding_folder = QDir(voice_folder).filePath(QStringLiteral("embeddings/") + name);
  if (QFileInfo(embedding_folder).isDir()) {
    if (folder_has_embedding_prompt(embedding_folder)) {
      check.verdict = SavedVoiceCheck::Verdict::FOUND;
      return check;
    }
    check.embedding_folder_without_prompt = true;
  }
  const QString wanted = name + QStringLiteral(".wav");
  // Symbolic links are not followed, so a link loop cannot trap the search.
  QDirIterator it(voice_folder, {wanted}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QFileInfo file(it.next());
    if (file.fileName() != wanted) continue;
    if (!file.exists() || file.size() == 0) {
      check.verdict = SavedVoiceCheck::Verdict::EMPTY_FILE;
      check.detail = file.absoluteFilePath();
    } else {
      check.verdict = SavedVoiceCheck::Verdict::FOUND;
    }
    return check;
  }
  return check;
}

}  // namespace ondrel
