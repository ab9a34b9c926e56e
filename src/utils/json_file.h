#pragma once

#include <optional>

#include <QString>
#include <nlohmann/json.hpp>

#include "utils/regular_file_reader.h"

namespace ondrel {

// Small JSON files that hold the user's own data (templates, categories, the
// design session): UTF-8, two-space indent, key order kept, non-ASCII as itself.

// Reads and parses |path|; nullopt with |error| when it is missing, not a
// regular file, larger than |limit|, nested too deep or not JSON.
std::optional<nlohmann::ordered_json> read_json_file_value(const QString &path, QString *error = nullptr,
                                                           qint64 limit = MAX_USER_JSON_BYTES);

// Writes through a uniquely named temporary file in the same folder that is
// renamed over |path|: a reader sees the old file or the new one, never half,
// even when two writers race. A value nested deeper than the readers accept
// is refused. False with |error| on failure.
bool write_json_file_atomically(const QString &path, const nlohmann::ordered_json &value, QString *error = nullptr);

// Text of a JSON string member, empty when absent or not a string.
QString json_string_member(const nlohmann::ordered_json &object, const char *key);

}  // namespace ondrel
