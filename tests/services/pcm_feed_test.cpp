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

}  // namespace
}  // namespace ondrel
