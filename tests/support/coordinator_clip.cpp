#include "support/coordinator_clip.h"

#include "services/audio_clip.h"
#include "support/async_test.h"

namespace ondrel::test {

DualStreamResult play_clip_on_both(AudioCoordinator &coordinator, const QByteArray &wav,
                                   std::optional<AudioDevice> speakers, std::optional<AudioDevice> cable) {
  const WavClip clip = parse_wav_clip(wav);
  const PcmFormat format{clip.sample_rate_hz, clip.channels, clip.bits_per_sample};
  DualStreamResult result =
      run(coordinator.start_feed_playback(std::move(speakers), std::move(cable), true, 1.0, format));
  if (!result.success) return result;
  coordinator.feed_audio(result.coordination_id, format, clip.pcm);
  coordinator.close_feed(result.coordination_id);
  return result;
}

}  // namespace ondrel::test
