// "embedding.pt" files: written and read back through the tensor library,
// and refused cleanly when corrupt or hostile.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "engines/tts/embedding_file.h"

namespace ondrel {
namespace {

VoiceClonePromptItem sample_item(size_t width) {
  VoiceClonePromptItem item;
  item.ref_code = {1, 2, 3, 500, 1023};
  item.ref_spk_embedding.resize(width);
  for (size_t i = 0; i < width; ++i) item.ref_spk_embedding[i] = float(i % 97) / 97.0f - 0.5f;
  item.ref_text = QStringLiteral("Grüße aus Köln, 你好");
  item.icl_mode = true;
  return item;
}

class EmbeddingFileTest : public ::testing::Test {
 protected:
  QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
  QString write(const QString &name, const QByteArray &bytes) const {
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path(name);
  }
  QString load_error(const QString &file) const {
    try {
      load_embedding_file(file);
    } catch (const std::exception &e) {
      return QString::fromUtf8(e.what());
    }
    return {};
  }
  QTemporaryDir dir;
};

TEST_F(EmbeddingFileTest, RoundTripKeepsAllFiveFields) {
  ASSERT_TRUE(tensor_library_available());
  for (size_t width : {size_t(1024), size_t(2048)}) {
    const auto item = sample_item(width);
    save_embedding_file(item, path(QStringLiteral("voice/neutral/1.7/embedding.pt")));
    const auto loaded = load_embedding_file(path(QStringLiteral("voice/neutral/1.7/embedding.pt")));
    EXPECT_EQ(loaded.ref_code, item.ref_code);
    EXPECT_EQ(loaded.ref_spk_embedding, item.ref_spk_embedding);
    EXPECT_EQ(loaded.ref_text, item.ref_text);
    EXPECT_TRUE(loaded.icl_mode);
    EXPECT_FALSE(loaded.x_vector_only_mode);
  }
  // No temporary files are left beside it.
  EXPECT_EQ(QDir(path(QStringLiteral("voice/neutral/1.7"))).entryList(QDir::Files | QDir::Hidden).size(), 1);
  // Without a text, in-context mode is off whatever was asked.
  auto item = sample_item(1024);
  item.ref_text.clear();
  item.x_vector_only_mode = true;
  save_embedding_file(item, path(QStringLiteral("plain.pt")));
  const auto loaded = load_embedding_file(path(QStringLiteral("plain.pt")));
  EXPECT_FALSE(loaded.icl_mode);
  EXPECT_TRUE(loaded.x_vector_only_mode);
  EXPECT_TRUE(loaded.ref_text.isEmpty());
}

TEST_F(EmbeddingFileTest, CorruptAndHostileFilesAreRefused) {
  save_embedding_file(sample_item(2048), path(QStringLiteral("good.pt")));
  QFile good(path(QStringLiteral("good.pt")));
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  const QByteArray bytes = good.readAll();
  QByteArray flipped = bytes;
  for (int i = int(flipped.size() / 3); i < flipped.size() * 2 / 3; i += 7) flipped[i] = char(flipped[i] ^ 0x5A);
  // A classic pickle that asks to call os.system: must never run.
  const QByteArray code_pickle("\x80\x02" "cos\nsystem\n" "q\x00X\x0f\x00\x00\x00touch /tmp/pwndq\x01\x85q\x02Rq\x03.", 44);
  struct Case {
    QString file;
    QString expected_start;
  };
  const std::vector<Case> cases{
      {write(QStringLiteral("empty.pt"), QByteArray()), QStringLiteral("the file is empty")},
      {write(QStringLiteral("text.pt"), QByteArray("this is not a tensor file")), QStringLiteral("not a valid prompt file")},
      {write(QStringLiteral("truncated.pt"), bytes.left(bytes.size() / 2)), QStringLiteral("not a valid prompt file")},
      {write(QStringLiteral("code.pt"), code_pickle), QString()},
      {path(QStringLiteral("missing.pt")), QStringLiteral("Embedding file not found")},
  };
  for (const Case &c : cases) {
    const QString error = load_error(c.file);
    EXPECT_FALSE(error.isEmpty()) << c.file.toStdString() << " was accepted";
    if (!c.expected_start.isEmpty()) EXPECT_TRUE(error.startsWith(c.expected_start)) << error.toStdString();
  }
  EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/pwnd")));
  // Damage inside the tensor data may go unnoticed by the container; what comes
  // out is refused or still has the checked shape, never anything else.
  try {
    const auto damaged = load_embedding_file(write(QStringLiteral("flipped.pt"), flipped));
    EXPECT_EQ(damaged.ref_spk_embedding.size(), 2048u);
  } catch (const std::runtime_error &) {
  }
  // Widths other than the two model sizes are refused on reading.
  auto odd = sample_item(2048);
  odd.ref_spk_embedding.resize(700);
  save_embedding_file(odd, path(QStringLiteral("odd.pt")));
  EXPECT_EQ(load_error(path(QStringLiteral("odd.pt"))), QStringLiteral("ref_spk_embedding has 700 values; expected 1024 or 2048"));
  auto poisoned = sample_item(1024);
  poisoned.ref_spk_embedding[5] = std::numeric_limits<float>::quiet_NaN();
  save_embedding_file(poisoned, path(QStringLiteral("nan.pt")));
  EXPECT_EQ(load_error(path(QStringLiteral("nan.pt"))), QStringLiteral("ref_spk_embedding holds non-finite values"));
}

}  // namespace
}  // namespace ondrel
