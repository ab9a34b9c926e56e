// Windows: prompt files are read and written by the program's own archive
// code (engines/tts/prompt_archive.h): LibTorch has no build for this platform.
#include "engines/tts/embedding_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <stdexcept>

#include "engines/tts/prompt_archive.h"

namespace ondrel {

bool tensor_library_available(QString *error) {
  if (error) error->clear();
  return true;
}

VoiceClonePromptItem load_embedding_file(const QString &path) {
  if (!QFileInfo(path).isFile()) throw std::runtime_error(("Embedding file not found: " + path).toStdString());
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(("cannot open " + path).toStdString());
  if (file.size() > 64 * 1024 * 1024) throw std::runtime_error("the file is too large for a voice prompt");
  const QByteArray bytes = file.readAll();
  const PromptArchiveFields fields = read_prompt_archive(bytes.toStdString());
  VoiceClonePromptItem item;
  if (fields.ref_code) item.ref_code = *fields.ref_code;
  item.ref_spk_embedding = *fields.ref_spk_embedding;
  if (fields.sequence_form) {
    // A bare pair of tensors: codes and embedding, no text, no in-context mode.
    item.x_vector_only_mode = false;
    item.icl_mode = false;
  } else {
    item.x_vector_only_mode = fields.x_vector_only_mode.value_or(false);
    item.icl_mode = fields.icl_mode.value_or(true);
    if (fields.ref_text) item.ref_text = QString::fromStdString(*fields.ref_text);
  }
  if (item.ref_text.isEmpty()) item.icl_mode = false;
  return item;
}

void save_embedding_file(const VoiceClonePromptItem &item, const QString &path) {
  if (item.ref_spk_embedding.empty()) throw std::runtime_error("the prompt has no speaker embedding");
  const QFileInfo target(path);
  if (!QDir().mkpath(target.absolutePath()))
    throw std::runtime_error(("cannot create folder " + target.absolutePath()).toStdString());
  PromptArchiveFields fields;
  if (!item.ref_code.empty()) fields.ref_code = item.ref_code;
  fields.ref_spk_embedding = item.ref_spk_embedding;
  fields.x_vector_only_mode = item.x_vector_only_mode;
  fields.icl_mode = item.icl_mode && !item.ref_text.isEmpty();
  if (!item.ref_text.isEmpty()) fields.ref_text = item.ref_text.toStdString();
  const std::string archive = write_prompt_archive(fields, "archive");
  // Written beside the target and renamed over it: a failed save leaves the old file.
  QSaveFile file(target.absoluteFilePath());
  if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(("cannot write in " + target.absolutePath()).toStdString());
  if (file.write(archive.data(), qint64(archive.size())) != qint64(archive.size()) || !file.commit())
    throw std::runtime_error(("cannot replace " + path).toStdString());
}

}  // namespace ondrel
