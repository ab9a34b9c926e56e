#include "engines/recognition/pocketsphinx/pocketsphinx_abi.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <pocketsphinx.h>
#include <sphinxbase/err.h>

#include "engines/recognition/audio_stream_decoder.h"

namespace ondrel {
namespace {

constexpr int kRateHz = 16000;
// Samples handed to the decoder at a time: short enough for its pause
// detector to end an utterance close to the pause.
constexpr size_t kFeedSamples = 2048;
// An utterance this long without a pause is cut, which bounds the decoder's
// search memory for speech that never stops.
constexpr size_t kMaxUtteranceSamples = size_t(kRateHz) * 30;
// Path score per frame of the recognised utterances, in the decoder's log
// units. Measured on its English model: English speech -39 to -43 (synthetic
// voices and LibriVox read speech), German, French and Spanish from the
// built-in voices -60 to -78, which it hears as English-sounding nonsense.
constexpr double kMinEnglishScorePerFrame = -52.0;

struct DecoderDeleter {
  void operator()(ps_decoder_t *decoder) const { ps_free(decoder); }
};
struct ConfigDeleter {
  void operator()(cmd_ln_t *config) const { cmd_ln_free_r(config); }
};

// One decoding session: audio in, utterance texts out.
class UtteranceDecoder {
 public:
  explicit UtteranceDecoder(ps_decoder_t *decoder) : decoder_(decoder) { start(); }

  void feed(const float *samples, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      const float clamped = std::clamp(samples[i], -1.0f, 1.0f);
      buffer_.push_back(int16_t(clamped * 32767.0f));
      if (buffer_.size() == kFeedSamples) flush_buffer();
    }
  }

  QString finish() {
    flush_buffer();
    end();
    return words_.join(QLatin1Char(' '));
  }
  bool heard_words() const { return scored_frames_ > 0; }
  double score_per_frame() const { return scored_frames_ > 0 ? score_sum_ / double(scored_frames_) : 0.0; }
  // Leaves the decoder ready for the next recording after a failure.
  void abandon() { ps_end_utt(decoder_); }

 private:
  void start() {
    if (ps_start_utt(decoder_) < 0) throw RecognitionError(QStringLiteral("The speech recogniser could not start"));
    in_utterance_speech_ = false;
    utterance_samples_ = 0;
  }
  void end() {
    ps_end_utt(decoder_);
    int32 score = 0;
    const char *hypothesis = ps_get_hyp(decoder_, &score);
    if (hypothesis == nullptr || *hypothesis == '\0') return;
    words_ << QString::fromUtf8(hypothesis).simplified();
    // How well the words fit the sound: poorly throughout for a language the model does not know.
    score_sum_ += double(score);
    scored_frames_ += ps_get_n_frames(decoder_);
  }
  void flush_buffer() {
    if (buffer_.empty()) return;
    ps_process_raw(decoder_, buffer_.data(), buffer_.size(), FALSE, FALSE);
    utterance_samples_ += buffer_.size();
    buffer_.clear();
    const bool speaking = ps_get_in_speech(decoder_) != 0;
    if (speaking) in_utterance_speech_ = true;
    // A pause after speech ends the utterance; so does a very long one.
    if ((in_utterance_speech_ && !speaking) || utterance_samples_ >= kMaxUtteranceSamples) {
      end();
      start();
    }
  }

  ps_decoder_t *decoder_;
  std::vector<int16_t> buffer_;
  QStringList words_;
  bool in_utterance_speech_ = false;
  size_t utterance_samples_ = 0;
  double score_sum_ = 0.0;
  long long scored_frames_ = 0;
};

// The decoder with its model loaded, kept for the calls after the first.
class PocketSphinxDecoder : public SpeechRecognizer {
 public:
  explicit PocketSphinxDecoder(QString model_folder) : model_folder_(std::move(model_folder)) {}
  RecognitionOutcome transcribe(const RecognitionRequest &request, const RecognitionHooks &hooks) override;
  QString engine_name() const override { return QStringLiteral("PocketSphinx"); }

 private:
  struct Model;
  void load_model();

  QString model_folder_;
  std::unique_ptr<Model> model_;
};

struct PocketSphinxDecoder::Model {
  std::unique_ptr<cmd_ln_t, ConfigDeleter> config;
  std::unique_ptr<ps_decoder_t, DecoderDeleter> decoder;
};

namespace {
// The recogniser library keeps one log file for the whole process and, given a
// log file name, closes and reopens it each time a decoder is made: two
// decoders made at once closed the same file twice and hung the transcription.
// Its logging is switched off once instead, and decoders are made one at a
// time, since nothing says the rest of the set-up is safe to run in parallel.
std::mutex &model_load_mutex() {
  static std::mutex mutex;
  return mutex;
}
}  // namespace

void PocketSphinxDecoder::load_model() {
  if (model_) return;
  const QDir folder(model_folder_);
  const QString acoustic = folder.filePath(QStringLiteral("en-us"));
  const QString language_model = folder.filePath(QStringLiteral("en-us.lm.bin"));
  const QString dictionary = folder.filePath(QStringLiteral("cmudict-en-us.dict"));
  for (const QString &part : {acoustic, language_model, dictionary}) {
    if (!QFileInfo::exists(part))
      throw RecognitionError(QStringLiteral("The English speech model is missing (%1). Install the pocketsphinx-en-us "
                                            "package.")
                                 .arg(part));
  }
  const QByteArray hmm = QFile::encodeName(acoustic), lm = QFile::encodeName(language_model),
                   dict = QFile::encodeName(dictionary);
  std::lock_guard lock(model_load_mutex());
  static std::once_flag logging_off;
  std::call_once(logging_off, [] { err_set_logfp(nullptr); });
  auto model = std::make_unique<Model>();
  // Tighter pruning than the defaults: measured about a third faster on read
  // speech with the same words recognised.
  model->config.reset(cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                                  dict.constData(), "-maxhmmpf", "3000", "-maxwpf", "5", nullptr));
  if (!model->config) throw RecognitionError(QStringLiteral("The speech recogniser could not be configured"));
  model->decoder.reset(ps_init(model->config.get()));
  if (!model->decoder)
    throw RecognitionError(QStringLiteral("The English speech model could not be loaded from %1").arg(model_folder_));
  model_ = std::move(model);
}

RecognitionOutcome PocketSphinxDecoder::transcribe(const RecognitionRequest &request, const RecognitionHooks &hooks) {
  load_model();
  UtteranceDecoder utterances(model_->decoder.get());
  const AudioBlockSink sink = [&utterances](const float *samples, size_t count) { utterances.feed(samples, count); };
  try {
    decode_audio_stream(request.file_path, kRateHz, sink, hooks.progress, hooks.cancelled);
  } catch (...) {
    utterances.abandon();
    throw;
  }
  RecognitionOutcome outcome;
  outcome.text = utterances.finish();
  // A low score is no proof of another language: clear English from other voices, an MP3 or
  // two people at once score as low. The best transcript is given, with a note that the
  // recogniser is unsure of it; a caller that names English is taken at its word.
  if (request.language.trimmed().isEmpty() && utterances.heard_words() &&
      utterances.score_per_frame() < kMinEnglishScorePerFrame) {
    outcome.note =
        QStringLiteral("The built-in recogniser is unsure of this transcript of '%1': the speech may be unclear or "
                       "not English, the only language it understands. Check the text before using it.")
            .arg(QFileInfo(request.file_path).fileName());
  }
  outcome.language = QStringLiteral("en");
  return outcome;
}

}  // namespace
}  // namespace ondrel

ondrel::SpeechRecognizer *ondrel_pocketsphinx_create(const QString &model_folder) {
  return new ondrel::PocketSphinxDecoder(model_folder);
}
