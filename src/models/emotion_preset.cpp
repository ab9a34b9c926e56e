/*
 * Holds the fixed table of emotion presets and looks them up by id or by position. all() builds
 * the list once, and the other lookups scan that same list, so its order is the order that
 * from_index(), index() and neutral() all agree on.
 */
#include "models/emotion_preset.h"

namespace ondrel {

const QList<EmotionPreset> &EmotionPreset::all() {
  // A function-local static is built on the first call, with initialisation that is thread-safe
  // under C++11, and every caller gets a reference to that one list. Entry 0 must stay "neutral",
  // because neutral() returns at(0).
  static const QList<EmotionPreset> presets{
      {QStringLiteral("neutral"), QString::fromUtf8("\U0001F610"), QStringLiteral("Neutral"), QStringLiteral("F1"),
       QStringLiteral("Speak in a calm, balanced, and matter-of-fact tone with steady pacing and even intonation, "
                      "conveying composed professionalism without emotional inflection")},
      {QStringLiteral("happy"), QString::fromUtf8("\U0001F604"), QStringLiteral("Happy"), QStringLiteral("F2"),
       QStringLiteral("Speak with bright, joyful enthusiasm and warmth, voice lifted with genuine delight, occasional "
                      "light laughter in the breath, upbeat tempo with melodic rises expressing pure happiness")},
      {QStringLiteral("sad"), QString::fromUtf8("\U0001F622"), QStringLiteral("Sad"), QStringLiteral("F3"),
       QStringLiteral("Speak with deep sorrow and heaviness, voice trembling with grief, shaky breaths between "
                      "phrases, slow wavering delivery as if holding back tears, pitch dropping with melancholy and "
                      "despair")},
      {QStringLiteral("angry"), QString::fromUtf8("\U0001F620"), QStringLiteral("Angry"), QStringLiteral("F4"),
       QStringLiteral("Speak with fierce intensity and sharp edges, voice tight with barely contained rage, forceful "
                      "emphasis on words, clipped aggressive pacing, seething undertone building to explosive bursts")},
      {QStringLiteral("flirtatious"), QString::fromUtf8("\U0001F60F"), QStringLiteral("Flirtatious"),
       QStringLiteral("F5"),
       QStringLiteral("Speak with playful, teasing allure and a coy smile in the voice, breathy whispered hints, "
                      "drawn-out vowels with suggestive pauses, warm intimate tone dripping with charming mischief")},
  };
  return presets;
}

std::optional<EmotionPreset> EmotionPreset::from_id(const QString &id) {
  for (const auto &preset : all()) {
    // Returns a copy of the first preset whose id matches exactly and case-sensitively, so "Happy"
    // finds nothing but "happy" finds entry 1.
    if (preset.id == id) return preset;
  }
  return std::nullopt;
}

std::optional<EmotionPreset> EmotionPreset::from_index(int index) {
  // With five presets only 0 to 4 pass; for example, -1 or 5 give nullopt instead of reaching
  // at().
  if (index < 0 || index >= all().size()) return std::nullopt;
  return all().at(index);
}

int EmotionPreset::index() const {
  for (int i = 0; i < all().size(); ++i) {
    // Matches on id alone, like operator==, so a copy with an edited instruct still finds its
    // slot. An id not in the table gives -1.
    if (all().at(i).id == id) return i;
  }
  return -1;
}

}  // namespace ondrel
