/*
 * Turns a free-text voice instruction into one ProsodyAdjustment. The text is lower-cased and cut
 * into clauses at punctuation and "but", and each clause is cut into words. read_clause drops
 * everything from the first negating word on, turns "deep" before an emotion word into an
 * intensifier, and sets a strength from modifier words. read_instruction matches every cue's
 * patterns against every clause, keeps each cue's strongest clause, sums or multiplies the scaled
 * effects, and clamps the totals. A request for neutral delivery anywhere in the text disables the
 * mild cues.
 */
#include "engines/tts/instruction_reader.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include <QRegularExpression>

namespace ondrel {
namespace {

// Endings a "stem*" pattern accepts: "happ*" is "happy", "happily",
// "happiness"; "calm*" is "calmly", "calmness".
const QStringList &word_endings() {
  // "calmer" matches "calm*" through "er", while "happen" misses "happ*" because "en" is not
  // listed. The empty ending lets a starred pattern match its bare stem.
  static const QStringList endings{
      "",      "s",     "es",    "d",     "ed",    "edly",   "ing",   "ingly",  "ly",    "ily",     "y",
      "ie",    "ied",   "ier",   "iest",  "iness", "ness",   "ful",   "fully",  "fulness", "er",   "ers",
      "est",   "ic",    "ical",  "ically", "ous",  "ously",  "ment",  "ity",    "ish",   "th",      "ion",
      "ive",   "ively", "e",     "m",     "tic",   "tically", "ate",  "ated",   "ation", "ative",   "atively",
      "al",    "ally",  "ism",   "ter",   "iously", "ious"};
  return endings;
}

// A pattern containing spaces requires consecutive words; a trailing star allows the listed
// endings.
struct Cue {
  const char *name;
  QStringList patterns;
  ProsodyAdjustment effect;
  bool mild = false;     // gives way to a request for neutral delivery
  bool emotion = false;  // "deep" before one of its words means "very"
};

// The arguments are the pitch shift in semitones, the pitch range factor, the rate factor, gain in
// dB, tilt in dB per octave, and breathiness.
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

// Each cue counts once per instruction however many of its words appear, so
// a long description of one feeling is not that feeling several times over.
// The four emotions of the buttons are tuned to be recognisable on every
// voice: happy higher, livelier and a little faster; sad lower, flatter and
// slower; angry louder and tenser; flirtatious softer, slower, a little airy.
const std::vector<Cue> &cues() {
  // Range and rate are factors (1.0 leaves them alone); the other four are offsets (0 leaves them
  // alone). Only calm is mild, and only the first nine cues are emotions.
  static const std::vector<Cue> table{
      {"happy",
       {"happ*", "cheer*", "joy*", "delight*", "glad*", "excit*", "enthusias*", "upbeat", "sunny", "laugh*",
        "elat*", "jolly", "merr*", "merrily", "gleeful*", "thrilled"},
       effect(2.0, 1.35, 1.07, 1.0, 1.0, 0.0), false, true},
      {"sad",
       {"sad*", "melanchol*", "sorrow*", "gloom*", "depress*", "unhapp*", "mourn*", "tear*", "grief", "griev*",
        "heartbroken", "despair*", "miserabl*", "somber", "sombre", "downcast", "weep*", "cry", "crying"},
       effect(-1.8, 0.65, 0.88, -2.5, -1.5, 0.05), false, true},
      {"angry",
       {"angr*", "anger", "furious*", "fury", "rage", "raging", "enrag*", "irritat*", "annoy*", "shout*", "yell*",
        "fierce*", "aggress*", "hostil*", "seeth*", "livid", "outrag*", "forceful*", "explosive*"},
       effect(0.8, 1.15, 1.05, 3.0, 2.5, 0.0), false, true},
      {"flirtatious",
       {"flirt*", "flirtatious*", "playful*", "teas*", "seduct*", "sultr*", "coy*", "charm*", "allur*", "mischief",
        "mischievous*", "suggestive*", "intimate*", "sensual*"},
       effect(0.5, 1.25, 0.93, -1.5, -0.5, 0.12), false, true},
      {"afraid",
       {"fear*", "scared", "nervous*", "anxious*", "afraid", "frighten*", "terrif*", "panic", "panicked"},
       effect(2.0, 1.2, 1.1, -1.5, 0.5, 0.1), false, true},
      {"surprised", {"surpris*", "amaz*", "astonish*", "shock*"}, effect(2.5, 1.5, 1.05, 1.0, 0.5, 0.0), false, true},
      {"calm",
       {"calm*", "gentl*", "sooth*", "relax*", "tender*", "mellow*", "peaceful*", "serene*"},
       effect(-0.5, 0.85, 0.93, -1.5, -1.0, 0.03), true, true},
      {"serious", {"serious*", "stern*", "firm*", "authorit*", "commanding"}, effect(-1.0, 0.8, 0.95, 1.0, 0.5, 0.0),
       false, true},
      {"bored",
       {"bored", "boring", "monoton*", "tired*", "sleepy", "weary", "listless*", "apathetic*"},
       effect(-1.0, 0.5, 0.9, -2.0, -1.5, 0.03), false, true},
      // Delivery.
      {"fast", {"fast*", "quick*", "rapid*", "hurried*", "brisk*", "energetic*"}, effect(0, 1.0, 1.15, 0.3, 0.3, 0)},
      {"slow", {"slow*", "leisurely", "deliberate*", "drawl*", "drawn out", "unhurried"}, effect(0, 1.0, 0.88, 0, 0, 0)},
      {"loud", {"loud*", "powerful*", "bold*", "booming", "projecting"}, effect(0, 1.05, 1.0, 3.0, 1.0, 0)},
      {"quiet", {"quiet*", "soft*", "hushed", "timid*", "shy*", "faint*", "muted"}, effect(0, 0.9, 0.97, -3.0, -0.8, 0.05)},
      {"whisper", {"whisper*"}, effect(0, 0.8, 0.95, -5.0, 0, 1.0)},
      {"breathy", {"breathy", "breathily", "breathiness", "airy", "husky"}, effect(0, 1.0, 0.98, -0.5, -0.3, 0.25)},
      // Pitch and timbre.
      {"low", {"deep*", "low*", "bass", "baritone*", "gravel*"}, effect(-2.5, 0.95, 0.98, 0, -1.0, 0)},
      {"high", {"high*", "squeak*", "shrill*", "soprano", "falsetto"}, effect(2.5, 1.05, 1.02, 0, 0.5, 0)},
      {"bright", {"bright*", "crisp*", "clear*", "sharp*", "edgy", "brilliant*"}, effect(0, 1.0, 1.0, 0, 1.2, 0)},
      {"dark", {"dark*", "muffled", "smoky"}, effect(-0.3, 1.0, 1.0, 0, -1.5, 0.03)},
      {"warm", {"warm*", "rich*", "velvet*"}, effect(0, 1.0, 1.0, 0, -0.6, 0)},
      {"tense", {"tense*", "tight*", "strained", "clenched", "harsh*"}, effect(0, 1.0, 1.0, 0.5, 1.0, 0)},
      // Intonation.
      {"lively", {"melod*", "expressive*", "animated", "sing song", "lively", "dynamic*", "rhythm*"},
       effect(0, 1.2, 1.0, 0, 0, 0)},
      {"flat", {"flat*", "restrained", "subdued"}, effect(0, 0.75, 1.0, 0, 0, 0)},
  };
  return table;
}

// Asking for plain delivery: the mild cues ("calm") then describe the same
// thing and change nothing.
const QStringList &neutral_patterns() {
  // These are matched against clause words after negation has been cut, so "not neutral" does not
  // count as asking for neutral delivery.
  static const QStringList patterns{"neutral*",      "balanced", "matter of fact", "steady", "steadily",
                                    "even",          "evenly",   "composed",       "professional*",
                                    "unemotional*",  "plain*",   "normal",         "normally",
                                    "natural",       "naturally"};
  return patterns;
}

const QStringList &stronger_words() {
  static const QStringList words{"very",    "extremely", "really",   "super", "so",      "intensely", "incredibly",
                                 "highly",  "truly",     "utterly",  "deeply", "totally", "absolutely"};
  return words;
}
const QStringList &weaker_words() {
  static const QStringList words{"slightly", "somewhat", "mildly", "subtly", "bit"};
  return words;
}
const QStringList &faint_words() {
  static const QStringList words{"hint", "hints", "touch", "trace", "traces"};
  return words;
}
const QStringList &negating_words() {
  // "don" covers "don't", which the word splitter cuts into "don" and "t".
  static const QStringList words{"without", "not", "no", "never", "nor", "don", "avoid", "avoiding"};
  return words;
}

// Modifier words are stripped from clauses once strength is set, so they never match a cue pattern
// themselves.
bool is_modifier_word(const QString &word) {
  return stronger_words().contains(word) || weaker_words().contains(word) || faint_words().contains(word) ||
         negating_words().contains(word);
}

bool word_matches(const QString &word, const QString &pattern) {
  if (!pattern.endsWith(QLatin1Char('*'))) return word == pattern;
  const QString stem = pattern.chopped(1);
  if (!word.startsWith(stem)) return false;
  return word_endings().contains(word.mid(stem.size()));
}

// Index of the first word of a match of |pattern| in |words|, or -1.
int find_pattern(const QStringList &words, const QString &pattern) {
  // A multi-word pattern such as "matter of fact" must match consecutive words, each checked by
  // word_matches.
  const QStringList parts = pattern.split(QLatin1Char(' '), Qt::SkipEmptyParts);
  for (int i = 0; i + parts.size() <= words.size(); ++i) {
    bool all = true;
    for (int k = 0; k < parts.size() && all; ++k) all = word_matches(words[i + k], parts[k]);
    if (all) return i;
  }
  return -1;
}

// Only single-word patterns of emotion cues count, because the caller checks just the one
// following word.
bool starts_emotion_word(const QString &word) {
  for (const Cue &cue : cues())
    if (cue.emotion)
      for (const QString &pattern : cue.patterns)
        if (!pattern.contains(QLatin1Char(' ')) && word_matches(word, pattern)) return true;
  return false;
}

struct Clause {
  QStringList words;  // only the words before any negation
  double strength = 1.0;
};

Clause read_clause(QStringList words) {
  Clause clause;
  for (int i = 0; i < words.size(); ++i) {
    // Everything from the first negating word on is dropped: "happy and not sad" keeps only
    // "happy" and "and".
    if (negating_words().contains(words[i])) {
      words = words.mid(0, i);
      break;
    }
  }
  // "deep sorrow" is strong sorrow, not a deep voice.
  bool stronger = false;
  for (int i = 0; i < words.size(); ++i) {
    // Turning "deep" into "deeply" makes it a stronger word that is then stripped. So "deep
    // sorrow" raises the strength of sad and does not also trigger the low cue through "deep*".
    if ((words[i] == QLatin1String("deep") || words[i] == QLatin1String("deeply")) && i + 1 < words.size() &&
        starts_emotion_word(words[i + 1])) {
      words[i] = QStringLiteral("deeply");
      stronger = true;
    }
  }
  bool weaker = false, faint = false;
  for (int i = 0; i < words.size(); ++i) {
    const QString &w = words[i];
    stronger = stronger || stronger_words().contains(w);
    weaker = weaker || weaker_words().contains(w) ||
             (w == QLatin1String("little") && i > 0 && words[i - 1] == QLatin1String("a"));
    faint = faint || faint_words().contains(w);
  }
  // The later assignments win: a faint word beats a weaker one, which beats a stronger one, so
  // "very slightly happy" reads at 0.6.
  if (stronger) clause.strength = 1.35;
  if (weaker) clause.strength = 0.6;
  if (faint) clause.strength = 0.4;
  for (const QString &w : words)
    if (!is_modifier_word(w)) clause.words << w;
  return clause;
}

}  // namespace

QList<QStringList> instruction_clauses(const QString &instruction) {
  // "but" splits clauses too, so in "happy but not loud" the negation removes only "loud".
  static const QRegularExpression clause_breaks(QStringLiteral("[,;:.!?()\\[\\]\\n]+|\\bbut\\b"));
  // Any run of characters that are neither letters nor digits separates words, so "sing-song"
  // becomes "sing song" and matches the two-word pattern.
  static const QRegularExpression separators(QStringLiteral("[^\\p{L}\\p{N}]+"));
  QList<QStringList> clauses;
  for (const QString &part : instruction.toLower().split(clause_breaks, Qt::SkipEmptyParts)) {
    const QStringList words = part.split(separators, Qt::SkipEmptyParts);
    if (!words.isEmpty()) clauses << words;
  }
  return clauses;
}

bool clause_has(const QStringList &words, const QString &pattern) { return find_pattern(words, pattern) >= 0; }

ProsodyAdjustment read_instruction(const QString &instruction) {
  ProsodyAdjustment total;
  std::vector<Clause> clauses;
  for (const QStringList &words : instruction_clauses(instruction)) clauses.push_back(read_clause(words));
  // An instruction with no words returns the default adjustment without clamping.
  if (clauses.empty()) return total;
  // Neutral delivery is looked for across all clauses, so "calm, but professional" drops calm even
  // though the two words sit in different clauses.
  const bool neutral_asked = std::any_of(clauses.begin(), clauses.end(), [](const Clause &c) {
    return std::any_of(neutral_patterns().begin(), neutral_patterns().end(),
                       [&](const QString &p) { return clause_has(c.words, p); });
  });
  for (const Cue &cue : cues()) {
    if (cue.mild && neutral_asked) continue;
    double strength = 0.0;
    for (const Clause &clause : clauses)
      for (const QString &pattern : cue.patterns)
        if (clause_has(clause.words, pattern)) strength = std::max(strength, clause.strength);
    if (strength == 0.0) continue;
    const ProsodyAdjustment &e = cue.effect;
    // Offsets scale linearly with strength, while factors are raised to its power. Example: "very
    // happy" at 1.35 adds 2.7 semitones and multiplies range by 1.35^1.35 ≈ 1.50 and rate by
    // 1.07^1.35 ≈ 1.096.
    total.pitch_semitones += e.pitch_semitones * strength;
    total.pitch_range_scale *= std::pow(e.pitch_range_scale, strength);
    total.rate_scale *= std::pow(e.rate_scale, strength);
    total.gain_db += e.gain_db * strength;
    total.tilt_db_per_octave += e.tilt_db_per_octave * strength;
    total.breathiness += e.breathiness * strength;
    total.matched = true;
  }
  // Clamped only after all cues are combined, so opposing cues cancel before any limit applies.
  // Example: happy plus sad gives 2.0 − 1.8 = 0.2 semitones.
  total.pitch_semitones = std::clamp(total.pitch_semitones, -6.0, 6.0);
  total.pitch_range_scale = std::clamp(total.pitch_range_scale, 0.4, 2.0);
  total.rate_scale = std::clamp(total.rate_scale, 0.7, 1.4);
  total.gain_db = std::clamp(total.gain_db, -9.0, 6.0);
  total.tilt_db_per_octave = std::clamp(total.tilt_db_per_octave, -5.0, 5.0);
  total.breathiness = std::clamp(total.breathiness, 0.0, 1.0);
  return total;
}

}  // namespace ondrel
