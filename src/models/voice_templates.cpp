/*
 * Holds the built-in voice-design templates as an ordered table of categories, each an ordered
 * list of name and description pairs, plus helpers to list category and template names and to find
 * a category or template by exact name. Lookups scan linearly and return a pointer into the table,
 * or null when nothing matches; a mutable overload serves tables the caller owns.
 * clean_storage_name turns a display name into a storage name made of letters, digits, marks,
 * underscores and hyphens.
 */
#include "models/voice_templates.h"

#include <QChar>

namespace ondrel {

// Built once on first call; its order is the order the category and template lists report.
const TemplateTable &builtin_voice_templates() {
  static const TemplateTable table = {
      {QStringLiteral("Narrators"),
       {{QStringLiteral("Audiobook Narrator"),
         QStringLiteral("A mature male voice in his 50s with a rich, resonant baritone. Warm and inviting with "
                        "excellent diction. Speaks with a measured pace, perfect for long-form storytelling. Neutral "
                        "American accent.")},
        {QStringLiteral("Documentary Narrator"),
         QStringLiteral("A distinguished female voice in her 40s with an authoritative yet approachable tone. Clear "
                        "and articulate with subtle gravitas. British RP accent with modern inflections.")},
        {QStringLiteral("Children's Storyteller"),
         QStringLiteral("A bright, expressive female voice in her 30s with playful energy and warmth. Animated and "
                        "engaging with a gentle quality. Friendly American accent, perfect for young audiences.")},
        {QStringLiteral("Meditation Guide"),
         QStringLiteral("A calm, soothing female voice in her 40s with a gentle, peaceful quality. Slow, deliberate "
                        "pacing with a warm, nurturing tone. Soft-spoken with neutral accent.")}}},
      {QStringLiteral("Characters"),
       {{QStringLiteral("Grumpy Craftsman"),
         QStringLiteral("A weathered male voice in his 60s with a gravelly, rough texture. Speaks in short, direct "
                        "sentences with underlying warmth beneath gruff exterior. Working-class British accent with "
                        "regional dialect hints.")},
        {QStringLiteral("High-Energy Anime"),
         QStringLiteral("A youthful, energetic voice with exaggerated expressiveness. Bright and enthusiastic with "
                        "rapid-fire delivery. Sharp articulation with dramatic emotional range. Japanese-influenced "
                        "English.")},
        {QStringLiteral("Wise Mentor"),
         QStringLiteral("A deep, thoughtful male voice in his 70s with quiet authority. Measured, contemplative speech "
                        "with occasional humor. Slight rasp that conveys experience. Warm, grandfatherly quality.")},
        {QStringLiteral("Villain Mastermind"),
         QStringLiteral("A smooth, sophisticated male voice in his 40s with menacing undertones. Calculated and "
                        "precise with cold intelligence. Aristocratic British accent with silky, dangerous charm.")}}},
      {QStringLiteral("Regional"),
       {{QStringLiteral("Southern Comfort"),
         QStringLiteral("A warm, friendly female voice in her 30s with authentic Southern American accent. "
                        "Honey-sweet tone with natural hospitality. Relaxed pacing with charming colloquialisms.")},
        {QStringLiteral("New York Professional"),
         QStringLiteral("A confident, sharp female voice in her 30s with distinct New York accent. Fast-paced and "
                        "assertive with street-smart edge. Direct and no-nonsense delivery.")},
        {QStringLiteral("Irish Storyteller"),
         QStringLiteral("A melodic male voice in his 50s with warm Irish brogue. Musical quality with natural rhythm. "
                        "Friendly and engaging with a twinkle of mischief in the tone.")},
        {QStringLiteral("Australian Casual"),
         QStringLiteral("An easygoing male voice in his 30s with relaxed Australian accent. Friendly and approachable "
                        "with laid-back delivery. Natural, conversational style with occasional humor.")}}},
  };
  return table;
}

QStringList builtin_template_categories() {
  QStringList names;
  for (const auto &[category, templates] : builtin_voice_templates()) names << category;
  return names;
}

// Returns the first category with that exact name, or null; the pointer stays valid while |table|
// is unchanged.
const TemplateList *find_category(const TemplateTable &table, const QString &category) {
  for (const auto &entry : table)
    if (entry.first == category) return &entry.second;
  return nullptr;
}

// Mutable twin for a caller-owned table, with the same first-match rule.
TemplateList *find_category(TemplateTable &table, const QString &category) {
  for (auto &entry : table)
    if (entry.first == category) return &entry.second;
  return nullptr;
}

// First template with that exact name, case-sensitive; null when absent.
const QString *find_template(const TemplateList &templates, const QString &name) {
  for (const auto &entry : templates)
    if (entry.first == name) return &entry.second;
  return nullptr;
}

QStringList template_names(const TemplateList &templates) {
  QStringList names;
  for (const auto &entry : templates) names << entry.first;
  return names;
}

// Example: "  My Voice! 😀 " becomes "_My_Voice_" during the scan, since "!" and the emoji are
// dropped and the later blank joins the run already open, and trimming gives "My_Voice". A name
// with nothing kept yields an empty string.
QString clean_storage_name(const QString &name) {
  // Whole code points, so letters outside the Basic Multilingual Plane stay
  // and emoji (symbols, not letters) go.
  QString kept;
  // True while inside a run of white space, so each run produces one underscore.
  bool in_space = false;
  for (const char32_t code : name.toUcs4()) {
    if (QChar::isSpace(code)) {
      if (!in_space) kept += QLatin1Char('_');
      in_space = true;
      continue;
    }
    // A dropped character between two blanks leaves one run of white space.
    if (QChar::isLetterOrNumber(code) || QChar::category(code) == QChar::Mark_NonSpacing ||
        QChar::category(code) == QChar::Mark_SpacingCombining || code == U'_' || code == U'-') {
      // One code point is appended whole, so a surrogate pair is never split.
      kept += QString::fromUcs4(&code, 1);
      in_space = false;
    }
  }
  // Stripping underscores from both ends.
  qsizetype start = 0, end = kept.size();
  while (start < end && kept.at(start) == QLatin1Char('_')) ++start;
  while (end > start && kept.at(end - 1) == QLatin1Char('_')) --end;
  // Only leading and trailing underscores are removed; inner ones and hyphens stay.
  return kept.mid(start, end - start);
}

}  // namespace ondrel
