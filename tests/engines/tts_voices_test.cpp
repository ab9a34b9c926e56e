// Voices as people: the nine speakers sound like nine people, clones keep the
// reference's pace, and a designed voice is the same in another process.
#include "test_paths.h"
#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include "engines/tts/builtin_tts_engine.h"
#include "engines/tts/speech_synthesizers.h"
#include "engines/tts/voice_analysis.h"
#include "speech_measures.h"
#include "utils/audio_file_reader.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// Compares voices by measured pitch, timbre (long-term spectra) and pace, measured either as
// active seconds or as syllables per active second. The tests check three things: that the
// built-in speakers differ from one another, that clones follow the pace of their reference at two
// espeak rates, and that a designed voice is reproduced exactly by two separate runs of the
// ondrel-say binary. That last result is then matched by an in-process generation after a fresh
// load. load always uses the QUALITY tier on the CPU in bfloat16.
std::shared_ptr<TtsModel> load(QwenModelType kind) {
  return BuiltinTtsRuntime().load_model(get_model_id(kind, ModelQualityTier::QUALITY), QStringLiteral("cpu"),
                                        QStringLiteral("bfloat16"), QString());
}

// Pace is syllables counted in the text divided by seconds of active speech. For example, 30
// syllables over 6 s gives 5 syllables per second.
double counted_rate(const QString &text, const std::vector<float> &samples, int rate_hz) {
  return count_syllables(text) / dsp::active_speech_seconds(samples, rate_hz);
}

// Every pair of speakers must differ in at least two of three measures, a stricter test than the
// either-or check on pitch and timbre.
TEST(TtsVoices, AnyTwoSpeakersDifferInAtLeastTwoOfPitchTimbreAndPace) {
  auto model = load(QwenModelType::CUSTOM_VOICE);
  const QString text = QStringLiteral("We will meet at the station after lunch, and then walk to the old bridge.");
  struct Heard {
    double pitch_hz, seconds;
    std::vector<double> spectrum;
  };
  std::vector<Heard> voices;
  for (const QString &speaker : custom_voice_speakers()) {
    const auto audio = model->generate_custom_voice(text, QStringLiteral("English"), speaker, std::nullopt);
    // A missing pitch is stored as 0.0 here, without recording a failure.
    voices.push_back({dsp::median_pitch_hz(audio.samples, 24000).value_or(0.0),
                      dsp::active_speech_seconds(audio.samples, 24000), dsp::long_term_spectrum_db(audio.samples, 24000)});
  }
  for (size_t a = 0; a < voices.size(); ++a)
    for (size_t b = a + 1; b < voices.size(); ++b) {
      // semitones comes from the test helpers. Only the magnitude is used.
      const double pitch_gap = std::abs(test::semitones(voices[a].pitch_hz, voices[b].pitch_hz));
      const double timbre_gap = dsp::spectral_distance_db(voices[a].spectrum, voices[b].spectrum);
      // Pace is compared as a relative difference in duration. For example, 4.0 s against 3.7 s
      // gives about 0.081, which is 8.1%.
      const double pace_gap = std::abs(voices[a].seconds / voices[b].seconds - 1.0);
      // The thresholds are 1 semitone, 1 dB and 6% pace. The true comparisons are counted, and at
      // least two must hold.
      const int differences = int(pitch_gap >= 1.0) + int(timbre_gap >= 1.0) + int(pace_gap >= 0.06);
      EXPECT_GE(differences, 2) << custom_voice_speakers()[int(a)].toStdString() << " and "
                                << custom_voice_speakers()[int(b)].toStdString() << ": " << pitch_gap << " semitones, "
                                << timbre_gap << " dB, " << pace_gap * 100 << "% pace";
    }
}

TEST(TtsVoices, ClonesKeepTheReferencesPace) {
  QTemporaryDir dir;
  auto base = load(QwenModelType::BASE);
  const QString transcript = QStringLiteral(
      "My name is Anna and I live near the old harbour. Every morning I walk my dog along the water.");
  const QString text = QStringLiteral("We should take the train to the city on Saturday and visit the museum.");
  std::map<int, double> untranscribed_rate;
  // The espeak rate argument is the words-per-minute value. The two references differ by nearly a
  // factor of two.
  for (const int words_per_minute : {115, 210}) {  // a slowed and a quickened speaker
    const RawSpeech reference = espeak_synthesize(transcript, QStringLiteral("en-us+f3"), words_per_minute, 60, 50);
    // Each rate gets its own file name, so the two references never overwrite each other.
    const QString path = dir.filePath(QStringLiteral("reference_%1.wav").arg(words_per_minute));
    ASSERT_TRUE(write_wav_file(path, reference.samples, reference.sample_rate_hz));
    // The reference's rate is measured on its own transcript, while the clone's rate is measured
    // on the different target text.
    const double reference_rate = counted_rate(transcript, reference.samples, reference.sample_rate_hz);

    // This call passes the transcript and false as the last argument. The 15% tolerance means a
    // reference rate of 4 syllables per second accepts a clone rate from 3.4 to 4.6.
    const GeneratedAudio clone = base->generate_voice_clone(text, QStringLiteral("English"), path, transcript, false);
    const double clone_rate = counted_rate(text, clone.samples, clone.sample_rate_hz);
    EXPECT_NEAR(clone_rate, reference_rate, reference_rate * 0.15) << words_per_minute << " words a minute";

    // This call passes no transcript and true as the last argument. Its rate is only compared
    // between the two references, not with either one.
    const GeneratedAudio estimated = base->generate_voice_clone(text, QStringLiteral("English"), path, QString(), true);
    untranscribed_rate[words_per_minute] = counted_rate(text, estimated.samples, estimated.sample_rate_hz);
  }
  // Without a transcript the pace is estimated, but it still follows.
  EXPECT_GT(untranscribed_rate[210], untranscribed_rate[115] * 1.2);
}

// Designed voices must be reproducible across processes and across model loads. Two ondrel-say
// runs must agree exactly, and a new in-process load must agree within a small tolerance.
TEST(TtsVoices, ADesignedVoiceIsTheSameInAnotherProcess) {
  QTemporaryDir dir;
  // Each call of this lambda runs ondrel-say with the same description and text, writing to its
  // own file in the temporary directory.
  auto say = [&](const QString &name) {
    const QString out = QDir(dir.path()).filePath(name);
    QProcess process;
    process.start(QStringLiteral(ONDREL_BIN_DIR "/ondrel-say"),
                  {QStringLiteral("--design"), QStringLiteral("A warm, deep male voice, slow and calm"),
                   QStringLiteral("--out"), out, QStringLiteral("Good evening, and welcome back.")});
    // The run may take up to 120 s. A timeout is recorded but not fatal, and the exit code and the
    // file are still checked.
    EXPECT_TRUE(process.waitForFinished(120000));
    EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    return read_audio_file(out).samples;
  };
  // The two files come from two separate processes.
  const std::vector<float> first = say(QStringLiteral("first.wav")), second = say(QStringLiteral("second.wav"));
  ASSERT_FALSE(first.empty());
  // The two process outputs must match exactly.
  EXPECT_EQ(first, second);
  // And in this process, after a fresh model load, the same voice again.
  const auto here = load(QwenModelType::VOICE_DESIGN)
                        ->generate_voice_design(QStringLiteral("Good evening, and welcome back."), QStringLiteral("Auto"),
                                                QStringLiteral("A warm, deep male voice, slow and calm"), 0);
  // In-process samples are compared with samples read back from a file, so equal length is
  // required but exact values are not.
  ASSERT_EQ(here.samples.size(), first.size());
  // Every 97th sample must be within 1/16384, which is about 6.1e-5.
  for (size_t i = 0; i < first.size(); i += 97) ASSERT_NEAR(here.samples[i], first[i], 1.0f / 16384) << i;
}

}  // namespace
}  // namespace ondrel
