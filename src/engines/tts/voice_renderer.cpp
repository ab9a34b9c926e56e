#include "engines/tts/voice_renderer.h"

#include <algorithm>
#include <cmath>

#include <QHash>
#include <QList>

#include "engines/tts/audio_dsp.h"
#include "engines/tts/pitch_contour.h"
#include "engines/tts/speech_synthesizers.h"
#include "engines/tts/voice_analysis.h"
#include "utils/phrase_chunks.h"

namespace ondrel {
namespace {

// Up to this shift, pitch is moved by resampling rather than by Rubber Band.
constexpr double kResampledPitchShiftSemitones = 3.0;

// Speech level (the loudness of the words, pauses left out) and the highest
// a sample may reach: headroom for players and the virtual cable.
constexpr double kNormalLevelDb = -20.0;
constexpr double kPeakCeilingDb = -1.5;
// Silence kept before the words, and the pause between two sentences spoken
// one after the other.
constexpr int kLeadSilenceMs = 15;
constexpr int kSentencePauseMs = 120;
// After a phrase cut off at its clause mark, the pause the synthesiser makes
// there inside a whole sentence; after a cut between two words, about the
// gap between two words.
constexpr int kClausePauseMs = 80;
constexpr int kWordGapMs = 30;

// The silence kept after the words of |text|, by where the text ends.
int trailing_pause_ms(const QString &text) {
  switch (chunk_ending(text)) {
    case ChunkEnding::CLAUSE:
      return kClausePauseMs - kLeadSilenceMs;
    case ChunkEnding::WORD:
      return kWordGapMs - kLeadSilenceMs;
    case ChunkEnding::SENTENCE:
      break;
  }
  return kSentencePauseMs - kLeadSilenceMs;
}

// Matches the long-term spectrum to a reference's: the timbre of a clone.
std::vector<float> match_spectrum(const std::vector<float> &samples, const std::vector<double> &target_db) {
  const auto current = dsp::long_term_spectrum_db(samples, kEngineSampleRateHz, int(target_db.size()));
  const auto centres = dsp::band_centres_hz(int(target_db.size()));
  std::vector<double> gains(current.size());
  double mean = 0.0;
  for (size_t i = 0; i < gains.size(); ++i) mean += (gains[i] = target_db[i] - current[i]);
  mean /= double(gains.size());
  std::vector<double> smooth(gains.size());
  for (size_t i = 0; i < gains.size(); ++i) {
    double sum = 0.0;
    int count = 0;
    for (long long k = (long long)i - 1; k <= (long long)i + 1; ++k)
      if (k >= 0 && k < (long long)gains.size()) sum += gains[size_t(k)] - mean, ++count;
    smooth[i] = std::clamp(sum / count, -18.0, 18.0);
  }
  return dsp::equalise(samples, kEngineSampleRateHz, centres, smooth);
}

// espeak-ng's speed setting for a natural pace (measured: 4.5-6.5 syllables a
// second). Its Mandarin is far slower than its other languages at the same
// setting (about 2.7 characters a second at 160); above about 220 it stops
// following the pitch setting, so it stays below that.
int espeak_words_per_minute(const QString &language, double rate) {
  if (language == QLatin1String("Chinese")) return int(std::lround(std::min(205.0 * rate, 215.0)));
  return int(std::lround(160.0 * rate));
}

int count_if_chars(const QString &text, bool (*test)(char32_t)) {
  int count = 0;
  for (char32_t c : text.toUcs4()) count += test(c) ? 1 : 0;
  return count;
}

bool is_kana(char32_t c) { return (c >= 0x3040 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF); }
bool is_hangul(char32_t c) { return (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F); }
bool is_han(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF); }
bool is_cyrillic(char32_t c) { return c >= 0x0400 && c <= 0x04FF; }
bool is_latin(char32_t c) { return (c < 0x250 && QChar::isLetter(c)); }

QString guess_latin_language(const QString &text) {
  QString lower = text.toLower();
  for (QChar &c : lower)
    if (!c.isLetter()) c = QLatin1Char(' ');
  const QStringList words = lower.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  struct Clues {
    const char *language;
    const char *letters;
    std::initializer_list<const char *> words;
  };
  // Telltale letters weigh more than common words.
  const Clues clues[] = {
      {"German", "ßäöü", {"ich", "und", "der", "die", "das", "ist", "nicht", "ein", "eine", "wie", "geht", "guten",
                          "morgen", "dir", "heute", "mit", "danke", "bitte", "sie", "wir", "auf"}},
      {"Spanish", "ñ¿¡", {"el", "los", "las", "por", "que", "muy", "hola", "gracias", "buenos", "dias", "como", "está", "estás"}},
      {"Portuguese", "ãõ", {"não", "você", "obrigado", "olá", "uma", "com", "bom", "dia", "tudo", "bem"}},
      {"French", "çœàâêëîïôûù", {"le", "la", "les", "est", "je", "vous", "bonjour", "et", "merci", "une", "pas", "très"}},
      {"Italian", "", {"il", "che", "sono", "ciao", "della", "non", "grazie", "gli", "buongiorno", "come", "stai", "molto"}},
  };
  QString best = QStringLiteral("English");
  int best_score = 0;
  for (const Clues &c : clues) {
    int score = 0;
    for (QChar letter : QString::fromUtf8(c.letters)) score += lower.contains(letter) ? 3 : 0;
    for (const char *word : c.words) score += words.contains(QString::fromUtf8(word)) ? 1 : 0;
    if (score > best_score) best_score = score, best = QString::fromUtf8(c.language);
  }
  return best;
}

}  // namespace

QString resolve_language(const QString &text, const QString &language) {
  if (!language.isEmpty() && language.compare(QStringLiteral("Auto"), Qt::CaseInsensitive) != 0) {
    for (const QString &known : {QStringLiteral("Chinese"), QStringLiteral("English"), QStringLiteral("Japanese"),
                                 QStringLiteral("Korean"), QStringLiteral("German"), QStringLiteral("French"),
                                 QStringLiteral("Russian"), QStringLiteral("Portuguese"), QStringLiteral("Spanish"),
                                 QStringLiteral("Italian")})
      if (known.compare(language, Qt::CaseInsensitive) == 0) return known;
    return QStringLiteral("English");
  }
  // Scripts of languages outside the model's list still get their own voice,
  // rather than English reading the letters' names one by one.
  struct Script {
    char32_t first, last;
    const char *language;
  };
  static constexpr Script kOtherScripts[] = {
      {0x0370, 0x03FF, "Greek"}, {0x0530, 0x058F, "Armenian"}, {0x0590, 0x05FF, "Hebrew"},
      {0x0600, 0x06FF, "Arabic"}, {0x0900, 0x097F, "Hindi"},   {0x0980, 0x09FF, "Bengali"},
      {0x0B80, 0x0BFF, "Tamil"},  {0x0E00, 0x0E7F, "Thai"},    {0x10A0, 0x10FF, "Georgian"}};
  const QList<uint> code_points = text.toUcs4();
  for (const Script &script : kOtherScripts) {
    const auto in_script = std::count_if(code_points.begin(), code_points.end(),
                                         [&](uint c) { return c >= script.first && c <= script.last; });
    if (in_script * 2 > std::count_if(code_points.begin(), code_points.end(), [](uint c) { return QChar::isLetter(c); }))
      return QString::fromLatin1(script.language);
  }
  const int kana = count_if_chars(text, is_kana), hangul = count_if_chars(text, is_hangul);
  const int han = count_if_chars(text, is_han), cyrillic = count_if_chars(text, is_cyrillic);
  const int latin = count_if_chars(text, is_latin);
  const int best = std::max({kana + han, hangul, cyrillic, latin});
  if (best == 0) return QStringLiteral("English");
  if (hangul == best) return QStringLiteral("Korean");
  if (kana + han == best) return kana > 0 ? QStringLiteral("Japanese") : QStringLiteral("Chinese");
  if (cyrillic == best) return QStringLiteral("Russian");
  return guess_latin_language(text);
}

QString espeak_language_code(const QString &language) {
  static const QHash<QString, QString> codes{
      {QStringLiteral("Chinese"), QStringLiteral("cmn")}, {QStringLiteral("English"), QStringLiteral("en-us")},
      {QStringLiteral("Japanese"), QStringLiteral("ja")}, {QStringLiteral("Korean"), QStringLiteral("ko")},
      {QStringLiteral("German"), QStringLiteral("de")},   {QStringLiteral("French"), QStringLiteral("fr")},
      {QStringLiteral("Russian"), QStringLiteral("ru")},  {QStringLiteral("Portuguese"), QStringLiteral("pt")},
      {QStringLiteral("Spanish"), QStringLiteral("es")},  {QStringLiteral("Italian"), QStringLiteral("it")},
      {QStringLiteral("Greek"), QStringLiteral("el")},    {QStringLiteral("Armenian"), QStringLiteral("hy")},
      {QStringLiteral("Hebrew"), QStringLiteral("he")},   {QStringLiteral("Arabic"), QStringLiteral("ar")},
      {QStringLiteral("Hindi"), QStringLiteral("hi")},    {QStringLiteral("Bengali"), QStringLiteral("bn")},
      {QStringLiteral("Tamil"), QStringLiteral("ta")},    {QStringLiteral("Thai"), QStringLiteral("th")},
      {QStringLiteral("Georgian"), QStringLiteral("ka")}};
  return codes.value(language, QStringLiteral("en-us"));
}

GeneratedAudio render_speech(const QString &text, const QString &language, const VoiceParams &voice,
                             unsigned noise_seed) {
  QString spoken_language = resolve_language(text, language);
  // English asked for, but nothing Flite could read: the text's own script decides.
  if (spoken_language == QLatin1String("English") && to_flite_text(text).isEmpty())
    spoken_language = resolve_language(text, QStringLiteral("Auto"));
  const double rate = std::clamp(voice.rate, 0.5, 2.0);
  const double range_scale = std::clamp(voice.pitch_range_scale, 0.3, 2.5);
  const bool english = spoken_language == QLatin1String("English") && !to_flite_text(text).isEmpty();
  double pitch_scale = std::pow(2.0, std::clamp(voice.pitch_semitones, -12.0, 12.0) / 12.0);
  if (voice.target_pitch_hz && english) pitch_scale = *voice.target_pitch_hz / flite_nominal_pitch_hz(voice.flite_voice);
  double remaining_pitch_scale = pitch_scale;
  std::vector<float> samples;
  if (english) {
    // A voice that cannot move its own pitch is raised or lowered a little by
    // reading its output faster or slower (spoken slower or faster beforehand
    // to keep the pace). Far cheaper than a phase vocoder; the formants move
    // along, which a few semitones leave natural.
    double reading_scale = 1.0;
    const bool small_shift = std::abs(std::log2(pitch_scale)) * 12.0 <= kResampledPitchShiftSemitones;
    if (!voice.target_pitch_hz && small_shift && !flite_voice_follows_pitch(voice.flite_voice)) {
      reading_scale = pitch_scale;
      pitch_scale = 1.0;
    } else if (!voice.target_pitch_hz && flite_voice_follows_pitch(voice.flite_voice)) {
      // The vocal tract: reading faster moves the formants up (and the pitch,
      // which the synthesiser lowers by as much beforehand).
      reading_scale = std::clamp(voice.formant_scale, 0.85, 1.2);
      pitch_scale /= reading_scale;
    }
    const RawSpeech raw = flite_synthesize(text, voice.flite_voice, reading_scale / rate,
                                           std::clamp(pitch_scale, 0.5, 2.0), &remaining_pitch_scale);
    if (raw.samples.empty()) return GeneratedAudio{std::vector<float>(size_t(kEngineSampleRateHz / 5), 0.0f)};
    // Flite has no setting for the intonation range: the same reading, sped
    // up on the high syllables and slowed on the low ones, widens it (or the
    // other way round narrows it).
    std::vector<double> rates;
    if (std::abs(range_scale - 1.0) > 0.02) {
      std::vector<double> contour = dsp::contour_from_frames(raw.f0_hz, raw.f0_frame_seconds);
      if (contour.empty()) contour = dsp::pitch_contour_hz(raw.samples, raw.sample_rate_hz);
      rates = dsp::contour_reading_rates(contour, range_scale, reading_scale);
    }
    if (rates.empty() && reading_scale != 1.0) rates = {reading_scale};
    samples = dsp::resample_varying(raw.samples, raw.sample_rate_hz, kEngineSampleRateHz, rates);
  } else {
    // espeak-ng moves its own pitch and range; only clones need the exact
    // correction below.
    const QString name = espeak_language_code(spoken_language) + QLatin1Char('+') + voice.espeak_variant;
    const double base_pitch = voice.gender == VoiceGender::FEMALE ? 55.0 : 40.0;
    const double pitch = base_pitch + 12.0 * std::log2(pitch_scale) * 4.0;
    const RawSpeech raw = espeak_synthesize(text, name, espeak_words_per_minute(spoken_language, rate),
                                            int(std::lround(pitch)), int(std::lround(std::clamp(50.0 * range_scale, 5.0, 100.0))));
    remaining_pitch_scale = 1.0;
    if (raw.samples.empty()) return GeneratedAudio{std::vector<float>(size_t(kEngineSampleRateHz / 5), 0.0f)};
    samples = dsp::resample(raw.samples, raw.sample_rate_hz, kEngineSampleRateHz);
  }
  // Little silence before the words: it is heard as latency when a sentence
  // starts. The pause between two sentences (this one's tail and the next
  // one's lead) stays 120 ms; a phrase's is shorter.
  dsp::trim_silence(samples, kEngineSampleRateHz, kLeadSilenceMs, trailing_pause_ms(text));

  if (voice.target_pitch_hz) {
    // Clones: measure what the synthesiser made and correct the rest exactly.
    if (const auto current = dsp::median_pitch_hz(samples, kEngineSampleRateHz))
      remaining_pitch_scale = *voice.target_pitch_hz / *current;
    if (std::abs(std::log2(remaining_pitch_scale)) < 0.02) remaining_pitch_scale = 1.0;
  }
  remaining_pitch_scale = std::clamp(remaining_pitch_scale, 0.5, 2.0);
  double time_ratio = 1.0;
  if (voice.target_syllable_rate && *voice.target_syllable_rate > 0.5) {
    // Clones take the reference's pace, measured the same way on both sides:
    // counted syllables when the reference had a transcript, else estimated.
    const int syllables = count_syllables(text);
    const double speech_seconds = dsp::active_speech_seconds(samples, kEngineSampleRateHz);
    const double current = voice.target_rate_counts_text && syllables >= 3 && speech_seconds > 0.3
                               ? syllables / speech_seconds
                               : dsp::syllable_rate_per_second(samples, kEngineSampleRateHz);
    if (current > 0.5) time_ratio = std::clamp(current / *voice.target_syllable_rate, 0.6, 1.6);
    if (std::abs(time_ratio - 1.0) < 0.03) time_ratio = 1.0;
  }
  samples = dsp::shift_pitch_and_time(samples, kEngineSampleRateHz, remaining_pitch_scale, time_ratio);

  if (!voice.target_spectrum_db.empty()) samples = match_spectrum(samples, voice.target_spectrum_db);
  samples = dsp::tilt(samples, kEngineSampleRateHz, voice.tilt_db_per_octave);
  dsp::add_breath(samples, kEngineSampleRateHz, voice.breathiness, noise_seed);
  dsp::rotate_phase(samples, kEngineSampleRateHz);
  dsp::set_level(samples, kEngineSampleRateHz, kNormalLevelDb + std::clamp(voice.gain_db, -9.0, 6.0), kPeakCeilingDb);
  GeneratedAudio audio;
  audio.sample_rate_hz = kEngineSampleRateHz;
  audio.samples = std::move(samples);
  return audio;
}

}  // namespace ondrel
