/*
 * Builds a PocketSphinx decoder from the US English model files and scores what it hears against
 * the text that was meant. The constructor makes the configuration first and the decoder from it,
 * and ready() reports whether both worked. transcribe hands decoder_ to the library without
 * checking it, so it should only be called after ready() returns true. transcribe turns samples
 * into 16 kHz 16-bit PCM and decodes them as one utterance, and word_recall compares that
 * transcript with the expected words.
 */
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <pocketsphinx.h>

#include "engines/tts/audio_dsp.h"

namespace ondrel::test {

// PocketSphinx with its shipped US English model, for checking that speech
// from the engine is intelligible.
class EnglishRecognizer {
 public:
  EnglishRecognizer() {
    const char *model = "/usr/share/pocketsphinx/model/en-us";
    const std::string hmm = std::string(model) + "/en-us";
    const std::string lm = std::string(model) + "/en-us.lm.bin";
    const std::string dict = std::string(model) + "/cmudict-en-us.dict";
    // The argument list ends with nullptr, and the log goes to /dev/null. If the configuration
    // cannot be built, config_ stays null, no decoder is made and ready() is false.
    config_ = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.c_str(), "-lm", lm.c_str(), "-dict", dict.c_str(),
                          "-logfn", "/dev/null", nullptr);
    if (config_ != nullptr) decoder_ = ps_init(config_);
  }
  ~EnglishRecognizer() {
    if (decoder_ != nullptr) ps_free(decoder_);
    if (config_ != nullptr) cmd_ln_free_r(config_);
  }
  bool ready() const { return decoder_ != nullptr; }

  QString transcribe(const std::vector<float> &samples, int sample_rate_hz) {
    const std::vector<float> audio = dsp::resample(samples, sample_rate_hz, 16000);
    std::vector<int16_t> pcm(audio.size());
    // Clamping before scaling saturates out-of-range samples instead of overflowing int16. For
    // example, 1.3 becomes 32767, and 0.5 becomes 16383 because the cast truncates 16383.5.
    for (size_t i = 0; i < audio.size(); ++i) pcm[i] = int16_t(std::clamp(audio[i], -1.0f, 1.0f) * 32767.0f);
    ps_start_utt(decoder_);
    // The whole buffer is decoded as one full utterance, and the hypothesis is only read after
    // ps_end_utt.
    ps_process_raw(decoder_, pcm.data(), pcm.size(), FALSE, TRUE);
    ps_end_utt(decoder_);
    int32 score = 0;
    const char *hypothesis = ps_get_hyp(decoder_, &score);
    return hypothesis ? QString::fromUtf8(hypothesis) : QString();
  }

 private:
  cmd_ln_t *config_ = nullptr;
  ps_decoder_t *decoder_ = nullptr;
};

// Share of the expected words that the transcript contains, in any order.
inline double word_recall(const QString &expected, const QString &heard) {
  // Only the expected text is cut down to a-z and spaces, so "The weather is nice today." gives
  // the, weather, is, nice, today.
  const QStringList want = expected.toLower().remove(QRegularExpression(QStringLiteral("[^a-z ]"))).split(
      QLatin1Char(' '), Qt::SkipEmptyParts);
  QStringList got = heard.toLower().split(QLatin1Char(' '), Qt::SkipEmptyParts);
  int found = 0;
  for (const QString &word : want) {
    // A matched word is removed so that a repeated word counts only as often as it was heard.
    // Expected "the cat saw the dog" against heard "the dog" gives 2 of 5, which is 0.4.
    const auto at = got.indexOf(word);
    if (at >= 0) {
      ++found;
      got.removeAt(at);
    }
  }
  // Empty expected text returns 0 instead of dividing by zero.
  return want.isEmpty() ? 0.0 : double(found) / double(want.size());
}

}  // namespace ondrel::test
