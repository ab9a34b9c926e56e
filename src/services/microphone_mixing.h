#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>

#include "services/audio_mixer_service.h"
#include "services/microphone_chunk_buffer.h"
#include "services/pcm_feed.h"
#include "services/pcm_stream_resampler.h"

namespace ondrel {

// What the virtual microphone carries while speech plays into it.
enum class MicrophoneMixingMode { TTS_ONLY, MIC_ONLY, MIXED, MIC_WHEN_SILENT };
QString to_string(MicrophoneMixingMode mode);
std::optional<MicrophoneMixingMode> mixing_mode_from_string(const QString &value);

// The mixing settings as the threads that mix read them: written on the GUI
// thread, read on the playback workers, so every field is a single atomic value.
struct MicrophoneMixingControls {
  std::atomic<bool> active{false};  // mixing is applied only while set
  std::atomic<MicrophoneMixingMode> mode{MicrophoneMixingMode::MIXED};
  std::atomic<float> tts_volume{1.0f};
  std::atomic<bool> ducking{false};
  std::atomic<float> duck_amount{0.3f};
  // Chunk-by-chunk streaming sessions mixing the microphone into their own
  // stream to the virtual microphone now (the feed playbacks mix into the
  // passthrough's flow instead, through the cable speech bus).
  std::atomic<int> speech_streams_on_cable{0};
};

// Speech below this RMS (full scale 1.0) counts as silence.
inline constexpr double kSpeechSilenceRms = 0.01;

// One period of what the virtual microphone carries: the microphone's |mic|
// samples and the speech of every playback into the cable (|speech|, full
// scale 1.0, already at the user's level), as the mode says. Outside speech
// (|speech_playing| false) the cable carries the microphone alone. The
// result has the length of |mic|.
Samples16 mix_cable_period(const MicrophoneMixingControls &controls, const AudioMixerService &mixer,
                           const Samples16 &mic, const std::vector<float> &speech, bool speech_playing);

// Mixes the microphone into the speech that one stream writes into the
// virtual microphone. It runs on that stream's worker, block by block just
// before each block is written, and takes exactly as much microphone audio
// as the block lasts: the microphone keeps its own timing however large the
// speech chunks are. The microphone's volume and mute were applied when it
// was recorded; here only the speech gain and ducking apply.
class MicSpeechMixer {
 public:
  MicSpeechMixer(std::shared_ptr<MicrophoneMixingControls> controls, std::shared_ptr<MicrophoneChunkBuffer> buffer,
                 int capture_rate_hz, MixerConfig mixer_config = {});
  ~MicSpeechMixer();
  MicSpeechMixer(const MicSpeechMixer &) = delete;
  MicSpeechMixer &operator=(const MicSpeechMixer &) = delete;

  // The block to write in place of |speech| (mono 16-bit PCM; other formats
  // pass unchanged). The result has the length of |speech|.
  QByteArray process(const QByteArray &speech, const PcmFormat &format);

  // Microphone samples used so far, and blocks that found too little (each heard as a short gap).
  qint64 mic_samples_used() const { return mic_samples_used_; }
  int underruns() const { return underruns_; }

 private:
  // Up to |count| microphone samples at |rate_hz|; fewer (or none) when the
  // microphone has not delivered enough yet.
  void take_microphone(size_t count, int rate_hz, Samples16 &mic);
  // Drops the microphone audio not yet used; the next use waits for a cushion again.
  void forget_pending();

  std::shared_ptr<MicrophoneMixingControls> controls_;
  std::shared_ptr<MicrophoneChunkBuffer> buffer_;
  MicrophoneChunkBuffer::Reader reader_;
  int capture_rate_hz_;
  AudioMixerService mixer_;
  std::optional<PcmStreamResampler> resampler_;
  std::vector<int16_t> pending_;  // microphone audio at the speech rate, not yet used
  size_t pending_start_ = 0;
  bool primed_ = false;
  size_t silence_owed_ = 0;  // after a shortfall: samples of silence before the microphone resumes
  bool on_cable_ = false;
  MicrophoneChunkBuffer::Chunk chunk_;
  qint64 mic_samples_used_ = 0;
  int underruns_ = 0;
};

}  // namespace ondrel
