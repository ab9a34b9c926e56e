#pragma once

#include <map>

#include <QString>
#include <QStringList>

namespace ondrel {

// The five emotions, in the order every emotion list uses.
const QStringList &valid_emotions();
// Tier folder names: "1.7" (Quality tier, 1.7B models) and "0.6" (Small tier).
const QStringList &valid_tiers();
bool is_valid_emotion(const QString &name);

inline const QString kEmbeddingFileName = QStringLiteral("embedding.pt");
inline const QString kSourceAudioFileName = QStringLiteral("source_audio.wav");
inline const QString kPreviewFileName = QStringLiteral("preview.wav");
inline const QString kMetadataFileName = QStringLiteral("metadata.json");
// Metadata holds a name, two texts and two short lists.
constexpr qint64 MAX_METADATA_FILE_BYTES = 1024 * 1024;
inline const QString kEmbeddingsFolderName = QStringLiteral("embeddings");
// An embedding stored without a tier folder was made for the 1.7B models.
inline const QString kDefaultTier = QStringLiteral("1.7");

// Orders emotion names as valid_emotions() lists them; unknown names follow,
// alphabetically.
struct EmotionOrder {
  bool operator()(const QString &a, const QString &b) const;
};
// emotion -> tier folders holding an embedding, e.g. {"neutral": ["1.7", "0.6"]}.
using EmotionTiers = std::map<QString, QStringList, EmotionOrder>;

// The three ways a saved voice folder can be laid out on disk.
enum class EmbeddingLayout {
  NONE,           // no embedding anywhere: not a voice
  SINGLE,         // 1.0: embedding.pt at the top
  EMOTIONS,       // 2.0: {emotion}/embedding.pt
  EMOTION_TIERS,  // 3.0: {emotion}/{tier}/embedding.pt (may be mixed with 2.0 folders)
};
QString to_string(EmbeddingLayout layout);

// Emotions with an embedding, in valid_emotions() order: {emotion}/1.7 or
// {emotion}/0.6 or {emotion}/embedding.pt; else ["neutral"] for a top-level
// embedding.pt; else empty. A path that is not a folder gives ["neutral"].
QStringList detect_available_emotions(const QString &voice_folder);

// Tier folders per emotion; a plain {emotion}/embedding.pt and a top-level
// embedding.pt (for neutral) count as "1.7".
EmotionTiers detect_available_tiers(const QString &voice_folder);

EmbeddingLayout detect_embedding_layout(const QString &voice_folder);

// The question asked before a saved voice is restored at start-up: does
// |voice_folder| (normally <voice files>/embeddings/<name>) hold at least one
// embedding in any of the three layouts - a top-level embedding.pt,
// <emotion>/embedding.pt, or <emotion>/1.7/embedding.pt / <emotion>/0.6/embedding.pt
// for any of the five emotions? A missing folder or a plain file gives false.
bool is_usable_embedding_voice_folder(const QString &voice_folder);

// Finds the saved voice called |voice_name| under "<voice_files_dir>/embeddings":
// the folder of that name when it holds an embedding, else a folder whose
// "metadata.json" gives that name (the library lists such a voice under the
// metadata's name). Empty when there is none. Blocking file-system work.
QString find_embedding_voice_folder(const QString &voice_files_dir, const QString &voice_name);

// A name the studio may save a voice under: not blank, none of < > : " / \ | ? *,
// no control characters, and not "." or "..".
bool is_acceptable_voice_name(const QString &name);

// The voice folder an embedding path belongs to. A folder is its own base.
// For a file: its folder, or the folder above when the file sits in an
// emotion folder of a voice ({voice}/{emotion}/embedding.pt). A single-file
// voice that happens to be named like an emotion ({library}/happy/embedding.pt)
// keeps its own folder: the folder above is the library itself, never a voice.
QString embedding_base_dir_for(const QString &embedding_path);

// Contents of a voice folder's "metadata.json", with defaults for whatever is
// missing or unreadable.
struct EmbeddingMetadata {
  QString version = QStringLiteral("1.0");
  QString name;
  QString description;
  QString transcription;
  QStringList available_emotions{QStringLiteral("neutral")};
  EmotionTiers available_tiers;
  bool emotions_listed = false;  // the file had an "available_emotions" list
};

// Never throws: a missing file gives the defaults (name = the folder's name),
// an unreadable or malformed one the defaults and a warning in the log.
EmbeddingMetadata parse_embedding_metadata(const QString &metadata_path);

}  // namespace ondrel
