#pragma once

#include <QString>
#include <QStringList>

namespace ondrel {

// The chunks a streamed text is spoken in: its sentence chunks, with the
// first one cut once more after its first phrase, so that the first sound
// comes as soon as a phrase (not a whole sentence) is made. The cut falls at
// a clause mark (comma, semicolon, colon, dash) when the sentence has one
// early enough, otherwise before a joining word (or after a few words) of a
// long sentence. Short sentences stay whole.
QStringList split_first_phrase(const QStringList &sentence_chunks);

// Whether |chunk| ends inside a sentence: the pause after it is a phrase's,
// not a sentence's (or none at all, after a cut between two words).
enum class ChunkEnding { SENTENCE, CLAUSE, WORD };
ChunkEnding chunk_ending(const QString &chunk);

}  // namespace ondrel
