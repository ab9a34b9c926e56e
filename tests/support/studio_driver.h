#pragma once

#include <QString>
#include <QStringList>

namespace ondrel {
class VoiceDesignStudioDialog;
}

namespace ondrel::test {

// Drives an open Voice Design Studio through a designed voice as a user
// would with its buttons: a description, five variants, the chosen variant
// refined, five variants for each further emotion (one chosen), Proceed.
// Returns false with gtest failures recorded when a step does not finish.
bool design_voice_with_emotions(VoiceDesignStudioDialog &studio, const QString &description,
                                const QStringList &further_emotions, int chosen_variant = 1);

// Extract All Embeddings (both sizes when |both_sizes|), waiting for the
// batch and its preview to end.
bool extract_all(VoiceDesignStudioDialog &studio, bool both_sizes);

// Types |name| and presses Save to Library; true when the save succeeded.
bool save_as(VoiceDesignStudioDialog &studio, const QString &name);

}  // namespace ondrel::test
