#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ondrel {

// The fields of a voice clone prompt file ("embedding.pt"), as plain values.
struct PromptArchiveFields {
  bool sequence_form = false;  // a bare list of tensors rather than a dictionary
  int format_version = 0;      // 0 when the file did not say
  std::optional<std::vector<int64_t>> ref_code;
  std::optional<std::vector<float>> ref_spk_embedding;
  std::optional<bool> x_vector_only_mode;
  std::optional<bool> icl_mode;
  std::optional<std::string> ref_text;  // UTF-8
};

// Reads and writes prompt files without LibTorch, in the format torch.save
// writes: an uncompressed zip archive whose "<name>/data.pkl" is a pickle of a
// dictionary of tensors, texts and booleans, each tensor's elements in a
// record "<name>/data/<key>" of its own. What is written loads with
// torch.load(weights_only=True); what is read is checked before anything is
// built (see pickle_structure.h) and only data is accepted.

// The archive for a dictionary prompt with format_version 1. |archive_name|
// is the folder inside the archive (torch.save takes the file's base name).
std::string write_prompt_archive(const PromptArchiveFields &fields, const std::string &archive_name = "embedding");

// Throws std::runtime_error naming the problem. Checks the same bounds as the
// LibTorch reader: a 1024- or 2048-value finite embedding, integer codes.
PromptArchiveFields read_prompt_archive(const std::string &bytes);

}  // namespace ondrel
