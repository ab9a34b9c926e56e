#include "engines/tts/voice_params.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include <QRegularExpression>
#include <QStringList>

#include "engines/tts/instruction_reader.h"
#include "models/tts_model_types.h"

namespace ondrel {
namespace {

QStringList words_of(const QString &text) {
  static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
  return text.toLower().split(separators, Qt::SkipEmptyParts);
}

bool has_any(const QStringList &words, std::initializer_list<const char *> patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const char *p) { return clause_has(words, QString::fromLatin1(p)); });
}

}  // namespace

void ProsodyAdjustment::apply_to(VoiceParams &voice) const {
  voice.pitch_semitones += pitch_semitones;
  voice.pitch_range_scale *= pitch_range_scale;
  voice.rate *= rate_scale;
  voice.gain_db += gain_db;
  voice.tilt_db_per_octave += tilt_db_per_octave;
  voice.breathiness = std::clamp(voice.breathiness + breathiness, 0.0, 1.0);
}

VoiceParams speaker_voice(const QString &speaker) {
  struct Speaker {
    const char *name;
    VoiceGender gender;
    const char *flite, *espeak_variant, *language;
    double pitch, range, rate, tilt, formant;
  };
  using G = VoiceGender;
  // Description, gender and language follow the built-in speaker list. Any
  // two differ in at least two of pitch, timbre (base voice, vocal tract,
  // brightness) and pace, so none is mistaken for another.
  static constexpr Speaker kSpeakers[] = {
      {"vivian", G::FEMALE, "slt", "f4", "Chinese", 2.5, 1.3, 1.08, 2.0, 1.05},       // bright, edgy
      {"serena", G::FEMALE, "slt", "f2", "Chinese", -0.5, 0.9, 0.92, -2.0, 0.95},     // warm, gentle
      {"uncle_fu", G::MALE, "awb", "m1", "Chinese", -7.0, 0.8, 0.92, -2.0, 0.93},     // seasoned, low, mellow
      {"dylan", G::MALE, "awb", "m3", "Chinese", 1.5, 1.1, 1.05, 1.0, 1.05},          // youthful
      {"eric", G::MALE, "kal16", "m7", "Chinese", 1.0, 1.4, 1.12, 0.5, 1.0},          // lively
      {"ryan", G::MALE, "rms", "m2", "English", 0.0, 1.15, 1.0, 1.5, 1.0},            // dynamic, rhythmic
      {"aiden", G::MALE, "rms", "m4", "English", 2.5, 1.2, 1.1, 0.0, 1.0},            // sunny American
      {"ono_anna", G::FEMALE, "slt", "f5", "Japanese", 4.0, 1.3, 1.1, 1.0, 1.1},      // playful
      {"sohee", G::FEMALE, "slt", "f1", "Korean", 1.0, 1.0, 1.0, -0.5, 0.99},         // warm
  };
  const QString key = speaker.trimmed().toLower();
  for (const Speaker &s : kSpeakers) {
    if (key != QLatin1String(s.name)) continue;
    VoiceParams v;
    v.gender = s.gender;
    v.flite_voice = QString::fromLatin1(s.flite);
    v.espeak_variant = QString::fromLatin1(s.espeak_variant);
    v.native_language = QString::fromLatin1(s.language);
    v.pitch_semitones = s.pitch;
    v.pitch_range_scale = s.range;
    v.rate = s.rate;
    v.tilt_db_per_octave = s.tilt;
    v.formant_scale = s.formant;
    return v;
  }
  throw std::invalid_argument(("Speaker '" + speaker + "' is not supported. Supported speakers: " +
                               custom_voice_speakers().join(QStringLiteral(", ")))
                                  .toStdString());
}

unsigned stable_seed(const QString &text) {
  unsigned hash = 2166136261u;  // FNV-1a over the UTF-8 bytes
  for (const char byte : text.toUtf8()) hash = (hash ^ static_cast<unsigned char>(byte)) * 16777619u;
  return hash;
}

VoiceParams design_voice(const QString &description, int variant) {
  const QString key = description.simplified().toLower();
  const unsigned description_seed = stable_seed(key);
  // Two streams: one the description's own (shared by all its variants, so
  // that two descriptions of the same kind still differ), one per variant.
  std::mt19937 own(description_seed);
  std::mt19937 random(description_seed ^ (0x9E3779B9u * unsigned(variant + 1)));
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const QStringList words = words_of(key);
  VoiceParams v;
  const bool female = has_any(words, {"female", "woman", "women", "girl*", "lady", "ladies", "she", "her",
                                      "feminine", "mother", "grandmother", "actress", "queen", "princess", "sister",
                                      "daughter", "aunt", "wife"});
  const bool male = has_any(words, {"male", "man", "men", "boy*", "guy*", "gentleman", "gentlemen", "he", "his",
                                    "him", "masculine", "father", "grandfather", "king", "prince", "uncle", "actor",
                                    "brother", "son", "husband"});
  if (female && !male) {
    v.gender = VoiceGender::FEMALE;
  } else if (male && !female) {
    v.gender = VoiceGender::MALE;
  } else {
    v.gender = (random() & 1U) ? VoiceGender::FEMALE : VoiceGender::MALE;
  }
  // The first candidates are spread over pitch, brightness, pace and
  // liveliness so that each sounds like another person; later ones are drawn.
  struct Spread {
    double pitch_semitones, tilt_db_per_octave, rate, range, formant;
  };
  static constexpr Spread kSpread[] = {{0.0, 0.0, 1.0, 1.0, 1.0},
                                       {1.8, 1.4, 0.94, 1.15, 1.05},
                                       {-1.8, -1.2, 1.07, 0.88, 0.95},
                                       {0.9, -2.0, 1.1, 1.25, 0.97},
                                       {-0.9, 2.0, 0.91, 0.8, 1.03}};
  const Spread spread = variant >= 0 && variant < 5
                            ? kSpread[variant]
                            : Spread{2.0 * unit(random), 2.0 * unit(random), 1.0 + 0.1 * unit(random),
                                     1.0 + 0.25 * unit(random), 1.0 + 0.05 * unit(random)};
  const int pick = int(own() % 1024) + std::max(variant, 0);
  if (v.gender == VoiceGender::FEMALE) {
    v.flite_voice = QStringLiteral("slt");
    static const char *variants[] = {"f1", "f2", "f3", "f4", "f5"};
    v.espeak_variant = QString::fromLatin1(variants[pick % 5]);
  } else {
    static const char *bases[] = {"rms", "awb", "kal16"};
    static const char *variants[] = {"m1", "m2", "m3", "m4", "m5", "m6", "m7"};
    v.flite_voice = QString::fromLatin1(bases[pick % 3]);
    v.espeak_variant = QString::fromLatin1(variants[pick % 7]);
  }
  // Age.
  if (has_any(words, {"child", "children", "kid*", "teen*", "teenage*", "youth*", "young*", "boyish", "girlish"})) {
    v.pitch_semitones += has_any(words, {"child", "children", "kid*"}) ? 4.0 : 1.5;
    v.rate *= 1.06;
    v.tilt_db_per_octave += 1.0;
  }
  if (has_any(words, {"old", "older", "elder*", "aged", "senior", "grandfather", "grandmother", "ancient", "seasoned"})) {
    v.pitch_semitones -= 1.5;
    v.rate *= 0.9;
    v.breathiness += 0.08;
    v.tilt_db_per_octave -= 1.5;
  }
  read_instruction(description).apply_to(v);
  v.pitch_semitones += 0.6 * unit(own) + spread.pitch_semitones;
  v.rate *= (1.0 + 0.03 * unit(own)) * spread.rate;
  v.tilt_db_per_octave += 0.6 * unit(own) + spread.tilt_db_per_octave;
  v.pitch_range_scale *= spread.range;
  v.formant_scale *= spread.formant;
  v.pitch_semitones = std::clamp(v.pitch_semitones, -6.0, 7.0);
  v.rate = std::clamp(v.rate, 0.7, 1.4);
  v.breathiness = std::clamp(v.breathiness, 0.0, 0.6);
  return v;
}

}  // namespace ondrel
