// How instructions are read: whole words, clauses, strength and negation.
#include <gtest/gtest.h>

#include "engines/tts/instruction_reader.h"
#include "models/emotion_preset.h"
#include "services/qwen_tts_service.h"

namespace ondrel {
namespace {

// True only when every field holds its do-nothing value: zero for the offsets and one for the two
// scales. The comparison is exact, so even a tiny nonzero value counts as a change.
bool changes_nothing(const ProsodyAdjustment &a) {
  return a.pitch_semitones == 0.0 && a.pitch_range_scale == 1.0 && a.rate_scale == 1.0 && a.gain_db == 0.0 &&
         a.tilt_db_per_octave == 0.0 && a.breathiness == 0.0;
}

TEST(InstructionReader, WordsAreMatchedWholeWithTheirEndings) {
  struct Case {
    const char *instruction;
    // Both bounds are inclusive, so a range of 0.0 to 0.0 demands no pitch change at all.
    double min_pitch, max_pitch;  // semitones
  };
  // "highway" and "highly" contain "high" but must not match it, and "light" on its own is not a
  // pitch word.
  const Case cases[] = {
      {"Speak happily", 1.0, 4.0},
      {"with happiness", 1.0, 4.0},
      {"occasional light laughter", 1.0, 3.0},  // the laughter, not "light" as "high"
      {"in a light tone", 0.0, 0.0},
      {"a highway voice", 0.0, 0.0},
      {"a high voice", 1.5, 4.0},
      {"highly professional", 0.0, 0.0},
      {"speak sadly", -4.0, -1.0},
      {"Speak with a deep voice", -4.0, -1.5},
  };
  for (const Case &c : cases) {
    const ProsodyAdjustment a = read_instruction(QString::fromUtf8(c.instruction));
    EXPECT_GE(a.pitch_semitones, c.min_pitch) << c.instruction;
    EXPECT_LE(a.pitch_semitones, c.max_pitch) << c.instruction;
  }
}

TEST(InstructionReader, ClausesCarryTheirOwnStrengthAndNegation) {
  const ProsodyAdjustment angry = read_instruction(QStringLiteral("Speak angrily"));
  // Intensifiers scale the same emotion's gain up or down around the plain word.
  EXPECT_GT(read_instruction(QStringLiteral("Speak very angrily")).gain_db, angry.gain_db);
  EXPECT_LT(read_instruction(QStringLiteral("Speak slightly angrily")).gain_db, angry.gain_db);
  EXPECT_TRUE(changes_nothing(read_instruction(QStringLiteral("Speak without anger"))));
  EXPECT_TRUE(changes_nothing(read_instruction(QStringLiteral("not sad at all"))));
  // "deep sorrow" is strong sorrow, not a deep voice; the strength stays in its clause.
  const ProsodyAdjustment sorrow = read_instruction(QStringLiteral("with deep sorrow"));
  const ProsodyAdjustment sad = read_instruction(QStringLiteral("with sorrow"));
  EXPECT_LT(sorrow.pitch_semitones, sad.pitch_semitones);
  EXPECT_GT(sorrow.pitch_semitones, -4.0);
  // "very quickly" forms its own clause, so its "very" must not strengthen the sadness of the next
  // clause.
  EXPECT_EQ(read_instruction(QStringLiteral("very quickly, sadly")).pitch_semitones, sad.pitch_semitones);
  // A hint of a whisper is breath, not a whisper.
  EXPECT_LT(read_instruction(QStringLiteral("breathy whispered hints")).breathiness,
            read_instruction(QStringLiteral("whisper")).breathiness * 0.6);
  // Unknown words, blank text.
  EXPECT_TRUE(changes_nothing(read_instruction(QStringLiteral("Speak like a pirate captain"))));
  // Text made only of whitespace reads as no instruction.
  EXPECT_TRUE(changes_nothing(read_instruction(QStringLiteral("   "))));
}

TEST(InstructionReader, NeutralDeliveryChangesNothingButCalmAloneDoes) {
  // The neutral button's text must itself read as changing nothing.
  EXPECT_TRUE(changes_nothing(read_instruction(EmotionPreset::neutral().instruct)));
  EXPECT_TRUE(changes_nothing(read_instruction(QStringLiteral("calm and matter-of-fact"))));
  const ProsodyAdjustment calm = read_instruction(QStringLiteral("Speak calmly and gently"));
  // Calm words on their own slow the speech down and soften it.
  EXPECT_LT(calm.rate_scale, 1.0);
  EXPECT_LT(calm.gain_db, 0.0);
  // A real emotion still counts next to a neutral word.
  EXPECT_GT(read_instruction(QStringLiteral("balanced but happy")).pitch_semitones, 1.0);
}

TEST(InstructionReader, TheServiceUsesTheButtonsTexts) {
  // Equal sizes, plus a matching entry for each preset id, mean the service's map and the button
  // list hold the same texts.
  ASSERT_EQ(emotion_presets().size(), size_t(EmotionPreset::all().size()));
  for (const EmotionPreset &preset : EmotionPreset::all()) EXPECT_EQ(emotion_presets().at(preset.id), preset.instruct);
}

}  // namespace
}  // namespace ondrel
