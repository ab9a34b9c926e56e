// Live captions: when each sentence of a speech is heard, and the captions
// file that follows the sentences and is emptied after the speech.
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "services/captions/captions_file_writer.h"
#include "services/captions/sentence_timeline.h"
#include "support/async_test.h"
#include "support/qt_printers.h"

namespace ondrel {
namespace {

using namespace std::chrono_literals;

QString read_text(const QString &path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QStringLiteral("<missing>");
}

TEST(SentenceTimeline, SentencesFollowEachOtherAsTheyArePlayed) {
  SentenceTimeline timeline;
  QStringList heard;
  QList<qint64> at_ms;
  QElapsedTimer clock;
  QObject::connect(&timeline, &SentenceTimeline::sentence_started, [&](int, const QString &text, qint64) {
    heard << text;
    at_ms << clock.elapsed();
  });
  timeline.begin(QStringLiteral("First one here. Second one follows! And the third?"));
  ASSERT_EQ(timeline.typed_sentences().size(), 3);
  // The engine read other words (a pronunciation rule): the captions show what was typed.
  timeline.sentence_fed(0, QStringLiteral("First one hear."), 300);
  timeline.sentence_fed(1, QStringLiteral("Second one follows!"), 300);
  clock.start();
  timeline.playback_started();
  ASSERT_TRUE(test::process_events_until([&] { return heard.size() == 2; }, 5s));
  // Synthesis fell behind: the third arrives after the second has been played.
  test::process_events_until([] { return false; }, 700ms);
  timeline.sentence_fed(2, QStringLiteral("And the third?"), 200);
  ASSERT_TRUE(test::process_events_until([&] { return heard.size() == 3; }, 5s));
  EXPECT_EQ(heard, timeline.typed_sentences());
  EXPECT_GE(at_ms[1], 290) << "the second waits for the first to be played";
  EXPECT_GE(at_ms[2], 690) << "the third starts when it arrives";

  // A stopped speech says nothing more, and a sentence beyond the typed ones shows the engine's text.
  QSignalSpy ended(&timeline, &SentenceTimeline::speech_ended);
  timeline.begin(QStringLiteral("One."));
  timeline.playback_started();
  timeline.sentence_fed(5, QStringLiteral("engine text"), 100);
  ASSERT_TRUE(test::process_events_until([&] { return heard.size() == 4; }, 5s));
  EXPECT_EQ(heard.last(), QStringLiteral("engine text"));
  timeline.sentence_fed(6, QStringLiteral("later"), 100);
  timeline.end();
  EXPECT_EQ(ended.count(), 1);
  test::process_events_until([] { return false; }, 300ms);
  EXPECT_EQ(heard.size(), 4);
}

TEST(CaptionsFileWriter, ReplacesTheSentenceAndEmptiesTheFileAfterTheSpeech) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("obs/captions.txt"));
  CaptionsFileWriter writer;
  writer.show_sentence(QStringLiteral("not written while off"));
  writer.wait_for_writes();
  EXPECT_FALSE(QFile::exists(path));

  writer.configure(path, 1000);
  writer.show_sentence(QStringLiteral("First\nsentence."));
  writer.wait_for_writes();
  EXPECT_EQ(read_text(path), QStringLiteral("First sentence.")) << "one line for the text source";
  writer.show_sentence(QStringLiteral("Second."));
  writer.wait_for_writes();
  EXPECT_EQ(read_text(path), QStringLiteral("Second."));
  writer.speech_ended();
  test::process_events_until([] { return false; }, 150ms);
  writer.wait_for_writes();
  EXPECT_EQ(read_text(path), QStringLiteral("Second.")) << "kept for the set time";
  ASSERT_TRUE(test::process_events_until(
      [&] {
        writer.wait_for_writes();
        return read_text(path).isEmpty();
      },
      5s));
  // A new speech before the time is up keeps its sentence.
  writer.speech_ended();
  writer.show_sentence(QStringLiteral("Next speech."));
  test::process_events_until([] { return false; }, 1200ms);
  writer.wait_for_writes();
  EXPECT_EQ(read_text(path), QStringLiteral("Next speech."));
  // Nothing but the captions file is left in its folder.
  EXPECT_EQ(QDir(dir.filePath(QStringLiteral("obs"))).entryList(QDir::Files), QStringList{"captions.txt"});
}

}  // namespace
}  // namespace ondrel
