/*
 * Maps the generation mode and state enums to their lower-case names. Any mode other than
 * STREAMING reads as "batch".
 */
#include "models/qwen_tts_request.h"

namespace ondrel {

QString to_string(GenerationMode mode) {
  return mode == GenerationMode::STREAMING ? QStringLiteral("streaming") : QStringLiteral("batch");
}

QString to_string(GenerationState state) {
  switch (state) {
    case GenerationState::IDLE: return QStringLiteral("idle");
    case GenerationState::LOADING_MODEL: return QStringLiteral("loading_model");
    case GenerationState::GENERATING: return QStringLiteral("generating");
    case GenerationState::STREAMING: return QStringLiteral("streaming");
    case GenerationState::COMPLETE: return QStringLiteral("complete");
    case GenerationState::CANCELLED: return QStringLiteral("cancelled");
    case GenerationState::ERROR: return QStringLiteral("error");
  }
  // Reached only for a value outside the enumerators; such a value reads as "idle".
  return QStringLiteral("idle");
}

}  // namespace ondrel
