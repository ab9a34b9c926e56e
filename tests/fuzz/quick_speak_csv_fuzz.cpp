// A Quick Speak profile's CSV text: reading, and writing back what was read.
#include <cstdint>

#include "fuzz_support.h"
#include "services/quick_speak_profile_file.h"

using namespace ondrel;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  const auto contents = QuickSpeakProfileFile::parse(bytes);
  if (contents.entries.size() > QuickSpeakProfileFile::MAX_ENTRIES) __builtin_trap();
  for (const auto &entry : contents.entries) {
    // A phrase that could never be spoken is never read.
    if (entry.text.trimmed().isEmpty()) __builtin_trap();
    if (entry.text.size() > QuickSpeakProfileFile::MAX_FIELD_CHARS) __builtin_trap();
  }
  // Whatever was read survives a save and a fresh read unchanged.
  const auto again = QuickSpeakProfileFile::parse(QuickSpeakProfileFile::format(contents.entries));
  if (!again.error.isEmpty() || again.entries != contents.entries) __builtin_trap();
  return 0;
}
