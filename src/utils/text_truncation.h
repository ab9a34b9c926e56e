#pragma once

#include <QString>

namespace ondrel {

// The first |max_chars| characters of |text|, counted in code points so that an emoji or
// another character outside the basic plane is never cut in half. Unchanged when not longer.
QString left_code_points(const QString &text, qsizetype max_chars);

// Whether |text| holds more than |max_chars| code points.
inline bool longer_than_code_points(const QString &text, qsizetype max_chars) {
  return left_code_points(text, max_chars).size() < text.size();
}

}  // namespace ondrel
