#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace ondrel {

// One stock phrase of a Quick Speak profile.
struct QuickSpeakEntry {
  static constexpr int MAX_DISPLAY_TEXT_CHARS = 50;

  QString text;   // the words to speak, never blank
  QString label;  // short name shown instead of the text; may be empty
  QString id;     // unique; a new entry gets a random UUID

  // Throws std::invalid_argument("Quick Speak entry text cannot be empty") for blank text.
  // An empty id becomes a fresh UUID.
  static QuickSpeakEntry create(const QString &text, const QString &label = {}, const QString &id = {});

  // The trimmed label when it has one, else the trimmed text cut to 50 characters plus "...".
  QString display_text() const;

  QVariantMap to_dict() const;
  static QuickSpeakEntry from_dict(const QVariantMap &map);  // throws like create()

  bool operator==(const QuickSpeakEntry &other) const = default;
};

QString new_entry_id();  // a random version-4 UUID, 36 characters

}  // namespace ondrel

Q_DECLARE_METATYPE(ondrel::QuickSpeakEntry)
