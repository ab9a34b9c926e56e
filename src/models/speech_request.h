#pragma once

#include <QMetaType>
#include <QString>

namespace ondrel {

// One thing the user asked to hear: the text with the emotion chosen when it
// was asked for, so a later change of emotion never alters queued speech.
struct SpeechRequest {
  QString text;
  QString emotion_id = QStringLiteral("neutral");
  QString instruct;  // the emotion's instruction, or the custom one; may be empty
  // A text the user had spoken goes into the history and through the pronunciation
  // list; a pronunciation being tried out ("Say it") is neither kept nor changed again.
  bool keep_in_history = true;
  bool apply_pronunciation = true;
};

}  // namespace ondrel

Q_DECLARE_METATYPE(ondrel::SpeechRequest)
