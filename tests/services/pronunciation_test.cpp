// The pronunciation list: how rules apply to a text, and the list's file.
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include "services/pronunciation/pronunciation_list.h"
#include "support/qt_printers.h"
#include "support/temp_root.h"

namespace ondrel {
namespace {

// Whole-word matching is on and case-sensitivity off unless given; the flags are positional, so
// rule("gg", "good game", false) turns off only whole-word matching.
PronunciationRule rule(const QString &find, const QString &say, bool whole_word = true, bool case_sensitive = false) {
  return PronunciationRule{find, say, whole_word, case_sensitive};
}

// One table row: a name printed when the row fails, the rules in the order given, the input text
// and the exact expected output.
struct Case {
  const char *name;
  QList<PronunciationRule> rules;
  QString text;
  QString expected;
};

// Two rows need tracing. With "New York" and "New York City", the text "New York City" takes the
// longer rule, yet a later lone "New York" still becomes "NY". In "a b a" with a→"a a", the result
// "a a b a a" shows that inserted text is never scanned again.
TEST(PronunciationRules, ApplyAsTheTableSays) {
  const Case cases[] = {
      {"whole word leaves longer words alone", {rule("AI", "A I")}, "AI can AIM at AIs, AI.", "A I can AIM at AIs, A I."},
      {"part of a word when asked", {rule("gg", "good game", false)}, "ggwp gg", "good gamewp good game"},
      {"case-insensitive by default", {rule("nginx", "engine x")}, "Nginx and NGINX", "engine x and engine x"},
      {"case-sensitive rule only matches its case", {rule("US", "United States", true, true)}, "US and us",
       "United States and us"},
      {"longest of overlapping rules wins", {rule("New York", "NY"), rule("New York City", "the city")},
       "New York City, New York", "the city, NY"},
      {"replacement holding another rule's word is not replaced again",
       {rule("brb", "be right back"), rule("back", "BACK")}, "brb, back", "be right back, BACK"},
      {"a rule cannot feed itself", {rule("a", "a a")}, "a b a", "a a b a a"},
      {"punctuation in a rule", {rule("C++", "C plus plus")}, "I like C++.", "I like C plus plus."},
      {"empty rule ignored", {rule("", "x")}, "text", "text"},
      {"no rules", {}, "unchanged", "unchanged"},
      {"accented letters are word letters", {rule("café", "ca fay")}, "café cafés", "ca fay cafés"},
      {"underscore joins a word", {rule("id", "I D")}, "user_id id", "user_id I D"},
  };
  // EXPECT rather than ASSERT, so every row runs and each failure is labelled with its row name.
  for (const auto &c : cases) {
    EXPECT_EQ(apply_pronunciation(c.text, c.rules), c.expected) << c.name;
  }
}

// The second rule's find holds a comma and quotes and its say holds a line break, so the CSV
// quoting is exercised; the extra rule with an empty find must not come back on reload.
TEST(PronunciationList, SavesAndLoadsItsCsvThroughRestarts) {
  test::TempAppRoot root;
  const QList<PronunciationRule> rules{rule("Ondrel", "On-drel", true, true), rule("x, \"y\"", "line\nbreak", false)};
  {
    PronunciationList list;
    ASSERT_TRUE(list.load());
    EXPECT_TRUE(list.rules().isEmpty());
    QSignalSpy changed(&list, &PronunciationList::rules_changed);
    // A single save of three rules emits rules_changed exactly once.
    ASSERT_TRUE(list.save(rules + QList<PronunciationRule>{rule("", "dropped")}));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(list.file_path(), root.file(QStringLiteral("config/pronunciations.csv")));
  }
  // A new list built after the first is destroyed can only know what was written to disk.
  PronunciationList again;
  ASSERT_TRUE(again.load());
  EXPECT_EQ(again.rules(), rules);
  // The case-sensitive rule replaces "Ondrel" but leaves "ondrel" alone.
  EXPECT_EQ(again.apply(QStringLiteral("Ondrel ondrel")), QStringLiteral("On-drel ondrel"));
  // No temporary file is left beside it.
  EXPECT_EQ(QDir(root.file(QStringLiteral("config"))).entryList(QDir::Files), QStringList{"pronunciations.csv"});
}

TEST(PronunciationList, ReadsAHandEditedFileAndRefusesOneWithoutItsColumns) {
  test::TempAppRoot root;
  QDir().mkpath(root.file(QStringLiteral("config")));
  const QString path = root.file(QStringLiteral("config/pronunciations.csv"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // Columns moved, flags written by hand, one without flags, one without a word.
    file.write("say,find,case_sensitive\r\nsequel,SQL,yes\r\ngif,GIF\r\nnothing,\r\n");
  }
  PronunciationList list;
  ASSERT_TRUE(list.load());
  ASSERT_EQ(list.rules().size(), 2);
  EXPECT_EQ(list.rules()[0], rule("SQL", "sequel", true, true));
  EXPECT_EQ(list.rules()[1], rule("GIF", "gif", true, false));

  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // A header without the find and say columns makes load fail and set last_error, while the two
    // rules loaded before are kept.
    file.write("word,meaning\nx,y\n");
  }
  EXPECT_FALSE(list.load());
  EXPECT_FALSE(list.last_error().isEmpty());
  EXPECT_EQ(list.rules().size(), 2) << "a file it cannot read keeps the list it had";
}

}  // namespace
}  // namespace ondrel
