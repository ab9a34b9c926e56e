// Each kind of voice is spoken through its own generation operation, with the
// real controller, voice library and built-in speech engine (offscreen; the
// playback outcome does not matter here). The voices are laid out on disk the
// way the library finds them: recordings in the voice folder, embedding voice
// folders, and the voice cache that a previous run left behind.
#include "test_paths.h"
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>

#include "app/ondrel_app.h"
#include "engines/tts/voice_analysis.h"
#include "services/qwen_tts_service.h"
#include "services/voice_profile_service.h"
#include "support/async_test.h"
#include "support/file_helpers.h"
#include "support/log_capture.h"
#include "support/private_runtime_dir.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"
#include "support/voice_test_files.h"
#include "ui/components/emotion_selector.h"
#include "ui/main_window.h"
#include "utils/audio_file_reader.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

const QString kTunedSpeaker = QStringLiteral("tuned_speaker");

// What one speak request did.
struct SpeakOutcome {
  QString generation;           // the operation the speech service used; empty when none ran
  QString status;               // the first status after "Generating speech..."
  std::vector<float> audio;     // the generated audio (from the replay file), empty when none
  int sample_rate_hz = 0;
  bool button_enabled = false;  // generate button once the request settled
};

double seconds_of(const SpeakOutcome &outcome) {
  return outcome.sample_rate_hz > 0 ? static_cast<double>(outcome.audio.size()) / outcome.sample_rate_hz : 0.0;
}

double median_pitch_hz(const SpeakOutcome &outcome) {
  return analyse_voice(outcome.audio, outcome.sample_rate_hz).median_pitch_hz;
}

class VoiceKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The replay file lives in the runtime folder: keep it private to this test.
    runtime_.emplace(root_.file(QStringLiteral("runtime")));

    const QString fixture = test::voice_fixture(QStringLiteral("clear_mono_16k.wav"));
    voices_ = root_.file(QStringLiteral("voice_files"));
    QDir().mkpath(voices_);
    ASSERT_TRUE(QFile::copy(fixture, voices_ + QStringLiteral("/Narrator.wav")));
    ASSERT_TRUE(QFile::copy(test::voice_fixture(QStringLiteral("clear_mono_16k.txt")),
                            voices_ + QStringLiteral("/Narrator.txt")));
    ASSERT_TRUE(QFile::copy(fixture, voices_ + QStringLiteral("/Untranscribed.wav")));
    // A saved voice whose prompt the real engine extracts from the recording.
    QProcess say;
    say.start(QStringLiteral(ONDREL_BIN_DIR "/ondrel-say"),
              {QStringLiteral("--clone"), fixture, QStringLiteral("--ref-text"), QStringLiteral("Hello from the clear voice."),
               QStringLiteral("--save-prompt"), voices_ + QStringLiteral("/embeddings/Saved/neutral/1.7/embedding.pt"),
               QStringLiteral("--out"), root_.file(QStringLiteral("prompt_check.wav")), QStringLiteral("Checking.")});
    ASSERT_TRUE(say.waitForFinished(60000));
    ASSERT_EQ(say.exitCode(), 0) << say.readAllStandardError().toStdString();
    // A second saved voice, whose folder goes missing while the program runs.
    ASSERT_TRUE(QDir().mkpath(voices_ + QStringLiteral("/embeddings/Lost/neutral/1.7")));
    ASSERT_TRUE(QFile::copy(voices_ + QStringLiteral("/embeddings/Saved/neutral/1.7/embedding.pt"),
                            voices_ + QStringLiteral("/embeddings/Lost/neutral/1.7/embedding.pt")));
  }

  void TearDown() override {
    if (app_) test::run(app_->cleanup_async());
    runtime_.reset();
  }

  void start_program() {
    app_ = std::make_unique<OndrelApp>(qobject_cast<QApplication *>(QCoreApplication::instance()));
    ASSERT_TRUE(test::run(app_->initialize_async()));
    window_ = app_->main_window();
    ASSERT_NE(window_, nullptr);
  }

  // A fine-tuned checkpoint folder as the built-in engine reads it.
  QString write_checkpoint(const QString &folder_name, const QByteArray &config) {
    const QString folder = root_.file(QStringLiteral("checkpoints/") + folder_name);
    test::write_file(folder + QStringLiteral("/config.json"), config);
    return folder;
  }

  // The voice cache as a previous run wrote it; "file_mtime" and "file_size"
  // are the recordings' real stamps, so the start-up scan keeps the entries.
  void write_voice_cache(const nlohmann::json &profiles) {
    nlohmann::json cache;
    cache["profiles"] = nlohmann::json::array();
    for (auto entry : profiles) {
      const QFileInfo info(QString::fromStdString(entry["file_path"].get<std::string>()));
      if (info.isFile()) {
        entry["file_mtime"] = info.fileTime(QFileDevice::FileModificationTime).toMSecsSinceEpoch() / 1000.0;
        entry["file_size"] = info.size();
      } else {
        entry["file_mtime"] = nullptr;
        entry["file_size"] = nullptr;
      }
      entry["cached_at"] = 0.0;
      cache["profiles"].push_back(entry);
    }
    cache["active_profile"] = nullptr;
    cache["last_updated"] = nullptr;
    cache["cache_version"] = "1.0";
    test::write_file(root_.file(QStringLiteral("config/.voice_cache.json")), QByteArray::fromStdString(cache.dump(2)));
  }

  static nlohmann::json designed_entry(const QString &name, const QString &file, const QString &description) {
    return {{"name", name.toStdString()},         {"file_path", file.toStdString()},
            {"transcription", description.toStdString()}, {"duration", nullptr},
            {"is_valid", true},                   {"voice_type", "designed"},
            {"emotion_capable", true},            {"checkpoint_path", nullptr},
            {"speaker_name", ""},                 {"description", ""},
            {"available_emotions", {"neutral", "happy", "sad", "angry", "flirtatious"}}};
  }

  static nlohmann::json optimized_entry(const QString &name, const QString &checkpoint, const QString &speaker) {
    return {{"name", name.toStdString()},
            {"file_path", ("optimized://" + name).toStdString()},
            {"transcription", ""},
            {"duration", nullptr},
            {"is_valid", true},
            {"voice_type", "optimized"},
            {"emotion_capable", true},
            {"checkpoint_path", checkpoint.toStdString()},
            {"speaker_name", speaker.toStdString()},
            {"description", "Fine-tuned in a studio"},
            {"available_emotions", {"neutral", "happy", "sad", "angry", "flirtatious"}}};
  }

  // Activates |voice|, picks the emotion with |emotion_key|, speaks, and
  // reports what happened once the request has settled.
  SpeakOutcome speak_and_observe(const QString &voice, Qt::Key emotion_key = Qt::Key_F1) {
    app_->_on_voice_changed(voice);
    const auto active = app_->voice_manager()->get_active_profile();
    EXPECT_TRUE(active && active->name == voice) << voice.toStdString();
    QTest::keyClick(window_, emotion_key);
    const QString replay_file = app_->tts_service()->get_cached_audio_path();
    if (!replay_file.isEmpty()) QFile::remove(replay_file);

    test::LogCapture log;
    window_->text_input()->setPlainText(QStringLiteral("A short test sentence."));
    QTest::keyClick(window_->text_input(), Qt::Key_Return);
    auto statuses = [&] {
      QStringList found;
      for (const QString &line : log.text().split(QLatin1Char('\n'))) {
        if (line.startsWith(QStringLiteral("OndrelApp - Status: "))) found << line.mid(20);
      }
      return found;
    };
    // The request ends with its playback report (whatever the sound setup);
    // wait for that so it cannot show up in the next request.
    EXPECT_TRUE(test::process_events_until([&] { return statuses().size() >= 2 && !app_->is_speaking(); }, 60s))
        << voice.toStdString();

    SpeakOutcome outcome;
    const QStringList shown = statuses();
    EXPECT_EQ(shown.value(0), QStringLiteral("Generating speech...")) << voice.toStdString();
    outcome.status = shown.value(shown.size() - 1);
    outcome.button_enabled = window_->findChild<QPushButton *>(QStringLiteral("generate_button"))->isEnabled();
    for (const QString &line : log.text().split(QLatin1Char('\n'))) {
      if (line.startsWith(QStringLiteral("QwenTTSService - Generation: "))) outcome.generation = line.mid(29);
    }
    const QString written = app_->tts_service()->get_cached_audio_path();
    if (!written.isEmpty()) {
      const DecodedAudio audio = read_audio_file(written);
      outcome.audio = audio.samples;
      outcome.sample_rate_hz = audio.sample_rate_hz;
    }
    return outcome;
  }

  test::TempAppRoot root_;
  std::optional<test::PrivateRuntimeDir> runtime_;
  QString voices_;
  std::unique_ptr<OndrelApp> app_;
  MainWindow *window_ = nullptr;
};

TEST_F(VoiceKindsTest, EachVoiceKindUsesItsOwnOperation) {
  start_program();
  ASSERT_TRUE(test::process_events_until([&] { return app_->voice_manager()->get_profiles().count(QStringLiteral("Saved")); }, 20s));
  struct Case {
    QString voice;
    Qt::Key emotion_key;
    QString generation;
  };
  // Neutral (F1) sends its own instruction text too; the engine reads it as plain speech.
  const Case cases[] = {
      {QStringLiteral("Vivian"), Qt::Key_F1, QStringLiteral("CustomVoice with Vivian, instruction given")},
      {QStringLiteral("Vivian"), Qt::Key_F2, QStringLiteral("CustomVoice with Vivian, instruction given")},
      {QStringLiteral("Narrator"), Qt::Key_F1, QStringLiteral("Base (Clone) with a recording with its transcript, instruction none")},
      {QStringLiteral("Untranscribed"), Qt::Key_F1,
       QStringLiteral("Base (Clone) with a recording (speaker embedding only), instruction none")},
      {QStringLiteral("Saved"), Qt::Key_F1, QStringLiteral("Base (Clone) with a saved voice prompt, instruction given")},
  };
  for (const auto &c : cases) {
    const SpeakOutcome outcome = speak_and_observe(c.voice, c.emotion_key);
    EXPECT_EQ(outcome.generation, c.generation) << c.voice.toStdString();
    // Generated and handed to playback: the last word is the playback's.
    EXPECT_TRUE(outcome.status.startsWith(QStringLiteral("Audio playback completed")) ||
                outcome.status == QStringLiteral("No audio devices available") ||
                outcome.status.startsWith(QStringLiteral("Audio playback failed")))
        << c.voice.toStdString() << ": " << outcome.status.toStdString();
    EXPECT_GT(seconds_of(outcome), 0.5) << c.voice.toStdString();
  }
}

TEST_F(VoiceKindsTest, ChoosingAVoiceUpdatesTheWindowSavesItAndLoadsItsModelAhead) {
  start_program();
  ASSERT_TRUE(test::process_events_until([&] { return app_->voice_manager()->get_profiles().count(QStringLiteral("Saved")); }, 20s));
  const QStringList all = {QStringLiteral("neutral"), QStringLiteral("happy"), QStringLiteral("sad"),
                           QStringLiteral("angry"), QStringLiteral("flirtatious")};
  struct Case {
    QString voice;
    bool emotion_control;         // the selector as a whole
    QStringList enabled_emotions;  // the buttons that can be clicked
    QwenModelType model;           // loaded before anything is spoken
  };
  const Case cases[] = {
      {QStringLiteral("Ryan"), true, all, QwenModelType::CUSTOM_VOICE},
      {QStringLiteral("Untranscribed"), false, {}, QwenModelType::BASE},
      {QStringLiteral("Vivian"), true, all, QwenModelType::CUSTOM_VOICE},
      // A saved voice recorded with one emotion offers only that one.
      {QStringLiteral("Saved"), true, {QStringLiteral("neutral")}, QwenModelType::BASE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.voice.toStdString());
    Q_EMIT window_->voice_changed(c.voice);
    ASSERT_TRUE(test::process_events_until(
        [&] {
          return window_->findChild<QLabel *>(QStringLiteral("voice_label"))->text() == QStringLiteral("Voice: ") + c.voice &&
                 app_->tts_service()->get_current_model_type() == c.model &&
                 app_->settings()->selected_voice_profile == c.voice;
        },
        20s))
        << window_->findChild<QLabel *>(QStringLiteral("voice_label"))->text().toStdString();
    EXPECT_EQ(window_->emotion_selector()->is_emotion_enabled(), c.emotion_control);
    QStringList enabled;
    for (const QString &id : all)
      if (window_->findChild<QPushButton *>(QStringLiteral("emotion_button_") + id)->isEnabled()) enabled << id;
    EXPECT_EQ(enabled, c.enabled_emotions);
  }
  // The choice outlives the program: it is in the settings file.
  test::run(app_->cleanup_async());
  app_.reset();
  const auto saved = nlohmann::json::parse(test::read_file(root_.file(QStringLiteral("config/settings.json"))).toStdString());
  EXPECT_EQ(saved.value("selected_voice_profile", std::string()), "Saved");
}

TEST_F(VoiceKindsTest, DesignedOptimizedAndIncompleteVoicesTakeTheirOwnRoad) {
  // Designed voices: two described ones far apart, and one whose description
  // was never written (spoken by cloning its sample).
  const QString deep_file = test::copy_fixture(QStringLiteral("clear_mono_16k.wav"), voices_ + QStringLiteral("/Deep.wav"));
  const QString bright_file = test::copy_fixture(QStringLiteral("clear_mono_16k.wav"), voices_ + QStringLiteral("/Bright.wav"));
  const QString sketch_file = test::copy_fixture(QStringLiteral("clear_mono_16k.wav"), voices_ + QStringLiteral("/Sketch.wav"));
  // Optimized voices: the tuned checkpoint speaks as a woman although it was
  // tuned from Ryan, so its audio tells whether its own checkpoint spoke.
  const QString tuned = write_checkpoint(
      QStringLiteral("tuned"),
      R"({"speaker": "tuned_speaker", "base_speaker": "Ryan", "voice": {"gender": "female", "pitch_semitones": 5.0}})");
  const QString unnamed = write_checkpoint(QStringLiteral("unnamed"), R"({"speaker": "someone", "base_speaker": "Ryan"})");
  const QString vanishing = write_checkpoint(QStringLiteral("vanishing"), R"({"speaker": "gone", "base_speaker": "Ryan"})");
  write_voice_cache(nlohmann::json::array(
      {designed_entry(QStringLiteral("Deep"), deep_file, QStringLiteral("A deep, low, resonant baritone man")),
       designed_entry(QStringLiteral("Bright"), bright_file, QStringLiteral("A high, light, young woman's voice")),
       designed_entry(QStringLiteral("Sketch"), sketch_file, QString()),
       optimized_entry(QStringLiteral("Tuned"), tuned, kTunedSpeaker),
       optimized_entry(QStringLiteral("Unnamed"), unnamed, QString()),
       optimized_entry(QStringLiteral("Vanishing"), vanishing, QStringLiteral("gone"))}));
  start_program();
  const auto profiles = app_->voice_manager()->get_profiles();
  for (const char *name : {"Deep", "Bright", "Sketch", "Tuned", "Unnamed", "Vanishing", "Lost"}) {
    ASSERT_TRUE(profiles.count(QString::fromLatin1(name))) << name << " was not found by the library";
  }
  ASSERT_EQ(profiles.at(QStringLiteral("Deep")).voice_type, VoiceType::DESIGNED);
  ASSERT_EQ(profiles.at(QStringLiteral("Tuned")).voice_type, VoiceType::OPTIMIZED);

  // Removed from disk after the library read them.
  ASSERT_TRUE(QDir(vanishing).removeRecursively());
  ASSERT_TRUE(QDir(voices_ + QStringLiteral("/embeddings/Lost")).removeRecursively());

  // Generated and handed to playback: the playback has the last word.
  const QString generated = QStringLiteral("(played)");
  struct Case {
    QString voice;
    Qt::Key emotion_key;
    QString generation;  // empty: nothing may be generated
    QString status;
  };
  const Case cases[] = {
      {QStringLiteral("Deep"), Qt::Key_F1, QStringLiteral("VoiceDesign with a described voice, instruction given"), generated},
      {QStringLiteral("Bright"), Qt::Key_F2, QStringLiteral("VoiceDesign with a described voice, instruction given"), generated},
      {QStringLiteral("Sketch"), Qt::Key_F1,
       QStringLiteral("Base (Clone) with a recording (speaker embedding only), instruction none"), generated},
      {QStringLiteral("Ryan"), Qt::Key_F1, QStringLiteral("CustomVoice with Ryan, instruction given"), generated},
      {QStringLiteral("Tuned"), Qt::Key_F1, QStringLiteral("CustomVoice with %1 / %2, instruction given").arg(tuned, kTunedSpeaker),
       generated},
      {QStringLiteral("Tuned"), Qt::Key_F4, QStringLiteral("CustomVoice with %1 / %2, instruction given").arg(tuned, kTunedSpeaker),
       generated},
      {QStringLiteral("Unnamed"), Qt::Key_F1, QString(), QStringLiteral("Optimized voice speaker name not configured")},
      {QStringLiteral("Vanishing"), Qt::Key_F1, QString(),
       QStringLiteral("Generation failed: Optimized voice checkpoint not found: ") + vanishing},
  };
  std::map<QString, double> pitch_hz;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.voice.toStdString());
    const SpeakOutcome outcome = speak_and_observe(c.voice, c.emotion_key);
    EXPECT_EQ(outcome.generation, c.generation);
    if (c.status == generated) {
      EXPECT_TRUE(outcome.status.startsWith(QStringLiteral("Audio playback completed")) ||
                  outcome.status == QStringLiteral("No audio devices available") ||
                  outcome.status.startsWith(QStringLiteral("Audio playback failed")))
          << outcome.status.toStdString();
    } else {
      EXPECT_EQ(outcome.status, c.status);
    }
    EXPECT_TRUE(outcome.button_enabled);
    if (c.generation.isEmpty()) {
      EXPECT_TRUE(outcome.audio.empty());
    } else {
      ASSERT_GT(seconds_of(outcome), 0.5);
      pitch_hz.emplace(c.voice, median_pitch_hz(outcome));
    }
  }
  // The description shaped the designed voices, and the tuned checkpoint, not
  // the speaker it was tuned from, spoke the optimized voice.
  EXPECT_GT(pitch_hz[QStringLiteral("Bright")], 1.3 * pitch_hz[QStringLiteral("Deep")]);
  EXPECT_GT(pitch_hz[QStringLiteral("Tuned")], 1.3 * pitch_hz[QStringLiteral("Ryan")]);
  // A saved voice whose folder was taken away leaves the library (the voice folder is watched),
  // so it can no longer be picked.
  EXPECT_TRUE(test::process_events_until([&] { return app_->voice_manager()->get_profiles().count(QStringLiteral("Lost")) == 0; },
                                         std::chrono::seconds(5)));
}

}  // namespace
}  // namespace ondrel
