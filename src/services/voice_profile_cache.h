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

  // Same file as stamped: same path, modified within 1.0 s, same size.
  bool matches(const QString &path, double mtime, qint64 size) const;
};

double file_mtime_seconds(const QFileInfo &info);

inline const QString kVoiceCacheVersion = QStringLiteral("1.0");

// A library of thousands of voices stays far below this.
constexpr qint64 MAX_VOICE_CACHE_BYTES = 32LL * 1024 * 1024;

// The cache file as read from disk. Reading never throws.
struct VoiceCacheFile {
  enum class Outcome { NO_FILE, LOADED, VERSION_MISMATCH, RECOVERED, READ_FAILED };
  Outcome outcome = Outcome::NO_FILE;
  std::vector<nlohmann::ordered_json> entries;  // "profiles", unchecked
  QString active_profile;                       // the saved selection, empty when none
};

// Reads and parses |cache_file| and checks its version. A corrupt file is
// copied to "<name>.backup.<seconds>" and removed. Blocking: run it on a worker.
VoiceCacheFile read_voice_cache_file(const QString &cache_file);

// One cache entry rebuilt into a profile, checked against the disk again.
struct VoiceCacheEntry {
  std::optional<VoiceProfile> profile;  // empty: invalidated (file gone, changed, unusable or entry damaged)
  std::optional<ScanStamp> stamp;       // a recording whose stored stamps still match
  bool skipped = false;                 // built-in speakers are always re-created from the table
};

// Never throws; a damaged entry is logged and comes back invalidated, and so
// is an entry whose recording or embedding folder lies outside
// |voice_directory| (a cache file is outside input; the library only ever
// stores voices from its own folder). Optimized voices keep their checkpoint
// wherever the user trained it. Blocking (reads the recording's header): run
// it on a worker.
VoiceCacheEntry rebuild_voice_cache_entry(const nlohmann::ordered_json &entry, const QString &voice_directory);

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
