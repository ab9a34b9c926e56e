#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "support/voice_test_files.h"
#include "models/voice_profile.h"
#include "utils/wav_header.h"

namespace ondrel {
namespace {

using test::voice_fixture;

struct HeaderCase {
  const char *file;
  int channels;
  int sample_width_bytes;
  int frame_rate_hz;
  qint64 frame_count;
  bool is_float = false;
};

class WavHeaderReads : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(WavHeaderReads, MatchesWhatTheEncoderWrote) {
  const auto &expected = GetParam();
  const WavHeader header = read_wav_header(voice_fixture(expected.file));
  EXPECT_EQ(header.channels, expected.channels);
  EXPECT_EQ(header.sample_width_bytes, expected.sample_width_bytes);
  EXPECT_EQ(header.frame_rate_hz, expected.frame_rate_hz);
  EXPECT_EQ(header.frame_count, expected.frame_count);
  EXPECT_EQ(header.is_float, expected.is_float);
  EXPECT_DOUBLE_EQ(header.duration_seconds(), static_cast<double>(expected.frame_count) / expected.frame_rate_hz);
}

// Files written by sox and ffmpeg; "with_list_chunk" has a LIST chunk between "fmt " and
// "data" that the reader has to step over. 24-bit recorders write WAVE_FORMAT_EXTENSIBLE,
// whose sub-format says integer PCM: it was refused as "only integer PCM is supported", and
// so were float recordings, which the rest of the program reads.
INSTANTIATE_TEST_SUITE_P(Fixtures, WavHeaderReads,
                         ::testing::Values(HeaderCase{"clear_mono_16k.wav", 1, 2, 16000, 56000},
                                           HeaderCase{"short_8k_stereo_8bit.wav", 2, 1, 8000, 16000},
                                           HeaderCase{"high_rate_96k.wav", 1, 2, 96000, 38400},
                                           HeaderCase{"with_list_chunk.wav", 1, 2, 22050, 70560},
                                           HeaderCase{"extensible_24bit.wav", 1, 3, 24000, 4800},
                                           HeaderCase{"float32.wav", 1, 4, 24000, 4800, true}));

TEST(WavHeader, RejectsCompressedEncodingsWithTheReason) {
  QTemporaryDir dir;
  // An extensible header whose sub-format is A-law.
  const QString extensible_alaw =
      test::copy_fixture(QStringLiteral("extensible_24bit.wav"), dir.filePath(QStringLiteral("alaw_ext.wav")));
  {
    QFile file(extensible_alaw);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    file.seek(12 + 8 + 24);  // the sub-format GUID's first two bytes
    file.write(QByteArray("\x06\x00", 2));
  }
  const struct {
    QString file;
    const char *reason;
  } cases[] = {
      {voice_fixture(QStringLiteral("alaw.wav")), "unknown format: 6"},
      {extensible_alaw, "unknown extensible sub-format: 6"},
      {voice_fixture(QStringLiteral("not_audio.wav")), "does not start with RIFF"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    try {
      read_wav_header(c.file);
      ADD_FAILURE() << "accepted " << c.file.toStdString();
    } catch (const WavFormatError &e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(WavHeader, MissingFileIsAReadErrorNotAFormatError) {
  EXPECT_THROW(read_wav_header(QStringLiteral("/nonexistent/voice.wav")), WavReadError);
}

TEST(WavHeader, TruncatedRecordingCountsOnlyTheFramesPresent) {
  QTemporaryDir dir;
  const QString path = test::copy_fixture(QStringLiteral("clear_mono_16k.wav"), dir.filePath(QStringLiteral("cut.wav")));
  QFile file(path);
  ASSERT_TRUE(file.resize(1044));  // 44-byte header + 500 frames; the header still claims 56000
  EXPECT_EQ(read_wav_header(path).frame_count, 500);

  ASSERT_TRUE(file.resize(30));  // cut inside the format chunk
  EXPECT_THROW(read_wav_header(path), WavFormatError);
}

TEST(WavHeader, AZeroRateHeaderIsNotUnderstood) {
  QTemporaryDir dir;
  const QString path = test::write_pcm_wav(dir.filePath(QStringLiteral("zero.wav")), 0.5, 8000);
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadWrite));
  file.seek(24);
  file.write(QByteArray(4, '\0'));
  file.close();
  // No sound has zero samples a second: the recording is not a usable voice.
  EXPECT_THROW(read_wav_header(path), WavFormatError);
  EXPECT_FALSE(create_profile_from_file(path).is_valid);
}

}  // namespace
}  // namespace ondrel
