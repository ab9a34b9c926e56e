#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QVariantMap>

namespace ondrel {

struct MixerConfig {
  double default_mic_volume = 1.0;
  double default_tts_volume = 1.0;
  bool enable_limiter = true;
  double limiter_threshold = 0.95;
  double limiter_ratio = 4.0;
  bool enable_normalization = false;
  double target_peak = 0.9;
};

using Samples16 = std::vector<int16_t>;
using SamplesF = std::vector<float>;

// Mixes microphone audio with speech for the virtual microphone, converts
// sample rates and measures levels. Works on mono blocks of signed 16-bit
// samples and computes in 32-bit floating point. Holds no stream or thread.
class AudioMixerService {
 public:
  explicit AudioMixerService(MixerConfig config = {});

  void set_mic_volume(double volume);
  void set_tts_volume(double volume);
  double get_mic_volume() const { return mic_volume_; }
  double get_tts_volume() const { return tts_volume_; }
  const MixerConfig &config() const { return config_; }

  Samples16 mix_streams(const std::optional<Samples16> &mic, const std::optional<Samples16> &tts,
                        std::optional<double> mic_gain = std::nullopt,
                        std::optional<double> tts_gain = std::nullopt) const;
  QByteArray mix_streams_bytes(const QByteArray &mic, const QByteArray &tts, std::optional<double> mic_gain = std::nullopt,
                               std::optional<double> tts_gain = std::nullopt) const;
  Samples16 mix_with_ducking(const Samples16 &mic, const Samples16 &tts, double duck_amount = 0.3,
                             std::optional<double> mic_gain = std::nullopt,
                             std::optional<double> tts_gain = std::nullopt) const;
  Samples16 crossfade(const Samples16 &first, const Samples16 &second, int crossfade_samples = 1024) const;

  Samples16 resample(const Samples16 &samples, int source_rate, int target_rate) const;
  SamplesF resample(const SamplesF &samples, int source_rate, int target_rate) const;
  QByteArray resample_bytes(const QByteArray &pcm, int source_rate, int target_rate) const;
  Samples16 mix_with_resample(const std::optional<Samples16> &mic, const std::optional<Samples16> &tts,
                              int mic_rate = 48000, int tts_rate = 24000, int output_rate = 48000,
                              std::optional<double> mic_gain = std::nullopt,
                              std::optional<double> tts_gain = std::nullopt) const;

  static int64_t calculate_resampled_length(int64_t source_length, int source_rate, int target_rate);
  static double get_peak_level(const Samples16 &samples);
  static double get_rms_level(const Samples16 &samples);
  static QVariantMap get_levels(const Samples16 &samples);

  // The low-pass filter of the rational resampler for up/down: 2*10*max+1
  // taps, Kaiser window (beta 5.0), cut-off at the lower Nyquist frequency,
  // gain |up|.
  static std::vector<double> design_resample_filter(int up, int down);
  // Linear interpolation, for when the polyphase resampler cannot be used.
  static SamplesF resample_linear(const SamplesF &samples, int source_rate, int target_rate);

 private:
  std::vector<float> apply_limiter(std::vector<float> block) const;
  std::vector<float> apply_normalization(std::vector<float> block) const;
  static Samples16 apply_gain(const Samples16 &block, double gain);

  MixerConfig config_;
  double mic_volume_;
  double tts_volume_;
};

Samples16 samples_from_pcm_bytes(const QByteArray &pcm);
QByteArray pcm_bytes_from_samples(const Samples16 &samples);

}  // namespace ondrel
