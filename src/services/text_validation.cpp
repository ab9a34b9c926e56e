/*
 * Checks text before it is spoken and cuts it into sentence chunks for streaming, measuring length
 * in code points throughout. Validation stops at the first check that fails: empty, whitespace
 * only, or over the hard limit. A text over the warning limit still passes but carries a warning.
 */
#include "services/text_validation.h"

namespace ondrel {

QString to_string(TextValidationStatus status) {
  switch (status) {
    case TextValidationStatus::VALID: return QStringLiteral("valid");
    case TextValidationStatus::EMPTY: return QStringLiteral("empty");
    case TextValidationStatus::WHITESPACE_ONLY: return QStringLiteral("whitespace_only");
    case TextValidationStatus::TOO_LONG: return QStringLiteral("too_long");
  }
  // Reached only for a value outside the enum.
  return QStringLiteral("valid");
}

QVariantMap TextValidationResult::to_map() const {
  return {{QStringLiteral("is_valid"), is_valid},
          {QStringLiteral("status"), to_string(status)},
          {QStringLiteral("message"), message.isEmpty() ? QVariant() : QVariant(message)},
          {QStringLiteral("can_proceed"), can_proceed},
          {QStringLiteral("warning"), warning.isEmpty() ? QVariant() : QVariant(warning)},
          {QStringLiteral("character_count"), character_count}};
}

// An emoji stored as a surrogate pair counts as one character.
int count_characters(const QString &text) { return int(text.toUcs4().size()); }

QString format_thousands(long long value) {
  QString digits = QString::number(value < 0 ? -value : value);
  // Commas go in from the right every three digits; for 1234567 one goes in at position 4, then at
  // 1, giving "1,234,567".
  for (int i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char(','));
  return value < 0 ? QLatin1Char('-') + digits : digits;
}

TextValidationResult validate_text_input(const QString &text) {
  TextValidationResult r;
  r.character_count = count_characters(text);
  if (text.isEmpty()) {
    r.is_valid = false;
    r.status = TextValidationStatus::EMPTY;
    r.can_proceed = false;
    r.message = QStringLiteral("Enter text to speak");
    return r;
  }
  if (text.trimmed().isEmpty() && std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.isSpace(); })) {
    r.is_valid = false;
    r.status = TextValidationStatus::WHITESPACE_ONLY;
    r.can_proceed = false;
    r.message = QStringLiteral("Enter text to speak");
    return r;
  }
  if (r.character_count > MAX_TEXT_LENGTH_HARD) {
    r.is_valid = false;
    r.status = TextValidationStatus::TOO_LONG;
    r.can_proceed = false;
    r.message = QStringLiteral("Text is too long (%1 characters). Maximum is %2.")
                    .arg(format_thousands(r.character_count), format_thousands(MAX_TEXT_LENGTH_HARD));
    return r;
  }
  // Between 5000 and 50000 code points the status is TOO_LONG, yet is_valid and can_proceed stay
  // true; only the warning sets this case apart.
  if (r.character_count > MAX_TEXT_LENGTH_WARNING) {
    r.status = TextValidationStatus::TOO_LONG;
    r.warning = QStringLiteral("Text is very long (%1 characters). Consider splitting into smaller messages.")
                    .arg(format_thousands(r.character_count));
  }
  return r;
}

QStringList split_into_chunks(const QString &text) {
  static const QString marks = QStringLiteral(".!?\u3002\uFF01\uFF1F");
  QStringList pieces;
  QString current;
  for (int i = 0; i < text.size(); ++i) {
    current += text[i];
    if (marks.contains(text[i])) {
      while (i + 1 < text.size() && text[i + 1].isSpace()) current += text[++i];
      pieces << current;
      current.clear();
    }
  }
  if (!current.isEmpty()) pieces << current;
  QStringList trimmed;
  for (const QString &p : pieces)
    if (!p.trimmed().isEmpty()) trimmed << p.trimmed();
  // Only a blank text leaves no pieces, and it gives an empty list.
  if (trimmed.isEmpty()) {
    const QString whole = text.trimmed();
    return whole.isEmpty() ? QStringList{} : QStringList{whole};
  }
  QStringList chunks;
  QString chunk;
  for (const QString &piece : trimmed) {
    if (chunk.isEmpty()) {
      chunk = piece;
    } else if (count_characters(chunk) < MIN_CHUNK_LENGTH) {
      chunk += QLatin1Char(' ') + piece;
    } else {
      chunks << chunk;
      chunk = piece;
    }
  }
  if (!chunk.isEmpty()) chunks << chunk;
  if (chunks.size() == 1) return chunks;
  // Several chunks from a text under twice the minimum fall back to the whole text; e.g. "Hello
  // there. Hi." (16 code points) gives one chunk instead of two.
  if (count_characters(text) < 2 * MIN_CHUNK_LENGTH) return {text.trimmed()};
  return chunks;
}

}  // namespace ondrel
