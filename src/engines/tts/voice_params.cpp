/*
 * Builds VoiceParams for the named built-in speakers and for free-text voice descriptions, and
 * applies prosody adjustments to them. design_voice is deterministic: it seeds two random streams
 * from stable_seed of the normalised description and reads gender and age words through
 * clause_has. It then applies read_instruction's adjustment to the voice. Last, it adds seeded
 * jitter and the per-variant spread, then clamps the result.
 */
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
  // Any run of characters that are neither letters nor digits separates words, so "Old, gravelly
  // man!" gives old, gravelly, man.
  static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
  return text.toLower().split(separators, Qt::SkipEmptyParts);
}

bool has_any(const QStringList &words, std::initializer_list<const char *> patterns) {
  return std::any_of(patterns.begin(), patterns.end(),
                     [&](const char *p) { return clause_has(words, QString::fromLatin1(p)); });
}

}  // namespace

// Pitch, gain and tilt add, range and rate multiply, and breathiness adds and is then clamped to 0
// to 1. The matched flag is not used here.
void ProsodyAdjustment::apply_to(VoiceParams &voice) const {
  voice.pitch_semitones += pitch_semitones;
  voice.pitch_range_scale *= pitch_range_scale;
  voice.rate *= rate_scale;
  voice.gain_db += gain_db;
  voice.tilt_db_per_octave += tilt_db_per_octave;
  voice.breathiness = std::clamp(voice.breathiness + breathiness, 0.0, 1.0);
}

VoiceParams speaker_voice(const QString &speaker) {
  auto make = [](VoiceGender gender, const char *flite, const char *variant, const char *language, double pitch,
                 double range, double rate, double tilt, double breath) {
    VoiceParams v;
    v.gender = gender;
    v.flite_voice = QString::fromLatin1(flite);
    v.espeak_variant = QString::fromLatin1(variant);
    v.native_language = QString::fromLatin1(language);
    v.pitch_semitones = pitch;
    v.pitch_range_scale = range;
    v.rate = rate;
    v.tilt_db_per_octave = tilt;
    v.breathiness = breath;
    return v;
  };
  // Trimmed and lowercased, so " Ryan " and "RYAN" both match "ryan".
  const QString key = speaker.trimmed().toLower();
  using G = VoiceGender;
  // Description, gender and language follow the built-in speaker list.
  if (key == "vivian") return make(G::FEMALE, "slt", "f4", "Chinese", 2.0, 1.3, 1.08, 2.0, 0.0);   // bright, edgy
  if (key == "serena") return make(G::FEMALE, "slt", "f2", "Chinese", 0.0, 0.9, 0.95, -2.0, 0.0); // warm, gentle
  if (key == "uncle_fu") return make(G::MALE, "awb", "m1", "Chinese", -7.0, 0.8, 0.92, -2.0, 0.0); // low, mellow
  if (key == "dylan") return make(G::MALE, "awb", "m3", "Chinese", 1.5, 1.1, 1.05, 1.0, 0.0);    // youthful
  if (key == "eric") return make(G::MALE, "kal16", "m7", "Chinese", 2.0, 1.4, 1.1, 0.5, 0.0);      // lively
  if (key == "ryan") return make(G::MALE, "rms", "m2", "English", 0.0, 1.2, 1.04, 1.5, 0.0);     // dynamic, rhythmic
  if (key == "aiden") return make(G::MALE, "rms", "m4", "English", 1.0, 1.2, 1.0, 1.0, 0.0);   // sunny American
  if (key == "ono_anna") return make(G::FEMALE, "slt", "f5", "Japanese", 3.0, 1.3, 1.06, 1.0, 0.0); // playful
  if (key == "sohee") return make(G::FEMALE, "slt", "f1", "Korean", 1.0, 1.0, 0.97, -1.0, 0.0);   // warm
  // The error lists the names from custom_voice_speakers(), so that list and the branches above
  // must agree.
  throw std::invalid_argument(("Speaker '" + speaker + "' is not supported. Supported speakers: " +
                               custom_voice_speakers().join(QStringLiteral(", ")))
                                  .toStdString());
}

unsigned stable_seed(const QString &text) {
  unsigned hash = 2166136261u;  // FNV-1a over the UTF-8 bytes
  // FNV-1a over the UTF-8 bytes, so the seed depends only on the text and not on the process.
  for (const char byte : text.toUtf8()) hash = (hash ^ static_cast<unsigned char>(byte)) * 16777619u;
  return hash;
}

VoiceParams design_voice(const QString &description, int variant) {
  // simplified() collapses whitespace, so "Old  Man" and "old man" get the same seed and the same
  // voices.
  const QString key = description.simplified().toLower();
  const unsigned description_seed = stable_seed(key);
  // Two streams: one the description's own (shared by all its variants, so
  // that two descriptions of the same kind still differ), one per variant.
  std::mt19937 own(description_seed);
  // Mixing in variant + 1 keeps variant 0's stream apart from the description's own stream.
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
    // When both gender word sets match or neither does, the variant stream decides, so the
    // variants of one neutral description can differ in gender.
    v.gender = (random() & 1U) ? VoiceGender::FEMALE : VoiceGender::MALE;
  }
  // The first candidates are spread over pitch, brightness, pace and
  // liveliness so that each sounds like another person; later ones are drawn.
  struct Spread {
    double pitch_semitones, tilt_db_per_octave, rate, range;
  };
  static constexpr Spread kSpread[] = {
      {0.0, 0.0, 1.0, 1.0}, {1.8, 1.4, 0.94, 1.15}, {-1.8, -1.2, 1.07, 0.88}, {0.9, -2.0, 1.1, 1.25},
      {-0.9, 2.0, 0.91, 0.8}};
  // Variants 0 to 4 take the table. Any other variant, negative ones included, draws pitch ±2,
  // tilt ±2, rate 0.9 to 1.1 and range 0.75 to 1.25.
  const Spread spread = variant >= 0 && variant < 5
                            ? kSpread[variant]
                            : Spread{2.0 * unit(random), 2.0 * unit(random), 1.0 + 0.1 * unit(random),
                                     1.0 + 0.25 * unit(random)};
  // Adding the variant steps each candidate through the base voices and variants. If own() gives
  // 1030, then 1030 % 1024 = 6, and variant 2 gives 8: f4 for a female voice, or kal16 with m2 for
  // a male one.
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
    // Child words raise the pitch 4 semitones; the other youth words raise it 1.5.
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
  // The description's own instruction reading comes before the jitter, so jitter and spread stack
  // on top of it.
  read_instruction(description).apply_to(v);
  // The order of draws from own (pick, then pitch, rate and tilt) fixes every designed voice;
  // reordering them changes all existing voices.
  v.pitch_semitones += 0.6 * unit(own) + spread.pitch_semitones;
  v.rate *= (1.0 + 0.03 * unit(own)) * spread.rate;
  v.tilt_db_per_octave += 0.6 * unit(own) + spread.tilt_db_per_octave;
  v.pitch_range_scale *= spread.range;
  // Pitch, rate and breathiness are bounded here; range and tilt are not, and the renderer clamps
  // the range to 0.3 to 2.5.
  v.pitch_semitones = std::clamp(v.pitch_semitones, -6.0, 7.0);
  v.rate = std::clamp(v.rate, 0.7, 1.4);
  v.breathiness = std::clamp(v.breathiness, 0.0, 0.6);
  return v;
}

}  // namespace ondrel
