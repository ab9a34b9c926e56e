#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <optional>

#include <QString>
#include <QStringList>

#include "models/app_settings.h"

namespace ondrel::settings_io {

// Settings files are a few kilobytes; anything larger is treated as damaged
// rather than parsed and repaired line by line.
constexpr qint64 MAX_SETTINGS_FILE_BYTES = 1 << 20;

enum class ReadStatus { OK, REPAIRED, MISSING, DAMAGED, UNREADABLE };

struct ReadOutcome {
  ReadStatus status = ReadStatus::MISSING;
  OrderedJson data;           // the parsed object when OK or REPAIRED
  QString kept_damaged_copy;  // ".corrupted_{seconds}" name the damaged file was moved to
  QString filled_from;        // backup that supplied the values a repair could not save
  int filled_count = 0;       // how many values came from it
};

// "config/settings.json" + ".bak1" -> "config/settings.bak1"
QString sibling_path(const QString &file, const QString &suffix);

// Reads and parses |file|. A damaged file is repaired when one of the repair
// rules works: values the repair kept stay, values lost with the damaged part
// come from the newest complete numbered backup, the damaged text is kept
// under its ".corrupted_" name and the repaired settings replace it.
// Otherwise the damaged file is moved to its ".corrupted_" name and DAMAGED is
// returned so the caller can fall back to the backups. A file that cannot be
// opened (permissions, not a regular file) is UNREADABLE and left untouched.
ReadOutcome read_settings_file(const QString &file, int backup_count = 3);

// The newest of ".bak1".."bak{backup_count}" that parses as a settings
// object, preferring one that holds every setting. Empty when none does.
std::optional<std::pair<QString, OrderedJson>> newest_usable_backup(const QString &file, int backup_count);

// Parses a file without any repair (backups, imports).
std::optional<OrderedJson> read_json_file(const QString &file, QString *error = nullptr);

// The repair rules for a damaged JSON text, tried in order; empty when none works.
std::optional<QString> repair_json_text(const QString &text);

// Serialised as the settings file is written: two-space indent, key order
// kept, non-ASCII characters as themselves.
QByteArray serialise(const OrderedJson &data);

// The file a write of |file| replaces: a symbolic link is followed to what
// it names (a dotfiles manager keeps the settings elsewhere), so the link
// stays and its target is replaced in its own folder. Empty for a loop.
QString write_target(const QString &file);

// Writes |data| to |file| through a temporary file unique to this writer and
// an atomic rename; the target always exists in complete form, old or new.
// Refuses (throws) when the target exists and is not a regular file; throws
// on any other failure.
void write_json_atomically(const QString &file, const OrderedJson &data);

// Shifts ".bak1".."bak{N-1}" up by one and makes ".bak1" a copy of |file|
// without ever removing |file| itself. Throws on failure.
void rotate_backups(const QString &file, int backup_count);

// A settings save: the new text is written and flushed to a temporary file
// first, and only then are the backups rotated and the file replaced. A file
// being replaced that does not hold sound settings is not rotated into the
// backups, so they keep the last good versions. A save that cannot write, or
// a target that is not a regular file or cannot be read, throws with the
// existing file and every backup left as they were. A failed rotation is
// handed to |on_backup_error| and the save goes on.
void write_settings_file(const QString &file, const OrderedJson &data, int backup_count,
                         const std::function<void(const std::string &)> &on_backup_error);

// Keeps a copy of |file| (what its link names) under its ".corrupted_{seconds}"
// name and returns it; throws when no copy can be made.
QString keep_settings_copy(const QString &file);

// Removes what a killed save of an earlier version left beside |file|;
// returns what was removed.
QStringList remove_stale_leftovers(const QString &file);

// Serialises settings saves. Each save takes a ticket on the GUI thread; a
// write whose ticket is older than one already written is skipped, so a newer
// snapshot is never overwritten by an older one.
class SaveSequencer {
 public:
  quint64 take_ticket();
  // Runs |write| under the save lock unless a newer ticket was written already.
  // Returns false when skipped.
  template <typename F>
  bool write_in_order(quint64 ticket, F &&write) {
    std::lock_guard lock(mutex_);
    if (ticket < last_written_) return false;
    write();
    last_written_ = ticket;
    return true;
  }

 private:
  std::mutex mutex_;
  quint64 next_ticket_ = 0;  // GUI thread only
  quint64 last_written_ = 0;
};

}  // namespace ondrel::settings_io
