#include <gtest/gtest.h>

#include "utils/phrase_chunks.h"

namespace ondrel {
namespace {

TEST(PhraseChunks, TheFirstSentenceIsCutAfterItsFirstPhrase) {
  struct Case {
    QStringList sentences, chunks;
  };
  const QString later = QStringLiteral("The next sentence stays whole, even with a comma.");
  const Case cases[] = {
      // A clause mark early enough: the cut follows it.
      {{QStringLiteral("Please give me one more minute, I am almost ready to join you."), later},
       {QStringLiteral("Please give me one more minute,"), QStringLiteral("I am almost ready to join you."), later}},
      {{QStringLiteral("First things first; the rest can wait for us.")},
       {QStringLiteral("First things first;"), QStringLiteral("the rest can wait for us.")}},
      // A dash written apart belongs to the phrase before it.
      {{QStringLiteral("We are late again \u2014 the bus never came this morning.")},
       {QStringLiteral("We are late again \u2014"), QStringLiteral("the bus never came this morning.")}},
      // Too early (fewer than three words before it) or too late (too few after it): no cut there.
      {{QStringLiteral("Well, that is all I wanted to say.")}, {QStringLiteral("Well, that is all I wanted to say.")}},
      {{QStringLiteral("I know you are waiting for me, Anna.")}, {QStringLiteral("I know you are waiting for me, Anna.")}},
      // Numbers with separators are not clause marks.
      {{QStringLiteral("We sold 1,000 copies in a week.")}, {QStringLiteral("We sold 1,000 copies in a week.")}},
      // A long sentence without a clause mark is cut before a joining word...
      {{QStringLiteral("This is sentence number 1 of a long text that was pasted into the window.")},
       {QStringLiteral("This is sentence number 1"), QStringLiteral("of a long text that was pasted into the window.")}},
      // ...or after a few words when it has none.
      {{QStringLiteral("Seven large brown dogs ran quickly across wide green fields yesterday evening really.")},
       {QStringLiteral("Seven large brown dogs ran quickly"),
        QStringLiteral("across wide green fields yesterday evening really.")}},
      // Short sentences stay whole.
      {{QStringLiteral("The train leaves at noon."), later}, {QStringLiteral("The train leaves at noon."), later}},
      // Text written without spaces is cut after a full-width comma.
      {{QStringLiteral("\u4ECA\u5929\u5929\u6C14\u5F88\u597D\uFF0C\u6211\u4EEC\u53BB\u516C\u56ED\u6563\u6B65\u5427\u3002")},
       {QStringLiteral("\u4ECA\u5929\u5929\u6C14\u5F88\u597D\uFF0C"), QStringLiteral("\u6211\u4EEC\u53BB\u516C\u56ED\u6563\u6B65\u5427\u3002")}},
      {{}, {}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(split_first_phrase(c.sentences), c.chunks) << c.sentences.value(0).toStdString();
    // Nothing is lost or added: the chunks read as the sentences did.
    EXPECT_EQ(split_first_phrase(c.sentences).join(QLatin1Char(' ')).remove(QLatin1Char(' ')),
              c.sentences.join(QLatin1Char(' ')).remove(QLatin1Char(' ')));
  }
}

TEST(PhraseChunks, AChunkEndsASentenceAPhraseOrBetweenWords) {
  struct Case {
    QString chunk;
    ChunkEnding ending;
  };
  const Case cases[] = {
      {QStringLiteral("The end."), ChunkEnding::SENTENCE},
      {QStringLiteral("Is it \"over?\""), ChunkEnding::SENTENCE},
      {QStringLiteral("\u4F60\u597D\u3002"), ChunkEnding::SENTENCE},
      {QString(), ChunkEnding::SENTENCE},
      {QStringLiteral("Please give me one more minute,"), ChunkEnding::CLAUSE},
      {QStringLiteral("We are late again \u2014"), ChunkEnding::CLAUSE},
      {QStringLiteral("\u4ECA\u5929\u5929\u6C14\u5F88\u597D\uFF0C"), ChunkEnding::CLAUSE},
      {QStringLiteral("This is sentence number 1"), ChunkEnding::WORD},
  };
  for (const Case &c : cases) EXPECT_EQ(chunk_ending(c.chunk), c.ending) << c.chunk.toStdString();
}

}  // namespace
}  // namespace ondrel
