// Clips that cannot be played are refused with a clear reason, never played as noise.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "services/audio_clip.h"
#include "support/test_wav.h"

namespace ondrel {
namespace {

// Builds a valid 0.1 s tone at 440 Hz and 24000 Hz, so 2400 samples. Each bad case below breaks
// one part of it, so only that part can cause the refusal.
QByteArray tone_wav() { return test::make_wav(test::make_tone(440.0, 0.1, 24000), 24000); }

TEST(WavClip, BadInputIsRefusedWithAClearReason) {
  struct Case {
    const char *what;
    QByteArray bytes;
    const char *message_start;
  };
  QByteArray wrong_header = tone_wav();
  // Swapping only the first four bytes keeps the length and every chunk intact. The container tag
  // is then the only difference.
  wrong_header.replace(0, 4, "RIFX");
  // The first 36 bytes are the RIFF header and the fmt chunk. The 16 zero bytes push the size past
  // the too-short check while leaving no data chunk tag.
  QByteArray no_data = tone_wav().left(36);
  no_data.append(QByteArray(16, '\0'));
  // A 32-bit clip with format tag 3 must be refused as floating point rather than read as integer
  // samples.
  const QByteArray float_wav = test::make_wav_raw(QByteArray(400, '\0'), 24000, 1, 32, 3);
  const QByteArray eight_bit = test::make_wav_raw(QByteArray(400, '\x80'), 24000, 1, 8);
  const QByteArray header_only = test::make_wav_raw(QByteArray(), 24000, 1, 16);
  QByteArray lying_size = tone_wav();
  // Bytes 16 and 17 are the low bytes of the fmt chunk's size field. The expected message shows
  // the chunk walk stops instead of reading past the buffer.
  lying_size[16] = '\xff';  // the fmt chunk claims to run past the end
  lying_size[17] = '\xff';
  const std::vector<Case> cases{
      {"zero bytes", QByteArray(), "WAV data too short"},
      {"truncated header", tone_wav().left(30), "WAV data too short"},
      {"wrong header", wrong_header, "Audio data is not a WAV file"},
      {"no data chunk", no_data, "No data chunk found"},
      {"float samples", float_wav, "Unsupported WAV format: 32-bit floating point"},
      {"8-bit samples", eight_bit, "Unsupported WAV format: 8-bit samples"},
      {"no samples", header_only, "WAV file contains no audio samples"},
      {"chunk size past the end", lying_size, "No data chunk found"},
  };
  // A case that returns normally is reported as a failure. An exception of another type escapes
  // and fails the whole test.
  for (const auto &c : cases) {
    try {
      parse_wav_clip(c.bytes);
      ADD_FAILURE() << c.what << " was accepted";
    } catch (const WavFormatError &e) {
      // Only the start of the message is compared, so detail appended after it may change.
      EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QString::fromUtf8(c.message_start)))
          << c.what << ": " << e.what();
    }
  }
}

TEST(WavClip, ATruncatedDataChunkPlaysTheWholeFramesThatArePresent) {
  QByteArray wav = test::make_wav(test::make_tone(440.0, 0.1, 24000), 24000, 2);
  // 2400 stereo 16-bit frames are 9600 bytes. Chopping 3 leaves 9597 bytes, and the clip keeps the
  // 2399 whole frames, 9596 bytes.
  wav.chop(3);  // ends inside a frame
  const auto clip = parse_wav_clip(wav);
  EXPECT_EQ(clip.pcm.size() % 4, 0);
  EXPECT_EQ(clip.pcm.size(), 2400 * 4 - 4);
  EXPECT_EQ(clip.channels, 2);
  EXPECT_EQ(clip.sample_rate_hz, 24000);
}

TEST(WavClip, FormatAfterDataLeavesTheClipWithoutFormat) {
  // A RIFF header with a zero size field, followed by a data chunk whose size field is 0x40, so 64
  // bytes.
  QByteArray wav("RIFF\0\0\0\0WAVE", 12);
  const QByteArray data(64, '\x01');
  wav.append("data");
  wav.append(QByteArray("\x40\0\0\0", 4));
  wav.append(data);
  // Bytes 12 to 35 of a generated WAV are its fmt chunk, placed here after the samples.
  wav.append(test::make_wav_raw(QByteArray(), 16000, 1, 16).mid(12, 24));
  const auto clip = parse_wav_clip(wav);
  // The samples are still returned, but the format is reported as absent.
  EXPECT_FALSE(clip.has_format);
  EXPECT_EQ(clip.pcm, data);
}

TEST(WavClip, VolumeScalesEachDepthWithinItsRange) {
  struct Case {
    int bits;
    QByteArray in;
    double volume;
    QByteArray expected;
  };
  // Samples are little-endian. In the 24-bit negative case, 0xc00000 is read as signed -2^22 and
  // halves to -2^21, which is 0xe00000.
  const std::vector<Case> cases{
      {16, QByteArray("\x10\x27", 2), 0.5, QByteArray("\x88\x13", 2)},                  // 10000 -> 5000
      {16, QByteArray("\x00\x80", 2), 2.0, QByteArray("\x00\x80", 2)},                  // -32768 clipped
      {16, QByteArray("\xff\x7f", 2), 2.0, QByteArray("\xff\x7f", 2)},                  // 32767 clipped
      {24, QByteArray("\x00\x00\x40", 3), 0.5, QByteArray("\x00\x00\x20", 3)},          // 2^22 -> 2^21
      {24, QByteArray("\x00\x00\xc0", 3), 0.5, QByteArray("\x00\x00\xe0", 3)},          // negative keeps its sign
      {32, QByteArray("\x00\x00\x00\x40", 4), 0.5, QByteArray("\x00\x00\x00\x20", 4)},
  };
  for (const auto &c : cases) {
    // Comparing hex strings makes any mismatch readable byte by byte.
    EXPECT_EQ(scale_pcm_volume(c.in, c.bits, c.volume).toHex(), c.expected.toHex()) << c.bits << "-bit x" << c.volume;
  }
  const QByteArray same("\x12\x34", 2);
  // A volume of 1.0 returns the bytes unchanged.
  EXPECT_EQ(scale_pcm_volume(same, 16, 1.0), same);
}

}  // namespace
}  // namespace ondrel

namespace ondrel {
namespace {

TEST(StartGate, ReleasesWaitersWhenEveryOutputHasArrivedOrWithdrawn) {
  StartGate gate(2);
  std::atomic<bool> released{false};
  std::thread waiter([&] {
    gate.arrive_and_wait(std::chrono::seconds(10));
    released = true;
  });
  // The 50 ms pause lets the waiter block. One arrival out of two must not open the gate.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(released);
  gate.withdraw();  // the other output failed before opening its stream
  // Joining before the check makes sure the waiter's write to the flag has happened.
  waiter.join();
  EXPECT_TRUE(released);

  // A worker never waits longer than the limit for a partner that does not come.
  StartGate lonely(2);
  const auto started = std::chrono::steady_clock::now();
  // No partner ever comes, so the call can only return through its 100 ms limit. The 2 s bound
  // leaves room for scheduling delays.
  lonely.arrive_and_wait(std::chrono::milliseconds(100));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

}  // namespace
}  // namespace ondrel
