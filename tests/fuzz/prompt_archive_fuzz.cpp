// The check the voice library runs on every "embedding.pt" it lists: the zip
// archive's directory and records, then the pickle measured against them.
#include <cstdint>

#include "engines/tts/prompt_archive_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  (void)ondrel::prompt_archive_problem(data, size);
  return 0;
}
