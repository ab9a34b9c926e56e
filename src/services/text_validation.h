#pragma once

#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace ondrel {

constexpr int MAX_TEXT_LENGTH_WARNING = 5000;
constexpr int MAX_TEXT_LENGTH_HARD = 50000;
constexpr int MIN_CHUNK_LENGTH = 10;

enum class TextValidationStatus { VALID, EMPTY, WHITESPACE_ONLY, TOO_LONG };
QString to_string(TextValidationStatus status);

struct TextValidationResult {
  bool is_valid = true;
  TextValidationStatus status = TextValidationStatus::VALID;
  QString message;
  bool can_proceed = true;
  QString warning;
  int character_count = 0;

  QVariantMap to_map() const;
};

// Counts characters as code points, before trimming.
int count_characters(const QString &text);
// 12345 -> "12,345".
QString format_thousands(long long value);

TextValidationResult validate_text_input(const QString &text);

// Sentence chunks for streaming: cut after . ! ? and their full-width forms,
// short pieces merged into the next one, short texts never split.
QStringList split_into_chunks(const QString &text);

}  // namespace ondrel
