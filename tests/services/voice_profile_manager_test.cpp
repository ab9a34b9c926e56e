/*
 * Exercises VoiceProfileManager on a temporary application root filled with recordings,
 * saved-voice folders and hand-written JSON caches. Each test builds a manager through make() or
 * started(), awaits its coroutines with run(), and checks the profile maps, the scan result
 * counts, the log text and the cache file on disk. Several tests start a second manager on the
 * same root, so it reads the cache the first one wrote. Background cache saves are awaited through
 * has_pending_cache_save() or stop(). WithoutPermissionOverride makes folder permissions take
 * effect when the tests run as root.
 */
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <nlohmann/json.hpp>

#include "engines/tts/embedding_file.h"
#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/log_capture.h"
#include "support/temp_root.h"
#include "support/voice_test_files.h"

namespace ondrel {
namespace {

using test::copy_fixture;
using test::run;
using test::write_pcm_wav;
using test::write_placeholder_embedding;
using test::write_text;
using json = nlohmann::ordered_json;

// Root ignores file permissions; for the length of a test this thread (and
// threads it starts) gives up that override so unreadable folders are real.
class WithoutPermissionOverride {
 public:
  // Reads this thread's capability sets (pid 0 is the caller; version 3 uses two data words) and
  // clears CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH from the effective set only. Both are below
  // 32, so the low word holds them. The permitted set is kept, which lets the destructor raise
  // them again. If capget fails nothing changes, and active_ is set only when capset succeeds.
  WithoutPermissionOverride() {
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  // Restores the saved sets only when the reduction took effect, so a failed capget or capset
  // leaves nothing to undo.
  ~WithoutPermissionOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

// An unopenable file gives a null json; with exceptions off, unparsable text gives a discarded
// value, so callers check is_object() or compare members and fail instead of throwing.
json read_json(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return json();
  const QByteArray bytes = file.readAll();
  return json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
}

// Names come out in the map's key order, so comparing two results of this function also compares
// order.
QStringList names_of(const std::map<QString, VoiceProfile> &profiles) {
  QStringList names;
  for (const auto &[name, profile] : profiles) names << name;
  return names;
}

// Takes the list by value and sorts the copy, so sets of names compare regardless of order.
QStringList sorted(QStringList list) {
  list.sort();
  return list;
}

class VoiceLibrary : public ::testing::Test {
 protected:
  QString voices() const { return root_.file("voice_files"); }
  QString voice(const QString &relative) const { return voices() + "/" + relative; }
  QString cache_path() const { return root_.file("config/.voice_cache.json"); }

  // The empty cache argument puts the cache at its default place, the file cache_path() names;
  // auto_scan is passed through unchanged.
  std::unique_ptr<VoiceProfileManager> make(bool auto_scan = true) {
    return std::make_unique<VoiceProfileManager>(voices(), QString(), 300.0, 4, auto_scan);
  }

  // Awaits start(), so with auto_scan true the startup scan is over before the test looks at
  // profiles.
  std::unique_ptr<VoiceProfileManager> started(bool auto_scan = true) {
    auto manager = make(auto_scan);
    EXPECT_TRUE(run(manager->start()));
    return manager;
  }

  // Pumps the event loop until no cache save is pending, and fails if process_events_until gives
  // up first.
  void finish_background_saves(VoiceProfileManager &manager) {
    ASSERT_TRUE(test::process_events_until([&] { return !manager.has_pending_cache_save(); }));
  }

  // Recordings that are all valid, for the restart tests.
  void add_plain_recordings() {
    // Five valid recordings: one two folders down, one with a leading dash, a non-ASCII letter and
    // quotes, one with an upper-case .WAV. With the nine built-in speakers they make the 14
    // profiles the restart tests count.
    copy_fixture("clear_mono_16k.wav", voice("Clear.wav"));
    copy_fixture("short_8k_stereo_8bit.wav", voice("Short 8k.wav"));
    write_pcm_wav(voice("sub/deep/Long.wav"), 40.0, 16000);
    copy_fixture("clear_mono_16k.wav", voice(QString::fromUtf8("-Zoë's \"quoted\" take.wav")));
    copy_fixture("with_list_chunk.wav", voice("Loud.WAV"));
  }

  // Saved voices in the three layouts, a renamed one and two that are not voices.
  void add_embedding_voices() {
    // Nova uses the emotion/tier layout with three saved prompts, a per-emotion source recording
    // and a preview; its metadata also lists "sad", which has no prompt.
    const QString nova = voice("embeddings/Nova");
    write_placeholder_embedding(nova + "/neutral/1.7/embedding.pt");
    write_placeholder_embedding(nova + "/neutral/0.6/embedding.pt");
    write_placeholder_embedding(nova + "/happy/0.6/embedding.pt");
    write_pcm_wav(nova + "/neutral/source_audio.wav", 5.0, 24000);
    write_pcm_wav(nova + "/preview.wav", 2.0, 24000);
    write_text(nova + "/metadata.json", R"({"version": "3.0", "name": "Nova", "description": "Bright narrator",
        "transcription": "Reference line", "available_emotions": ["neutral", "happy", "sad"],
        "available_tiers": {"neutral": ["1.7", "0.6"], "happy": ["0.6"]}})");

    // aurora_v2 has emotion folders without tiers and a metadata name that differs from the folder
    // name.
    write_placeholder_embedding(voice("embeddings/aurora_v2/neutral/embedding.pt"));
    write_placeholder_embedding(voice("embeddings/aurora_v2/sad/embedding.pt"));
    write_text(voice("embeddings/aurora_v2/metadata.json"), R"({"name": "Aurora", "description": null})");

    // A prompt directly inside the folder is the oldest layout; the folder's name is also an
    // emotion name, yet it must be taken as a voice named happy.
    write_placeholder_embedding(voice("embeddings/happy/embedding.pt"));
    write_pcm_wav(voice("embeddings/happy/preview.wav"), 1.5, 24000);

    // The path-like metadata name is refused and the folder name kept, as the main test checks.
    write_placeholder_embedding(voice("embeddings/Escaping/neutral/embedding.pt"));
    write_text(voice("embeddings/Escaping/metadata.json"), R"({"name": "../../config/evil"})");

    // Fields of the wrong JSON type are ignored one by one; the voice still loads under its folder
    // name with the emotions found on disk.
    write_placeholder_embedding(voice("embeddings/Broken/neutral/embedding.pt"));
    write_text(voice("embeddings/Broken/metadata.json"),
               R"({"name": ["not", "text"], "description": 42, "available_emotions": {"neutral": true}})");

    // An emotion folder with no prompt and a loose text file are not voices, so the five usable
    // saved voices are Nova, Aurora, happy, Escaping and Broken.
    QDir().mkpath(voice("embeddings/Unfinished/neutral"));
    write_text(voice("embeddings/notes.txt"), "not a voice folder");
  }

  test::TempAppRoot root_;
};

// The nine built-in speakers that every started manager lists; the 9u in the counts below refers
// to this list.
const QStringList kBundled{"Vivian", "Serena", "Uncle_Fu", "Dylan", "Eric", "Ryan", "Aiden", "Ono_Anna", "Sohee"};

TEST_F(VoiceLibrary, ListsExactlyTheUsableVoicesWithTheirKindsAndEmotions) {
  add_plain_recordings();
  add_embedding_voices();
  copy_fixture("clear_mono_16k.wav", voice("Ryan.wav"));
  copy_fixture("clear_mono_16k.txt", voice("Clear.txt"));
  copy_fixture("float32.wav", voice("bad/Float.wav"));
  copy_fixture("extensible_24bit.wav", voice("Extensible.wav"));
  copy_fixture("not_audio.wav", voice("NotAudio.wav"));
  write_text(voice("Empty.wav"), {});
  // Huge (280 s at 48 kHz) and TooLong (301 s, 8 kHz mono 8-bit) are both among the four invalid
  // files, with NotAudio and Empty; only TooLong is checked by its log line.
  write_pcm_wav(voice("Huge.wav"), 280.0, 48000);
  write_pcm_wav(voice("TooLong.wav"), 301.0, 8000, 1, 8);
  write_pcm_wav(voice("design_sessions/current/variant_1.wav"), 4.0, 24000);
  write_text(voice("notes.txt"), "not a recording");

  test::LogCapture log;
  auto manager = started(false);
  const QVariantMap result = run(manager->scan_voice_directory());

  EXPECT_TRUE(log.contains("Voice file 'TooLong' rejected: duration 301.0s exceeds limit of 300s."));
  EXPECT_TRUE(log.contains("Ignoring \"description\" in " + voice("embeddings/Broken/metadata.json")));
  EXPECT_TRUE(log.contains("Ignoring voice name \"../../config/evil\""));
  EXPECT_TRUE(result["success"].toBool());
  // The twelve are the .wav files: the five plain ones plus Ryan, Float, Extensible, NotAudio,
  // Empty, Huge and TooLong; the .txt files are not counted.
  EXPECT_EQ(result["total_scanned"].toInt(), 12);  // nothing under design_sessions or embeddings
  EXPECT_EQ(result["files_processed"].toInt(), 12);
  EXPECT_EQ(result["invalid_profiles"].toInt(), 4);
  // Eight valid recordings (the five plain ones, Ryan, Float and Extensible) plus the five saved
  // voices.
  EXPECT_EQ(result["valid_profiles"].toInt(), 8 + 5);  // recordings (floating point and extensible ones too) + embedding voices

  const auto profiles = manager->get_profiles();
  QStringList expected = kBundled;
  expected << "Clear" << "Short 8k" << "Long" << QString::fromUtf8("-Zoë's \"quoted\" take") << "Loud"
           << "Float" << "Extensible" << "Nova" << "Aurora" << "happy" << "Broken" << "Escaping";
  // Ryan is both a built-in speaker and a recording but appears once, so the list holds 9 + 7 + 5
  // = 21 names.
  EXPECT_EQ(sorted(names_of(profiles)), sorted(expected));
  EXPECT_EQ(names_of(manager->get_valid_profiles()), names_of(profiles));

  const auto &ryan = profiles.at("Ryan");
  EXPECT_EQ(ryan.voice_type, VoiceType::CLONED) << "a recording replaces the built-in speaker of that name";
  EXPECT_EQ(ryan.file_path, voice("Ryan.wav"));
  EXPECT_EQ(profiles.at("Vivian").voice_type, VoiceType::BUNDLED);
  EXPECT_EQ(profiles.at("Clear").transcription, "Hello from the clear voice.");
  EXPECT_DOUBLE_EQ(*profiles.at("Long").duration, 40.0);

  const auto &nova = profiles.at("Nova");
  EXPECT_EQ(nova.voice_type, VoiceType::EMBEDDING);
  EXPECT_EQ(nova.available_emotions, (QStringList{"neutral", "happy"})) << "sad is listed but not saved";
  EXPECT_EQ(nova.description, "Bright narrator");
  EXPECT_EQ(nova.transcription, "Reference line");
  // duration is the 2.0 s preview's, not the 5.0 s of the neutral source recording.
  EXPECT_DOUBLE_EQ(*nova.duration, 2.0);
  EXPECT_EQ(nova.checkpoint_path, voice("embeddings/Nova"));
  EXPECT_EQ(nova.available_tiers.at("neutral"), (QStringList{"1.7", "0.6"}));

  const auto &aurora = profiles.at("Aurora");
  EXPECT_EQ(aurora.available_emotions, (QStringList{"neutral", "sad"}));
  EXPECT_EQ(aurora.checkpoint_path, voice("embeddings/aurora_v2"));

  const auto &legacy = profiles.at("happy");
  EXPECT_EQ(legacy.available_emotions, QStringList{"neutral"});
  // In the legacy layout checkpoint_path is the prompt file itself, while the base folder and the
  // preview are derived from the folder that holds it.
  EXPECT_EQ(legacy.checkpoint_path, voice("embeddings/happy/embedding.pt"));
  EXPECT_EQ(legacy.get_embedding_base_dir(), voice("embeddings/happy"));
  EXPECT_EQ(legacy.get_preview_audio_path(), voice("embeddings/happy/preview.wav"));

  EXPECT_EQ(profiles.at("Broken").available_emotions, QStringList{"neutral"});
  EXPECT_EQ(profiles.at("Escaping").file_path, "embedding://Escaping") << "a path-like metadata name is not taken";

  QStringList listed;
  // The scan result lists recordings only: no built-in speakers, no saved voices and none of the
  // invalid files.
  for (const auto &entry : result["profiles"].toList()) listed << entry.toMap()["name"].toString();
  EXPECT_EQ(sorted(listed), sorted({"Clear", "Short 8k", "Long", QString::fromUtf8("-Zoë's \"quoted\" take"), "Loud",
                                    "Ryan", "Float", "Extensible"}));
}

TEST_F(VoiceLibrary, StudioVoiceSavedInTheProgramsOwnEmbeddingFormatIsListed) {
  QString why;
  // Skips, with the reason, when the tensor library cannot be loaded, since real prompts are saved
  // and read back below.
  if (!tensor_library_available(&why)) GTEST_SKIP() << "tensor library unavailable: " << why.toStdString();
  const QString studio = voice("embeddings/Studio Voice");
  // Builds a prompt item whose speaker embedding has |width| floats of 0.25; the 1.7 tier gets
  // 2048 and each 0.6 tier 1024, so the sizes read back show which file a path led to.
  const auto prompt = [](size_t width) {
    return make_prompt_item({1, 2, 3}, std::vector<float>(width, 0.25f), false, true, QStringLiteral("Reference"));
  };
  save_embedding_file(prompt(2048), studio + "/neutral/1.7/embedding.pt");
  save_embedding_file(prompt(1024), studio + "/neutral/0.6/embedding.pt");
  save_embedding_file(prompt(1024), studio + "/angry/0.6/embedding.pt");
  write_pcm_wav(studio + "/neutral/source_audio.wav", 4.0, 24000);

  auto manager = started();
  const auto profiles = manager->get_valid_profiles();
  ASSERT_EQ(profiles.count("Studio Voice"), 1u);
  const auto &voice_profile = profiles.at("Studio Voice");
  EXPECT_EQ(voice_profile.available_emotions, (QStringList{"neutral", "angry"}));
  EXPECT_EQ(voice_profile.available_tiers.at("neutral"), (QStringList{"1.7", "0.6"}));
  EXPECT_EQ(voice_profile.get_emotion_source_audio_path("neutral"), studio + "/neutral/source_audio.wav");
  // The paths the library hands out lead to prompts the speech engine can read.
  EXPECT_EQ(load_embedding_file(voice_profile.get_emotion_embedding_path("neutral", "0.6")).ref_spk_embedding.size(), 1024u);
  // angry has only the 0.6 tier, so the path asked for without a tier leads to the 1024-float
  // prompt.
  EXPECT_EQ(load_embedding_file(voice_profile.get_emotion_embedding_path("angry")).ref_spk_embedding.size(), 1024u);
  EXPECT_TRUE(is_usable_embedding_voice_folder(studio));
}

TEST_F(VoiceLibrary, RestartReadsTheCacheAndRescansOnlyWhatChanged) {
  add_plain_recordings();
  {
    // The first run's startup scan and stop() leave a cache of nine speakers and five recordings.
    auto first = started();
    EXPECT_EQ(first->get_valid_profiles().size(), 9u + 5u);
    EXPECT_TRUE(run(first->stop()));
  }
  ASSERT_TRUE(QFileInfo(cache_path()).isFile());

  // Loud gets new content (5 s at 22050 Hz), Clear only a newer time, Short 8k is deleted and New
  // is added.
  write_pcm_wav(voice("Loud.WAV"), 5.0, 22050);              // new content
  QFile clear(voice("Clear.wav"));                            // same content, newer time
  ASSERT_TRUE(clear.open(QIODevice::ReadWrite));
  ASSERT_TRUE(clear.setFileTime(QDateTime::currentDateTime().addSecs(30), QFileDevice::FileModificationTime));
  clear.close();
  QFile::remove(voice("Short 8k.wav"));
  copy_fixture("clear_mono_16k.wav", voice("New.wav"));

  auto second = started(false);
  // Entries whose file is missing are dropped while the cache is read, before any scan.
  EXPECT_EQ(second->get_profiles().count("Short 8k"), 0u) << "a deleted recording is not loaded from the cache";
  const QVariantMap result = run(second->scan_voice_directory());
  // Five .wav files remain; Loud, Clear and New differ from their stamps (New has none) and are
  // read again, while Long and Zoë come from the cache.
  EXPECT_EQ(result["total_scanned"].toInt(), 5);
  EXPECT_EQ(result["files_processed"].toInt(), 3);  // Loud, Clear, New
  EXPECT_EQ(result["cached_files"].toInt(), 2);     // Long, Zoë
  EXPECT_EQ(result["valid_profiles"].toInt(), 5);
  const auto profiles = second->get_profiles();
  EXPECT_EQ(profiles.count("New"), 1u);
  EXPECT_DOUBLE_EQ(*profiles.at("Loud").duration, 5.0);

  // Within one run, the next incremental scan reads nothing again.
  const QVariantMap again = run(second->scan_voice_directory());
  // The scan just made updated the stamps, so nothing differs from them.
  EXPECT_EQ(again["files_processed"].toInt(), 0);
  EXPECT_EQ(again["cached_files"].toInt(), 5);
}

TEST_F(VoiceLibrary, IncrementalScanPicksUpAddedTouchedAndDeletedFiles) {
  add_plain_recordings();
  auto manager = started();
  // One recording deleted, one added, and Clear overwritten with content that is not audio.
  QFile::remove(voice("sub/deep/Long.wav"));
  copy_fixture("short_8k_stereo_8bit.wav", voice("sub/Added.wav"));
  copy_fixture("not_audio.wav", voice("Clear.wav"));  // replaced by a file that is no longer usable

  const QVariantMap result = run(manager->scan_voice_directory());
  // Added and the replaced Clear are read; the other three keep their stamps.
  EXPECT_EQ(result["files_processed"].toInt(), 2);
  EXPECT_EQ(result["invalid_profiles"].toInt(), 1);
  const auto profiles = manager->get_profiles();
  EXPECT_EQ(profiles.count("Long"), 0u);
  EXPECT_EQ(profiles.count("Added"), 1u);
  // An unusable replacement is counted invalid; the old record of that name stays until a full rescan.
  const QVariantMap full = run(manager->force_rescan());
  EXPECT_FALSE(full["incremental"].toBool());
  EXPECT_EQ(manager->get_profiles().count("Clear"), 0u);
  EXPECT_EQ(manager->get_profiles().count("Vivian"), 1u) << "built-in speakers come back after a full rescan";
}

TEST_F(VoiceLibrary, ScansRequestedTogetherRunOneAfterTheOther) {
  add_plain_recordings();
  auto manager = started(false);
  // Both scans are requested before either is awaited; the counts show the full scan read all five
  // files and the incremental one then found every entry fresh.
  auto full = manager->force_rescan();
  auto incremental = manager->scan_voice_directory();  // waits for the full scan's lock
  const QVariantMap first = run(std::move(full));
  const QVariantMap second = run(std::move(incremental));
  EXPECT_EQ(first["files_processed"].toInt(), 5);
  EXPECT_EQ(second["files_processed"].toInt(), 0);
  EXPECT_EQ(second["cached_files"].toInt(), 5);
}

TEST_F(VoiceLibrary, CorruptCacheIsBackedUpAndTheLibraryRebuilt) {
  add_plain_recordings();
  QDir().mkpath(root_.file("config"));
  // JSON cut off mid-entry, so parsing the cache fails.
  const QByteArray damaged = R"({"profiles": [{"name": "Clear", "file_path": )";
  write_text(cache_path(), damaged);

  test::LogCapture log;
  auto manager = started();
  EXPECT_TRUE(log.contains("Starting with fresh cache after corruption recovery"));
  const auto backups = QDir(root_.file("config")).entryList({".voice_cache.backup.*"}, QDir::Files | QDir::Hidden);
  ASSERT_EQ(backups.size(), 1);
  QFile backup(root_.file("config/" + backups.first()));
  ASSERT_TRUE(backup.open(QIODevice::ReadOnly));
  // The backup holds the damaged bytes unchanged.
  EXPECT_EQ(backup.readAll(), damaged);

  EXPECT_EQ(manager->get_valid_profiles().size(), 9u + 5u);
  const json cache = read_json(cache_path());
  ASSERT_TRUE(cache.is_object());
  EXPECT_EQ(cache["cache_version"], "1.0");
  // Nine built-in speakers and five recordings make the 14 entries written after the rebuild.
  EXPECT_EQ(cache["profiles"].size(), 14u);
}

TEST_F(VoiceLibrary, OptimizedVoicesComeFromTheCacheAndSurviveAFullRescan) {
  add_plain_recordings();
  // The checkpoint folder exists while config.json is in it; removing the folder further down
  // drops the voice.
  const QString checkpoint = root_.file("checkpoints/tuned");
  write_text(checkpoint + "/config.json", "{}");
  // Writes a cache with one optimized voice, selected as active, under the given cache version.
  const auto cache_with_version = [&](const char *version) {
    json cache;
    cache["profiles"] = json::array({json{{"name", "Tuned"}, {"file_path", "optimized://Tuned"},
                                          {"checkpoint_path", checkpoint.toStdString()}, {"speaker_name", "spk"},
                                          {"description", "Fine-tuned"}, {"voice_type", "optimized"}}});
    cache["active_profile"] = "Tuned";
    cache["cache_version"] = version;
    write_text(cache_path(), QByteArray::fromStdString(cache.dump(2)));
  };

  cache_with_version("0.9");
  {
    test::LogCapture log;
    auto manager = started();
    // A version other than 1.0 is discarded whole, the active selection included.
    EXPECT_TRUE(log.contains("Cache version 0.9 incompatible, clearing cache"));
    EXPECT_EQ(manager->get_profiles().count("Tuned"), 0u) << "an incompatible cache loads nothing";
    EXPECT_FALSE(manager->get_active_profile().has_value());
    EXPECT_EQ(read_json(cache_path())["cache_version"], "1.0") << "and is rewritten after the start-up scan";
  }

  cache_with_version("1.0");
  auto manager = started();
  ASSERT_EQ(manager->get_profiles().count("Tuned"), 1u);
  EXPECT_EQ(manager->get_active_profile()->name, "Tuned");
  // An optimized voice selects the CUSTOM_VOICE model, as built-in speakers do below.
  EXPECT_EQ(manager->get_active_profile_model_type(), QwenModelType::CUSTOM_VOICE);
  EXPECT_EQ(manager->get_profiles().at("Tuned").speaker_name, "spk");

  // A full rescan keeps the optimized voice while its checkpoint folder exists, besides reading
  // the recordings again.
  run(manager->force_rescan());
  EXPECT_EQ(manager->get_profiles().count("Tuned"), 1u);
  EXPECT_EQ(manager->get_profiles().count("Clear"), 1u);

  QDir(root_.file("checkpoints")).removeRecursively();
  run(manager->force_rescan());
  EXPECT_EQ(manager->get_profiles().count("Tuned"), 0u) << "a voice whose checkpoint is gone is dropped";
}

TEST_F(VoiceLibrary, DamagedCacheEntriesAreSkippedOneByOne) {
  add_plain_recordings();
  const QFileInfo clear(voice("Clear.wav"));
  const QFileInfo zoe(voice(QString::fromUtf8("-Zoë's \"quoted\" take.wav")));
  // The modification time in seconds with a fractional part, the same form as in the cache
  // entries.
  const double clear_mtime = clear.lastModified().toMSecsSinceEpoch() / 1000.0;
  json cache;
  // Only Clear's entry has stamps matching its file, so its cached transcription is kept. Zoe's
  // size of 1 is stale, a number as name and a bare string are malformed, and Gone's file does not
  // exist.
  cache["profiles"] = json::array({
      json{{"name", "Clear"}, {"file_path", clear.absoluteFilePath().toStdString()}, {"transcription", "cached text"},
           {"duration", 3.5}, {"file_mtime", clear_mtime}, {"file_size", clear.size()}},
      json{{"name", "Zoe"}, {"file_path", zoe.absoluteFilePath().toStdString()}, {"file_mtime", clear_mtime},
           {"file_size", 1}},  // stale: the file has changed since
      json{{"name", 5}, {"file_path", voice("Loud.WAV").toStdString()}},
      "not an entry",
      json{{"name", "Gone"}, {"file_path", voice("Gone.wav").toStdString()}},
  });
  cache["cache_version"] = "1.0";
  write_text(cache_path(), QByteArray::fromStdString(cache.dump()));

  auto manager = started(false);
  const auto profiles = manager->get_profiles();
  ASSERT_EQ(profiles.count("Clear"), 1u);
  EXPECT_EQ(profiles.at("Clear").transcription, "cached text");
  EXPECT_EQ(profiles.count("Zoe"), 0u);
  EXPECT_EQ(profiles.count("Gone"), 0u);

  const QVariantMap result = run(manager->scan_voice_directory());
  // Clear is trusted; the other four plain recordings are read, Zoë included despite her stale
  // entry.
  EXPECT_EQ(result["cached_files"].toInt(), 1) << "only the entry whose stamps matched is trusted";
  EXPECT_EQ(result["files_processed"].toInt(), 4);
}

TEST_F(VoiceLibrary, ActiveVoiceIsSavedInTheBackgroundAndRestored) {
  add_plain_recordings();
  add_embedding_voices();
  {
    auto manager = started();
    // A refused request emits nothing, so the three accepted changes below give three emissions.
    QSignalSpy changed(manager.get(), &VoiceProfileManager::active_profile_changed);
    EXPECT_FALSE(manager->set_active_profile("Nobody"));
    EXPECT_FALSE(manager->get_active_profile().has_value());

    EXPECT_TRUE(manager->set_active_profile("Vivian"));
    // Built-in speakers select the CUSTOM_VOICE model, saved voices the BASE one.
    EXPECT_EQ(manager->get_active_profile_model_type(), QwenModelType::CUSTOM_VOICE);
    EXPECT_TRUE(manager->set_active_profile("Nova"));
    EXPECT_EQ(manager->get_active_profile_model_type(), QwenModelType::BASE);
    EXPECT_TRUE(manager->set_active_profile("Clear"));
    EXPECT_FALSE(manager->set_active_profile("Missing"));
    EXPECT_EQ(manager->get_active_profile()->name, "Clear") << "a refused request leaves the selection alone";
    EXPECT_EQ(changed.size(), 3);
    // set_active_profile starts a cache save in the background; the file is read only after that
    // save has finished.
    finish_background_saves(*manager);
    EXPECT_EQ(read_json(cache_path())["active_profile"], "Clear");
  }
  auto restarted = started();
  ASSERT_TRUE(restarted->get_active_profile().has_value());
  EXPECT_EQ(restarted->get_active_profile()->name, "Clear");
  // An empty name clears the selection and counts as accepted.
  EXPECT_TRUE(restarted->set_active_profile(QString()));
  EXPECT_FALSE(restarted->get_active_profile().has_value());
  EXPECT_EQ(restarted->get_active_profile_model_type(), std::nullopt);

  // Built-in speakers and saved voices are not cache entries of their own
  // kind, yet the selection of one comes back too.
  for (const char *name : {"Serena", "Aurora"}) {
    {
      // The save finishes before the next manager starts on the same root and reads it.
      EXPECT_TRUE(restarted->set_active_profile(name));
      finish_background_saves(*restarted);
    }
    auto again = started();
    ASSERT_TRUE(again->get_active_profile().has_value()) << name;
    EXPECT_EQ(again->get_active_profile()->name, name);
  }
  // Aurora was the last selection saved; once its folder is gone the next start drops the
  // selection.
  QDir(voice("embeddings/aurora_v2")).removeRecursively();
  auto without_voice = started();
  EXPECT_FALSE(without_voice->get_active_profile().has_value()) << "a selection whose voice is gone is dropped";
}

TEST_F(VoiceLibrary, StopWaitsForTheBackgroundSave) {
  add_plain_recordings();
  auto manager = started();
  // Right after the selection returns, its save is still pending.
  EXPECT_TRUE(manager->set_active_profile("Long"));
  EXPECT_TRUE(manager->has_pending_cache_save());
  // stop() waits for that save, so the cache holds the selection afterwards.
  EXPECT_TRUE(run(manager->stop()));
  EXPECT_EQ(manager->status(), ServiceStatus::STOPPED);
  EXPECT_FALSE(manager->has_pending_cache_save());
  EXPECT_EQ(read_json(cache_path())["active_profile"], "Long");
}

TEST_F(VoiceLibrary, OverlappingCacheSavesLeaveTheNewestCompleteFile) {
  add_plain_recordings();
  auto manager = started();
  // Each save_cache task is kept unawaited while the selection keeps changing, so these writes
  // overlap with the background saves that set_active_profile starts.
  std::vector<QCoro::Task<bool>> saves;
  for (const char *name : {"Vivian", "Serena", "Clear", "Dylan", "Long"}) {
    EXPECT_TRUE(manager->set_active_profile(name));
    saves.push_back(manager->save_cache());
  }
  // Sohee is chosen after the last explicit save was requested, so only a later background save
  // can put it in the file.
  EXPECT_TRUE(manager->set_active_profile("Sohee"));
  for (auto &save : saves) EXPECT_TRUE(run(std::move(save)));
  finish_background_saves(*manager);

  const json cache = read_json(cache_path());
  ASSERT_TRUE(cache.is_object());
  EXPECT_EQ(cache["active_profile"], "Sohee");
  EXPECT_EQ(cache["profiles"].size(), 14u);
  // After all writes the config folder holds nothing but the cache itself.
  const auto leftovers = QDir(root_.file("config")).entryList(QDir::Files | QDir::Hidden);
  EXPECT_EQ(leftovers, QStringList{".voice_cache.json"}) << "no temporary files are left behind";
}

TEST_F(VoiceLibrary, CacheEntriesCarryStampsAndEscapedText) {
  add_plain_recordings();
  auto manager = started();
  QFile file(cache_path());
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray raw = file.readAll();
  EXPECT_TRUE(raw.contains("Zo\\u00eb")) << "non-ASCII is escaped in the cache";
  EXPECT_FALSE(raw.contains("Zo\xc3\xab"));
  // This parse throws on invalid JSON and so fails the test; ordered_json keeps keys in file
  // order, so the comparison below checks the order written.
  const json cache = json::parse(raw.constBegin(), raw.constEnd());
  for (const auto &entry : cache["profiles"]) {
    std::vector<std::string> keys;
    for (const auto &item : entry.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "file_path", "transcription", "duration", "is_valid", "voice_type",
                                              "emotion_capable", "checkpoint_path", "speaker_name", "description",
                                              "available_emotions", "file_mtime", "file_size", "cached_at"}));
    if (entry["name"] == "Clear") {
      EXPECT_EQ(entry["file_size"], QFileInfo(voice("Clear.wav")).size());
      EXPECT_EQ(entry["voice_type"], "cloned");
    }
    if (entry["name"] == "Vivian") {
      EXPECT_EQ(entry["file_path"], "bundled://Vivian");
      // Built-in speakers have no file, so their stamps are null.
      EXPECT_TRUE(entry["file_mtime"].is_null());
    }
  }
  EXPECT_TRUE(cache["last_updated"].is_number());
}

TEST_F(VoiceLibrary, SavedVoiceChangedBetweenRunsIsReadAfresh) {
  add_embedding_voices();
  {
    auto manager = started();
    // This manager is only destroyed, not stopped; its startup scan already wrote the cache that
    // the next start reads.
    EXPECT_EQ(manager->get_profiles().at("Aurora").available_emotions, (QStringList{"neutral", "sad"}));
  }
  // Aurora gains a happy prompt in the tiered layout and a new transcription, and Nova is removed.
  write_placeholder_embedding(voice("embeddings/aurora_v2/happy/1.7/embedding.pt"));
  write_text(voice("embeddings/aurora_v2/metadata.json"), R"({"name": "Aurora", "transcription": "New reference"})");
  QDir(voice("embeddings/Nova")).removeRecursively();

  auto manager = started();
  const auto profiles = manager->get_profiles();
  // The new emotion shows up between neutral and sad, so the cached entry was not reused.
  EXPECT_EQ(profiles.at("Aurora").available_emotions, (QStringList{"neutral", "happy", "sad"}));
  EXPECT_EQ(profiles.at("Aurora").transcription, "New reference");
  EXPECT_EQ(profiles.count("Nova"), 0u);
}

TEST_F(VoiceLibrary, UnreadableFoldersAndSymlinkLoopsDoNotStopTheScan) {
  add_plain_recordings();
  copy_fixture("clear_mono_16k.wav", voice("locked/Hidden.wav"));
  write_placeholder_embedding(voice("embeddings/Sealed/neutral/embedding.pt"));
  // sub/loop points back at the voice folder and alias_of_deep at sub/deep, so a scan that
  // followed links would loop or see Long twice.
  ASSERT_TRUE(QFile::link(voices(), voice("sub/loop")));            // points back up the tree
  ASSERT_TRUE(QFile::link(voice("sub/deep"), voice("alias_of_deep")));  // the same folder twice
  // With every permission cleared, these folders cannot be read once the override is dropped.
  QFile::setPermissions(voice("locked"), {});
  QFile::setPermissions(voice("embeddings/Sealed"), {});

  QVariantMap result;
  std::map<QString, VoiceProfile> profiles;
  test::LogCapture log;
  {
    // Objects in this block are destroyed in reverse order, so the manager, and any thread it
    // started, is gone before the capabilities return.
    WithoutPermissionOverride as_ordinary_user;
    auto manager = started(false);
    result = run(manager->scan_voice_directory());
    profiles = manager->get_profiles();
  }
  // Permissions are given back so that the temporary root can be deleted afterwards.
  QFile::setPermissions(voice("locked"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile::setPermissions(voice("embeddings/Sealed"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  EXPECT_TRUE(result["success"].toBool());
  // The five plain recordings, Long counted once despite the alias; Hidden.wav in the locked
  // folder is never seen.
  EXPECT_EQ(result["total_scanned"].toInt(), 5) << "each real file once, nothing from the locked folder";
  EXPECT_TRUE(log.contains("Skipping voice folder that cannot be read: " + voice("locked")));
  EXPECT_TRUE(log.contains("Failed to load embedding voice from " + voice("embeddings/Sealed")));
  EXPECT_TRUE(log.contains("Not following " + voice("sub/loop")));
  EXPECT_EQ(profiles.count("Hidden"), 0u);
  EXPECT_EQ(profiles.count("Sealed"), 0u);
  EXPECT_EQ(profiles.count("Long"), 1u);
}

TEST_F(VoiceLibrary, StartNeedsAWritableVoiceFolderButNotACacheFolder) {
  write_text(root_.file("not_a_folder"), "file in the way");
  // A file stands where the voice folder should be, so start() fails and the status becomes ERROR.
  VoiceProfileManager blocked(root_.file("not_a_folder"));
  EXPECT_FALSE(run(blocked.start()));
  EXPECT_EQ(blocked.status(), ServiceStatus::ERROR);

  write_text(root_.file("blocker"), "file in the way");
  // The cache's folder cannot be made because a file named blocker is in the way, yet start()
  // succeeds.
  VoiceProfileManager no_cache(voices(), root_.file("blocker/.voice_cache.json"));
  EXPECT_TRUE(run(no_cache.start()));
  // With no recordings only the nine built-in speakers are listed.
  EXPECT_EQ(no_cache.get_valid_profiles().size(), 9u);
  EXPECT_FALSE(run(no_cache.save_cache()));
  // start() creates the voice folder, and its write probe does not remain there.
  EXPECT_TRUE(QFile::exists(voices()));
  EXPECT_FALSE(QFile::exists(voice(".write_test")));
}

TEST_F(VoiceLibrary, DefaultsResolveAgainstTheApplicationRootAndHealthIsReported) {
  QTemporaryDir elsewhere;
  const QString previous = QDir::currentPath();
  // The working directory is changed only while the manager is built, showing that the default
  // paths do not depend on it.
  QDir::setCurrent(elsewhere.path());
  VoiceProfileManager manager;
  QDir::setCurrent(previous);
  EXPECT_EQ(manager.voice_directory(), voices());
  EXPECT_EQ(manager.cache_file(), cache_path());

  // Before start() the check fails as not running.
  auto [healthy, error] = run(manager.health_check());
  EXPECT_FALSE(healthy);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, "SERVICE_NOT_RUNNING");
  EXPECT_EQ(error->user_message, "VoiceProfileManager service is not running");

  ASSERT_TRUE(run(manager.start()));
  EXPECT_TRUE(run(manager.health_check()).first);

  // A folder is moved into the cache's place, so the cache path exists but is not a file.
  QDir().mkpath(cache_path() + ".d");
  QFile::remove(cache_path());
  QDir().rename(cache_path() + ".d", cache_path());
  auto cache_check = run(manager.health_check());
  EXPECT_EQ(cache_check.second->code, "CACHE_FILE_INVALID");
  // A cache path that is not a usable file is reported at WARNING severity.
  EXPECT_EQ(cache_check.second->severity, ErrorSeverity::WARNING);

  QDir(voices()).removeRecursively();
  auto missing = run(manager.health_check());
  EXPECT_FALSE(missing.first);
  EXPECT_EQ(missing.second->code, "VOICE_DIRECTORY_MISSING");
  EXPECT_TRUE(missing.second->user_message.contains(voices()));

  EXPECT_FALSE(run(manager.scan_voice_directory())["success"].toBool());
  // The scan reports the missing folder in its error text, and stop() still succeeds afterwards.
  EXPECT_EQ(run(manager.scan_voice_directory())["error"].toString(), "Directory not found: " + voices());
  EXPECT_TRUE(run(manager.stop()));
  EXPECT_EQ(manager.status(), ServiceStatus::STOPPED);
}

}  // namespace
}  // namespace ondrel
