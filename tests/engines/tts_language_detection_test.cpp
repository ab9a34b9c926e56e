/*
 * Checks resolve_language. With "Auto" it must pick the language from the script and accented
 * letters of the text, answer English when Latin letters dominate or there are no letters at all,
 * and tell Japanese from Chinese by the kana. A named language is returned in its canonical
 * spelling whatever the text says, and an unknown name gives English. Also checks the espeak code
 * for Chinese.
 */
#include <gtest/gtest.h>

#include "engines/tts/voice_renderer.h"

namespace ondrel {
namespace {

TEST(TtsLanguageDetection, AutoPicksTheLanguageFromTheText) {
  struct Case {
    const char *text;
    const char *language;
  };
  const Case cases[] = {
      {"The weather is nice today.", "English"},
      {"今天天气很好。", "Chinese"},
      {"今日はいい天気ですね。", "Japanese"},  // kanji with kana is Japanese
      {"안녕하세요, 반갑습니다.", "Korean"},
      {"Доброе утро, как дела?", "Russian"},
      {"Guten Morgen, wie geht es dir heute?", "German"},
      {"Schöne Grüße", "German"},
      {"Bonjour, je suis très content.", "French"},
      {"Hola, ¿cómo estás? Muy bien, gracias.", "Spanish"},
      {"Olá, tudo bem? Não sei.", "Portuguese"},
      {"Ciao, come stai? Molto bene, grazie.", "Italian"},
      {"Hello 你好 world, good morning everyone", "English"},  // mostly Latin letters
      {"😀🎉", "English"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(resolve_language(QString::fromUtf8(c.text), QStringLiteral("Auto")), QString::fromUtf8(c.language)) << c.text;
  // A named language is taken as given, whatever the text; unknown names speak English.
  EXPECT_EQ(resolve_language(QStringLiteral("今天天气很好"), QStringLiteral("japanese")), QStringLiteral("Japanese"));
  EXPECT_EQ(resolve_language(QStringLiteral("Hello"), QStringLiteral("Klingon")), QStringLiteral("English"));
  EXPECT_EQ(espeak_language_code(QStringLiteral("Chinese")), QStringLiteral("cmn"));
}

}  // namespace
}  // namespace ondrel
