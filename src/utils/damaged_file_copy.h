#pragma once

#include <QString>

namespace ondrel {

// Keeps a copy of a file the program could not read as what it should be,
// before anything is written over it: "<name>.damaged_<seconds>" beside it
// (the suffix keeps the copy out of every folder scan). When a copy with the
// same bytes was kept already, that copy is named again instead of a new one.
// Returns the copy's path, or empty with |error| when nothing could be kept
// (not a regular file, no room).
QString keep_damaged_copy(const QString &path, QString *error = nullptr);

}  // namespace ondrel

namespace ondrel {

// A file of the user's that does not read as what it should be: a copy is
// kept (keep_damaged_copy) and the user is told, once per copy, under |title|
// ("Quick Speak", "Templates"...) what was wrong and where the copy is. A
// file that is not a regular file cannot be copied; the user is told that it
// is left alone. Returns the copy, or empty when none could be kept, in which
// case the caller must not write over |path|.
QString set_aside_damaged_file(const QString &path, const QString &title, const QString &reason);

}  // namespace ondrel
