/*
 * Table-driven checks of the text helpers: validate_text_input with its limits, count and
 * messages, format_thousands, and split_into_chunks. Each case lists the input beside every
 * expected field.
 */
#include <gtest/gtest.h>

#include "services/text_validation.h"

namespace ondrel {
namespace {

// The cases show the limits: above 5,000 characters the status is TOO_LONG with only a warning and
// the text can still proceed, while above 50,000 it is refused with a message. The count includes
// surrounding white space (" hi " counts 4), and the numbers in both texts are grouped with
// commas.
TEST(TextValidation, LimitsAndMessages) {
  struct Case {
    QString text;
    bool is_valid, can_proceed;
    TextValidationStatus status;
    int count;
    QString message, warning;
  };
  const std::vector<Case> cases{
      {QString(), false, false, TextValidationStatus::EMPTY, 0, QStringLiteral("Enter text to speak"), {}},
      {QStringLiteral("   "), false, false, TextValidationStatus::WHITESPACE_ONLY, 3, QStringLiteral("Enter text to speak"), {}},
      // Unicode white space (ideographic space, no-break space) is white space too.
      {QStringLiteral("\u3000\u00A0\n"), false, false, TextValidationStatus::WHITESPACE_ONLY, 3, QStringLiteral("Enter text to speak"), {}},
      {QString(5000, QLatin1Char('a')), true, true, TextValidationStatus::VALID, 5000, {}, {}},
      {QString(5001, QLatin1Char('a')), true, true, TextValidationStatus::TOO_LONG, 5001, {},
       QStringLiteral("Text is very long (5,001 characters). Consider splitting into smaller messages.")},
      {QString(50001, QLatin1Char('a')), false, false, TextValidationStatus::TOO_LONG, 50001,
       QStringLiteral("Text is too long (50,001 characters). Maximum is 50,000."), {}},
      {QStringLiteral(" hi "), true, true, TextValidationStatus::VALID, 4, {}, {}},
  };
  for (const Case &c : cases) {
    const auto r = validate_text_input(c.text);
    // The count labels most failures, though the two white-space cases both count 3.
    EXPECT_EQ(r.is_valid, c.is_valid) << c.count;
    EXPECT_EQ(r.can_proceed, c.can_proceed) << c.count;
    EXPECT_EQ(r.status, c.status) << c.count;
    EXPECT_EQ(r.character_count, c.count);
    EXPECT_EQ(r.message, c.message);
    EXPECT_EQ(r.warning, c.warning);
  }
}

// Each 😀 is a surrogate pair, so the QString length is 10,000, but validation counts code points
// and the text stays at the 5,000 limit, VALID rather than TOO_LONG.
TEST(TextValidation, CountsCharactersNotUtf16Units) {
  // 5,000 emoji are 10,000 UTF-16 units but only 5,000 characters.
  QString emoji;
  for (int i = 0; i < 5000; ++i) emoji += QStringLiteral("😀");
  EXPECT_EQ(validate_text_input(emoji).status, TextValidationStatus::VALID);
  EXPECT_EQ(validate_text_input(emoji).character_count, 5000);
  EXPECT_EQ(format_thousands(1234567), QStringLiteral("1,234,567"));
  EXPECT_EQ(format_thousands(999), QStringLiteral("999"));
}

// The cases show the rules. Text splits after . ! ? and after 。！？. A period inside "3.14" also
// splits. "..." turns into ". . .". Short opening sentences merge forward into the next, but a
// short last sentence ("Ok.") stands alone. A 15-character text is never split. Text with only
// white space gives no chunks.
TEST(TextSplitting, SentenceChunks) {
  struct Case {
    QString text;
    QStringList chunks;
  };
  const std::vector<Case> cases{
      {QStringLiteral("The first sentence is here. The second one follows! Is this the third?"),
       {QStringLiteral("The first sentence is here."), QStringLiteral("The second one follows!"),
        QStringLiteral("Is this the third?")}},
      {QStringLiteral("Hi. Yes. This is the long sentence at the end."),
       {QStringLiteral("Hi. Yes. This is the long sentence at the end.")}},
      // 15 characters: would split as 11 + 3, but short texts are never split.
      {QStringLiteral("Hello there. Ok"), {QStringLiteral("Hello there. Ok")}},
      {QStringLiteral("The value of pi is 3.14 roughly."),
       {QStringLiteral("The value of pi is 3."), QStringLiteral("14 roughly.")}},
      {QStringLiteral("今天天气非常好，阳光明媚。我们下午一起去公园散步吧。晚上一起吃饭好吗？"),
       {QStringLiteral("今天天气非常好，阳光明媚。"), QStringLiteral("我们下午一起去公园散步吧。"),
        QStringLiteral("晚上一起吃饭好吗？")}},
      // Short ideographic sentences are merged, joined by one space.
      {QStringLiteral("你好。谢谢。今天我们一起去公园散步吧！"), {QStringLiteral("你好。 谢谢。 今天我们一起去公园散步吧！")}},
      {QStringLiteral("Wait... what happened here?"), {QStringLiteral("Wait. . . what happened here?")}},
      {QStringLiteral("No punctuation at all in this one"), {QStringLiteral("No punctuation at all in this one")}},
      {QStringLiteral("   "), {}},
      {QStringLiteral("A long enough first sentence. Ok."), {QStringLiteral("A long enough first sentence."), QStringLiteral("Ok.")}},
  };
  // The input is streamed with each check, so a failing case names itself.
  for (const Case &c : cases) EXPECT_EQ(split_into_chunks(c.text), c.chunks) << c.text.toStdString();
}

}  // namespace
}  // namespace ondrel
