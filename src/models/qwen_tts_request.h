#pragma once

#include <optional>
#include <vector>

#include <QString>

#include "models/tts_model_types.h"
#include "models/voice_clone_prompt_item.h"

namespace ondrel {

enum class GenerationMode { BATCH, STREAMING };
enum class GenerationState { IDLE, LOADING_MODEL, GENERATING, STREAMING, COMPLETE, CANCELLED, ERROR };

QString to_string(GenerationMode mode);    // "batch" / "streaming"
QString to_string(GenerationState state);  // "idle", "loading_model", ...

// One generation job.
struct QwenTTSRequest {
  QString text;
  QString language = QStringLiteral("Auto");
  QwenModelType model_type = QwenModelType::CUSTOM_VOICE;
  QString speaker = QStringLiteral("Ryan");
  QString instruct;
  QString ref_audio;
  QString ref_text;
  bool x_vector_only_mode = false;
  QString voice_description;
  int voice_variant = 0;  // which of the voices that fit the description
  bool streaming = true;
  QString checkpoint_path;
  std::vector<VoiceClonePromptItem> voice_clone_prompt;  // empty, or one item
};

// The result of every generation operation; a failure carries the text the
// user sees in |error_message|.
struct QwenTTSResponse {
  bool success = false;
  std::vector<float> audio_data;
  int sample_rate = 24000;
  QString audio_file_path;
  QString error_message;
  std::optional<double> generation_time_seconds;
  GenerationMode mode = GenerationMode::BATCH;
  int chunks_generated = 0;
  std::optional<double> first_chunk_latency;

  double duration_seconds() const { return sample_rate > 0 ? double(audio_data.size()) / sample_rate : 0.0; }
};

// One synthesised piece of a streamed request.
struct AudioChunk {
  std::vector<float> audio_data;
  int sample_rate = 24000;
  int chunk_index = 0;
  bool is_final = false;
  QString text_segment;
};

}  // namespace ondrel
