// Saved voices whose prompt file ("embedding.pt") could never be read: the
// scan lists each as damaged with the reason instead of offering it, and the
// rest of the library loads. A repaired file is offered again at the next scan.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>

#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/temp_root.h"
#include "support/voice_test_files.h"

namespace ondrel {
namespace {

using test::run;
using test::write_placeholder_embedding;
using test::write_text;

// Rewrites the honest archive |from| into |to| with Python's zipfile: "data.pkl" replaced by a
// pickle whose one tensor (the speaker embedding, record "1" of 1024 floats) claims |numel|
// elements in its storage and the given size and stride; or with a record left out; or as it
// was, written with large-archive ("zip64") records as other tools may.
constexpr const char *kRewrite = R"PY(
import struct, sys, zipfile
source, target, numel, size, stride, drop = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]), sys.argv[6]
def text(s):
    b = s.encode()
    return b"X" + struct.pack("<I", len(b)) + b
def integer(v):
    return b"\x8a\x08" + struct.pack("<q", v)
pickle = (b"\x80\x02}(" + text("ref_spk_embedding") + b"ctorch._utils\n_rebuild_tensor_v2\n((" + text("storage") +
          b"ctorch\nFloatStorage\n" + text("1") + text("cpu") + integer(numel) + b"tQ" + integer(0) +
          b"(" + integer(size) + b"t(" + integer(stride) + b"t\x89ccollections\nOrderedDict\n)RtRu.")
with zipfile.ZipFile(source) as old, zipfile.ZipFile(target, "w", zipfile.ZIP_STORED, allowZip64=True) as new:
    for name in old.namelist():
        if drop == "zip64":  # the honest prompt, every record marked as a large one
            with new.open(zipfile.ZipInfo(name), "w", force_zip64=True) as record:
                record.write(old.read(name))
            continue
        if drop and name.endswith(drop):
            continue
        data = pickle if name.endswith("/data.pkl") else old.read(name)
        new.writestr(zipfile.ZipInfo(name), data)
)PY";

// Builds the doctored prompt at |to| from a fresh placeholder written beside it as "<to>.honest",
// passes the three sizes and |drop| to kRewrite on the command line, then deletes the placeholder.
// With |drop| empty only "data.pkl" is replaced. A record suffix leaves that record out. "zip64"
// copies every record unchanged, and the three numbers are not used.
void rewrite_prompt(const QString &to, qint64 numel, qint64 size, qint64 stride, const char *drop = "") {
  const QString honest = write_placeholder_embedding(to + ".honest");
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral("-c"), QString::fromUtf8(kRewrite), honest, to, QString::number(numel),
                QString::number(size), QString::number(stride), QString::fromUtf8(drop)});
  // A run that does not end within 30 seconds, or never starts, fails here; as a fatal assertion
  // in a void helper it returns from this helper only, not from the calling test.
  ASSERT_TRUE(python.waitForFinished(30000));
  // A non-zero exit shows Python's error output with the failure.
  ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  QFile::remove(honest);
}

// Reads the fixture prompt whole; if it cannot be opened the EXPECT records it, and the empty
// result is then caught by the caller's isEmpty check.
QByteArray honest_prompt() {
  QFile file(QStringLiteral(ONDREL_TEST_FIXTURES "/voices/prompt.pt"));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  return file.readAll();
}

class DamagedPrompts : public ::testing::Test {
 protected:
  QString voice(const QString &relative) const { return root_.file("voice_files/embeddings/" + relative); }

  // The empty second argument leaves the cache at its default place in the temporary root; start()
  // is awaited, so the startup scan has finished and damaged_voices() is filled before any check.
  std::unique_ptr<VoiceProfileManager> started() {
    auto manager = std::make_unique<VoiceProfileManager>(root_.file("voice_files"), QString(), 300.0, 4, true);
    EXPECT_TRUE(run(manager->start()));
    return manager;
  }
  // Linear search by name; an unlisted voice gives an empty reason, so the startsWith and contains
  // checks below fail and print it.
  static QString reason_of(const VoiceProfileManager &manager, const QString &name) {
    for (const auto &damaged : manager.damaged_voices()) {
      if (damaged.name == name) return damaged.reason;
    }
    return {};
  }

  test::TempAppRoot root_;
};

TEST_F(DamagedPrompts, EachDamagedVoiceIsListedWithItsReasonAndTheRestLoads) {
  const QByteArray honest = honest_prompt();
  ASSERT_FALSE(honest.isEmpty());
  write_placeholder_embedding(voice("Honest/neutral/embedding.pt"));
  write_placeholder_embedding(voice("Emotional/neutral/1.7/embedding.pt"));
  // OtherTool holds the intact prompt re-stored with zip64 records; it must still load, and its
  // reason is printed should it be listed damaged.
  rewrite_prompt(voice("OtherTool/neutral/embedding.pt"), 0, 0, 0, "zip64");

  const struct {
    const char *name;
    const char *file;      // inside the voice folder
    const char *expected;  // part of the reason
  } cases[] = {
      {"NotAnArchive", "embedding.pt", "not a zip archive"},
      {"Empty", "embedding.pt", "the file is empty"},
      {"CutShort", "neutral/embedding.pt", "not a zip archive"},
      {"NoPickle", "neutral/embedding.pt", "holds no data.pkl"},
      {"StorageLies", "neutral/embedding.pt", "promises 16777216 elements"},
      {"TensorTooLarge", "neutral/embedding.pt", "reaches element 1048575"},
      {"StrideBeyond", "neutral/embedding.pt", "reaches element"},
      {"NegativeSize", "neutral/embedding.pt", "negative size"},
      {"OverflowingStride", "neutral/embedding.pt", "extent overflows"},
      {"Emotional", "happy/1.7/embedding.pt", "happy/1.7/embedding.pt: not a valid prompt file"},
  };
  write_text(voice("NotAnArchive/embedding.pt"), "placeholder voice clone prompt");
  write_text(voice("Empty/embedding.pt"), "");
  // Half of the fixture's bytes, which no longer read as an archive, hence the "not a zip archive"
  // case.
  write_text(voice("CutShort/neutral/embedding.pt"), honest.left(honest.size() / 2));
  rewrite_prompt(voice("NoPickle/neutral/embedding.pt"), 1024, 1024, 1, "/data.pkl");
  // 1 << 24 = 16777216 claimed elements for a record of 1024 floats, the number the expected
  // reason quotes.
  rewrite_prompt(voice("StorageLies/neutral/embedding.pt"), 1 << 24, 1024, 1);
  // Size 1 << 20 with stride 1 puts the last element at 1048576 - 1 = 1048575, far past the 1024
  // stored.
  rewrite_prompt(voice("TensorTooLarge/neutral/embedding.pt"), 1024, 1 << 20, 1);
  // Size 1024 with stride 1 << 20 puts the last element at 1023 × 1048576, so only "reaches
  // element" is matched.
  rewrite_prompt(voice("StrideBeyond/neutral/embedding.pt"), 1024, 1024, 1 << 20);
  rewrite_prompt(voice("NegativeSize/neutral/embedding.pt"), 1024, -1024, 1);
  // 1023 × 2^62 does not fit in a signed 64-bit integer, so the extent must be reported as
  // overflowing instead of wrapping.
  rewrite_prompt(voice("OverflowingStride/neutral/embedding.pt"), 1024, 1024, qint64(1) << 62);
  // Emotional already has an intact neutral prompt; this one damaged happy prompt still lists the
  // whole voice as damaged and keeps it out of get_profiles(), with the reason naming the file
  // relative to the voice folder.
  rewrite_prompt(voice("Emotional/happy/1.7/embedding.pt"), 1024, 1 << 20, 1);

  auto manager = started();
  const auto valid = manager->get_valid_profiles();
  EXPECT_EQ(valid.count("Honest"), 1u);
  EXPECT_EQ(valid.count("OtherTool"), 1u) << reason_of(*manager, "OtherTool").toStdString();
  // Ten damaged entries, one per case, so neither intact voice is among them.
  EXPECT_EQ(manager->damaged_voices().size(), std::size(cases));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(valid.count(c.name), 0u);
    EXPECT_EQ(manager->get_profiles().count(c.name), 0u);
    const QString reason = reason_of(*manager, c.name);
    EXPECT_TRUE(reason.startsWith(QString::fromUtf8(c.file) + ": ")) << reason.toStdString();
    EXPECT_TRUE(reason.contains(QString::fromUtf8(c.expected))) << reason.toStdString();
  }
  // A damaged voice cannot be selected either.
  EXPECT_FALSE(manager->set_active_profile(QStringLiteral("StorageLies")));
  run(manager->stop());
}

TEST_F(DamagedPrompts, ARepairedFileIsOfferedAgainAndAFileDamagedSinceIsWithdrawn) {
  write_placeholder_embedding(voice("Mended/neutral/embedding.pt"));
  write_placeholder_embedding(voice("Spoilt/neutral/embedding.pt"));
  // Mended starts with a storage that claims 1 << 24 elements and Spoilt starts intact; the block
  // below swaps their states.
  rewrite_prompt(voice("Mended/neutral/embedding.pt"), 1 << 24, 1024, 1);
  auto manager = started();
  EXPECT_EQ(manager->get_valid_profiles().count("Mended"), 0u);
  EXPECT_EQ(manager->get_valid_profiles().count("Spoilt"), 1u);

  write_placeholder_embedding(voice("Mended/neutral/embedding.pt"));
  rewrite_prompt(voice("Spoilt/neutral/embedding.pt"), 1024, 1 << 20, 1);
  // A full rescan reads every prompt again, so the repaired file returns and the newly damaged one
  // leaves both lists.
  run(manager->force_rescan());
  EXPECT_EQ(manager->get_valid_profiles().count("Mended"), 1u);
  EXPECT_EQ(manager->get_profiles().count("Spoilt"), 0u);
  ASSERT_EQ(manager->damaged_voices().size(), 1u);
  EXPECT_EQ(manager->damaged_voices().front().name, "Spoilt");
  // folder is the voice's own folder, not the path of the damaged prompt inside it.
  EXPECT_EQ(manager->damaged_voices().front().folder, voice("Spoilt"));
  run(manager->stop());
}

}  // namespace
}  // namespace ondrel
