/*
 * Converts 16-bit little-endian PCM bytes to sample vectors and back, and works on those samples:
 * mixing a microphone block with a speech block, ducking, crossfading, resampling and level
 * metering. Mixing and resampling go from int16 samples to floats in roughly [-1, 1], work in
 * float or double, and come back through a clamping int16 conversion. The volumes stored by the
 * setters are used only as default gains when a mix call passes none. The resampler is a rational
 * polyphase FIR whose Kaiser-windowed sinc filter is designed again on every call.
 */
#include "services/audio_mixer_service.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace ondrel {

namespace {

// Dividing by 32768 maps -32768 to exactly -1.0 and 32767 to just under 1.0.
float to_float(int16_t sample) { return static_cast<float>(sample) / 32768.0f; }

// Clamps, scales by 32767 and truncates toward zero, so a float round trip is not exact: 16384
// becomes 0.5, then 16383.5, then 16383, and -32768 comes back as -32767.
int16_t to_int16(float value) {
  const float clipped = std::clamp(value, -1.0f, 1.0f);
  return static_cast<int16_t>(std::trunc(clipped * 32767.0f));
}

SamplesF to_float_block(const Samples16 &samples) {
  SamplesF out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), to_float);
  return out;
}

Samples16 to_int16_block(const SamplesF &samples) {
  Samples16 out(samples.size());
  std::transform(samples.begin(), samples.end(), out.begin(), to_int16);
  return out;
}

// Zeroth-order modified Bessel function of the first kind (Kaiser window).
double bessel_i0(double x) {
  double sum = 1.0;
  double term = 1.0;
  const double half = x / 2.0;
  for (int k = 1; k < 60; ++k) {
    term *= (half / k) * (half / k);
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Each output sample m is the filter applied to the input zero-stuffed by up, taken at position
// m*down. Only taps whose offset from the centre is a multiple of up meet a real sample, which is
// why k starts at centre % up and steps by up. The output has ceil(n*up/down) samples: 10 inputs
// with up 3 and down 2 give 15.
SamplesF polyphase_resample(const SamplesF &input, int up, int down) {
  const std::vector<double> filter = AudioMixerService::design_resample_filter(up, down);
  const int64_t taps = static_cast<int64_t>(filter.size());
  const int64_t half_length = (taps - 1) / 2;
  const int64_t n = static_cast<int64_t>(input.size());
  const int64_t out_length = (n * up + down - 1) / down;
  SamplesF output(static_cast<size_t>(out_length));
  for (int64_t m = 0; m < out_length; ++m) {
    // Position in the zero-stuffed signal, shifted by the filter's delay.
    const int64_t centre = m * down + half_length;
    double acc = 0.0;
    // The index i falls as k rises, so once it is negative every later tap is out of range too;
    // indices past the end count as zeros.
    for (int64_t k = centre % up; k < taps; k += up) {
      const int64_t i = (centre - k) / up;
      if (i < 0) break;
      if (i >= n) continue;
      acc += filter[static_cast<size_t>(k)] * input[static_cast<size_t>(i)];
    }
    output[static_cast<size_t>(m)] = static_cast<float>(acc);
  }
  return output;
}

}  // namespace

// A trailing odd byte is dropped. The bytes 0x34, 0x12 give 0x1234, and 0xFF, 0xFF give -1 through
// the int16 cast.
Samples16 samples_from_pcm_bytes(const QByteArray &pcm) {
  Samples16 samples(static_cast<size_t>(pcm.size() / 2));
  const auto *bytes = reinterpret_cast<const unsigned char *>(pcm.constData());
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return samples;
}

// Inverse of samples_from_pcm_bytes: the low byte comes first, and the two's-complement bits are
// kept by the uint16 cast.
QByteArray pcm_bytes_from_samples(const Samples16 &samples) {
  QByteArray pcm(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
  auto *bytes = reinterpret_cast<unsigned char *>(pcm.data());
  for (size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<uint16_t>(samples[i]);
    bytes[2 * i] = static_cast<unsigned char>(value & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(value >> 8);
  }
  return pcm;
}

AudioMixerService::AudioMixerService(MixerConfig config)
    : config_(config), mic_volume_(config.default_mic_volume), tts_volume_(config.default_tts_volume) {}

void AudioMixerService::set_mic_volume(double volume) { mic_volume_ = std::clamp(volume, 0.0, 1.0); }
void AudioMixerService::set_tts_volume(double volume) { tts_volume_ = std::clamp(volume, 0.0, 1.0); }

// A gain of exactly 1.0 returns the block untouched. Any other gain sends every sample through the
// float round trip, so it is clipped and truncated even where the gain barely changes it.
Samples16 AudioMixerService::apply_gain(const Samples16 &block, double gain) {
  if (gain == 1.0) return block;
  Samples16 out(block.size());
  for (size_t i = 0; i < block.size(); ++i) out[i] = to_int16(static_cast<float>(to_float(block[i]) * gain));
  return out;
}

// Magnitudes above the threshold keep only 1/ratio of their excess, and the sign is kept. With
// threshold 0.8 and ratio 4, -1.2 becomes -(0.8 + 0.4/4) = -0.9.
std::vector<float> AudioMixerService::apply_limiter(std::vector<float> block) const {
  const auto threshold = static_cast<float>(config_.limiter_threshold);
  const auto ratio = static_cast<float>(config_.limiter_ratio);
  for (float &x : block) {
    const float magnitude = std::fabs(x);
    if (magnitude > threshold) x = std::copysign(threshold + (magnitude - threshold) / ratio, x);
  }
  return block;
}

// This only attenuates: the gain applies only when the peak exceeds target_peak. With a target of
// 0.9 and a peak of 1.2, every sample is scaled by 0.75. A block whose peak is below 0.001 is left
// as it is.
std::vector<float> AudioMixerService::apply_normalization(std::vector<float> block) const {
  float peak = 0.0f;
  for (float x : block) peak = std::max(peak, std::fabs(x));
  if (peak < 0.001f) return block;
  const float gain = static_cast<float>(config_.target_peak) / peak;
  if (gain < 1.0f) {
    for (float &x : block) x *= gain;
  }
  return block;
}

// If only one stream is present, it is just scaled by its gain, with no limiter or normalization.
// If both are present, the mix is as long as the longer one, the shorter is padded with silence,
// and the limiter then normalization act on the float sum before to_int16 clips it. If neither is
// present, the result is empty.
Samples16 AudioMixerService::mix_streams(const std::optional<Samples16> &mic, const std::optional<Samples16> &tts,
                                         std::optional<double> mic_gain, std::optional<double> tts_gain) const {
  const double mic_g = mic_gain.value_or(mic_volume_);
  const double tts_g = tts_gain.value_or(tts_volume_);
  if (!mic && !tts) return {};
  if (!mic) return apply_gain(*tts, tts_g);
  if (!tts) return apply_gain(*mic, mic_g);
  const size_t length = std::max(mic->size(), tts->size());
  std::vector<float> sum(length, 0.0f);
  for (size_t i = 0; i < mic->size(); ++i) sum[i] += static_cast<float>(to_float((*mic)[i]) * mic_g);
  for (size_t i = 0; i < tts->size(); ++i) sum[i] += static_cast<float>(to_float((*tts)[i]) * tts_g);
  if (config_.enable_limiter) sum = apply_limiter(std::move(sum));
  if (config_.enable_normalization) sum = apply_normalization(std::move(sum));
  return to_int16_block(sum);
}

// An empty byte array counts as an absent stream, so mixing it with a full one just scales the
// full one.
QByteArray AudioMixerService::mix_streams_bytes(const QByteArray &mic, const QByteArray &tts,
                                                std::optional<double> mic_gain,
                                                std::optional<double> tts_gain) const {
  std::optional<Samples16> mic_samples;
  std::optional<Samples16> tts_samples;
  if (!mic.isEmpty()) mic_samples = samples_from_pcm_bytes(mic);
  if (!tts.isEmpty()) tts_samples = samples_from_pcm_bytes(tts);
  return pcm_bytes_from_samples(mix_streams(mic_samples, tts_samples, mic_gain, tts_gain));
}

// Speech is ducked only when the microphone's RMS exceeds 0.01: a speech gain of 0.8 with
// duck_amount 0.5 becomes 0.4. duck_amount is not clamped here.
Samples16 AudioMixerService::mix_with_ducking(const Samples16 &mic, const Samples16 &tts, double duck_amount,
                                              std::optional<double> mic_gain, std::optional<double> tts_gain) const {
  double speech_gain = tts_gain.value_or(tts_volume_);
  if (get_rms_level(mic) > 0.01) speech_gain *= (1.0 - duck_amount);
  return mix_streams(mic, tts, mic_gain, speech_gain);
}

// The overlap is the request capped by the shorter block. If it is zero or less, the blocks are
// joined unchanged. Otherwise the fade is linear, from first alone at its first sample to second
// alone at its last, and the output is first + second - overlap samples long: 100 and 80 with 20
// give 160.
Samples16 AudioMixerService::crossfade(const Samples16 &first, const Samples16 &second, int crossfade_samples) const {
  const int64_t overlap =
      std::min<int64_t>(crossfade_samples, static_cast<int64_t>(std::min(first.size(), second.size())));
  Samples16 out;
  if (overlap <= 0) {
    out = first;
    out.insert(out.end(), second.begin(), second.end());
    return out;
  }
  const size_t n = static_cast<size_t>(overlap);
  out.reserve(first.size() + second.size() - n);
  // Every sample goes through the float path, as the overlap does.
  for (size_t i = 0; i + n < first.size(); ++i) out.push_back(to_int16(to_float(first[i])));
  for (size_t i = 0; i < n; ++i) {
    const double position = n == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(n - 1);
    const double fade_out = 1.0 - position;
    const double fade_in = position;
    const double value = to_float(first[first.size() - n + i]) * fade_out + to_float(second[i]) * fade_in;
    out.push_back(to_int16(static_cast<float>(value)));
  }
  for (size_t i = n; i < second.size(); ++i) out.push_back(to_int16(to_float(second[i])));
  return out;
}

// A Kaiser-windowed (beta 5) sinc low-pass with 20*max(up, down)+1 taps. For 44100 to 48000, up
// 160 and down 147 give 3201 taps and a cutoff of 1/160. After normalisation the taps sum to up,
// which restores the level that zero-stuffing by up divides away.
std::vector<double> AudioMixerService::design_resample_filter(int up, int down) {
  const int max_rate = std::max(up, down);
  const int half_length = 10 * max_rate;
  const int taps = 2 * half_length + 1;
  const double cutoff = 1.0 / max_rate;  // fraction of the upsampled Nyquist frequency
  const double beta = 5.0;
  const double window_norm = bessel_i0(beta);
  std::vector<double> filter(static_cast<size_t>(taps));
  double sum = 0.0;
  for (int k = 0; k < taps; ++k) {
    const double t = k - half_length;
    const double x = cutoff * t;
    // The centre tap is set to 1 directly, to avoid dividing zero by zero.
    const double sinc = t == 0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
    // Maps tap k onto [-1, 1] across the filter, the window's argument; the max() keeps the root
    // real at the ends.
    const double ratio = 2.0 * k / (taps - 1) - 1.0;
    const double window = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - ratio * ratio))) / window_norm;
    filter[static_cast<size_t>(k)] = cutoff * sinc * window;
    sum += filter[static_cast<size_t>(k)];
  }
  // Unity gain at DC, then the interpolation gain.
  for (double &h : filter) h = h / sum * up;
  return filter;
}

// Equal rates, an empty block or a non-positive rate return the input as it is. The gcd reduces
// the ratio: 48000 to 16000 gives up 1 and down 3.
SamplesF AudioMixerService::resample(const SamplesF &samples, int source_rate, int target_rate) const {
  if (source_rate == target_rate || samples.empty()) return samples;
  if (source_rate <= 0 || target_rate <= 0) return samples;
  const int divisor = std::gcd(source_rate, target_rate);
  return polyphase_resample(samples, target_rate / divisor, source_rate / divisor);
}

Samples16 AudioMixerService::resample(const Samples16 &samples, int source_rate, int target_rate) const {
  if (source_rate == target_rate || samples.empty()) return samples;
  return to_int16_block(resample(to_float_block(samples), source_rate, target_rate));
}

// Equal rates return the bytes untouched, even an odd trailing byte, which the other path drops.
QByteArray AudioMixerService::resample_bytes(const QByteArray &pcm, int source_rate, int target_rate) const {
  if (source_rate == target_rate) return pcm;
  return pcm_bytes_from_samples(resample(samples_from_pcm_bytes(pcm), source_rate, target_rate));
}

// The first and last outputs land exactly on the first and last inputs, so the step is
// (n-1)/(out-1) rather than the rate ratio: 4 samples doubled give 8 outputs at positions 3i/7. A
// single output takes the first sample, and a computed length of 0 gives an empty block.
SamplesF AudioMixerService::resample_linear(const SamplesF &samples, int source_rate, int target_rate) {
  if (source_rate == target_rate || samples.empty()) return samples;
  const auto out_length = static_cast<size_t>(calculate_resampled_length(
      static_cast<int64_t>(samples.size()), source_rate, target_rate));
  SamplesF out(out_length);
  if (out_length == 0) return out;
  const double last = static_cast<double>(samples.size() - 1);
  for (size_t i = 0; i < out_length; ++i) {
    const double position = out_length == 1 ? 0.0 : last * static_cast<double>(i) / static_cast<double>(out_length - 1);
    const auto left = static_cast<size_t>(std::floor(position));
    const size_t right = std::min(left + 1, samples.size() - 1);
    const double fraction = position - static_cast<double>(left);
    out[i] = static_cast<float>(samples[left] * (1.0 - fraction) + samples[right] * fraction);
  }
  return out;
}

// Each present stream is brought to output_rate through the polyphase resampler before the streams
// are mixed, so lengths agree only as far as the rates do.
Samples16 AudioMixerService::mix_with_resample(const std::optional<Samples16> &mic,
                                               const std::optional<Samples16> &tts, int mic_rate, int tts_rate,
                                               int output_rate, std::optional<double> mic_gain,
                                               std::optional<double> tts_gain) const {
  std::optional<Samples16> mic_out = mic;
  std::optional<Samples16> tts_out = tts;
  if (mic_out && mic_rate != output_rate) mic_out = resample(*mic_out, mic_rate, output_rate);
  if (tts_out && tts_rate != output_rate) tts_out = resample(*tts_out, tts_rate, output_rate);
  return mix_streams(mic_out, tts_out, mic_gain, tts_gain);
}

// Integer division floors the length: 1000 samples from 44100 to 48000 give 1088, not 1088.43.
int64_t AudioMixerService::calculate_resampled_length(int64_t source_length, int source_rate, int target_rate) {
  if (source_rate <= 0) return 0;
  return source_length * target_rate / source_rate;
}

// A value of 1.0 is reached only by -32768; 32767 gives 0.99997.
double AudioMixerService::get_peak_level(const Samples16 &samples) {
  double peak = 0.0;
  for (int16_t s : samples) peak = std::max(peak, std::fabs(s / 32768.0));
  return peak;
}

double AudioMixerService::get_rms_level(const Samples16 &samples) {
  if (samples.empty()) return 0.0;
  double sum = 0.0;
  for (int16_t s : samples) {
    const double x = s / 32768.0;
    sum += x * x;
  }
  return std::sqrt(sum / static_cast<double>(samples.size()));
}

// The dB values are floored at 0.001, which is -60 dB, so silence gives no log of zero; a peak of
// 0.5 reads about -6.02 dB.
QVariantMap AudioMixerService::get_levels(const Samples16 &samples) {
  const double peak = get_peak_level(samples);
  const double rms = get_rms_level(samples);
  QVariantMap levels;
  levels[QStringLiteral("peak")] = peak;
  levels[QStringLiteral("rms")] = rms;
  levels[QStringLiteral("peak_db")] = 20.0 * std::log10(std::max(peak, 0.001));
  levels[QStringLiteral("rms_db")] = 20.0 * std::log10(std::max(rms, 0.001));
  levels[QStringLiteral("clipping")] = peak >= 1.0;
  return levels;
}

}  // namespace ondrel
