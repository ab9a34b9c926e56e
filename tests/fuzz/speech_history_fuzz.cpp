// The spoken history's JSON lines: reading, and writing back what was read.
#include <cstdint>

#include "fuzz_support.h"
#include "services/history/speech_history.h"

using namespace ondrel;

namespace {
// Compares field by field, but the spoken time only by validity and then by milliseconds since the
// epoch: two invalid times match, and two valid ones match when they name the same instant,
// whatever time zone each carries.
bool same(const HistoryEntry &a, const HistoryEntry &b) {
  return a.id == b.id && a.text == b.text && a.voice == b.voice && a.emotion_id == b.emotion_id &&
         a.instruct == b.instruct && a.spoken_at.isValid() == b.spoken_at.isValid() &&
         (!a.spoken_at.isValid() || a.spoken_at.toMSecsSinceEpoch() == b.spoken_at.toMSecsSinceEpoch());
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_logs();
  return 0;
}

// Parses, serializes what was read, parses that again and expects the same entries.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
  const auto entries = SpeechHistory::parse(bytes);
  for (const auto &entry : entries) {
    if (entry.id.isEmpty() || entry.text.isEmpty()) __builtin_trap();  // never a blank entry
  }
  const QByteArray written = SpeechHistory::serialize(entries);
  if (written.count('\n') != entries.size()) __builtin_trap();  // one line an entry
  const auto again = SpeechHistory::parse(written);
  if (again.size() != entries.size()) __builtin_trap();
  // Compared by index, so the second parse must keep the order the entries were written in.
  for (qsizetype i = 0; i < entries.size(); ++i) {
    if (!same(entries[i], again[i])) __builtin_trap();
  }
  return 0;
}
