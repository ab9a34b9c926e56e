#pragma once

// The plain C boundary between the core library and ondrel_tensor, which is
// opened with dlopen on first use so that LibTorch's start-up is paid only by
// processes that read or write prompt files.

#include <cstddef>
#include <cstdint>

extern "C" {

enum OndrelPromptForm { ONDREL_PROMPT_MAP = 0, ONDREL_PROMPT_SEQUENCE = 1 };

struct OndrelPromptBuffers {
  int form;
  int format_version;  // 0 when the file did not say
  int has_codes;
  int64_t *codes;
  size_t code_count;
  int has_embedding;
  float *embedding;
  size_t embedding_count;
  int has_x_vector_only_mode;
  int x_vector_only_mode;
  int has_icl_mode;
  int icl_mode;
  char *ref_text;  // UTF-8, or null
};

// Return 0 on success; otherwise write a message into |error|.
typedef int (*ondrel_tensor_save_prompt_fn)(const char *path, const OndrelPromptBuffers *prompt, char *error,
                                            size_t error_size);
typedef int (*ondrel_tensor_load_prompt_fn)(const char *path, OndrelPromptBuffers *out, char *error,
                                            size_t error_size);
typedef void (*ondrel_tensor_free_prompt_fn)(OndrelPromptBuffers *prompt);
}
