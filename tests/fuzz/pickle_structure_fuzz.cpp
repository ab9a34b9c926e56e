// The checks that run on a voice prompt's pickle before LibTorch: the
// structure alone, and the structure with every tensor measured against the
// storage records of an archive (here two records of 4096 and 8192 bytes).
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "engines/tts/pickle_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    ondrel::check_pickle_structure(data, size);
  } catch (const std::runtime_error &) {
  }
  try {
    ondrel::check_prompt_pickle(data, size, [](const std::string &key) -> std::optional<uint64_t> {
      if (key == "0") return 4096;
      if (key == "1") return 8192;
      return std::nullopt;
    });
  } catch (const std::runtime_error &) {
  }
  return 0;
}
