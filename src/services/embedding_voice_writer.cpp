/*
 * Saves an embedding voice by building it complete in a hidden staging folder inside the
 * embeddings folder, then moving it into place. write_embedding_voice checks the name with
 * voice_name_error, removes staging folders left by ended processes, copies each emotion's tier
 * embeddings and source audio plus the preview, writes metadata.json, and only then moves the
 * staged folder in. When replacing, entries of the old voice that the new save lacks are copied
 * into the staged folder first, then the two folders are swapped in one step on Linux or by moving
 * the old one aside with a rollback elsewhere. On failure the staging folder is removed and the
 * error text is returned in the result.
 */
#include "services/embedding_voice_writer.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include "models/voice_folder_layout.h"
#include "utils/json_file.h"
#include "utils/logging.h"
#include "utils/local_timestamp.h"

#ifdef Q_OS_UNIX
#include <signal.h>
#endif
#ifdef Q_OS_LINUX
#include <fcntl.h>
#include <stdio.h>
#endif

namespace ondrel {
namespace {

// Staging and set-aside folders are named prefix plus "<pid>-<id>"; the leading dot hides them,
// and remove_abandoned_voice_saves finds them by these prefixes.
const QString SAVING_PREFIX = QStringLiteral(".saving-");
const QString REPLACED_PREFIX = QStringLiteral(".replaced-");

// One logger for the whole file, created on first use.
auto logger() {
  static auto instance = get_logger("EmbeddingVoiceWriter");
  return instance;
}


// A copy that keeps the source's times; throws with a text for the user.
void copy_file(const QString &source, const QString &target) {
  // Removed first, because QFile::copy does not overwrite an existing file.
  QFile::remove(target);
  QFile original(source);
  if (!original.copy(target))
    throw std::runtime_error(QStringLiteral("Could not copy %1: %2").arg(QFileInfo(source).fileName(),
                                                                         original.errorString()).toStdString());
  QFile copy(target);
  // The times are set through an open handle; if opening fails, the copy keeps its new times and
  // no error is raised.
  if (copy.open(QIODevice::ReadWrite)) {
    copy.setFileTime(QFileInfo(source).lastModified(), QFileDevice::FileModificationTime);
    copy.setFileTime(QFileInfo(source).lastRead(), QFileDevice::FileAccessTime);
  }
}

void make_folder(const QString &path) {
  if (!QDir().mkpath(path))
    throw std::runtime_error(QStringLiteral("Could not create the folder %1").arg(path).toStdString());
}

void copy_tree(const QString &source, const QString &target) {
  const QFileInfo info(source);
  if (info.isSymLink()) return;  // a link could lead anywhere: it stays with the old folder
  if (!info.isDir()) {
    copy_file(source, target);
    return;
  }
  make_folder(target);
  const QDir dir(source);
  // Hidden and system entries are included so the copy leaves nothing behind except symbolic
  // links.
  for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
    copy_tree(entry.absoluteFilePath(), QDir(target).filePath(entry.fileName()));
}

// A replaced voice keeps what this save does not write: the user's own files beside it (notes,
// an older emotion the new save leaves out). They are copied, so the old folder is whole
// until the swap.
void carry_over_untouched_entries(const QString &old_voice, const QString &staged) {
  const QDir old_dir(old_voice), new_dir(staged);
  for (const QFileInfo &entry :
       old_dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
    // What the new save wrote always wins. Example: the old voice holds notes.txt and an emotion
    // "sad" and the new save writes only "happy": notes.txt and "sad" are copied, while
    // metadata.json comes from the new save.
    if (QFileInfo::exists(new_dir.filePath(entry.fileName()))) continue;
    copy_tree(entry.absoluteFilePath(), new_dir.filePath(entry.fileName()));
    logger()->info("Kept {} of the replaced voice", entry.fileName());
  }
}

// Swaps two folders in one step where the system can; the old voice then
// sits at |staged|.
bool exchange_folders(const QString &staged, const QString &target) {
#ifdef Q_OS_LINUX
  const QByteArray from = QFile::encodeName(staged), to = QFile::encodeName(target);
  // RENAME_EXCHANGE swaps both paths at once and fails when either is missing or the file system
  // refuses it; the caller then falls back to the two renames.
  return ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_EXCHANGE) == 0;
#else
  Q_UNUSED(staged);
  Q_UNUSED(target);
  return false;
#endif
}

bool owner_is_gone(const QString &folder_name) {
  // ".saving-<pid>-<id>": a folder of a process that still runs is in use.
  const QString pid_text = folder_name.section(QLatin1Char('-'), 1, 1);
  bool ok = false;
  const qint64 pid = pid_text.toLongLong(&ok);
  // A name without a readable pid counts as abandoned.
  if (!ok) return true;
  // Folders of this process are never taken, since one of its saves may still be running.
  if (pid == QCoreApplication::applicationPid()) return false;
#ifdef Q_OS_UNIX
  // Signal 0 only probes. Only ESRCH (no such process) counts as gone; EPERM means the process
  // exists, so its folder is kept.
  return ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
#else
  // Without that probe, any other process's folder counts as abandoned.
  return true;
#endif
}

}  // namespace

std::optional<QString> voice_name_error(const QString &name) {
  // Empty or all-whitespace names are refused first.
  if (name.trimmed().isEmpty()) return QStringLiteral("Voice name is required");
  const bool forbidden = std::any_of(name.begin(), name.end(),
                                     [](QChar c) { return FORBIDDEN_VOICE_NAME_CHARACTERS.contains(c); });
  // "." and ".." would name the embeddings folder or its parent; a leading dot
  // would hide the voice from the library.
  if (forbidden || !is_acceptable_voice_name(name) || name == QLatin1String(".") || name == QLatin1String("..") || name.startsWith(QLatin1Char('.')))
    return QStringLiteral("Name cannot contain: ") + FORBIDDEN_VOICE_NAME_CHARACTERS;
  // Spaces at the ends vanish from sight; control characters and invisible
  // or direction-changing marks (U+200B, U+202E...) make one name look like
  // another or show text reversed.
  if (name != name.trimmed()) return QStringLiteral("Name cannot begin or end with a space");
  for (const char32_t c : name.toUcs4()) {
    const auto category = QChar::category(c);
    // U+2028 and U+2029 are listed by value because their categories are line and paragraph
    // separators, not among those checked above.
    if (category == QChar::Other_Control || category == QChar::Other_Format || category == QChar::Other_Surrogate ||
        category == QChar::Other_NotAssigned || c == 0x2028 || c == 0x2029)
      return QStringLiteral("Name cannot contain control or invisible characters");
  }
  // The folder name must fit the file system: refused here rather than
  // after everything was copied.
  if (QFile::encodeName(name).size() > MAX_VOICE_NAME_BYTES)
    return QStringLiteral("Name is too long (at most %1 bytes)").arg(MAX_VOICE_NAME_BYTES);
  return std::nullopt;
}

// The name is not checked here; callers pass it through voice_name_error first.
QString embedding_voice_dir(const QString &embeddings_dir, const QString &name) {
  return QDir(embeddings_dir).filePath(name);
}

nlohmann::ordered_json embedding_voice_metadata(const EmbeddingVoicePlan &plan) {
  nlohmann::ordered_json data;
  data["version"] = "3.0";
  data["name"] = plan.name.toStdString();
  data["description"] = plan.description.toStdString();
  // Written as JSON null when there is no transcription.
  data["transcription"] = plan.transcription ? nlohmann::ordered_json(plan.transcription->toStdString()) : nullptr;
  data["voice_type"] = "embedding";
  auto emotions = nlohmann::ordered_json::array();
  auto tiers = nlohmann::ordered_json::object();
  for (const EmbeddingVoiceEmotion &emotion : plan.emotions) {
    emotions.push_back(emotion.emotion.toStdString());
    auto sizes = nlohmann::ordered_json::array();
    for (const auto &[tier, file] : emotion.embeddings) sizes.push_back(tier.toStdString());
    tiers[emotion.emotion.toStdString()] = sizes;
  }
  data["available_emotions"] = emotions;
  data["available_tiers"] = tiers;
  data["emotion_capable"] = true;
  // created_at and updated_at come from two separate calls, so they may differ slightly.
  data["created_at"] = local_timestamp_micros();
  data["updated_at"] = local_timestamp_micros();
  return data;
}

int remove_abandoned_voice_saves(const QString &embeddings_dir) {
  int removed = 0;
  const QDir dir(embeddings_dir);
  // Only directories are considered; hidden is needed because the prefixes begin with a dot.
  const auto entries = dir.entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo &entry : entries) {
    const QString name = entry.fileName();
    if (!name.startsWith(SAVING_PREFIX) && !name.startsWith(REPLACED_PREFIX)) continue;
    if (!owner_is_gone(name)) continue;
    // Counted only when the whole folder was removed.
    if (QDir(entry.absoluteFilePath()).removeRecursively()) {
      ++removed;
      logger()->info("Removed the unfinished voice save {}", name);
    }
  }
  return removed;
}

EmbeddingVoiceSaveResult write_embedding_voice(const EmbeddingVoicePlan &plan, bool replace_existing) {
  EmbeddingVoiceSaveResult result;
  if (const auto error = voice_name_error(plan.name)) {
    result.error = *error;
    return result;
  }
  result.voice_dir = embedding_voice_dir(plan.embeddings_dir, plan.name);
  // The pid lets owner_is_gone tell whose folder it is; the UUID part keeps concurrent saves in
  // one process apart.
  const QString id = QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(
      QUuid::createUuid().toString(QUuid::Id128).left(12));
  const QString staged = QDir(plan.embeddings_dir).filePath(SAVING_PREFIX + id);
  try {
    make_folder(plan.embeddings_dir);
    // Runs before this save creates its own staging folder, which owner_is_gone would keep anyway
    // because it carries this process's pid.
    remove_abandoned_voice_saves(plan.embeddings_dir);
    make_folder(staged);
    const QDir voice(staged);
    for (const EmbeddingVoiceEmotion &emotion : plan.emotions) {
      make_folder(voice.filePath(emotion.emotion));
      for (const auto &[tier, file] : emotion.embeddings) {
        make_folder(voice.filePath(emotion.emotion + QLatin1Char('/') + tier));
        // Layout: <emotion>/<tier>/embedding.pt, with the emotion's source audio beside its tier
        // folders.
        copy_file(file, voice.filePath(emotion.emotion + QLatin1Char('/') + tier + QStringLiteral("/embedding.pt")));
      }
      if (!emotion.source_audio.isEmpty())
        copy_file(emotion.source_audio, voice.filePath(emotion.emotion + QStringLiteral("/source_audio.wav")));
    }
    if (!plan.preview_audio.isEmpty()) copy_file(plan.preview_audio, voice.filePath(QStringLiteral("preview.wav")));
    QString error;
    // Written last, so a staged folder is complete before any move.
    if (!write_json_file_atomically(voice.filePath(QStringLiteral("metadata.json")), embedding_voice_metadata(plan),
                                    &error))
      throw std::runtime_error(QStringLiteral("Could not write metadata.json: %1").arg(error).toStdString());

    // A new name moves in with a single rename.
    if (!QFileInfo::exists(result.voice_dir)) {
      if (!QDir().rename(staged, result.voice_dir))
        throw std::runtime_error(QStringLiteral("Could not move the voice into %1").arg(result.voice_dir).toStdString());
    } else if (!replace_existing) {
      throw std::runtime_error(QStringLiteral("A voice named '%1' already exists.").arg(plan.name).toStdString());
    } else if (carry_over_untouched_entries(result.voice_dir, staged); exchange_folders(staged, result.voice_dir)) {
      // After the exchange the staged path holds the old voice.
      QDir(staged).removeRecursively();  // the old voice
    } else {
      // Without a one-step swap: the old voice steps aside, and comes back when the new one cannot move in.
      const QString aside = QDir(plan.embeddings_dir).filePath(REPLACED_PREFIX + id);
      if (!QDir().rename(result.voice_dir, aside))
        throw std::runtime_error(QStringLiteral("Could not replace the voice in %1").arg(result.voice_dir).toStdString());
      if (!QDir().rename(staged, result.voice_dir)) {
        // The result of this rollback is not checked; the error below is thrown either way.
        QDir().rename(aside, result.voice_dir);
        throw std::runtime_error(QStringLiteral("Could not move the voice into %1").arg(result.voice_dir).toStdString());
      }
      QDir(aside).removeRecursively();
    }
    result.ok = true;
    logger()->info("Saved voice '{}' with {} emotion(s) to {}", plan.name, plan.emotions.size(), result.voice_dir);
  } catch (const std::exception &e) {
    // Only the staging folder is removed here; a set-aside folder left by a failed rollback stays
    // for remove_abandoned_voice_saves.
    QDir(staged).removeRecursively();
    result.error = QString::fromUtf8(e.what());
    logger()->error("Could not save voice '{}': {}", plan.name, result.error);
  }
  return result;
}

}  // namespace ondrel
