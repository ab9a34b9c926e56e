/*
 * Wraps two C speech libraries, Flite for English and espeak-ng for other languages, behind
 * functions that return RawSpeech holding float samples in [-1, 1). Each library is set up lazily
 * on its first call and kept for the life of the process. Each has its own process-wide mutex,
 * taken by every public entry point, because both keep global state: Flite's voices carry their
 * settings from call to call, and espeak-ng holds one current voice and parameter set. A Flite
 * call also seeds the C random generator and, where the voice keeps one, copies its pitch track
 * into the result.
 */
#include "engines/tts/speech_synthesizers.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <espeak-ng/speak_lib.h>
extern "C" {
#include <flite/flite.h>
cst_voice *register_cmu_us_slt(const char *voxdir);
cst_voice *register_cmu_us_rms(const char *voxdir);
cst_voice *register_cmu_us_awb(const char *voxdir);
cst_voice *register_cmu_us_kal16(const char *voxdir);
}

namespace ondrel {
namespace {

// A function-local static, so the lock exists on first use; it guards the voice map and the
// per-call feature settings written into the shared voices.
std::mutex &flite_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Flite builds and frees matrices of several megabytes for every sentence.
// By default glibc hands such blocks back to the system at once, and the next
// sentence faults them in again: a sixth of the synthesis time went there.
// Keeping them in the heap costs a few megabytes of resident memory.
void keep_large_blocks_for_reuse() {
#if defined(__GLIBC__)
  // Requests of 8 MiB (8 << 20) or more still go to mmap, and the heap top is handed back to the
  // system only once more than 32 MiB lies free there.
  mallopt(M_MMAP_THRESHOLD, 8 << 20);
  mallopt(M_TRIM_THRESHOLD, 32 << 20);
#endif
}

// Lock held by the caller.
cst_voice *flite_voice(const QString &name) {
  // Set up once under the caller's lock; the registered voices are never freed, so returned
  // pointers stay valid for the process. An unknown name gives nullptr.
  static bool initialised = false;
  static std::map<QString, cst_voice *> voices;
  if (!initialised) {
    keep_large_blocks_for_reuse();
    flite_init();
    voices[QStringLiteral("slt")] = register_cmu_us_slt(nullptr);
    voices[QStringLiteral("rms")] = register_cmu_us_rms(nullptr);
    voices[QStringLiteral("awb")] = register_cmu_us_awb(nullptr);
    voices[QStringLiteral("kal16")] = register_cmu_us_kal16(nullptr);
    initialised = true;
  }
  const auto found = voices.find(name);
  return found == voices.end() ? nullptr : found->second;
}

std::mutex &espeak_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Zero until espeak_Initialize succeeds, then the output sample rate it returned; it doubles as
// the initialised flag.
int espeak_rate_hz = 0;

// espeak-ng hands each block of 16-bit samples here; the vector to fill arrives through the
// user_data pointer that espeak_synthesize passes to espeak_Synth. Returning 0 lets synthesis go
// on.
int collect_samples(short *wav, int count, espeak_EVENT *events) {
  if (wav == nullptr || count <= 0 || events == nullptr) return 0;
  auto *out = static_cast<std::vector<float> *>(events->user_data);
  if (out == nullptr) return 0;
  for (int i = 0; i < count; ++i) out->push_back(float(wav[i]) / 32768.0f);
  return 0;
}

// Lock held by the caller.
bool ensure_espeak() {
  if (espeak_rate_hz > 0) return true;
  // The flag keeps espeak-ng from ending the process when its data is missing; a failure is not
  // remembered, so the next call tries again.
  const int rate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, espeakINITIALIZE_DONT_EXIT);
  if (rate <= 0) return false;
  espeak_SetSynthCallback(collect_samples);
  espeak_rate_hz = rate;
  return true;
}

// The statistical voices keep the parameters they vocoded from, pitch in the
// first channel, at a fixed frame step. Reading it spares tracking the pitch
// of the finished audio again.
void copy_pitch_track(const cst_utterance *utterance, RawSpeech &speech) {
  const cst_val *value = utt_feat_val(utterance, "param_track");
  if (value == nullptr) return;
  const cst_track *track = val_track(value);
  // Two frames are needed to derive the step from times[1] - times[0]; a first frame not at time 0
  // would break the rule that frame i starts at i * f0_frame_seconds, so such tracks are ignored.
  if (track == nullptr || track->num_frames < 2 || track->num_channels < 1 || track->times == nullptr) return;
  const double step = double(track->times[1]) - double(track->times[0]);
  if (!(step > 0.0) || track->times[0] != 0.0f) return;
  speech.f0_frame_seconds = step;
  speech.f0_hz.reserve(size_t(track->num_frames));
  // Only the first channel is read; negative values are stored as 0.
  for (int i = 0; i < track->num_frames; ++i) speech.f0_hz.push_back(std::max(0.0, double(track->frames[i][0])));
}

}  // namespace

// NFKD splits accented letters into a base letter plus a combining mark, and the mark is then
// dropped. Example: "café — “ok”" becomes cafe , "ok" once simplified() collapses the spaces left
// around the dash.
QString to_flite_text(const QString &text) {
  QString folded = text.normalized(QString::NormalizationForm_KD);
  QString out;
  out.reserve(folded.size());
  for (QChar c : folded) {
    const char16_t u = c.unicode();
    if (u == 0x2018 || u == 0x2019) {
      out += QLatin1Char('\'');
    } else if (u == 0x201C || u == 0x201D) {
      out += QLatin1Char('"');
    } else if (u == 0x2013 || u == 0x2014) {
      out += QStringLiteral(", ");
    } else if (u < 128 && (c.isPrint() || c.isSpace())) {
      out += c;
    } else if (c.category() == QChar::Mark_NonSpacing) {
      continue;
    } else if (c.isSpace()) {
      out += QLatin1Char(' ');
    } else {
      // Any other non-ASCII character becomes a space, so the words on either side stay apart.
      out += QLatin1Char(' ');
    }
  }
  return out.simplified();
}

bool flite_voice_follows_pitch(const QString &voice_name) {
  return voice_name == QLatin1String("slt") || voice_name == QLatin1String("awb") || voice_name == QLatin1String("kal16");
}

bool flite_has_voice(const QString &voice_name) {
  std::lock_guard lock(flite_mutex());
  return flite_voice(voice_name) != nullptr;
}

double flite_nominal_pitch_hz(const QString &voice_name) {
  if (voice_name == QLatin1String("slt")) return 166.0;
  if (voice_name == QLatin1String("awb")) return 126.0;
  return 99.0;
}

RawSpeech flite_synthesize(const QString &text, const QString &voice_name, double duration_stretch,
                           double pitch_scale, double *remaining_pitch_scale) {
  std::lock_guard lock(flite_mutex());
  cst_voice *voice = flite_voice(voice_name);
  if (voice == nullptr) throw std::runtime_error("Flite voice not found: " + voice_name.toStdString());
  RawSpeech speech;
  const QByteArray utf8 = to_flite_text(text).toUtf8();
  // Empty or blank text returns no samples at the default 16000 Hz and leaves
  // *remaining_pitch_scale unwritten.
  if (utf8.trimmed().isEmpty()) return speech;
  // Features stay on the shared voice between calls, so each setting a voice uses is written on
  // every call, not only when it changes.
  feat_set_float(voice->features, "duration_stretch", float(duration_stretch));
  // Measured: the statistical voices "slt" and "awb" follow f0_shift, the
  // diphone voice follows its target mean, "rms" ignores both.
  const bool shifts_itself = voice_name == QLatin1String("slt") || voice_name == QLatin1String("awb");
  feat_set_float(voice->features, "f0_shift", shifts_itself ? float(pitch_scale) : 1.0f);
  // Example: pitch_scale 1.2 gives a target mean of 126 Hz.
  if (voice_name == QLatin1String("kal16"))
    feat_set_float(voice->features, "int_f0_target_mean", float(105.0 * pitch_scale));
  // Example: pitch_scale 1.2 on "rms" leaves 1.2 for the caller to apply; on the other three
  // voices it leaves 1.0.
  const double remaining = flite_voice_follows_pitch(voice_name) ? 1.0 : pitch_scale;
  if (remaining_pitch_scale != nullptr) *remaining_pitch_scale = remaining;
  // The vocoder excites unvoiced sounds with rand(): seeding it from the text
  // makes one text sound the same every time.
  unsigned seed = 2166136261u;
  // Each byte is xor-ed in and the result multiplied, so the seed depends on every byte and on
  // their order.
  for (const char byte : utf8) seed = (seed ^ static_cast<unsigned char>(byte)) * 16777619u;
  std::srand(seed);
  cst_utterance *utterance = flite_synth_text(utf8.constData(), voice);
  const cst_wave *wave = utterance != nullptr ? utt_wave(utterance) : nullptr;
  if (wave == nullptr) {
    if (utterance != nullptr) delete_utterance(utterance);
    throw std::runtime_error("Flite produced no audio");
  }
  speech.sample_rate_hz = wave->sample_rate;
  const int count = wave->num_samples * wave->num_channels;
  speech.samples.reserve(size_t(wave->num_samples));
  // Interleaved channels are stepped over, keeping the first: with two channels, samples 0, 2, 4
  // and so on.
  for (int i = 0; i < count; i += wave->num_channels) speech.samples.push_back(float(wave->samples[i]) / 32768.0f);
  copy_pitch_track(utterance, speech);
  delete_utterance(utterance);
  return speech;
}

bool espeak_available() {
  std::lock_guard lock(espeak_mutex());
  return ensure_espeak();
}

RawSpeech espeak_synthesize(const QString &text, const QString &voice_name, int rate_wpm, int pitch, int range) {
  std::lock_guard lock(espeak_mutex());
  if (!ensure_espeak()) throw std::runtime_error("espeak-ng could not be initialised (voice data missing)");
  // A name with a variant that espeak-ng rejects, such as "de+f3", falls back to its language part
  // "de".
  if (espeak_SetVoiceByName(voice_name.toUtf8().constData()) != EE_OK) {
    const QString language = voice_name.section(QLatin1Char('+'), 0, 0);
    if (espeak_SetVoiceByName(language.toUtf8().constData()) != EE_OK)
      throw std::runtime_error("espeak-ng voice not found: " + voice_name.toStdString());
  }
  // Out-of-range values are clamped, not refused: rate 500 becomes 450 and pitch -5 becomes 0.
  espeak_SetParameter(espeakRATE, std::clamp(rate_wpm, 80, 450), 0);
  espeak_SetParameter(espeakPITCH, std::clamp(pitch, 0, 100), 0);
  espeak_SetParameter(espeakRANGE, std::clamp(range, 0, 100), 0);
  RawSpeech speech;
  speech.sample_rate_hz = espeak_rate_hz;
  std::vector<float> samples;
  const QByteArray utf8 = text.toUtf8();
  // The size counts the terminating zero; &samples becomes the user_data that collect_samples
  // fills before this synchronous call returns.
  const espeak_ERROR status = espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0,
                                           espeakCHARS_UTF8, nullptr, &samples);
  if (status != EE_OK) throw std::runtime_error("espeak-ng synthesis failed");
  speech.samples = std::move(samples);
  return speech;
}

}  // namespace ondrel
