// The five emotion buttons, measured on real audio from the built-in engine:
// each emotion against Neutral on the same sentence, for a female and a male
// English voice and a voice speaking Korean.
#include <gtest/gtest.h>

#include "engines/tts/builtin_tts_engine.h"
#include "models/emotion_preset.h"
#include "speech_measures.h"

namespace ondrel {
namespace {

// One parameter set: a built-in speaker name, the language passed to generation, and the sentence
// spoken.
struct Voice {
  const char *speaker;
  const char *language;
  const char *sentence;
};

// Gives gtest a readable label for each parameter in its output, such as "Vivian (English)".
void PrintTo(const Voice &voice, std::ostream *out) { *out << voice.speaker << " (" << voice.language << ")"; }

class EmotionTable : public ::testing::TestWithParam<Voice> {
 protected:
  // The function-local static loads the quality custom-voice model once, on the first call, and
  // every instance of the suite then shares it; C++ makes that first initialization thread-safe.
  static std::shared_ptr<TtsModel> model() {
    static std::shared_ptr<TtsModel> loaded = BuiltinTtsRuntime().load_model(
        get_model_id(QwenModelType::CUSTOM_VOICE, ModelQualityTier::QUALITY), QStringLiteral("cpu"),
        QStringLiteral("bfloat16"), QString());
    return loaded;
  }
  // Speaks the current voice's sentence with the preset's instruct text and measures the audio.
  // Every take must peak at or below -1 dB, so no emotion passes by clipping.
  test::SpeechMeasures speak(const QString &emotion_id) {
    const Voice voice = GetParam();
    const auto preset = EmotionPreset::from_id(emotion_id);
    EXPECT_TRUE(preset.has_value());
    const GeneratedAudio audio = model()->generate_custom_voice(QString::fromUtf8(voice.sentence),
                                                                QString::fromUtf8(voice.language),
                                                                QString::fromUtf8(voice.speaker), preset->instruct);
    const test::SpeechMeasures m = test::measure_speech(audio.samples, audio.sample_rate_hz);
    EXPECT_LE(m.peak_db, -1.0) << emotion_id.toStdString();
    return m;
  }
};

TEST_P(EmotionTable, EachEmotionIsWhatAListenerWouldNameIt) {
  // Neutral is the baseline, and every emotion below is judged by its difference from it, so its
  // pitch and its length must both be measurable.
  const test::SpeechMeasures neutral = speak(QStringLiteral("neutral"));
  ASSERT_GT(neutral.median_pitch_hz, 0.0);
  ASSERT_GT(neutral.speech_seconds, 1.0);

  const test::SpeechMeasures happy = speak(QStringLiteral("happy"));
  EXPECT_GE(test::semitones(neutral.median_pitch_hz, happy.median_pitch_hz), 1.0) << "happy is higher";
  // Allows 1% of slack: against 3.0 s of neutral speech, happy may last up to 3.03 s.
  EXPECT_LE(happy.speech_seconds, neutral.speech_seconds * 1.01) << "happy is not slower";
  EXPECT_GE(happy.pitch_range_semitones - neutral.pitch_range_semitones, 1.0) << "happy has livelier intonation";

  const test::SpeechMeasures sad = speak(QStringLiteral("sad"));
  EXPECT_LE(test::semitones(neutral.median_pitch_hz, sad.median_pitch_hz), -1.0) << "sad is lower";
  // Needs at least 5% more time: against 3.0 s of neutral speech, sad must last 3.15 s or longer.
  EXPECT_GE(sad.speech_seconds, neutral.speech_seconds * 1.05) << "sad is slower";
  EXPECT_LT(sad.pitch_range_semitones, neutral.pitch_range_semitones - 0.5) << "sad has flatter intonation";
  EXPECT_LT(sad.loudness_db, neutral.loudness_db);
  // Sad must be quieter, but by no more than 6 dB, so that near-silence cannot pass as sadness.
  EXPECT_GE(sad.loudness_db, neutral.loudness_db - 6.0);

  const test::SpeechMeasures angry = speak(QStringLiteral("angry"));
  EXPECT_GE(angry.loudness_db - neutral.loudness_db, 1.5) << "angry is louder";
  // The upper bound of 5 dB keeps angry from passing by loudness alone.
  EXPECT_LE(angry.loudness_db - neutral.loudness_db, 5.0);
  // A higher spectral tilt means more energy in the upper frequencies, which is read here as a
  // brighter, tenser voice.
  EXPECT_GE(angry.tilt_db_per_octave - neutral.tilt_db_per_octave, 1.5) << "angry is tenser (brighter)";

  const test::SpeechMeasures flirtatious = speak(QStringLiteral("flirtatious"));
  EXPECT_LT(flirtatious.loudness_db, neutral.loudness_db - 1.0) << "flirtatious is softer";
  EXPECT_GE(flirtatious.loudness_db, neutral.loudness_db - 6.0);
  EXPECT_GE(flirtatious.speech_seconds, neutral.speech_seconds * 1.05) << "flirtatious is slower";
  // Lower periodicity means less regular voicing. The next check keeps the voiced time at 70% or
  // more of neutral's, so a full whisper fails.
  EXPECT_LT(flirtatious.periodicity, neutral.periodicity - 0.01) << "flirtatious is a little breathy";
  EXPECT_GE(flirtatious.voiced_seconds, neutral.voiced_seconds * 0.7) << "but still voiced, not a whisper";
}

// The name generator makes each instance's name the speaker alone, for example
// Voices/EmotionTable.EachEmotionIsWhatAListenerWouldNameIt/Sohee.
INSTANTIATE_TEST_SUITE_P(
    Voices, EmotionTable,
    ::testing::Values(Voice{"Vivian", "English", "I finally got the letter from my old friend this morning, and it made my day."},
                      Voice{"Ryan", "English", "I finally got the letter from my old friend this morning, and it made my day."},
                      Voice{"Sohee", "Korean", "오늘은 날씨가 정말 좋네요. 우리 공원에 산책하러 갈까요?"}),
    [](const ::testing::TestParamInfo<Voice> &info) { return std::string(info.param.speaker); });

// Compares the samples for exact equality, so the neutral instruct must lead to output identical
// to passing no instruction at all, and generation must repeat exactly for equal inputs.
TEST(EmotionTableText, NeutralSoundsExactlyLikeNoInstruction) {
  auto model = BuiltinTtsRuntime().load_model(get_model_id(QwenModelType::CUSTOM_VOICE, ModelQualityTier::QUALITY),
                                              QStringLiteral("cpu"), QStringLiteral("bfloat16"), QString());
  const QString text = QStringLiteral("The meeting starts at ten.");
  for (const char *speaker : {"Aiden", "Serena"}) {
    const auto plain = model->generate_custom_voice(text, QStringLiteral("English"), QString::fromLatin1(speaker), std::nullopt);
    const auto neutral = model->generate_custom_voice(text, QStringLiteral("English"), QString::fromLatin1(speaker),
                                                      EmotionPreset::neutral().instruct);
    EXPECT_EQ(plain.samples, neutral.samples) << speaker;
  }
}

}  // namespace
}  // namespace ondrel
