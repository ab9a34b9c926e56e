#include "models/voice_selection_check.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>

#include "models/voice_folder_layout.h"

namespace ondrel {
namespace {

// A voice name is a single folder or file name, never a path.
bool is_plain_name(const QString &name) {
  return !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
         name != QStringLiteral(".") && name != QStringLiteral("..");
}

}  // namespace

SavedVoiceCheck check_saved_voice(const QString &voice_folder, const QString &name) {
  SavedVoiceCheck check;
  if (!is_plain_name(name)) return check;
  // The same layouts the voice library loads, and a voice listed under the
  // name its metadata gives.
  if (!find_embedding_voice_folder(voice_folder, name).isEmpty()) {
    check.verdict = SavedVoiceCheck::Verdict::FOUND;
    return check;
  }
  check.embedding_folder_without_prompt =
      QFileInfo(QDir(voice_folder).filePath(QStringLiteral("embeddings/") + name)).isDir();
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
