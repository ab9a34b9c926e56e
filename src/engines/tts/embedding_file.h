#pragma once

#include <QString>

#include "models/voice_clone_prompt_item.h"

namespace ondrel {

// "embedding.pt": one clone prompt saved with LibTorch as a dictionary of the
// five fields plus a format version, all tensors on the processor. Both calls
// block and open the tensor library on first use (about a second): call them
// from a worker thread. They throw std::runtime_error with a clear text.
VoiceClonePromptItem load_embedding_file(const QString &path);
// Written to a temporary file beside |path| and renamed over it.
void save_embedding_file(const VoiceClonePromptItem &item, const QString &path);

// Whether the tensor library can be opened; |error| says why not.
bool tensor_library_available(QString *error = nullptr);

}  // namespace ondrel
