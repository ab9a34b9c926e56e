// Clean output from every built-in speaker with every emotion: no peak above
// -1 dBFS, quiet pauses, a loudness window around -20 dBFS; and every
// language at a natural pace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engines/tts/builtin_tts_engine.h"
#include "engines/tts/voice_analysis.h"
#include "models/emotion_preset.h"
#include "speech_measures.h"

namespace ondrel {
namespace {

// Each call loads the quality-tier custom voice model on the CPU in bfloat16 through a new
// runtime.
std::shared_ptr<TtsModel> custom_voice_model() {
  return BuiltinTtsRuntime().load_model(get_model_id(QwenModelType::CUSTOM_VOICE, ModelQualityTier::QUALITY),
                                        QStringLiteral("cpu"), QStringLiteral("bfloat16"), QString());
}

TEST(TtsCleanAudio, EverySpeakerAndEmotionStaysCleanAndInItsLoudnessWindow) {
  auto model = custom_voice_model();
  // Sentence breaks give the pauses whose floor is measured.
  const QString text = QStringLiteral("Hello there. How are you today? I am fine, thank you.");
  // Every speaker is paired with every emotion preset, so the run time grows with their product.
  for (const QString &speaker : custom_voice_speakers()) {
    for (const EmotionPreset &emotion : EmotionPreset::all()) {
      const GeneratedAudio audio = model->generate_custom_voice(text, QStringLiteral("English"), speaker, emotion.instruct);
      const test::SpeechMeasures m = test::measure_speech(audio.samples, audio.sample_rate_hz);
      const std::string label = speaker.toStdString() + " " + emotion.id.toStdString();
      EXPECT_LE(m.peak_db, -1.0) << label;
      // measure_pauses keeps only runs of at least 6 frames minus their two edge frames, so any
      // pause found gives at least 0.04 s. This bound therefore only demands that one exists.
      EXPECT_GE(m.pause_seconds, 0.03) << label << ": no pause found";
      EXPECT_LT(m.pause_floor_db, -50.0) << label;
      // Loudness must lie between -26 and -15 dBFS.
      EXPECT_GE(m.loudness_db, -26.0) << label;
      EXPECT_LE(m.loudness_db, -15.0) << label;
    }
  }
}

// Where the first and last 10 ms frame within 45 dB of the loudest lie.
std::pair<double, double> audible_span_ms(const std::vector<float> &samples, int sample_rate_hz) {
  // The audio is split into 10 ms frames, and a trailing partial frame is ignored.
  const size_t hop = size_t(sample_rate_hz / 100);
  std::vector<double> frames_db;
  for (size_t frame = 0; (frame + 1) * hop <= samples.size(); ++frame) {
    double energy = 0.0;
    for (size_t i = frame * hop; i < (frame + 1) * hop; ++i) energy += double(samples[i]) * samples[i];
    frames_db.push_back(10.0 * std::log10(std::max(energy / double(hop), 1e-12)));
  }
  // Audio shorter than one frame gives -1, which the test's ASSERT reports as nothing audible.
  if (frames_db.empty()) return {-1.0, -1.0};
  // The loudest frame always exceeds this threshold, so both searches below find a frame.
  const double threshold = *std::max_element(frames_db.begin(), frames_db.end()) - 45.0;
  const auto first = std::find_if(frames_db.begin(), frames_db.end(), [&](double db) { return db > threshold; });
  const auto last = std::find_if(frames_db.rbegin(), frames_db.rend(), [&](double db) { return db > threshold; });
  // The start is the beginning of the first audible frame, and the end is the end of the last one.
  // For example, with 50 frames audible from index 3 to index 40, rend() - last is 41, which gives
  // {30, 410}.
  return {10.0 * double(first - frames_db.begin()), 10.0 * double(frames_db.rend() - last)};
}

// The silence before the words is heard as latency; the silence after them
// is the pause before the next sentence.
TEST(TtsCleanAudio, WordsStartAtOnceAndASentencePauseFollows) {
  auto model = custom_voice_model();
  struct Case {
    QString speaker, language, text;
  };
  std::vector<Case> cases;
  // Every speaker is tested in English, and one German and one French case are added.
  for (const QString &speaker : custom_voice_speakers())
    cases.push_back({speaker, QStringLiteral("English"), QStringLiteral("Please give me one more minute.")});
  cases.push_back({QStringLiteral("Vivian"), QStringLiteral("German"), QStringLiteral("Bitte gib mir noch eine Minute.")});
  cases.push_back({QStringLiteral("Ryan"), QStringLiteral("French"), QStringLiteral("Donne-moi encore une minute.")});
  for (const Case &c : cases) {
    // No instructions are passed, so the plain voice is used.
    const GeneratedAudio audio = model->generate_custom_voice(c.text, c.language, c.speaker, std::nullopt);
    const auto [start_ms, end_ms] = audible_span_ms(audio.samples, audio.sample_rate_hz);
    const double length_ms = 1000.0 * double(audio.samples.size()) / audio.sample_rate_hz;
    const std::string label = c.speaker.toStdString() + " " + c.language.toStdString();
    ASSERT_GE(start_ms, 0.0) << label << ": nothing audible";
    // At most 40 ms means the first audible frame is among the first five.
    EXPECT_LE(start_ms, 40.0) << label;
    // The silence after the last audible frame must be between 50 and 160 ms.
    EXPECT_GE(length_ms - end_ms, 50.0) << label << ": the sentence pause was cut";
    EXPECT_LE(length_ms - end_ms, 160.0) << label;
  }
}

TEST(TtsCleanAudio, EveryLanguageIsSpokenAtANaturalPace) {
  auto model = custom_voice_model();
  struct Case {
    const char *text;
    double max_seconds;
  };
  // A max_seconds of 0 means the pace is checked, and a positive value replaces that check with a
  // cap on the speech length.
  const Case cases[] = {
      {"The weather is nice today, and we will walk to the park after lunch.", 0},
      {"今天天气很好，我们午饭后去公园散步吧。", 0},
      {"きょうはとてもいいてんきですね。", 0},
      {"오늘은 날씨가 정말 좋네요. 점심 먹고 공원에 갈까요?", 0},
      {"Heute ist das Wetter schön, und wir gehen nach dem Mittagessen in den Park.", 0},
      {"Il fait beau aujourd'hui, et nous irons au parc après le déjeuner.", 0},
      {"Сегодня хорошая погода, и после обеда мы пойдём в парк.", 0},
      {"Hoje o tempo está bom, e vamos ao parque depois do almoço.", 0},
      {"Hoy hace buen tiempo, y vamos a ir al parque después del almuerzo.", 0},
      {"Oggi il tempo è bello, e andremo al parco dopo pranzo.", 0},
      // Outside the model's list, still spoken by a voice of its own script.
      {"مرحبا، كيف حالك اليوم؟", 4.0},
  };
  for (const Case &c : cases) {
    const QString text = QString::fromUtf8(c.text);
    const GeneratedAudio audio = model->generate_custom_voice(text, QStringLiteral("Auto"), QStringLiteral("Serena"), std::nullopt);
    const double seconds = dsp::active_speech_seconds(audio.samples, audio.sample_rate_hz);
    if (c.max_seconds > 0) {
      EXPECT_LT(seconds, c.max_seconds) << c.text;
      continue;
    }
    // For example, 16 syllables in 4 s of active speech give 4.0, which is inside the range of 2.8
    // to 8.5.
    const double syllables_per_second = count_syllables(text) / seconds;
    EXPECT_GE(syllables_per_second, 2.8) << c.text;
    EXPECT_LE(syllables_per_second, 8.5) << c.text;
  }
}

TEST(TtsCleanAudio, SyllablesAreCountedFromTheText) {
  struct Case {
    const char *text;
    int syllables;
  };
  // The Chinese and Korean cases give one syllable for each character, for 6 each. The four kana
  // of きょうは give 3, so ょ adds none, and empty text gives 0.
  for (const Case &c : {Case{"The weather is nice today", 7}, Case{"Hello there", 3}, Case{"今天天气很好", 6},
                        Case{"오늘은 날씨가", 6}, Case{"きょうは", 3}, Case{"", 0}, Case{"Guten Morgen", 4}})
    EXPECT_EQ(count_syllables(QString::fromUtf8(c.text)), c.syllables) << c.text;
}

}  // namespace
}  // namespace ondrel
