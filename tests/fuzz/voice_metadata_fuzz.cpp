// An embedding voice's "metadata.json".
#include <cstdint>

#include "fuzz_support.h"
#include "models/voice_folder_layout.h"

using namespace ondrel;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_logs();
  QDir().mkpath(QDir(fuzz::scratch_folder()).filePath(QStringLiteral("Voice")));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString path = fuzz::write_input(QStringLiteral("Voice/metadata.json"), data, size);
  const EmbeddingMetadata metadata = parse_embedding_metadata(path);
  // Whatever the file says, the emotions that come out are known ones, never none.
  if (metadata.available_emotions.isEmpty()) __builtin_trap();
  for (const auto &emotion : metadata.available_emotions) {
    if (!valid_emotions().contains(emotion)) __builtin_trap();
  }
  return 0;
}
