// The voice library meets files it did not write: a cache or metadata nested
// deeper than any stack, cache entries that point outside the voice folder,
// recordings with impossible headers, two recordings of one name. None of
// them stops the library; each is set aside or named in the log and the scan
// result.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>

#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "support/voice_test_files.h"

namespace ondrel {
namespace {

using test::run;
using test::write_pcm_wav;
using test::write_placeholder_embedding;
using test::write_text;
using json = nlohmann::ordered_json;

// Gives depth '[' followed by depth ']', e.g. depth 3 gives "[[[]]]"; the tests use 100000, far
// beyond the 64 levels the log names.
QByteArray nested_arrays(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

class HostileVoiceFiles : public ::testing::Test {
 protected:
  QString voices() const { return root_.file("voice_files"); }
  QString voice(const QString &relative) const { return voices() + "/" + relative; }
  QString cache_path() const { return root_.file("config/.voice_cache.json"); }

  // With auto_scan false the tests below run their own scan or check only what start() loaded.
  std::unique_ptr<VoiceProfileManager> started(bool auto_scan = true) {
    auto manager = std::make_unique<VoiceProfileManager>(voices(), QString(), 300.0, 4, auto_scan);
    EXPECT_TRUE(run(manager->start()));
    return manager;
  }

  test::TempAppRoot root_;
};

TEST_F(HostileVoiceFiles, DeeplyNestedCacheAndMetadataNeitherCrashNorStopTheNextStart) {
  write_pcm_wav(voice("Kept.wav"), 4.0);
  write_placeholder_embedding(voice("embeddings/Deep/neutral/embedding.pt"));
  // Deep's metadata holds a 100000-level array; Huge's below is 3 × 1024 × 1024 = 3145728 bytes,
  // three times the 1048576-byte limit.
  write_text(voice("embeddings/Deep/metadata.json"), "{\"name\": \"Shown\", \"extra\": " + nested_arrays(100000) + "}");
  write_placeholder_embedding(voice("embeddings/Huge/neutral/embedding.pt"));
  write_text(voice("embeddings/Huge/metadata.json"),
             "{\"name\": \"Shown too\", \"description\": \"" + QByteArray(3 * 1024 * 1024, 'x') + "\"}");
  const QByteArray deep_cache = "{\"cache_version\": \"1.0\", \"profiles\": " + nested_arrays(100000) + "}";
  write_text(cache_path(), deep_cache);

  // Two starts over the same root: the first meets the deep cache, sets it aside and writes a new
  // one, and the second starts from that new cache, so the log checks apply to the first start
  // only.
  for (int start = 0; start < 2; ++start) {
    test::LogCapture log;
    auto manager = started();
    const auto profiles = manager->get_valid_profiles();
    EXPECT_EQ(profiles.count("Kept"), 1u);
    // Metadata that cannot be read leaves the folder's own name.
    EXPECT_EQ(profiles.count("Deep"), 1u);
    // Huge keeps its folder name too; the "Shown too" in its oversized metadata is not used.
    EXPECT_EQ(profiles.count("Huge"), 1u);
    if (start == 0) {
      EXPECT_TRUE(log.contains("nested more than 64 levels deep")) << log.text().toStdString();
      EXPECT_TRUE(log.contains("larger than the 1048576-byte limit for voice metadata"));
      EXPECT_TRUE(log.contains("Starting with fresh cache after corruption recovery"));
    }
    run(manager->stop());
  }
  // The damaged cache was set aside, byte for byte, and replaced by a good one.
  const auto backups = QDir(root_.file("config")).entryList({".voice_cache.backup.*"}, QDir::Files | QDir::Hidden);
  // One backup after two starts shows that the second start found the rebuilt cache readable.
  ASSERT_EQ(backups.size(), 1);
  QFile backup(root_.file("config/" + backups.first()));
  ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
  EXPECT_EQ(backup.readAll(), deep_cache);
}

TEST_F(HostileVoiceFiles, CacheEntriesOutsideTheVoiceFolderAreIgnored) {
  write_pcm_wav(voice("Inside.wav"), 4.0);
  const QString outside_wav = write_pcm_wav(root_.file("elsewhere/Outside.wav"), 4.0);
  const QString outside_voice = root_.file("elsewhere/Stolen");
  write_placeholder_embedding(outside_voice + "/neutral/embedding.pt");
  // Each entry carries the file's real modification time in seconds and its size, so the stamps
  // match and only the location can reject it.
  auto entry_for = [](const QString &name, const QString &path) {
    const QFileInfo info(path);
    return json{{"name", name.toStdString()}, {"file_path", path.toStdString()},
                {"file_mtime", info.lastModified().toMSecsSinceEpoch() / 1000.0}, {"file_size", info.size()}};
  };
  json cache;
  // Dotted starts inside the voice folder but its ".." leads to the same outside file; Stolen is a
  // saved-voice entry whose checkpoint lies outside.
  cache["profiles"] = json::array({
      entry_for("Inside", voice("Inside.wav")),
      entry_for("Outside", outside_wav),
      entry_for("Dotted", voice("../elsewhere/Outside.wav")),
      json{{"name", "Stolen"}, {"file_path", "embedding://Stolen"}, {"checkpoint_path", outside_voice.toStdString()}},
  });
  cache["cache_version"] = "1.0";
  write_text(cache_path(), QByteArray::fromStdString(cache.dump()));

  test::LogCapture log;
  // No scan at start, so the profiles come from the cache alone.
  auto manager = started(false);
  const auto profiles = manager->get_profiles();
  EXPECT_EQ(profiles.count("Inside"), 1u);
  EXPECT_EQ(profiles.count("Outside"), 0u);
  EXPECT_EQ(profiles.count("Dotted"), 0u);
  EXPECT_EQ(profiles.count("Stolen"), 0u);
  EXPECT_TRUE(log.contains("its recording " + outside_wav + " is outside the voice folder"));
  EXPECT_TRUE(log.contains("its embedding " + outside_voice + " is outside the voice folder"));
}

TEST_F(HostileVoiceFiles, RejectedAndHiddenRecordingsAreNamedWithTheirReason) {
  write_pcm_wav(voice("Fine.wav"), 4.0);
  // A header that claims no samples a second.
  QFile zero_hz(write_pcm_wav(voice("Silent rate.wav"), 4.0));
  ASSERT_TRUE(zero_hz.open(QIODevice::ReadWrite));
  // The fmt chunk id is found in the whole file; in a PCM WAV fmt chunk the sample-rate field
  // follows 4 id, 4 size, 2 format and 2 channel bytes, hence offset 12.
  const qint64 fmt = zero_hz.readAll().indexOf("fmt ");
  ASSERT_GT(fmt, 0);
  zero_hz.seek(fmt + 12);
  // Four zero bytes make the rate 0 Hz while the rest of the file stays a well-formed WAV.
  zero_hz.write(QByteArray(4, '\0'));
  zero_hz.close();
  write_text(voice("Not audio.wav"), "plain text, not RIFF");
  write_pcm_wav(voice("a/Twin.wav"), 4.0);
  // Two recordings share the stem Twin in different folders; b/Twin.wav is kept and a/Twin.wav is
  // rejected as hidden by it.
  write_pcm_wav(voice("b/Twin.wav"), 5.0);

  test::LogCapture log;
  auto manager = started(false);
  const QVariantMap result = run(manager->force_rescan());
  ASSERT_TRUE(result["success"].toBool());
  QMap<QString, QString> rejected;
  for (const auto &item : result["rejected_files"].toList()) {
    rejected[item.toMap()["file_path"].toString()] = item.toMap()["reason"].toString();
  }
  // Three rejections: the zero-rate file, the text file and the hidden twin; Fine is not among
  // them.
  EXPECT_EQ(rejected.size(), 3) << QStringList(rejected.keys()).join(", ").toStdString();
  EXPECT_TRUE(rejected[voice("Silent rate.wav")].contains("bad sample rate: 0 Hz")) << rejected[voice("Silent rate.wav")].toStdString();
  EXPECT_TRUE(rejected[voice("Not audio.wav")].contains("Invalid WAV file format"));
  EXPECT_TRUE(rejected[voice("a/Twin.wav")].contains("hidden by " + voice("b/Twin.wav")));
  EXPECT_EQ(manager->get_valid_profiles().count("Silent rate"), 0u);
  EXPECT_EQ(manager->get_valid_profiles().at("Twin").file_path, voice("b/Twin.wav"));
  EXPECT_TRUE(log.contains("Voice file " + voice("Silent rate.wav") + " rejected"));
  EXPECT_TRUE(log.contains("Two recordings are named Twin"));
}

}  // namespace
}  // namespace ondrel
