/*
 * Keeps JSON from nesting too deeply. The raw text is scanned for bracket depth before the library
 * parser sees it. A built value's depth can also be measured without recursing far. Both parse
 * functions share one checked path that turns every failure into std::runtime_error.
 */
#include "utils/bounded_json.h"

#include <algorithm>
#include <stdexcept>

namespace ondrel {

int json_nesting_depth(const char *text, size_t size, int stop_after) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (size_t i = 0; i < size; ++i) {
    const char c = text[i];
    // Inside a string only a closing quote matters; a backslash makes the next character literal,
    // so "\"" does not end the string.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) {
          deepest = depth;
          // Returns as soon as the limit is passed, so a huge text is not scanned to its end.
          if (deepest > stop_after) return deepest;
        }
        break;
      case ']':
      case '}':
        // Extra closing brackets do not push the depth below 0; the parser reports them
        // afterwards.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

int json_value_depth(const nlohmann::ordered_json &value, int stop_after) {
  if (!value.is_structured()) return 0;
  // Past the limit a container counts as one level and its children are not visited, so recursion
  // goes at most stop_after + 2 calls deep. For [[1]] with stop_after 0, the inner array returns 1
  // and the result is 2.
  if (stop_after < 0) return 1;
  int deepest = 0;
  for (const auto &child : value) {
    deepest = std::max(deepest, json_value_depth(child, stop_after - 1));
    // Stops visiting siblings once one child already exceeds the limit.
    if (deepest > stop_after) break;
  }
  return deepest + 1;
}

namespace {
nlohmann::ordered_json parse_checked(const char *data, size_t size, int max_depth) {
  // The depth is checked on the raw bytes first, because the library parser recurses once per
  // level.
  if (json_nesting_depth(data, size, max_depth) > max_depth) {
    throw std::runtime_error("nested more than " + std::to_string(max_depth) + " levels deep");
  }
  try {
    return nlohmann::ordered_json::parse(data, data + size);
  } catch (const nlohmann::json::exception &e) {
    // Library parse errors are rethrown with the same message as std::runtime_error, so callers
    // catch only one exception type.
    throw std::runtime_error(e.what());
  }
}
}  // namespace

nlohmann::ordered_json parse_bounded_json(const QByteArray &bytes, int max_depth) {
  return parse_checked(bytes.constData(), static_cast<size_t>(bytes.size()), max_depth);
}

nlohmann::ordered_json parse_bounded_json(const std::string &text, int max_depth) {
  return parse_checked(text.data(), text.size(), max_depth);
}

}  // namespace ondrel
