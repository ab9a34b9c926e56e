// What an engine worker writes on its standard output, cut into pieces of
// varying size as the pipe delivers them.
#include <algorithm>
#include <cstdint>

#include "engines/workers/worker_errors.h"
#include "engines/workers/worker_frame_reader.h"
#include "fuzz_support.h"

using namespace ondrel;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = size_t(data[0]) + 1;
  WorkerFrameReader reader;
  try {
    for (size_t at = 1; at < size; at += piece) {
      for (const WorkerMessage &message : reader.feed(reinterpret_cast<const char *>(data) + at, std::min(piece, size - at))) {
        if (!message.header.is_object()) __builtin_trap();
        const size_t promised = message.header.value("payload_bytes", size_t(0));
        if (message.samples.size() * sizeof(float) != promised) __builtin_trap();
      }
    }
  } catch (const WorkerProtocolError &) {
  }
  return 0;
}
