// "embedding.pt" files: written and read back through the tensor library,
// and refused cleanly when corrupt or hostile.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "engines/tts/embedding_file.h"

namespace ondrel {
namespace {

// Builds a record with fixed codes, a text mixing umlauts and Chinese, and icl_mode set. Each
// embedding value is (i % 97) / 97 - 0.5, so the values lie between -0.5 and about 0.49 and repeat
// every 97 entries; for example, entry 98 is 1/97 - 0.5.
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
  // Only joins a name onto the per-test temporary directory and creates nothing, so the nested
  // folders used by the round-trip test must be made by save_embedding_file itself.
  QString path(const QString &name) const { return QDir(dir.path()).filePath(name); }
  // Writes raw bytes so that the loader can be handed hand-made content. A failed open is recorded
  // as a test failure, but the path is still returned.
  QString write(const QString &name, const QByteArray &bytes) const {
    QFile file(path(name));
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    return path(name);
  }
  // Returns the text of the exception thrown by a failed load, or an empty string when the load
  // succeeds. Callers can therefore check both that a file was refused and how it was refused.
  QString load_error(const QString &file) const {
    try {
      load_embedding_file(file);
    } catch (const std::exception &e) {
      return QString::fromUtf8(e.what());
    }
    return {};
  }
  // QTemporaryDir deletes the folder and everything in it when the fixture is destroyed, so each
  // test starts from an empty directory.
  QTemporaryDir dir;
};

TEST_F(EmbeddingFileTest, RoundTripKeepsAllFiveFields) {
  // Stops this test at once when the tensor library is absent, since saving and loading both
  // depend on it.
  ASSERT_TRUE(tensor_library_available());
  // Both widths the loader accepts are written to the same path, so the second save replaces the
  // first, which the single-file count below relies on.
  for (size_t width : {size_t(1024), size_t(2048)}) {
    const auto item = sample_item(width);
    save_embedding_file(item, path(QStringLiteral("voice/neutral/1.7/embedding.pt")));
    const auto loaded = load_embedding_file(path(QStringLiteral("voice/neutral/1.7/embedding.pt")));
    EXPECT_EQ(loaded.ref_code, item.ref_code);
    EXPECT_EQ(loaded.ref_spk_embedding, item.ref_spk_embedding);
    EXPECT_EQ(loaded.ref_text, item.ref_text);
    EXPECT_TRUE(loaded.icl_mode);
    // sample_item leaves x_vector_only_mode untouched, so it must come back false.
    EXPECT_FALSE(loaded.x_vector_only_mode);
  }
  // No temporary files are left beside it.
  EXPECT_EQ(QDir(path(QStringLiteral("voice/neutral/1.7"))).entryList(QDir::Files | QDir::Hidden).size(), 1);
  // Without a text, in-context mode is off whatever was asked.
  auto item = sample_item(1024);
  // icl_mode stays true in the item, so this checks that the saved file turns it off when there is
  // no text.
  item.ref_text.clear();
  // Unlike icl_mode, x_vector_only_mode is expected back exactly as given.
  item.x_vector_only_mode = true;
  save_embedding_file(item, path(QStringLiteral("plain.pt")));
  const auto loaded = load_embedding_file(path(QStringLiteral("plain.pt")));
  EXPECT_FALSE(loaded.icl_mode);
  EXPECT_TRUE(loaded.x_vector_only_mode);
  EXPECT_TRUE(loaded.ref_text.isEmpty());
}

TEST_F(EmbeddingFileTest, CorruptAndHostileFilesAreRefused) {
  // A valid file 2048 values wide is the source of the truncated and bit-flipped variants below.
  save_embedding_file(sample_item(2048), path(QStringLiteral("good.pt")));
  QFile good(path(QStringLiteral("good.pt")));
  ASSERT_TRUE(good.open(QIODevice::ReadOnly));
  const QByteArray bytes = good.readAll();
  QByteArray flipped = bytes;
  // XORs every seventh byte of the middle third with 0x5A. For a 3000-byte file that is bytes
  // 1000, 1007 and so on up to 1994, 143 bytes in all.
  for (int i = int(flipped.size() / 3); i < flipped.size() * 2 / 3; i += 7) flipped[i] = char(flipped[i] ^ 0x5A);
  // A classic pickle that asks to call os.system: must never run.
  const QByteArray code_pickle("\x80\x02" "cos\nsystem\n" "q\x00X\x0f\x00\x00\x00touch /tmp/pwndq\x01\x85q\x02Rq\x03.", 44);
  // An empty expected_start accepts any error message; only the refusal itself is required.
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
  // Every case must fail, and where a prefix is given, the message must begin with it.
  for (const Case &c : cases) {
    const QString error = load_error(c.file);
    EXPECT_FALSE(error.isEmpty()) << c.file.toStdString() << " was accepted";
    if (!c.expected_start.isEmpty()) EXPECT_TRUE(error.startsWith(c.expected_start)) << error.toStdString();
  }
  // Loading code.pt must not have created this file.
  EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/pwnd")));
  // Damage inside the tensor data may go unnoticed by the container; what comes
  // out is refused or still has the checked shape, never anything else.
  try {
    // Both outcomes pass: a refusal lands in the catch, and a load that succeeds must still yield
    // exactly 2048 values.
    const auto damaged = load_embedding_file(write(QStringLiteral("flipped.pt"), flipped));
    EXPECT_EQ(damaged.ref_spk_embedding.size(), 2048u);
  } catch (const std::runtime_error &) {
  }
  // Widths other than the two model sizes are refused on reading.
  auto odd = sample_item(2048);
  // A width of 700 saves without complaint; the width check exists only on the loading side.
  odd.ref_spk_embedding.resize(700);
  save_embedding_file(odd, path(QStringLiteral("odd.pt")));
  EXPECT_EQ(load_error(path(QStringLiteral("odd.pt"))), QStringLiteral("ref_spk_embedding has 700 values; expected 1024 or 2048"));
  auto poisoned = sample_item(1024);
  // A single NaN among 1024 values is enough for the whole file to be refused.
  poisoned.ref_spk_embedding[5] = std::numeric_limits<float>::quiet_NaN();
  save_embedding_file(poisoned, path(QStringLiteral("nan.pt")));
  EXPECT_EQ(load_error(path(QStringLiteral("nan.pt"))), QStringLiteral("ref_spk_embedding holds non-finite values"));
}

// Rewrites the archive |from| into |to| with a "data.pkl" whose one tensor,
// the speaker embedding of record "1" (1024 floats, 4096 bytes), claims
// |numel| elements in its storage and the given size and stride.
constexpr const char *kLyingPrompt = R"PY(
import struct, sys, zipfile
source, target, numel, size, stride = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
def text(s):
    b = s.encode()
    return b"X" + struct.pack("<I", len(b)) + b
def integer(v):
    return b"\x8a\x08" + struct.pack("<q", v)
pickle = (b"\x80\x02}(" + text("ref_spk_embedding") + b"ctorch._utils\n_rebuild_tensor_v2\n((" + text("storage") +
          b"ctorch\nFloatStorage\n" + text("1") + text("cpu") + integer(numel) + b"tQ" + integer(0) +
          b"(" + integer(size) + b"t(" + integer(stride) + b"t\x89ccollections\nOrderedDict\n)RtRu.")
with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_STORED) as new:
    for name in old.namelist():
        data = pickle if name.endswith("/data.pkl") else old.read(name)
        new.writestr(zipfile.ZipInfo(name), data)
)PY";

TEST_F(EmbeddingFileTest, TensorsThatLieAboutTheirSizesAreRefusedBeforeAnyElementIsRead) {
  // This archive is the source whose data.pkl the Python script replaces with a hand-built pickle
  // for each case.
  save_embedding_file(sample_item(1024), path(QStringLiteral("honest.pt")));
  // The expected texts follow from the numbers. 1 << 24 is 16777216. A size of 1 << 20 with stride
  // 1 ends at index 1048575. Size 1024 with stride 1 << 20 ends at 1023 * 1048576, far past 1024
  // stored elements. 1023 * 2^62 does not fit in 64 bits, so computing the extent overflows.
  const struct {
    const char *name;
    qint64 numel, size, stride;
    const char *expected;  // part of the error; empty: the file loads
  } cases[] = {
      {"honest", 1024, 1024, 1, ""},
      {"a storage that promises more than its record holds", 1 << 24, 1024, 1, "promises 16777216 elements"},
      {"a tensor larger than its storage", 1024, 1 << 20, 1, "reaches element 1048575"},
      {"a stride beyond its storage", 1024, 1024, 1 << 20, "reaches element"},
      {"a negative size", 1024, -1024, 1, "negative size"},
      {"a stride that overflows", 1024, 1024, qint64(1) << 62, "extent overflows"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const QString lying = path(QStringLiteral("lying.pt"));
    // Removing the previous output means a failed script run cannot leave the last case's file
    // behind to be loaded again.
    QFile::remove(lying);
    QProcess python;
    python.start(QStringLiteral("/usr/bin/python3"),
                 {QStringLiteral("-c"), QString::fromUtf8(kLyingPrompt), path(QStringLiteral("honest.pt")), lying,
                  QString::number(c.numel), QString::number(c.size), QString::number(c.stride)});
    // waitForFinished returns false after 30 seconds or when python3 cannot be started; either way
    // the case fails.
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QString error = load_error(lying);
    // The honest case must load and give back the original embedding unchanged, which shows that
    // the rewritten pickle itself is well formed.
    if (*c.expected == '\0') {
      EXPECT_TRUE(error.isEmpty()) << error.toStdString();
      EXPECT_EQ(load_embedding_file(lying).ref_spk_embedding, sample_item(1024).ref_spk_embedding);
    } else {
      // Every lying file gets the same prefix as other malformed files, followed by a detail
      // naming the problem.
      EXPECT_TRUE(error.startsWith(QStringLiteral("not a valid prompt file"))) << error.toStdString();
      EXPECT_TRUE(error.contains(QString::fromUtf8(c.expected))) << error.toStdString();
    }
  }
}

}  // namespace
}  // namespace ondrel
