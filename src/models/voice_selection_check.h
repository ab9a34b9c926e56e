#pragma once

#include <QString>

namespace ondrel {

// Whether a saved voice selection still names a usable voice in a voice folder.
struct SavedVoiceCheck {
  enum class Verdict { FOUND, NOT_FOUND, EMPTY_FILE };
  Verdict verdict = Verdict::NOT_FOUND;
  QString detail;                               // the empty file, for EMPTY_FILE
  bool embedding_folder_without_prompt = false;  // "embeddings/<name>" exists but holds no prompt
};

// An embedding voice counts when its folder holds a prompt in a layout the
// voice library loads: "embedding.pt", "<emotion>/embedding.pt" or
// "<emotion>/<tier>/embedding.pt" (tier "1.7" or "0.6"). Otherwise the first
// "<name>.wav" anywhere below the folder decides. Blocking: run on a worker.
SavedVoiceCheck check_saved_voice(const QString &voice_folder, const QString &name);

}  // namespace ondrel
