#pragma once

#include <string>

namespace ondrel {

// Local time with microseconds and no zone, as stored in the program's JSON
// files: "2026-12-15T10:04:05.123456".
std::string local_timestamp_micros();

}  // namespace ondrel
