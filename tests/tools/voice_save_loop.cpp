// Saves the same embedding voice over and over (five emotions, two sizes
// each, replacing the previous save), so a test can kill it at any moment
// and inspect what the voice library would find.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>

#include "services/embedding_voice_writer.h"

int main(int argc, char **argv) {
  QCoreApplication app(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr, "usage: voice_save_loop EMBEDDINGS_DIR SOURCE_DIR\n");
    return 2;
  }
  const QString embeddings = QString::fromLocal8Bit(argv[1]);
  const QDir sources(QString::fromLocal8Bit(argv[2]));
  ondrel::EmbeddingVoicePlan plan;
  plan.embeddings_dir = embeddings;
  plan.name = QStringLiteral("Looped Voice");
  plan.preview_audio = sources.filePath(QStringLiteral("preview.wav"));
  for (const char *emotion : {"neutral", "happy", "sad", "angry", "flirtatious"}) {
    ondrel::EmbeddingVoiceEmotion entry;
    entry.emotion = QString::fromLatin1(emotion);
    entry.embeddings = {{QStringLiteral("1.7"), sources.filePath(QStringLiteral("large.pt"))},
                        {QStringLiteral("0.6"), sources.filePath(QStringLiteral("small.pt"))}};
    entry.source_audio = sources.filePath(QStringLiteral("source.wav"));
    plan.emotions.push_back(entry);
  }
  for (int round = 0;; ++round) {
    plan.description = QStringLiteral("round %1").arg(round);
    const auto result = ondrel::write_embedding_voice(plan, /*replace_existing=*/true);
    if (!result.ok) {
      std::fprintf(stderr, "save failed: %s\n", result.error.toLocal8Bit().constData());
      return 1;
    }
    std::printf("saved %d\n", round);
    std::fflush(stdout);
  }
}
