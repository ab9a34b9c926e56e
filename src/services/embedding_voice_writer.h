#pragma once

#include <optional>
#include <utility>
#include <vector>

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

namespace ondrel {

// What one emotion of a voice brings along: its voice prompt per model size
// ("1.7", "0.6", current size first) and the recording they were taken from.
struct EmbeddingVoiceEmotion {
  QString emotion;
  std::vector<std::pair<QString, QString>> embeddings;  // (size folder, "embedding.pt" to copy)
  QString source_audio;                                 // may be empty
};

// Everything an embedding voice folder is made from.
struct EmbeddingVoicePlan {
  QString embeddings_dir;  // "<voice files>/embeddings"
  QString name;
  QString description;
  std::optional<QString> transcription;
  std::vector<EmbeddingVoiceEmotion> emotions;  // neutral first
  QString preview_audio;                        // may be empty
};

struct EmbeddingVoiceSaveResult {
  bool ok = false;
  QString error;
  QString voice_dir;
};

// The characters a voice name may not hold, as the save error shows them.
inline const QString FORBIDDEN_VOICE_NAME_CHARACTERS = QStringLiteral("<>:\"/\\|?*");

// The voice's folder is named after it, and a folder name holds at most 255 bytes.
inline constexpr int MAX_VOICE_NAME_BYTES = 255;

// The save error for |name|, or nullopt when it can name a voice folder.
std::optional<QString> voice_name_error(const QString &name);
QString embedding_voice_dir(const QString &embeddings_dir, const QString &name);

// "metadata.json" of the voice (version 3.0); each emotion lists the sizes
// actually saved for it.
nlohmann::ordered_json embedding_voice_metadata(const EmbeddingVoicePlan &plan);

// Builds the whole voice in a hidden folder beside the others and only then
// moves it into place, so the library sees all of the voice or none of it. An
// existing voice of the same name is swapped out in one step when
// |replace_existing|, and left alone otherwise. Never throws.
EmbeddingVoiceSaveResult write_embedding_voice(const EmbeddingVoicePlan &plan, bool replace_existing);

// Removes the hidden folders of saves that were killed before they finished.
int remove_abandoned_voice_saves(const QString &embeddings_dir);

}  // namespace ondrel
