// The pronunciation list's CSV text: reading, applying, and writing back what was read.
#include <cstdint>

#include "fuzz_support.h"
#include "services/pronunciation/pronunciation_list.h"

using namespace ondrel;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  const auto parsed = PronunciationList::parse(bytes);
  if (!parsed.usable) return 0;
  for (const auto &rule : parsed.rules) {
    if (rule.find.isEmpty()) __builtin_trap();  // a rule without a word is never read
  }
  // The rules apply to the file's own text without fault, and a text without any rule's word stays as it is.
  (void)apply_pronunciation(QString::fromUtf8(bytes), parsed.rules);
  if (apply_pronunciation(QString(), parsed.rules) != QString()) __builtin_trap();
  // Whatever was read survives a save and a fresh read unchanged.
  const auto again = PronunciationList::parse(PronunciationList::format(parsed.rules));
  if (!again.usable || !again.error.isEmpty() || again.rules != parsed.rules) __builtin_trap();
  return 0;
}
