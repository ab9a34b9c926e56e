#include "spoken_recording.h"

#include <QProcess>
#include <QStringList>

#include "engines/tts/builtin_tts_engine.h"
#include "models/tts_model_types.h"
#include "utils/wav_writer.h"

namespace ondrel::test {

std::vector<float> speak_english(const QString &text, const QString &speaker) {
  BuiltinTtsRuntime runtime;
  auto model = runtime.load_model(get_model_id(QwenModelType::CUSTOM_VOICE, ModelQualityTier::QUALITY),
                                  QStringLiteral("cpu"), QStringLiteral("bfloat16"), QString());
  GeneratedAudio audio = model->generate_custom_voice(text, QStringLiteral("English"), speaker, std::nullopt);
  return audio.samples;
}

bool write_spoken_wav(const QString &path, const QString &text, const QString &speaker) {
  return write_wav_file(path, speak_english(text, speaker), 24000);
}

bool run_ffmpeg(const QStringList &arguments) {
  QProcess process;
  process.start(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-nostdin"), QStringLiteral("-v"),
                                                      QStringLiteral("error"), QStringLiteral("-y")} +
                                              arguments);
  return process.waitForFinished(120000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

}  // namespace ondrel::test
