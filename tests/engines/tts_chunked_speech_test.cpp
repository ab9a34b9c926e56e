// A text spoken in chunks (first phrase, then sentence by sentence) through
// the real speech service and the built-in engine must sound like the same
// text made whole: as long, as high, as loud, and seamless where two chunks
// meet.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "services/qwen_tts_service.h"
#include "speech_measures.h"
#include "support/async_test.h"

namespace ondrel {
namespace {

// The highest sample within |radius_ms| of |index|.
double peak_near(const std::vector<float> &samples, size_t index, int rate_hz, int radius_ms) {
  const size_t radius = size_t(rate_hz) * size_t(radius_ms) / 1000;
  const size_t from = index > radius ? index - radius : 0, to = std::min(samples.size(), index + radius);
  float peak = 0.0f;
  for (size_t i = from; i < to; ++i) peak = std::max(peak, std::abs(samples[i]));
  return peak;
}

TEST(TtsChunkedSpeech, ChunksSoundLikeTheWholeTextAndMeetSeamlessly) {
  QTemporaryDir cache;
  QwenTTSService service(QStringLiteral("auto"), QStringLiteral("bfloat16"), QString(), cache.path());
  ASSERT_TRUE(test::run(service.start()));
  std::vector<AudioChunk> chunks;
  service.set_audio_chunk_ready_callback([&](const AudioChunk &chunk) { chunks.push_back(chunk); });
  struct Case {
    const char *speaker;
    QString text;
    double length_tolerance;
  };
  const Case cases[] = {
      // A first phrase cut at its comma.
      {"Ryan", QStringLiteral("Please give me one more minute, I am almost ready to join you. The car is parked "
                              "outside the house. We can leave as soon as you are done."), 0.05},
      {"Vivian", QStringLiteral("When the rain stops, we will walk to the old bridge. The river is high this week. "
                                "Bring your boots and a warm coat."), 0.05},
      // A long first sentence cut between two words: its two halves are each
      // spoken with an ending, a little slower than the whole sentence.
      {"Aiden", QStringLiteral("This is sentence number one of a long text that was pasted into the window. It "
                               "goes on with a second sentence. And a third one closes it."), 0.10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.speaker);
    chunks.clear();
    const auto streamed = test::run(service.generate_custom_voice(c.text, QString::fromLatin1(c.speaker),
                                                                  QStringLiteral("English")));
    ASSERT_TRUE(streamed.success) << streamed.error_message.toStdString();
    ASSERT_EQ(streamed.chunks_generated, 4) << "the first phrase, then three sentences";
    const auto whole = test::run(service.generate_custom_voice(c.text, QString::fromLatin1(c.speaker),
                                                               QStringLiteral("English"), {}, {}, false));
    ASSERT_TRUE(whole.success) << whole.error_message.toStdString();
    const int rate = streamed.sample_rate;
    ASSERT_EQ(whole.sample_rate, rate);

    const double length_ratio = double(streamed.audio_data.size()) / double(whole.audio_data.size());
    EXPECT_NEAR(length_ratio, 1.0, c.length_tolerance);
    const auto in_chunks = test::measure_speech(streamed.audio_data, rate);
    const auto made_whole = test::measure_speech(whole.audio_data, rate);
    EXPECT_NEAR(test::semitones(made_whole.median_pitch_hz, in_chunks.median_pitch_hz), 0.0, 1.5);
    EXPECT_NEAR(in_chunks.loudness_db, made_whole.loudness_db, 1.5);
    EXPECT_NEAR(in_chunks.speech_seconds / made_whole.speech_seconds, 1.0, c.length_tolerance);

    // Each chunk starts and ends in silence, so where two meet nothing clicks
    // and no word is cut: within 5 ms of every boundary the signal stays 40 dB
    // below full scale.
    size_t boundary = 0;
    for (size_t i = 0; i + 1 < chunks.size(); ++i) {
      boundary += chunks[i].audio_data.size();
      EXPECT_LT(peak_near(streamed.audio_data, boundary, rate, 5), 0.01) << "boundary " << i;
    }
  }
  test::run(service.stop());
}

}  // namespace
}  // namespace ondrel
