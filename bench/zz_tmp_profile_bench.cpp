// TEMPORARY profiling driver (not committed).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include "engines/tts/builtin_tts_engine.h"
#include "models/emotion_preset.h"
using namespace ondrel;
int main(int argc, char **argv) {
  BuiltinTtsRuntime runtime;
  auto model = runtime.load_model(get_model_id(QwenModelType::CUSTOM_VOICE, ModelQualityTier::QUALITY), "cpu", "bfloat16", QString());
  const QString instruct = QStringLiteral("Speak in a calm, balanced, and matter-of-fact tone with steady pacing and even intonation, conveying composed professionalism without emotional inflection");
  const QString texts[] = {QStringLiteral("Please give me one more minute, I am almost ready to join you."),
                           QStringLiteral("This is sentence number 1 of a long text that was pasted into the window.")};
  const int reps = argc > 1 ? atoi(argv[1]) : 5;
  model->generate_custom_voice("Warm up.", "Auto", "Aiden", instruct);
  for (const auto &t : texts) {
    double best = 1e9; size_t n = 0;
    for (int i = 0; i < reps; ++i) {
      auto s = std::chrono::steady_clock::now();
      auto a = model->generate_custom_voice(t, "Auto", "Aiden", instruct);
      double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - s).count();
      best = std::min(best, ms); n = a.samples.size();
    }
    std::printf("%s: best %.1f ms, %zu samples (%.2f s)\n", qPrintable(t.left(20)), best, n, n / 24000.0);
  }
}
