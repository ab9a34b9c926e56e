#include "services/microphone_mixing.h"

#include <algorithm>

namespace ondrel {

namespace {
constexpr size_t kMixingCushionChunks = 4;
// What the passthrough's stream still held when it stood aside (its prefill
// and buffer, about 40 ms): the mixing starts that far back, so nothing the
// user said in between is lost and nothing is heard twice.
constexpr int kTakeOverChunks = 2;
}  // namespace

QString to_string(MicrophoneMixingMode mode) {
  switch (mode) {
    case MicrophoneMixingMode::TTS_ONLY: return QStringLiteral("tts_only");
    case MicrophoneMixingMode::MIC_ONLY: return QStringLiteral("mic_only");
    case MicrophoneMixingMode::MIXED: return QStringLiteral("mixed");
    case MicrophoneMixingMode::MIC_WHEN_SILENT: return QStringLiteral("mic_when_silent");
  }
  return QStringLiteral("mixed");
}

std::optional<MicrophoneMixingMode> mixing_mode_from_string(const QString &value) {
  for (auto mode : {MicrophoneMixingMode::TTS_ONLY, MicrophoneMixingMode::MIC_ONLY, MicrophoneMixingMode::MIXED,
                    MicrophoneMixingMode::MIC_WHEN_SILENT}) {
    if (to_string(mode) == value) return mode;
  }
  return std::nullopt;
}

Samples16 mix_cable_period(const MicrophoneMixingControls &controls, const AudioMixerService &mixer,
                           const Samples16 &mic, const std::vector<float> &speech, bool speech_playing) {
  if (!speech_playing) return mic;
  Samples16 speech16(mic.size(), 0);
  for (size_t i = 0; i < speech16.size() && i < speech.size(); ++i)
    speech16[i] = static_cast<int16_t>(std::clamp(speech[i] * 32768.0f, -32768.0f, 32767.0f));
  const MicrophoneMixingMode mode = controls.mode.load();
  if (!controls.active.load()) return speech16;
  switch (mode) {
    case MicrophoneMixingMode::TTS_ONLY: return speech16;
    case MicrophoneMixingMode::MIC_ONLY: return mic;
    case MicrophoneMixingMode::MIC_WHEN_SILENT:
      return AudioMixerService::get_rms_level(speech16) < kSpeechSilenceRms ? mic : speech16;
    case MicrophoneMixingMode::MIXED: {
      const double tts_volume = controls.tts_volume.load();
      return controls.ducking.load()
                 ? mixer.mix_with_ducking(mic, speech16, controls.duck_amount.load(), 1.0, tts_volume)
                 : mixer.mix_streams(mic, speech16, 1.0, tts_volume);
    }
  }
  return mic;
}

MicSpeechMixer::MicSpeechMixer(std::shared_ptr<MicrophoneMixingControls> controls,
                               std::shared_ptr<MicrophoneChunkBuffer> buffer, int capture_rate_hz,
                               MixerConfig mixer_config)
    : controls_(std::move(controls)),
      buffer_(buffer),
      reader_(std::move(buffer)),
      capture_rate_hz_(capture_rate_hz),
      mixer_(mixer_config) {}

MicSpeechMixer::~MicSpeechMixer() {
  if (on_cable_) controls_->speech_streams_on_cable.fetch_sub(1);
}

void MicSpeechMixer::forget_pending() {
  pending_.clear();
  pending_start_ = 0;
  primed_ = false;
  silence_owed_ = 0;
}

void MicSpeechMixer::take_microphone(size_t count, int rate_hz, Samples16 &mic) {
  if (!resampler_ || resampler_->target_rate_hz() != rate_hz) {
    resampler_.emplace(capture_rate_hz_, rate_hz);
    forget_pending();
  }
  while (reader_.read(chunk_)) resampler_->process(chunk_.data(), chunk_.size(), pending_);
  // The speech stream takes blocks in bursts of its own buffer's period (about
  // 85 ms through the sound server) and the microphone delivers a chunk every
  // 21 ms: a few chunks of slack keep the two from starving each other;
  // anything beyond that is stale.
  const size_t chunk_at_rate = static_cast<size_t>(
      std::max<long long>(1, static_cast<long long>(buffer_->chunk_samples()) * rate_hz / std::max(1, capture_rate_hz_)));
  const size_t cushion = kMixingCushionChunks * chunk_at_rate;
  const size_t most = count + (kMixingCushionChunks + 5) * chunk_at_rate;
  size_t available = pending_.size() - pending_start_;
  if (available > most) {
    pending_start_ += available - most;
    available = most;
  }
  if (!primed_ && available >= count + cushion) primed_ = true;
  if (primed_) {
    // Silence still owed from a shortfall comes first.
    const size_t gap = std::min(count, silence_owed_);
    silence_owed_ -= gap;
    const size_t used = std::min(count - gap, available);
    mic.assign(gap, 0);
    mic.insert(mic.end(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_),
               pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_ + used));
    pending_start_ += used;
    mic_samples_used_ += static_cast<qint64>(used);
    if (mic.size() < count) {
      // Ran dry, most often by a few milliseconds of jitter: the shortfall is
      // silence, and one chunk more of it gives the microphone that much more
      // slack from here on. Waiting for a whole cushion again would cut the
      // user off for a tenth of a second, and filling only the shortfall
      // would crackle on every block once a slower microphone clock has used
      // the slack up.
      ++underruns_;
      mic.resize(count, 0);
      silence_owed_ = chunk_at_rate;
    }
  } else {
    mic.clear();
  }
  if (pending_start_ > 8192) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_start_));
    pending_start_ = 0;
  }
}

QByteArray MicSpeechMixer::process(const QByteArray &speech, const PcmFormat &format) {
  if (format.channels != 1 || format.bits_per_sample != 16 || speech.isEmpty()) return speech;
  if (!on_cable_) {
    // From here the speech carries the microphone and the passthrough stands
    // aside, dropping what its stream still held: the microphone goes on
    // where the passthrough left it.
    on_cable_ = true;
    controls_->speech_streams_on_cable.fetch_add(1);
    reader_.rewind_to_latest(kTakeOverChunks);
  }
  const MicrophoneMixingMode mode = controls_->mode.load();
  if (!controls_->active.load() || mode == MicrophoneMixingMode::TTS_ONLY) {
    // Not mixing: what the microphone records meanwhile is not wanted later.
    reader_.skip_to_latest();
    forget_pending();
    return speech;
  }
  const size_t count = static_cast<size_t>(speech.size() / 2);
  Samples16 mic;
  take_microphone(count, format.sample_rate_hz, mic);
  const bool has_mic = !mic.empty();
  switch (mode) {
    case MicrophoneMixingMode::MIC_ONLY:
      if (!has_mic) return QByteArray(speech.size(), '\0');
      return pcm_bytes_from_samples(mic);
    case MicrophoneMixingMode::MIC_WHEN_SILENT: {
      if (!has_mic) return speech;
      const Samples16 speech_samples = samples_from_pcm_bytes(speech);
      return AudioMixerService::get_rms_level(speech_samples) < kSpeechSilenceRms ? pcm_bytes_from_samples(mic) : speech;
    }
    case MicrophoneMixingMode::MIXED: {
      if (!has_mic) return speech;
      const Samples16 speech_samples = samples_from_pcm_bytes(speech);
      const double tts_volume = controls_->tts_volume.load();
      const Samples16 mixed = controls_->ducking.load()
                                  ? mixer_.mix_with_ducking(mic, speech_samples, controls_->duck_amount.load(), 1.0,
                                                            tts_volume)
                                  : mixer_.mix_streams(mic, speech_samples, 1.0, tts_volume);
      return pcm_bytes_from_samples(mixed);
    }
    case MicrophoneMixingMode::TTS_ONLY: break;
  }
  return speech;
}

}  // namespace ondrel
