/*
 * Reads a RIFF/WAVE header to find the sample data. After checking the RIFF and WAVE ids,
 * read_wav_header walks the chunks. The fmt chunk is validated and fills in channels, rate, sample
 * width and the float flag. The first data chunk after it sets offset, size and frame count and
 * ends the walk. Open and read failures raise WavReadError; malformed or unsupported content
 * raises WavFormatError through format_error.
 */
#include "utils/wav_header.h"

#include <cstring>

#include <QFile>

namespace ondrel {
namespace {

// Assembled byte by byte, so host byte order and alignment do not matter.
quint32 le32(const char *bytes) {
  const auto *u = reinterpret_cast<const unsigned char *>(bytes);
  return quint32(u[0]) | (quint32(u[1]) << 8) | (quint32(u[2]) << 16) | (quint32(u[3]) << 24);
}

quint16 le16(const char *bytes) {
  const auto *u = reinterpret_cast<const unsigned char *>(bytes);
  return quint16(u[0] | (u[1] << 8));
}

constexpr quint16 kFormatPcm = 0x0001;
constexpr quint16 kFormatIeeeFloat = 0x0003;
constexpr quint16 kFormatExtensible = 0xFFFE;

// These names appear only in error messages.
QString format_name(quint16 tag) {
  switch (tag) {
    case kFormatIeeeFloat: return QStringLiteral("IEEE float");
    case kFormatExtensible: return QStringLiteral("WAVE_FORMAT_EXTENSIBLE");
    case 0x0006: return QStringLiteral("A-law");
    case 0x0007: return QStringLiteral("mu-law");
    case 0x0002: return QStringLiteral("Microsoft ADPCM");
    case 0x0011: return QStringLiteral("IMA ADPCM");
    case 0x0055: return QStringLiteral("MP3");
    default: return QStringLiteral("unknown");
  }
}

constexpr quint32 kMaxFrameRateHz = 4'000'000;

[[noreturn]] void format_error(const QString &text) { throw WavFormatError(text.toStdString()); }

}  // namespace

// A header whose rate was never set reads as 0 seconds; 88200 frames at 44100 Hz give 2.0.
double WavHeader::duration_seconds() const {
  return frame_rate_hz > 0 ? static_cast<double>(frame_count) / frame_rate_hz : 0.0;
}

WavHeader read_wav_header(const QString &path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw WavReadError(QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()).toStdString());
  }
  // The file size bounds the chunk walk and clips the data size.
  const qint64 file_size = file.size();

  char riff[12];
  const qint64 got = file.read(riff, sizeof riff);
  if (got < 0) throw WavReadError(file.errorString().toStdString());
  // Fewer than 4 bytes fails as not RIFF; 4 to 11 bytes fails as not WAVE.
  if (got < 4 || std::memcmp(riff, "RIFF", 4) != 0) format_error(QStringLiteral("file does not start with RIFF id"));
  if (got < 12 || std::memcmp(riff + 8, "WAVE", 4) != 0) format_error(QStringLiteral("not a WAVE file"));

  WavHeader header;
  bool have_format = false;
  // The walk starts after the 12-byte RIFF header and continues only while a whole 8-byte chunk
  // header fits, so trailing bytes end in a missing-chunk error.
  qint64 position = 12;
  // Walk the chunk list; chunks are word aligned and may come in any order,
  // but the format chunk must precede the data.
  while (position + 8 <= file_size) {
    if (!file.seek(position)) throw WavReadError(file.errorString().toStdString());
    char chunk[8];
    if (file.read(chunk, 8) != 8) throw WavReadError(QStringLiteral("Unexpected end of file in chunk header").toStdString());
    const QByteArray id(chunk, 4);
    // The unsigned 32-bit size is held in 64 bits, so body + size cannot overflow.
    const qint64 size = le32(chunk + 4);
    const qint64 body = position + 8;

    if (id == "fmt ") {
      if (size < 16) format_error(QStringLiteral("fmt chunk is too short (%1 bytes)").arg(size));
      char fmt[16];
      // Only the first 16 bytes are read here; the rest of the chunk is skipped when the position
      // advances.
      if (file.read(fmt, 16) != 16) format_error(QStringLiteral("fmt chunk is truncated"));
      quint16 tag = le16(fmt);
      if (tag == kFormatExtensible) {
        // The extension names the real encoding in the first two bytes of its sub-format
        // GUID: 24- and 32-bit recorders write integer PCM (and float) this way.
        char extension[10];
        // 40 bytes are the 16 base bytes plus the 24-byte extension; the sub-format tag sits 8
        // bytes into the 10 read here.
        if (size < 40 || file.read(extension, 10) != 10) format_error(QStringLiteral("extensible fmt chunk is truncated"));
        tag = le16(extension + 8);
        if (tag != kFormatPcm && tag != kFormatIeeeFloat) {
          format_error(QStringLiteral("unknown extensible sub-format: %1 (%2); only PCM and IEEE float are supported")
                           .arg(tag)
                           .arg(format_name(tag)));
        }
      } else if (tag != kFormatPcm && tag != kFormatIeeeFloat) {
        format_error(
            QStringLiteral("unknown format: %1 (%2); only PCM and IEEE float are supported").arg(tag).arg(format_name(tag)));
      }
      // Taken from the resolved tag, so an extensible float file counts as float.
      header.is_float = tag == kFormatIeeeFloat;
      header.channels = le16(fmt + 2);
      const quint32 rate = le32(fmt + 4);
      // No sound has zero samples a second; anything above a few megahertz is
      // not audio either (and would not fit the rate's integer).
      if (rate == 0 || rate > kMaxFrameRateHz) format_error(QStringLiteral("bad sample rate: %1 Hz").arg(rate));
      header.frame_rate_hz = static_cast<int>(rate);
      const quint16 block_align = le16(fmt + 12);
      header.bits_per_sample = le16(fmt + 14);
      if (header.channels == 0) format_error(QStringLiteral("bad number of channels: 0"));
      if (header.bits_per_sample == 0) format_error(QStringLiteral("bad sample width: 0 bits"));
      if (header.is_float && header.bits_per_sample != 32 && header.bits_per_sample != 64) {
        format_error(QStringLiteral("bad float sample width: %1 bits").arg(header.bits_per_sample));
      }
      // Bits round up to whole bytes: 24 gives 3, 20 gives 3 and 12 gives 2.
      header.sample_width_bytes = (header.bits_per_sample + 7) / 8;
      // Stereo 16-bit must declare a block alignment of 2 × 2 = 4.
      if (block_align != header.channels * header.sample_width_bytes) {
        format_error(QStringLiteral("inconsistent block alignment: %1 for %2 channel(s) of %3 byte(s)")
                         .arg(block_align)
                         .arg(header.channels)
                         .arg(header.sample_width_bytes));
      }
      have_format = true;
    } else if (id == "data") {
      if (!have_format) format_error(QStringLiteral("data chunk before fmt chunk"));
      header.data_offset = body;
      // A size claiming more bytes than the file holds is clipped to what remains.
      header.data_size_bytes = std::min(size, file_size - body);
      // A partial trailing frame is dropped: 10 bytes of 4-byte frames gives 2 frames. The fmt
      // checks keep the divisor non-zero.
      header.frame_count = header.data_size_bytes / (header.channels * header.sample_width_bytes);
      return header;
    }
    // An odd-sized chunk is followed by a pad byte: size 7 puts the next header at body + 8.
    position = body + size + (size & 1);
  }
  // Reached only when the walk ends without a data chunk; the message tells whether fmt was seen.
  format_error(have_format ? QStringLiteral("data chunk missing") : QStringLiteral("fmt chunk and/or data chunk missing"));
}

}  // namespace ondrel
