/*
 * Turns a reference recording into voice features and converts those features both ways. It packs
 * them into a speaker embedding and unpacks them, reduces the audio to per-frame reference codes,
 * and maps them to renderable VoiceParams. analyse_voice resamples to 24 kHz before any
 * measurement. count_syllables supplies the transcript-based pace that replaces the loudness
 * estimate. encode_speaker_embedding and decode_speaker_embedding must stay in step: the same
 * header slots and the same scale divisors on both sides.
 */
#include "engines/tts/voice_analysis.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <QList>

#include "engines/tts/audio_dsp.h"

namespace ondrel {

int count_syllables(const QString &text) {
  int syllables = 0;
  bool in_vowels = false;
  int word_letters = 0, word_syllables = 0;
  QChar last_letter, before_last;
  // Closes the current word. The silent-e rule only removes a group when more than one was counted
  // and the e follows a consonant other than l: "made" goes from 2 to 1, while "table" keeps 2.
  auto end_word = [&] {
    // A word ending in a silent "e" ("made", "time") has one group fewer.
    if (word_syllables > 1 && last_letter == QLatin1Char('e') && !QStringLiteral("aeiouy").contains(before_last) &&
        before_last != QLatin1Char('l'))
      --word_syllables;
    // Any word with letters counts at least one syllable, even one with no vowel such as "rhythm"
    // read as consonants only.
    if (word_letters > 0) syllables += std::max(1, word_syllables);
    word_letters = word_syllables = 0;
    in_vowels = false;
    last_letter = before_last = QChar();
  };
  // Case folding first, so the vowel sets below need only lowercase forms.
  for (const char32_t c : text.toCaseFolded().toUcs4()) {
    const bool han = (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF);
    const bool kana = (c >= 0x3041 && c <= 0x30FA) && c != 0x30FB;
    // Small kana and the long mark still end a word but add no syllable of their own.
    const bool small_kana = QStringLiteral("ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮー").contains(QChar(char16_t(c)));
    const bool hangul = c >= 0xAC00 && c <= 0xD7AF;
    if (han || hangul || kana) {
      end_word();
      if (!small_kana) ++syllables;  // "kyo" is one, not two
      continue;
    }
    if (!QChar::isLetter(c)) {
      end_word();
      continue;
    }
    // Decomposing to NFD and keeping the first code unit strips accents, so "é" is tested as "e".
    const QChar letter = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_D).at(0);
    const bool vowel = QStringLiteral("aeiouyæøœ").contains(letter) || QStringLiteral("аеёиоуыэюяіє").contains(letter);
    // A run of adjacent vowels is one group: "beautiful" gives eau, i, u, which is 3.
    if (vowel && !in_vowels) ++word_syllables;
    in_vowels = vowel;
    ++word_letters;
    before_last = last_letter;
    last_letter = letter;
  }
  end_word();
  return syllables;
}

VoiceFeatures analyse_voice(const std::vector<float> &samples, int sample_rate_hz, const QString &transcript) {
  if (samples.empty() || sample_rate_hz <= 0) throw std::runtime_error("Invalid audio: the reference recording is empty");
  // All later measurements assume 24 kHz, so the recording is resampled once here.
  std::vector<float> audio = dsp::resample(samples, sample_rate_hz, 24000);
  if (dsp::rms_db(audio) < -70.0) throw std::runtime_error("Invalid audio: the reference recording is silent");
  VoiceFeatures f;
  const auto pitch = dsp::median_pitch_hz(audio, 24000);
  if (!pitch) throw std::runtime_error("Invalid audio: no voiced speech found in the reference recording");
  f.median_pitch_hz = *pitch;
  f.pitch_range_semitones = dsp::pitch_range_semitones(audio, 24000);
  f.syllable_rate = dsp::syllable_rate_per_second(audio, 24000);
  const int syllables = count_syllables(transcript);
  const double speech_seconds = dsp::active_speech_seconds(audio, 24000);
  // The loudness-peak estimate stays unless the transcript gives at least 3 syllables over more
  // than 0.3 s of active speech. For example, 12 syllables in 2.4 s gives 5 per second.
  if (syllables >= 3 && speech_seconds > 0.3) {
    f.syllable_rate = syllables / speech_seconds;
    f.syllable_rate_from_transcript = true;
  }
  f.spectrum_db = dsp::long_term_spectrum_db(audio, 24000, kSpectrumBands);
  f.tilt_db_per_octave = dsp::spectral_tilt_db_per_octave(f.spectrum_db);
  f.level_db = dsp::rms_db(audio);
  return f;
}

std::vector<float> encode_speaker_embedding(const VoiceFeatures &features, const std::vector<float> &samples,
                                            int sample_rate_hz, int width) {
  std::vector<float> e(size_t(width), 0.0f);
  // Slot 0 is the marker that decode_speaker_embedding checks. Slots 1 to 5 are features divided
  // by fixed scales so typical values sit near 1 (150 Hz is stored as 1.5).
  e[0] = kEmbeddingFormatMarker;
  e[1] = float(features.median_pitch_hz / 100.0);
  e[2] = float(features.pitch_range_semitones / 12.0);
  e[3] = float(features.syllable_rate / 5.0);
  e[4] = float(features.tilt_db_per_octave / 10.0);
  e[5] = float(features.level_db / 20.0);
  double mean = 0.0;
  for (double v : features.spectrum_db) mean += v;
  // The max keeps an empty spectrum from dividing by zero.
  mean /= std::max<size_t>(1, features.spectrum_db.size());
  e[6] = float(mean / 20.0);
  e[7] = features.syllable_rate_from_transcript ? 1.0f : 0.0f;
  // Bands are stored relative to their mean and bounded by the width, so a narrow embedding
  // truncates the spectrum instead of writing past its end.
  for (size_t i = 0; i < features.spectrum_db.size() && kEmbeddingHeaderSize + i < e.size(); ++i)
    e[kEmbeddingHeaderSize + i] = float((features.spectrum_db[i] - mean) / 20.0);
  // The finer envelope fills everything after the 40 header and band slots. A width of 1024 gives
  // 984 more bands, stored against the coarse mean.
  const int fine_start = kEmbeddingHeaderSize + kSpectrumBands;
  if (width > fine_start && !samples.empty()) {
    const auto fine = dsp::long_term_spectrum_db(dsp::resample(samples, sample_rate_hz, 24000), 24000, width - fine_start);
    for (size_t i = 0; i < fine.size(); ++i) e[size_t(fine_start) + i] = float((fine[i] - mean) / 20.0);
  }
  return e;
}

VoiceFeatures decode_speaker_embedding(const std::vector<float> &e) {
  // Rejects vectors shorter than 40, a wrong marker, any non-finite value, or slot 1 outside (0.3,
  // 10], which means a median pitch outside 30 to 1000 Hz.
  if (e.size() < size_t(kEmbeddingHeaderSize + kSpectrumBands) || std::abs(e[0] - kEmbeddingFormatMarker) > 1e-6f ||
      !std::all_of(e.begin(), e.end(), [](float v) { return std::isfinite(v); }) || e[1] <= 0.3f || e[1] > 10.0f)
    throw std::runtime_error("Speaker embedding was not made by this engine (unknown layout)");
  VoiceFeatures f;
  f.median_pitch_hz = e[1] * 100.0;
  f.pitch_range_semitones = e[2] * 12.0;
  f.syllable_rate = e[3] * 5.0;
  f.tilt_db_per_octave = e[4] * 10.0;
  f.level_db = e[5] * 20.0;
  f.syllable_rate_from_transcript = e[7] > 0.5f;
  const double mean = e[6] * 20.0;
  // Only the 32 coarse bands are recovered; the finer slots past 40 are not read back.
  f.spectrum_db.resize(kSpectrumBands);
  for (int i = 0; i < kSpectrumBands; ++i) f.spectrum_db[size_t(i)] = e[size_t(kEmbeddingHeaderSize + i)] * 20.0 + mean;
  return f;
}

std::vector<int64_t> encode_reference_codes(const std::vector<float> &samples, int sample_rate_hz) {
  const std::vector<float> audio = dsp::resample(samples, sample_rate_hz, 24000);
  // 1920 samples, that is 80 ms per frame.
  constexpr size_t kFrame = 24000 * 80 / 1000;  // 12.5 frames per second
  std::vector<int64_t> codes;
  // A trailing partial frame is dropped, so audio shorter than 80 ms yields no codes.
  for (size_t start = 0; start + kFrame <= audio.size(); start += kFrame) {
    std::vector<float> frame(audio.begin() + long(start), audio.begin() + long(start + kFrame));
    // Maps -70 dB to 0 and 0 dB to 15, truncated below: -35 dB gives 7.5, stored as 7.
    const double level = std::clamp((dsp::rms_db(frame) + 70.0) / 70.0 * 15.0, 0.0, 15.0);
    double zero_crossings = 0;
    for (size_t i = 1; i < frame.size(); ++i) zero_crossings += (frame[i - 1] < 0) != (frame[i] < 0);
    // Zero crossings per sample times 128, capped at 63.
    const double brightness = std::clamp(zero_crossings / double(frame.size()) * 128.0, 0.0, 63.0);
    // Brightness in the high bits and level in the low 4 bits, so every code lies in 0 to 1023.
    codes.push_back(int64_t(brightness) * 16 + int64_t(level));
  }
  return codes;
}

VoiceParams voice_from_features(const VoiceFeatures &features) {
  VoiceParams v;
  // Only the 160 Hz median-pitch threshold picks the gender and both base voices.
  const bool female = features.median_pitch_hz >= 160.0;
  v.gender = female ? VoiceGender::FEMALE : VoiceGender::MALE;
  v.flite_voice = female ? QStringLiteral("slt") : QStringLiteral("rms");
  v.espeak_variant = female ? QStringLiteral("f2") : QStringLiteral("m3");
  v.target_pitch_hz = features.median_pitch_hz;
  // A pace of 0.5 per second or less leaves the target unset, and the renderer then keeps the
  // synthesiser's pace.
  if (features.syllable_rate > 0.5) v.target_syllable_rate = features.syllable_rate;
  v.target_rate_counts_text = features.syllable_rate_from_transcript;
  // A 6-semitone range maps to 1.0 and 3 semitones to 0.5, bounded to 0.4 to 2.0.
  v.pitch_range_scale = std::clamp(features.pitch_range_semitones / 6.0, 0.4, 2.0);
  v.target_spectrum_db = features.spectrum_db;
  return v;
}

}  // namespace ondrel
