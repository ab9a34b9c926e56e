// WAV headers of recordings and previews, and the voice checks built on them.
#include <cstdint>

#include "fuzz_support.h"
#include "models/voice_profile.h"
#include "utils/wav_header.h"

using namespace ondrel;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString path = fuzz::write_input(QStringLiteral("voice.wav"), data, size);
  try {
    const WavHeader header = read_wav_header(path);
    // What a header that was accepted promises.
    if (header.channels <= 0 || header.frame_rate_hz <= 0 || header.sample_width_bytes <= 0) __builtin_trap();
    if (header.data_offset + header.data_size_bytes > qint64(size)) __builtin_trap();
  } catch (const WavFormatError &) {
  } catch (const WavReadError &) {
  }
  const VoiceProfile profile = create_profile_from_file(path);
  if (profile.is_valid && (!profile.duration || *profile.duration < 0)) __builtin_trap();
  return 0;
}
