/*
 * Formats a timeout in seconds, adding ".0" to whole numbers, so 5 gives "5.0".
 */
#include "utils/timeout.h"

namespace ondrel {

QString format_timeout_seconds(double seconds) {
  QString text = QString::number(seconds, 'g', 15);
  if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) text += QStringLiteral(".0");
  return text;
}

}  // namespace ondrel
