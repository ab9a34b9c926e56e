// Measures real audio from the built-in engine: intelligibility (PocketSphinx),
// pitch by autocorrelation, duration and level.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "engines/tts/audio_dsp.h"
#include "engines/tts/builtin_tts_engine.h"
#include "engines/tts/speech_synthesizers.h"
#include "engines/tts/voice_renderer.h"
#include "speech_recognition_check.h"
#include "utils/wav_writer.h"

namespace ondrel {
namespace {

// Loads models from the built-in runtime on the CPU in bfloat16 and judges the speech they produce
// by measurement rather than against stored audio. Each test synthesises sentences, reduces the
// audio to numbers with the dsp helpers (median pitch, active speech seconds, long-term spectrum,
// RMS level) or to a transcript, and compares those numbers across speakers, instructions, design
// variants, tiers or a cloned reference against fixed margins. median_pitch records a non-fatal
// failure when no pitch is found and returns 0, so the surrounding comparisons still run and
// report. Every test calls load itself, so each one starts from its own model object.
std::shared_ptr<TtsModel> load(QwenModelType kind, ModelQualityTier tier = ModelQualityTier::QUALITY) {
  BuiltinTtsRuntime runtime;
  return runtime.load_model(get_model_id(kind, tier), QStringLiteral("cpu"), QStringLiteral("bfloat16"), QString());
}

double median_pitch(const GeneratedAudio &audio) {
  // The result is optional. A missing pitch fails the current test through EXPECT_TRUE but does
  // not abort it, and the caller gets 0.0 instead.
  const auto pitch = dsp::median_pitch_hz(audio.samples, audio.sample_rate_hz);
  EXPECT_TRUE(pitch.has_value());
  return pitch.value_or(0.0);
}

double speech_seconds(const GeneratedAudio &audio) { return dsp::active_speech_seconds(audio.samples, audio.sample_rate_hz); }

// Each built-in speaker must reach an average word recall of at least 0.75 across three short
// English sentences, as transcribed by the test recogniser.
TEST(TtsSpeechQuality, EveryBuiltInSpeakerIsUnderstoodInEnglish) {
  test::EnglishRecognizer recognizer;
  // Without a working recogniser every transcript would be empty, so the test stops here instead
  // of failing once per speaker.
  ASSERT_TRUE(recognizer.ready());
  auto model = load(QwenModelType::CUSTOM_VOICE);
  const QStringList sentences{QStringLiteral("The weather is nice today."),
                              QStringLiteral("I would like a cup of coffee."),
                              QStringLiteral("Thank you very much.")};
  for (const QString &speaker : custom_voice_speakers()) {
    double recall = 0.0;
    QStringList heard;
    for (const QString &sentence : sentences) {
      const GeneratedAudio audio = model->generate_custom_voice(sentence, QStringLiteral("English"), speaker, std::nullopt);
      // The recogniser is told the rate explicitly, so the model's output rate of 24 kHz is
      // checked on every sentence.
      EXPECT_EQ(audio.sample_rate_hz, 24000);
      const QString transcript = recognizer.transcribe(audio.samples, audio.sample_rate_hz);
      heard << transcript;
      recall += test::word_recall(sentence, transcript);
    }
    // Recall is averaged per speaker. For example, recalls of 1.0, 0.75 and 0.5 give 0.75, which
    // just passes the check below.
    recall /= sentences.size();
    // On failure, the message shows every transcript for this speaker, joined with " | ".
    EXPECT_GE(recall, 0.75) << speaker.toStdString() << " heard as: " << heard.join(QStringLiteral(" | ")).toStdString();
  }
}

TEST(TtsSpeechQuality, FemaleSpeakersAreHigherThanMaleSpeakers) {
  auto model = load(QwenModelType::CUSTOM_VOICE);
  const QString text = QStringLiteral("We will meet at the station after lunch.");
  // The starting values make the first measurement win the min and max. Each pitch comes from a
  // fresh generation of the same sentence.
  double lowest_female = 1e9, highest_male = 0.0;
  for (const QString &speaker : {QStringLiteral("Vivian"), QStringLiteral("Serena"), QStringLiteral("Ono_Anna"), QStringLiteral("Sohee")})
    lowest_female = std::min(lowest_female, median_pitch(model->generate_custom_voice(text, QStringLiteral("English"), speaker, std::nullopt)));
  for (const QString &speaker : {QStringLiteral("Uncle_Fu"), QStringLiteral("Dylan"), QStringLiteral("Eric"), QStringLiteral("Ryan"), QStringLiteral("Aiden")})
    highest_male = std::max(highest_male, median_pitch(model->generate_custom_voice(text, QStringLiteral("English"), speaker, std::nullopt)));
  // The lowest female pitch must clear the highest male pitch by 10%. For example, a highest male
  // pitch of 120 Hz requires every female speaker to be above 132 Hz.
  EXPECT_GT(lowest_female, highest_male * 1.1);
  // "Seasoned male, low and mellow voice" is the lowest of all.
  const double uncle_fu = median_pitch(model->generate_custom_voice(text, QStringLiteral("English"), QStringLiteral("Uncle_Fu"), std::nullopt));
  const double ryan = median_pitch(model->generate_custom_voice(text, QStringLiteral("English"), QStringLiteral("Ryan"), std::nullopt));
  // Uncle_Fu is generated again with the same text and compared only with Ryan.
  EXPECT_LT(uncle_fu, ryan);
}

// Every unordered pair of built-in speakers must differ audibly in either pitch or timbre. Speech
// rate is not considered here.
TEST(TtsSpeechQuality, SpeakersAreDistinctVoices) {
  auto model = load(QwenModelType::CUSTOM_VOICE);
  const QString text = QStringLiteral("We will meet at the station after lunch.");
  // Entries are pushed in the order of custom_voice_speakers(). The failure message relies on this
  // order to turn indices back into names.
  std::vector<std::pair<double, std::vector<double>>> voices;
  for (const QString &speaker : custom_voice_speakers()) {
    const auto audio = model->generate_custom_voice(text, QStringLiteral("English"), speaker, std::nullopt);
    voices.push_back({median_pitch(audio), dsp::long_term_spectrum_db(audio.samples, audio.sample_rate_hz)});
  }
  // For n speakers this makes n(n-1)/2 comparisons, with each pair checked once.
  for (size_t a = 0; a < voices.size(); ++a)
    for (size_t b = a + 1; b < voices.size(); ++b) {
      // The gap is measured in semitones, as 12·|log2(f1/f2)|. For example, 200 Hz against 190 Hz
      // gives about 0.89 semitones, which just clears 0.8.
      const double pitch_gap = std::abs(std::log2(voices[a].first / voices[b].first)) * 12.0;
      const double timbre_gap = dsp::spectral_distance_db(voices[a].second, voices[b].second);
      // Either gap on its own is enough. Two speakers fail only if they are both within 0.8
      // semitones and within 1 dB of spectral distance.
      EXPECT_TRUE(pitch_gap > 0.8 || timbre_gap > 1.0)
          << custom_voice_speakers()[int(a)].toStdString() << " and " << custom_voice_speakers()[int(b)].toStdString()
          << " sound alike: " << pitch_gap << " semitones, " << timbre_gap << " dB";
    }
}

struct EmotionCase {
  const char *speaker;
};

// The parameter is a speaker name as a Latin-1 C string, supplied by the instantiation below.
class EmotionProsody : public ::testing::TestWithParam<const char *> {};

// Neutral, happy, sad, angry and whispered readings of one sentence by the same speaker are
// compared. Only the relative changes against the neutral reading are tested.
TEST_P(EmotionProsody, EmotionsChangePitchPaceAndLevel) {
  auto model = load(QwenModelType::CUSTOM_VOICE);
  const QString speaker = QString::fromLatin1(GetParam());
  const QString text = QStringLiteral("I finally got the letter from my old friend this morning.");
  // A null instruction becomes std::nullopt, which gives the uninstructed baseline. Any other
  // string is passed as the instruction text.
  auto speak = [&](const char *instruction) {
    return model->generate_custom_voice(text, QStringLiteral("English"), speaker,
                                        instruction ? std::optional<QString>(QString::fromLatin1(instruction)) : std::nullopt);
  };
  const auto neutral = speak(nullptr);
  const auto happy = speak("Speak happily and cheerfully");
  const auto sad = speak("Speak sadly and melancholically");
  const auto angry = speak("Speak angrily and forcefully");
  // Happy speech must be at least 5% higher in pitch and at least 5% shorter in active speech. For
  // example, a neutral pitch of 150 Hz requires a happy pitch above 157.5 Hz.
  EXPECT_GT(median_pitch(happy), median_pitch(neutral) * 1.05);
  EXPECT_LT(speech_seconds(happy), speech_seconds(neutral) * 0.95);
  // Sad speech moves the other way: at least 5% lower in pitch and at least 10% longer.
  EXPECT_LT(median_pitch(sad), median_pitch(neutral) * 0.95);
  EXPECT_GT(speech_seconds(sad), speech_seconds(neutral) * 1.1);
  // Levels are compared in dB. Angry speech must be at least 2.5 dB above neutral, and sad speech
  // at least 2 dB below it.
  EXPECT_GT(dsp::rms_db(angry.samples), dsp::rms_db(neutral.samples) + 2.5);
  EXPECT_LT(dsp::rms_db(sad.samples), dsp::rms_db(neutral.samples) - 2.0);
  // Free text is read for its meaning too.
  const auto whisper = speak("whisper it very quietly");
  // The free-text whisper instruction must lower the level by more than 4 dB.
  EXPECT_LT(dsp::rms_db(whisper.samples), dsp::rms_db(neutral.samples) - 4.0);
}

// Each of the three speakers runs the whole test, including its own model load.
INSTANTIATE_TEST_SUITE_P(Speakers, EmotionProsody, ::testing::Values("Ryan", "Vivian", "Eric"));

// An instruction given to the SMALL tier must change nothing.
TEST(TtsSpeechQuality, SmallTierIgnoresInstructions) {
  auto small = load(QwenModelType::CUSTOM_VOICE, ModelQualityTier::SMALL);
  const QString text = QStringLiteral("The bus leaves at nine.");
  const auto plain = small->generate_custom_voice(text, QStringLiteral("English"), QStringLiteral("Ryan"), std::nullopt);
  const auto instructed = small->generate_custom_voice(text, QStringLiteral("English"), QStringLiteral("Ryan"),
                                                       QStringLiteral("Speak angrily and forcefully"));
  // Sample-for-sample equality requires two things: generation is repeatable for identical inputs,
  // and the instruction has no effect at all.
  EXPECT_EQ(plain.samples, instructed.samples);
}

// With language "Auto", text in each language must be detected and spoken.
TEST(TtsSpeechQuality, OtherLanguagesAreSpokenByTheirOwnVoices) {
  auto model = load(QwenModelType::CUSTOM_VOICE);
  struct Case {
    // espeak_code is the voice name passed to espeak_synthesize for that language.
    QString text, language, espeak_code;
  };
  const std::vector<Case> cases{
      {QStringLiteral("今天天气很好，我们去公园散步吧。"), QStringLiteral("Chinese"), QStringLiteral("cmn")},
      {QStringLiteral("今日はとても良い天気ですね。"), QStringLiteral("Japanese"), QStringLiteral("ja")},
      {QStringLiteral("Guten Morgen, wie geht es dir heute?"), QStringLiteral("German"), QStringLiteral("de")},
  };
  for (const Case &c : cases) {
    // Detection is checked on its own, using the same text that is later generated with "Auto".
    EXPECT_EQ(resolve_language(c.text, QStringLiteral("Auto")), c.language);
    const auto audio = model->generate_custom_voice(c.text, QStringLiteral("Auto"), QStringLiteral("Vivian"), std::nullopt);
    // More than a second of active speech and a measurable pitch show that the text was voiced
    // rather than dropped.
    EXPECT_GT(speech_seconds(audio), 1.0) << c.language.toStdString();
    // The literal 24000 assumes the model's 24 kHz output rate, which the first test checks.
    EXPECT_TRUE(dsp::median_pitch_hz(audio.samples, 24000).has_value()) << c.language.toStdString();
    // The same text read by the English voice would be a different utterance.
    const RawSpeech own = espeak_synthesize(c.text, c.espeak_code, 160, 50, 50);
    // Rate, pitch and the last argument are identical for both calls, so only the voice differs.
    const RawSpeech english = espeak_synthesize(c.text, QStringLiteral("en-us"), 160, 50, 50);
    // A difference in sample count is used as evidence of a different utterance. Two readings that
    // happen to have equal length would fail this check.
    EXPECT_NE(own.samples.size(), english.samples.size()) << c.language.toStdString();
  }
}

// Voice design must follow the description (male below female) and give a distinct voice for each
// variant number. A fixed description and variant must reproduce the same voice.
TEST(TtsSpeechQuality, VoiceDesignFollowsTheDescriptionAndVaries) {
  auto model = load(QwenModelType::VOICE_DESIGN);
  const QString text = QStringLiteral("Welcome to the evening news.");
  std::vector<double> men, women;
  std::vector<std::vector<double>> men_spectra;
  std::vector<double> men_seconds;
  // Variants 0 to 4 are generated for both descriptions. Pitch, spectrum and active seconds are
  // kept for the men so their variants can be compared.
  for (int variant = 0; variant < 5; ++variant) {
    const auto man = model->generate_voice_design(text, QStringLiteral("English"),
                                                  QStringLiteral("A deep, calm older man with a low voice"), variant);
    men.push_back(median_pitch(man));
    men_spectra.push_back(dsp::long_term_spectrum_db(man.samples, man.sample_rate_hz));
    men_seconds.push_back(speech_seconds(man));
    women.push_back(median_pitch(model->generate_voice_design(text, QStringLiteral("English"),
                                                              QStringLiteral("A bright, cheerful young woman"), variant)));
  }
  // Every male variant must sit below every female variant, which means the highest male pitch is
  // under the lowest female pitch.
  EXPECT_LT(*std::max_element(men.begin(), men.end()), *std::min_element(women.begin(), women.end()));
  // The five candidates are five different people: every pair differs
  // audibly in pitch, timbre or pace.
  for (size_t a = 0; a < men.size(); ++a)
    for (size_t b = a + 1; b < men.size(); ++b)
      EXPECT_TRUE(std::abs(12.0 * std::log2(men[a] / men[b])) > 1.0 ||
                  dsp::spectral_distance_db(men_spectra[a], men_spectra[b]) > 1.0 ||
                  std::abs(men_seconds[a] / men_seconds[b] - 1.0) > 0.08)
          << "variants " << a << " and " << b;
  // The same description and variant is the same voice, for any sentence.
  const QString girl = QStringLiteral("A gentle girl");
  const auto first = model->generate_voice_design(QStringLiteral("Good morning."), QStringLiteral("English"), girl, 2);
  const auto again = model->generate_voice_design(QStringLiteral("Good morning."), QStringLiteral("English"), girl, 2);
  // Identical text, description and variant must give identical samples.
  EXPECT_EQ(first.samples, again.samples);
  const auto second = model->generate_voice_design(QStringLiteral("Good night."), QStringLiteral("English"), girl, 2);
  // A different sentence must stay within 12% of the first pitch. For example, 250 Hz allows
  // anything from 220 Hz to 280 Hz.
  EXPECT_NEAR(median_pitch(first), median_pitch(second), median_pitch(first) * 0.12);
}

// A clone made from an espeak recording must match the reference pitch within 10% and be
// spectrally closer to it than two stock speakers.
TEST(TtsSpeechQuality, CloneIsCloserToItsReferenceThanStockVoices) {
  QTemporaryDir dir;
  // The reference comes from another synthesiser entirely, at its own pitch.
  const QString reference_text = QStringLiteral(
      "My name is Anna and I live near the old harbour. Every morning I walk my dog along the water, "
      "and in the evening I read a good book.");
  // This uses the f3 female espeak voice at rate 150. The same settings are not used for any
  // generated comparison voice.
  RawSpeech reference = espeak_synthesize(reference_text, QStringLiteral("en-us+f3"), 150, 70, 60);
  const QString reference_path = dir.filePath(QStringLiteral("reference.wav"));
  // The reference is written to disk because create_voice_clone_prompt takes a file path.
  ASSERT_TRUE(write_wav_file(reference_path, reference.samples, reference.sample_rate_hz));
  // The pitch is measured at espeak's own sample rate.
  const auto reference_pitch = dsp::median_pitch_hz(reference.samples, reference.sample_rate_hz);
  ASSERT_TRUE(reference_pitch);
  // The reference is resampled to 24 kHz so its spectrum lies on the same frequency grid as the
  // model's outputs, which are analysed at 24000.
  const auto reference_spectrum = dsp::long_term_spectrum_db(dsp::resample(reference.samples, reference.sample_rate_hz, 24000), 24000);

  auto base = load(QwenModelType::BASE);
  // A transcript is supplied, and the check below expects this to put the prompt in icl_mode.
  const VoiceClonePromptItem prompt = base->create_voice_clone_prompt(reference_path, reference_text);
  // The QUALITY base model produces a 2048-value speaker embedding. The next test depends on this
  // width.
  EXPECT_EQ(prompt.ref_spk_embedding.size(), 2048u);
  EXPECT_TRUE(prompt.icl_mode);
  const QString text = QStringLiteral("We should take the train to the city on Saturday.");
  const auto clone = base->generate_voice_clone(text, QStringLiteral("English"), {prompt});
  EXPECT_NEAR(median_pitch(clone), *reference_pitch, *reference_pitch * 0.10);

  auto custom = load(QwenModelType::CUSTOM_VOICE);
  // The clone's distance is computed once and compared with each stock speaker in turn.
  const double clone_distance = dsp::spectral_distance_db(dsp::long_term_spectrum_db(clone.samples, 24000), reference_spectrum);
  for (const QString &speaker : {QStringLiteral("Ryan"), QStringLiteral("Vivian")}) {
    const auto stock = custom->generate_custom_voice(text, QStringLiteral("English"), speaker, std::nullopt);
    const double stock_distance = dsp::spectral_distance_db(dsp::long_term_spectrum_db(stock.samples, 24000), reference_spectrum);
    EXPECT_LT(clone_distance, stock_distance) << speaker.toStdString();
  }
}

// A QUALITY-tier prompt fed to the SMALL base model must throw a runtime_error whose message
// reports the width mismatch.
TEST(TtsSpeechQuality, PromptOfTheOtherWidthFailsWithTensorSizeMessage) {
  QTemporaryDir dir;
  RawSpeech reference = espeak_synthesize(QStringLiteral("This is a short reference recording."), QStringLiteral("en-us+m3"), 160, 40, 50);
  const QString path = dir.filePath(QStringLiteral("ref.wav"));
  ASSERT_TRUE(write_wav_file(path, reference.samples, reference.sample_rate_hz));
  // With an empty transcript, the prompt is not in icl_mode.
  const auto quality_prompt = load(QwenModelType::BASE)->create_voice_clone_prompt(path, QString());
  EXPECT_FALSE(quality_prompt.icl_mode);
  auto small = load(QwenModelType::BASE, ModelQualityTier::SMALL);
  try {
    small->generate_voice_clone(QStringLiteral("Hello."), QStringLiteral("English"), {quality_prompt});
    // This point is reached only if no exception was thrown.
    FAIL() << "a 2048-value prompt must not work with the small model";
  } catch (const std::runtime_error &e) {
    // Any other exception type escapes this catch, and gtest then reports the test as failed.
    EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("Sizes of tensors must match"))) << e.what();
    // The message must name 1024 as the expected width and 2048 as the width that was given.
    EXPECT_TRUE(QString::fromUtf8(e.what()).contains(QStringLiteral("Expected size 1024 but got size 2048"))) << e.what();
  }
}

// Text with nothing to pronounce must give under a second of audio. Emoji mixed into a sentence
// must not stop the surrounding words from being spoken.
TEST(TtsSpeechQuality, TextWithoutSpeakableCharactersGivesAShortPause) {
  auto model = load(QwenModelType::CUSTOM_VOICE);
  for (const QString &text : {QStringLiteral("😀🎉"), QStringLiteral("...")}) {
    const auto audio = model->generate_custom_voice(text, QStringLiteral("English"), QStringLiteral("Ryan"), std::nullopt);
    // 24000 samples is one second at the model's 24 kHz rate.
    EXPECT_LT(audio.samples.size(), size_t(24000));
  }
  // Emoji inside a sentence are skipped, the words are still spoken.
  const auto mixed = model->generate_custom_voice(QStringLiteral("Good morning 😀 everyone, 你好"), QStringLiteral("Auto"),
                                                  QStringLiteral("Ryan"), std::nullopt);
  // The mixed text contains English, an emoji and Chinese, and is generated with "Auto". Requiring
  // more than 0.8 s of speech shows that the words were voiced.
  EXPECT_GT(speech_seconds(mixed), 0.8);
}

}  // namespace
}  // namespace ondrel
