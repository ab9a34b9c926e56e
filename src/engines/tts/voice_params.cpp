#include "engines/tts/voice_params.h"

#include <algorithm>
#include <random>
#include <stdexcept>

#include <QRegularExpression>
#include <QStringList>

#include "models/tts_model_types.h"

namespace ondrel {
namespace {

struct Cue {
  QStringList words;  // word stems, matched at word starts
  ProsodyAdjustment effect;
};

ProsodyAdjustment effect(double pitch, double range, double rate, double gain, double tilt, double breath) {
  ProsodyAdjustment a;
  a.pitch_semitones = pitch;
  a.pitch_range_scale = range;
  a.rate_scale = rate;
  a.gain_db = gain;
  a.tilt_db_per_octave = tilt;
  a.breathiness = breath;
  a.matched = true;
  return a;
}

const std::vector<Cue> &cues() {
  static const std::vector<Cue> table{
      {{"happ", "cheer", "joy", "delight", "glad", "excit", "enthusias", "upbeat", "sunny", "bright", "laugh"},
       effect(2.5, 1.4, 1.12, 1.5, 1.5, 0.0)},
      {{"sad", "melanchol", "sorrow", "gloom", "depress", "unhapp", "mourn", "tearful", "grie", "heartbr"},
       effect(-2.0, 0.6, 0.82, -4.0, -3.0, 0.08)},
      {{"angr", "forceful", "furious", "rage", "mad ", "irritat", "annoy", "shout", "yell", "fierce", "aggress"},
       effect(1.0, 1.3, 1.06, 5.0, 4.0, 0.0)},
      {{"flirt", "playful", "teas", "seduct", "sultr", "coy", "charm"}, effect(1.0, 1.3, 0.92, 0.0, -1.0, 0.18)},
      {{"whisper", "hush"}, effect(0.0, 0.8, 0.92, -6.0, 0.0, 1.0)},
      {{"breath", "airy", "husky"}, effect(0.0, 1.0, 0.97, -1.0, -0.5, 0.3)},
      {{"calm", "gentle", "soft", "soothing", "relax", "tender", "warm", "mellow"},
       effect(-0.5, 0.85, 0.93, -2.0, -1.5, 0.05)},
      {{"fear", "scared", "nervous", "anxious", "afraid", "trembl"}, effect(2.0, 1.2, 1.1, -2.0, 0.5, 0.15)},
      {{"surpris", "amaz", "astonish", "shock"}, effect(3.0, 1.6, 1.05, 1.0, 1.0, 0.0)},
      {{"serious", "stern", "firm", "authorit", "command"}, effect(-1.0, 0.8, 0.95, 2.0, 1.0, 0.0)},
      {{"bored", "monoton", "flat", "tired", "sleepy", "weary"}, effect(-1.0, 0.4, 0.88, -2.0, -1.5, 0.05)},
      {{"fast", "quick", "rapid", "hurr", "brisk", "energetic", "dynamic", "lively", "rhythm"},
       effect(0.0, 1.1, 1.2, 0.5, 0.5, 0.0)},
      {{"slow", "leisur", "measured", "deliberate", "drawl"}, effect(0.0, 1.0, 0.8, 0.0, 0.0, 0.0)},
      {{"loud", "strong", "powerful", "project", "bold"}, effect(0.0, 1.1, 1.0, 4.0, 1.5, 0.0)},
      {{"quiet", "timid", "shy", "faint"}, effect(0.0, 0.9, 0.95, -4.0, -1.0, 0.1)},
      {{"deep", "low", "bass", "baritone", "gravel", "rich", "resonant"}, effect(-3.0, 0.9, 0.96, 0.0, -2.0, 0.0)},
      {{"high", "squeak", "shrill", "soprano", "light"}, effect(3.0, 1.1, 1.02, 0.0, 1.5, 0.0)},
      {{"edgy", "crisp", "sharp", "clear"}, effect(0.0, 1.1, 1.03, 0.5, 2.0, 0.0)},
      {{"dark", "muffled", "smoky"}, effect(-0.5, 1.0, 1.0, 0.0, -2.5, 0.05)},
  };
  return table;
}

QStringList words_of(const QString &text) {
  static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
  return text.toLower().split(separators, Qt::SkipEmptyParts);
}

bool has_word(const QStringList &words, const QString &stem) {
  const QString trimmed = stem.trimmed();
  const bool exact = stem.endsWith(QLatin1Char(' '));
  return std::any_of(words.begin(), words.end(),
                     [&](const QString &w) { return exact ? w == trimmed : w.startsWith(trimmed); });
}

bool has_any(const QStringList &words, std::initializer_list<const char *> stems) {
  return std::any_of(stems.begin(), stems.end(), [&](const char *s) { return has_word(words, QString::fromLatin1(s)); });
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
  throw std::invalid_argument(("Speaker '" + speaker + "' is not supported. Supported speakers: " +
                               custom_voice_speakers().join(QStringLiteral(", ")))
                                  .toStdString());
}

ProsodyAdjustment read_instruction(const QString &instruction) {
  ProsodyAdjustment total;
  const QStringList words = words_of(instruction);
  if (words.isEmpty()) return total;
  double intensity = 1.0;
  if (has_any(words, {"very", "extremely", "really", "super", "intensely", "furiously", "overly"})) intensity = 1.35;
  if (has_any(words, {"slightly", "somewhat", "bit", "little", "mildly", "subtly"})) intensity = 0.6;
  for (const Cue &cue : cues()) {
    if (!std::any_of(cue.words.begin(), cue.words.end(), [&](const QString &s) { return has_word(words, s); }))
      continue;
    const ProsodyAdjustment &e = cue.effect;
    total.pitch_semitones += e.pitch_semitones * intensity;
    total.pitch_range_scale *= std::pow(e.pitch_range_scale, intensity);
    total.rate_scale *= std::pow(e.rate_scale, intensity);
    total.gain_db += e.gain_db * intensity;
    total.tilt_db_per_octave += e.tilt_db_per_octave * intensity;
    total.breathiness += e.breathiness * intensity;
    total.matched = true;
  }
  total.pitch_semitones = std::clamp(total.pitch_semitones, -6.0, 6.0);
  total.rate_scale = std::clamp(total.rate_scale, 0.6, 1.6);
  total.gain_db = std::clamp(total.gain_db, -10.0, 8.0);
  total.breathiness = std::clamp(total.breathiness, 0.0, 1.0);
  return total;
}

VoiceParams design_voice(const QString &description, unsigned variation_seed) {
  std::mt19937 random(variation_seed);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const QStringList words = words_of(description);
  VoiceParams v;
  const bool female = has_any(words, {"female", "woman", "women", "girl", "lady", "she ", "her ", "feminine",
                                      "mother", "grandmother", "actress", "queen", "princess"});
  const bool male = has_any(words, {"male ", "man ", "men ", "boy", "guy", "gentleman", "he ", "his ", "masculine",
                                    "father", "grandfather", "king", "prince", "uncle", "actor"});
  if (female && !male) {
    v.gender = VoiceGender::FEMALE;
  } else if (male && !female) {
    v.gender = VoiceGender::MALE;
  } else {
    v.gender = (random() & 1U) ? VoiceGender::FEMALE : VoiceGender::MALE;
  }
  if (v.gender == VoiceGender::FEMALE) {
    v.flite_voice = QStringLiteral("slt");
    static const char *variants[] = {"f1", "f2", "f3", "f4", "f5"};
    v.espeak_variant = QString::fromLatin1(variants[random() % 5]);
  } else {
    static const char *bases[] = {"rms", "awb", "kal16", "rms"};
    static const char *variants[] = {"m1", "m2", "m3", "m4", "m5", "m6", "m7"};
    v.flite_voice = QString::fromLatin1(bases[random() % 4]);
    v.espeak_variant = QString::fromLatin1(variants[random() % 7]);
  }
  // Age.
  if (has_any(words, {"child", "kid", "little", "teen", "youth", "young", "boyish", "girlish"})) {
    v.pitch_semitones += has_any(words, {"child", "kid"}) ? 4.0 : 1.5;
    v.rate *= 1.06;
    v.tilt_db_per_octave += 1.0;
  }
  if (has_any(words, {"old", "elder", "aged", "senior", "grandfather", "grandmother", "ancient", "seasoned"})) {
    v.pitch_semitones -= 1.5;
    v.rate *= 0.88;
    v.breathiness += 0.1;
    v.tilt_db_per_octave -= 1.5;
  }
  read_instruction(description).apply_to(v);
  // The variation: a different speaker of the same kind each time.
  v.pitch_semitones += 1.2 * unit(random);
  v.rate *= 1.0 + 0.06 * unit(random);
  v.tilt_db_per_octave += 1.2 * unit(random);
  v.pitch_range_scale *= 1.0 + 0.15 * unit(random);
  v.pitch_semitones = std::clamp(v.pitch_semitones, -6.0, 7.0);
  v.breathiness = std::clamp(v.breathiness, 0.0, 1.0);
  return v;
}

}  // namespace ondrel
