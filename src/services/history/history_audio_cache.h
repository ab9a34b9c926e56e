#pragma once

#include <QString>

namespace ondrel {

// The audio of the newest history entries, one WAV file an entry named by the
// entry's id, in a folder of its own under the data root. Bounded twice: by
// the number of entries and by the bytes they take; the oldest files go first.
// Older entries are spoken again when their audio is wanted.
class HistoryAudioCache {
 public:
  static constexpr int DEFAULT_MAX_ENTRIES = 20;
  static constexpr qint64 DEFAULT_MAX_BYTES = 64LL * 1024 * 1024;

  explicit HistoryAudioCache(const QString &folder, int max_entries = DEFAULT_MAX_ENTRIES,
                             qint64 max_bytes = DEFAULT_MAX_BYTES);

  QString folder() const { return folder_; }
  // Copies the WAV file |source| in as the audio of entry |id| (through a temporary
  // file), then trims the cache to its bounds; false when it could not be copied.
  bool store(const QString &id, const QString &source);
  // The cached file of entry |id|, or empty.
  QString path_for(const QString &id) const;
  void remove(const QString &id);
  void clear();

 private:
  void trim();
  QString file_for(const QString &id) const;

  QString folder_;
  int max_entries_;
  qint64 max_bytes_;
};

}  // namespace ondrel
