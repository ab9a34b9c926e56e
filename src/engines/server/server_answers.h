#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace ondrel {

// Readers of what an OpenAI-compatible server answers. Any bytes are
// accepted: what cannot be read gives an empty result.

// The server's own words from an error body: OpenAI's {"error": {"message"}},
// FastAPI's {"detail"}, or the start of a plain-text body; empty when none.
QString server_error_text(const QByteArray &body);
// The voice names of GET {base}/audio/voices: strings, or objects with
// "name", "id" or "voice_id", at the top or under "voices" or "data".
QStringList parse_voice_list(const QByteArray &body);
// The model ids of GET {base}/models ({"data": [{"id": ...}]}).
QStringList parse_model_list(const QByteArray &body);

}  // namespace ondrel
