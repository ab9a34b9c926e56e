// The Voice Design Studio's "session_data.json": reading it back, setting a
// damaged one aside, and saving over what was read.
#include <cstdint>

#include "fuzz_support.h"
#include "utils/session_manager.h"

using namespace ondrel;

namespace {
SessionManager &manager() {
  static SessionManager instance(fuzz::scratch_folder());
  return instance;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  fuzz::quiet_logs();
  manager();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  SessionManager &sessions = manager();
  const QString path = QDir(sessions.session_dir()).filePath(QString::fromLatin1(SessionManager::SESSION_DATA_FILE));
  {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    file.write(reinterpret_cast<const char *>(data), qint64(size));
  }
  const auto loaded = sessions.load_session_data();
  if (!loaded && QFile::exists(path)) {
    // Unreadable data never stays in place to fail the next start too.
    __builtin_trap();
  }
  // A save over whatever was there always leaves a file that reads back.
  SessionDataUpdate update;
  update.voice_name = QStringLiteral("Fuzz");
  if (!sessions.save_session_data(update)) __builtin_trap();
  const auto saved = sessions.load_session_data();
  if (!saved || saved->voice_name != QStringLiteral("Fuzz")) __builtin_trap();
  return 0;
}
