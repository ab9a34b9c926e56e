/*
 * Turns text into speech for tests with the built-in TTS runtime, returning float samples or
 * writing them as 24000 Hz WAV files, and runs the ffmpeg tool. Each speech call builds its own
 * runtime and loads the CustomVoice quality-tier model on the CPU in bfloat16, so every call pays
 * the full model load. The ffmpeg helper puts non-interactive, error-only and overwrite options
 * before the caller's arguments.
 */
#include "spoken_recording.h"

#include <QProcess>
#include <QStringList>

#include "engines/tts/builtin_tts_engine.h"
#include "models/tts_model_types.h"
#include "utils/wav_writer.h"

namespace ondrel::test {

namespace {
std::vector<float> speak(const QString &text, const QString &language, const QString &speaker) {
  BuiltinTtsRuntime runtime;
  auto model = runtime.load_model(get_model_id(QwenModelType::CUSTOM_VOICE, ModelQualityTier::QUALITY),
                                  QStringLiteral("cpu"), QStringLiteral("bfloat16"), QString());
  // Only the samples of the generation result are kept, and no value is passed for the last,
  // optional argument.
  return model->generate_custom_voice(text, language, speaker, std::nullopt).samples;
}
}  // namespace

std::vector<float> speak_english(const QString &text, const QString &speaker) {
  return speak(text, QStringLiteral("English"), speaker);
}

bool write_spoken_wav_in(const QString &path, const QString &text, const QString &language, const QString &speaker) {
  // 24000 is the sample rate the header gives for the spoken samples, so the file plays at the
  // speed it was generated.
  return write_wav_file(path, speak(text, language, speaker), 24000);
}

bool write_spoken_wav(const QString &path, const QString &text, const QString &speaker) {
  return write_wav_file(path, speak_english(text, speaker), 24000);
}

bool run_ffmpeg(const QStringList &arguments) {
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                                                      QStringLiteral("error"), QStringLiteral("-y")} +
                                              arguments);
  // False when ffmpeg does not finish within 120 s, crashes or exits nonzero; a process that never
  // started also fails the wait.
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace ondrel::test
