/*
 * Creates, displays and serialises Quick Speak entries. from_dict goes through create(), so stored
 * data gets the same blank-text check and id filling as a new entry.
 */
#include "models/quick_speak_entry.h"

#include <stdexcept>

#include <QUuid>

#include "utils/text_truncation.h"

namespace ondrel {

QString new_entry_id() { return QUuid::createUuid().toString(QUuid::WithoutBraces); }

QuickSpeakEntry QuickSpeakEntry::create(const QString &text, const QString &label, const QString &id) {
  // Only all-whitespace text counts as blank; the text is stored as given, untrimmed.
  if (text.trimmed().isEmpty()) throw std::invalid_argument("Quick Speak entry text cannot be empty");
  return QuickSpeakEntry{text, label, id.isEmpty() ? new_entry_id() : id};
}

QString QuickSpeakEntry::display_text() const {
  const QString trimmed_label = label.trimmed();
  if (!trimmed_label.isEmpty()) return trimmed_label;
  const QString trimmed_text = text.trimmed();
  // Counts code points, not UTF-16 units, so an emoji counts once and is never split. For example,
  // 51 code points become the first 50 plus "...".
  if (!longer_than_code_points(trimmed_text, MAX_DISPLAY_TEXT_CHARS)) return trimmed_text;
  return left_code_points(trimmed_text, MAX_DISPLAY_TEXT_CHARS) + QStringLiteral("...");
}

QVariantMap QuickSpeakEntry::to_dict() const {
  return {{QStringLiteral("id"), id}, {QStringLiteral("text"), text}, {QStringLiteral("label"), label}};
}

QuickSpeakEntry QuickSpeakEntry::from_dict(const QVariantMap &map) {
  // Missing keys read as empty strings, so a map without "id" gets a fresh UUID and one without
  // "text" throws.
  return create(map.value(QStringLiteral("text")).toString(), map.value(QStringLiteral("label")).toString(),
                map.value(QStringLiteral("id")).toString());
}

}  // namespace ondrel
