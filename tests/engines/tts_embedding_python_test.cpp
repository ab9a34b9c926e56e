// "embedding.pt" is a file other tools can read and write: Python's
// torch.load(path, weights_only=True) reads what the program saves, and the
// program reads what torch.save writes, ignoring keys it does not know.
// Uses Debian's python3-torch.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "engines/tts/embedding_file.h"

namespace ondrel {
namespace {

// Reads |ours| with weights_only=True and prints what it found; writes
// |theirs| as another tool would, with extra keys of every plain kind.
constexpr const char *kScript = R"PY(
import json, sys, torch
ours, theirs = sys.argv[1], sys.argv[2]
d = torch.load(ours, weights_only=True)
print(json.dumps({
    "keys": sorted(d.keys()),
    "codes": d["ref_code"].tolist(),
    "embedding_len": d["ref_spk_embedding"].numel(),
    "embedding_head": [round(float(v), 5) for v in d["ref_spk_embedding"].flatten()[:3]],
    "dtype": str(d["ref_spk_embedding"].dtype),
    "icl_mode": d["icl_mode"], "x_vector_only_mode": d["x_vector_only_mode"], "ref_text": d["ref_text"],
}))
torch.save({
    "ref_code": torch.tensor([[7, 8], [9, 10]], dtype=torch.int64),
    "ref_spk_embedding": torch.linspace(-1.0, 1.0, 2048).reshape(1, 2048),
    "x_vector_only_mode": False,
    "icl_mode": True,
    "ref_text": "Written by Python",
    "made_by": "another tool", "sample_rate": 24000, "scores": [0.5, 1.5], "nested": {"a": {"b": [1, 2, None], "c": 3}, "d": 4},
    "spare_tensor": torch.ones(3),
}, theirs)
)PY";

TEST(EmbeddingFilePython, BothDirectionsWithTorchLoadAndTorchSave) {
  QTemporaryDir dir;
  const QString ours = QDir(dir.path()).filePath(QStringLiteral("ours/embedding.pt"));
  const QString theirs = QDir(dir.path()).filePath(QStringLiteral("theirs.pt"));
  VoiceClonePromptItem item;
  item.ref_code = {1, 2, 3, 500};
  item.ref_spk_embedding.assign(1024, 0.25f);
  item.ref_spk_embedding[0] = -0.5f;
  item.ref_text = QStringLiteral("Grüße, 你好");
  item.icl_mode = true;
  save_embedding_file(item, ours);

  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kScript), ours, theirs});
  ASSERT_TRUE(python.waitForFinished(300000));
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString()
                                  << "\n(python3-torch from scripts/bootstrap.sh is needed)";
  const auto seen = nlohmann::json::parse(python.readAllStandardOutput().toStdString());
  EXPECT_EQ(seen["codes"], nlohmann::json({1, 2, 3, 500}));
  EXPECT_EQ(seen["embedding_len"], 1024);
  EXPECT_EQ(seen["embedding_head"], nlohmann::json({-0.5, 0.25, 0.25}));
  EXPECT_EQ(seen["dtype"], "torch.float32");
  EXPECT_EQ(seen["icl_mode"], true);
  EXPECT_EQ(seen["x_vector_only_mode"], false);
  EXPECT_EQ(seen["ref_text"], "Grüße, 你好");

  const VoiceClonePromptItem loaded = load_embedding_file(theirs);
  EXPECT_EQ(loaded.ref_code, (std::vector<int64_t>{7, 8, 9, 10}));
  ASSERT_EQ(loaded.ref_spk_embedding.size(), 2048u);
  EXPECT_FLOAT_EQ(loaded.ref_spk_embedding.front(), -1.0f);
  EXPECT_FLOAT_EQ(loaded.ref_spk_embedding.back(), 1.0f);
  EXPECT_EQ(loaded.ref_text, QStringLiteral("Written by Python"));
  EXPECT_TRUE(loaded.icl_mode);
  EXPECT_FALSE(loaded.x_vector_only_mode);
}

}  // namespace
}  // namespace ondrel
