#pragma once

#include <cstddef>
#include <string>

#include <QByteArray>
#include <nlohmann/json.hpp>

namespace ondrel {

// Every file the program stores is a few levels deep. Anything deeper is
// damage or an attack: serialising or walking it recurses once per level, and
// a deeply nested value can exhaust the stack or grow quadratically when
// written with indentation.
constexpr int MAX_JSON_NESTING = 64;

// Deepest nesting of arrays and objects in |text| (brackets inside strings do
// not count). Stops counting once |stop_after| is exceeded.
int json_nesting_depth(const char *text, size_t size, int stop_after = MAX_JSON_NESTING);

// Deepest nesting of a built value, counting no further than |stop_after| + 1
// (so a deep value costs no deep recursion here).
int json_value_depth(const nlohmann::ordered_json &value, int stop_after = MAX_JSON_NESTING);

// Parses |bytes| as JSON after checking the nesting; throws std::runtime_error
// with a readable cause when the text is too deep or not JSON.
nlohmann::ordered_json parse_bounded_json(const QByteArray &bytes, int max_depth = MAX_JSON_NESTING);
nlohmann::ordered_json parse_bounded_json(const std::string &text, int max_depth = MAX_JSON_NESTING);

}  // namespace ondrel
