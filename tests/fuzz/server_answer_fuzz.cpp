// What a speech or transcription server answers: error bodies, voice and
// model lists. The readers take any bytes and give an empty result for what
// they cannot read.
#include <cstdint>

#include <QByteArray>

#include "engines/server/server_answers.h"
#include "fuzz_support.h"

using namespace ondrel;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_logs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
  const QString words = server_error_text(body);
  if (words.toUcs4().size() > 103 && !body.trimmed().startsWith('{')) __builtin_trap();  // plain text is shortened
  for (const QString &voice : parse_voice_list(body))
    if (voice.isEmpty()) __builtin_trap();
  parse_model_list(body);
  return 0;
}
