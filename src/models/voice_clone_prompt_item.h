#pragma once

#include <cstdint>
#include <vector>

#include <QString>

namespace ondrel {

// What a clone prompt holds: the reference's audio codes (may be empty), the
// speaker embedding (2048 values for the Quality models, 1024 for Small), and
// whether cloning uses the embedding alone or the reference text in context.
struct VoiceClonePromptItem {
  std::vector<int64_t> ref_code;
  std::vector<float> ref_spk_embedding;
  bool x_vector_only_mode = false;
  bool icl_mode = true;
  QString ref_text;

  bool has_speaker_embedding() const { return !ref_spk_embedding.empty(); }
};

// In-context cloning needs the reference text; without it the mode is off.
inline VoiceClonePromptItem make_prompt_item(std::vector<int64_t> ref_code, std::vector<float> embedding,
                                             bool x_vector_only_mode, bool icl_mode, QString ref_text) {
  VoiceClonePromptItem item{std::move(ref_code), std::move(embedding), x_vector_only_mode, icl_mode,
                            std::move(ref_text)};
  if (item.ref_text.isEmpty()) item.icl_mode = false;
  return item;
}

}  // namespace ondrel
