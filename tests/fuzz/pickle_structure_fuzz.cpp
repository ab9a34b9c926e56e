// The structure check that runs on a voice prompt's pickle before LibTorch.
#include <cstdint>
#include <stdexcept>

#include "engines/tts/pickle_structure.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  try {
    ondrel::check_pickle_structure(data, size);
  } catch (const std::runtime_error &) {
  }
  return 0;
}
