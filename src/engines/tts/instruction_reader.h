#pragma once

#include <QString>
#include <QStringList>

#include "engines/tts/voice_params.h"

namespace ondrel {

// Reads an instruction ("Speak happily and cheerfully", "whisper slowly",
// the emotion buttons' long descriptions) for its meaning and turns it into
// prosody and timbre. Words are matched whole, with their usual endings
// ("happily", "sadness"), never as parts of other words ("light" is not
// "high"). Each clause (between commas) has its own strength ("very",
// "slightly", "hints of") and negation ("without emotion"). An instruction
// that asks for neutral, matter-of-fact delivery changes nothing. Unknown
// words change nothing.
ProsodyAdjustment read_instruction(const QString &instruction);

// The instruction's words, lower case, one list per clause.
QList<QStringList> instruction_clauses(const QString &instruction);

// Whether |words| holds a word that |pattern| matches: "calm*" matches
// "calm", "calmly", "calmness"...; "breathy" only itself; "matter of fact"
// three words in a row.
bool clause_has(const QStringList &words, const QString &pattern);

}  // namespace ondrel
