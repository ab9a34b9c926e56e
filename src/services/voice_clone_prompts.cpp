#include "services/voice_clone_prompts.h"

#include <QDir>
#include <QFileInfo>

#include "utils/logging.h"

namespace ondrel {

const QStringList &embedding_emotion_names() {
  static const QStringList names{QStringLiteral("neutral"), QStringLiteral("happy"), QStringLiteral("sad"),
                                 QStringLiteral("angry"), QStringLiteral("flirtatious")};
  return names;
}

bool is_tier_mismatch_error(const QString &error_text) {
  if (error_text.isEmpty()) return false;
  const QString t = error_text.toLower();
  return t.contains(QLatin1String("sizes of tensors must match")) ||
         (t.contains(QLatin1String("expected size 1024")) && t.contains(QLatin1String("2048"))) ||
         (t.contains(QLatin1String("expected size 2048")) && t.contains(QLatin1String("1024")));
}

QString resolve_embedding_path(const QString &path, const QString &emotion, ModelQualityTier tier) {
  const QFileInfo given(path);
  if (given.isFile()) return path;
  const QDir base(given.isDir() ? given.absoluteFilePath() : given.absolutePath());
  const QString tier_folder = tier_folder_name(tier);
  auto existing = [&](const QString &relative) -> QString {
    const QString candidate = base.filePath(relative);
    return QFileInfo(candidate).isFile() ? candidate : QString();
  };
  if (!emotion.isEmpty() && embedding_emotion_names().contains(emotion)) {
    for (const QString &relative : {emotion + QLatin1Char('/') + tier_folder + QStringLiteral("/embedding.pt"),
                                    emotion + QStringLiteral("/embedding.pt")})
      if (const QString found = existing(relative); !found.isEmpty()) return found;
  }
  if (emotion != QLatin1String("neutral")) {
    for (const QString &relative : {QStringLiteral("neutral/") + tier_folder + QStringLiteral("/embedding.pt"),
                                    QStringLiteral("neutral/embedding.pt")})
      if (const QString found = existing(relative); !found.isEmpty()) return found;
  }
  if (const QString found = existing(QStringLiteral("embedding.pt")); !found.isEmpty()) return found;
  get_logger("QwenTTSService")->info("No embedding found at {}", base.absolutePath());
  return path;
}

QString find_source_audio(const QString &embedding_file) {
  const QFileInfo file(embedding_file);
  const QString beside = file.dir().filePath(QStringLiteral("source_audio.wav"));
  if (QFileInfo(beside).isFile()) return beside;
  QDir parent = file.dir();
  if (parent.cdUp()) {
    const QString above = parent.filePath(QStringLiteral("source_audio.wav"));
    if (QFileInfo(above).isFile()) return above;
  }
  return {};
}

}  // namespace ondrel
