#pragma once

#include <QString>
#include <QStringList>

#include "models/tts_model_types.h"

namespace ondrel {

// The emotion folder names of an embedding voice, in their display order.
const QStringList &embedding_emotion_names();

// True when a runtime error says a speaker embedding was made for the other
// model size ("Sizes of tensors must match", "expected size 1024 ... 2048").
bool is_tier_mismatch_error(const QString &error_text);

// Which "embedding.pt" serves |emotion| at |tier|: the emotion's tier folder,
// then its legacy file, then neutral (unless neutral was asked), then the
// voice folder's own file. Never the other tier's folder. Returns |path|
// unchanged when nothing is found.
QString resolve_embedding_path(const QString &path, const QString &emotion, ModelQualityTier tier);

// "source_audio.wav" beside the embedding file, else in the folder above it;
// empty when there is none.
QString find_source_audio(const QString &embedding_file);

}  // namespace ondrel
