#include "utils/text_truncation.h"

namespace ondrel {

QString left_code_points(const QString &text, qsizetype max_chars) {
  if (text.size() <= max_chars) return text;  // never more code points than UTF-16 units
  qsizetype count = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    if (count == max_chars) return text.left(i);
    if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) ++i;
    ++count;
  }
  return text;
}

}  // namespace ondrel
