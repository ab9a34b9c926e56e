// The PCM that an output plays while speech is still being made: a feed whose
// format is known in advance lets its reader open the output at once.
#include <gtest/gtest.h>

#include <thread>

#include "services/pcm_feed.h"

namespace ondrel {
namespace {

constexpr PcmFormat kSpeech{24000, 1, 16};

bool same_format(const std::optional<PcmFormat> &a, const PcmFormat &b) {
  return a && a->sample_rate_hz == b.sample_rate_hz && a->channels == b.channels &&
         a->bits_per_sample == b.bits_per_sample;
}

TEST(PcmFeedTest, AFormatGivenInAdvanceIsKnownBeforeAnyAudio) {
  const PcmFeed feed(kSpeech);
  // No cancel test at all: the answer must not wait for audio.
  EXPECT_TRUE(same_format(feed.wait_format(nullptr), kSpeech));
  EXPECT_EQ(feed.size(), 0);
}

TEST(PcmFeedTest, WithoutAFormatInAdvanceTheReaderWaitsForTheFirstAudio) {
  const PcmFeed feed;
  int asked = 0;
  EXPECT_FALSE(feed.wait_format([&asked] { return ++asked > 3; }));
  EXPECT_GT(asked, 3);
}

TEST(PcmFeedTest, ClosedWithoutAudioHasNothingToPlayWhetherOrNotItsFormatWasGiven) {
  PcmFeed announced(kSpeech);
  PcmFeed plain;
  for (PcmFeed *feed : {&announced, &plain}) {
    feed->close();
    EXPECT_FALSE(feed->wait_format(nullptr));
    EXPECT_TRUE(feed->read(0, 4800, nullptr).isEmpty());
  }
}

TEST(PcmFeedTest, AudioInTheAnnouncedFormatIsReadInOrderAndAnyOtherFormatIsRefused) {
  PcmFeed feed(kSpeech);
  EXPECT_THROW(feed.append(PcmFormat{48000, 2, 16}, QByteArray(8, '\0')), std::invalid_argument);
  EXPECT_EQ(feed.size(), 0);
  std::thread writer([&feed] {
    feed.append(kSpeech, QByteArray("abcd"));
    feed.append(kSpeech, QByteArray("efgh"));
    feed.close();
  });
  QByteArray read;
  for (QByteArray piece; !(piece = feed.read(read.size(), 3, nullptr)).isEmpty();) read += piece;
  writer.join();
  EXPECT_EQ(read, QByteArray("abcdefgh"));
}

TEST(PcmFeedTest, AFeedThatForgetsWhatWasReadStillPlaysEveryByteInOrder) {
  // Ten seconds of speech fed a second at a time, read in short pieces as
  // an output does, while more keeps arriving.
  PcmFeed feed(kSpeech);
  feed.forget_what_is_read();
  const qsizetype second = 24000 * 2;
  const auto byte_at = [](qsizetype i) { return char((i * 7 + i / 4099) & 0x7F); };
  QByteArray expected;
  qsizetype offset = 0;
  QByteArray played;
  EXPECT_FALSE(feed.last_read_time());
  for (int s = 0; s < 10; ++s) {
    QByteArray pcm(second, Qt::Uninitialized);
    for (qsizetype i = 0; i < second; ++i) pcm[i] = byte_at(expected.size() + i);
    expected += pcm;
    feed.append(kSpeech, pcm);
    EXPECT_EQ(feed.size(), expected.size()) << "sizes count everything ever appended";
    for (int piece = 0; piece < 7; ++piece) {
      const QByteArray got = feed.read(offset, 4800, nullptr);
      offset += got.size();
      played += got;
    }
    EXPECT_NEAR(feed.unread_seconds(), double(expected.size() - offset) / second, 1e-9);
  }
  feed.close();
  for (QByteArray got; !(got = feed.read(offset, 4800, nullptr)).isEmpty(); offset += got.size()) played += got;
  EXPECT_TRUE(played == expected);
  EXPECT_DOUBLE_EQ(feed.duration_seconds(), 10.0);
  EXPECT_DOUBLE_EQ(feed.unread_seconds(), 0.0);
  EXPECT_TRUE(feed.last_read_time());
}

}  // namespace
}  // namespace ondrel
