#pragma once

#include "utils/clock.h"

#include <map>
#include <optional>
#include <vector>

#include <QFileInfo>
#include <QString>
#include <nlohmann/json.hpp>

#include "models/voice_profile.h"

namespace ondrel {

// A recording's modification time and size when the library last read it.
struct ScanStamp {
  QString file_path;
  double mtime_s = 0.0;
  qint64 size_bytes = 0;

  // Same file as stamped: within 1.0 s and the same size.
  bool matches(const QFileInfo &info) const;
};

double file_mtime_seconds(const QFileInfo &info);

inline const QString kVoiceCacheVersion = QStringLiteral("1.0");

// What reading the profile cache found. Reading never throws.
struct VoiceCacheLoad {
  enum class Outcome { NO_FILE, LOADED, VERSION_MISMATCH, RECOVERED, READ_FAILED };
  Outcome outcome = Outcome::NO_FILE;
  std::vector<VoiceProfile> profiles;    // valid profiles, in file order
  std::map<QString, ScanStamp> stamps;   // profile name -> stamp, for recordings whose stamp still matches
  QString active_profile;                // the saved selection, empty when none
  int loaded_count = 0;
  int invalidated_count = 0;
};

// Reads |cache_file| and rebuilds its profiles, checking every one against
// the disk again. A corrupt file is copied to "<name>.backup.<seconds>" and
// removed. Blocking: run it on a worker thread.
VoiceCacheLoad load_voice_cache(const QString &cache_file);

// Copies a corrupt cache aside and deletes it; failures are only logged.
void back_up_corrupt_cache(const QString &cache_file, const QString &reason);

// Everything a cache write needs, taken on the GUI thread so that the worker
// never touches the live profile map.
struct VoiceCacheSnapshot {
  std::vector<nlohmann::ordered_json> entries;
  std::vector<std::optional<ScanStamp>> stamps;  // per entry; empty: stat the file when writing
  std::optional<QString> active_profile;
  std::optional<double> last_updated;
};

// The cache entry of one profile, without file stamps.
nlohmann::ordered_json voice_cache_entry(const VoiceProfile &profile);

// Writes the cache atomically (uniquely named temporary file in the same
// folder, renamed over the old one). Throws std::runtime_error on failure.
void write_voice_cache(const QString &cache_file, const VoiceCacheSnapshot &snapshot);

}  // namespace ondrel
