// The voice library's cache file: reading, recovery, and rebuilding each entry.
#include <cstdint>

#include "fuzz_support.h"
#include "services/voice_profile_cache.h"

using namespace ondrel;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_logs();
  QDir().mkpath(QDir(fuzz::scratch_folder()).filePath(QStringLiteral("voices/embeddings")));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString cache = fuzz::write_input(QStringLiteral(".voice_cache.json"), data, size);
  const VoiceCacheFile file = read_voice_cache_file(cache);
  const QString voices = QDir(fuzz::scratch_folder()).filePath(QStringLiteral("voices"));
  for (const auto &entry : file.entries) rebuild_voice_cache_entry(entry, voices);
  // A corrupt cache is copied aside: keep the scratch folder from filling up.
  for (const auto &backup : QDir(fuzz::scratch_folder()).entryList({QStringLiteral(".voice_cache.backup.*")}, QDir::Hidden | QDir::Files)) {
    QFile::remove(QDir(fuzz::scratch_folder()).filePath(backup));
  }
  return 0;
}
