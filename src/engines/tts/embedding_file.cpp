/*
 * Loads and saves voice clone prompts through a tensor companion library that is opened once by
 * name and searched for three C functions. Both file calls first go through require_library, which
 * turns a recorded open failure into an exception. They then exchange data with the library
 * through OndrelPromptBuffers. Loading copies the library-owned arrays into a VoiceClonePromptItem
 * before handing them back to be freed. Saving points the buffers at local copies and writes a
 * temporary file that is then renamed into place.
 */
#include "engines/tts/embedding_file.h"


#include <cstdio>
#include <mutex>
#include <stdexcept>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "engines/tts/tensor/prompt_tensor_abi.h"
#include "platform/companion_library.h"

namespace ondrel {
namespace {

// Result of opening the library; an empty error means all three function pointers were found.
struct TensorLibrary {
  ondrel_tensor_save_prompt_fn save = nullptr;
  ondrel_tensor_load_prompt_fn load = nullptr;
  ondrel_tensor_free_prompt_fn free = nullptr;
  QString error;
};

// The library sits beside the core library (or on the loader's search path).
const TensorLibrary &tensor_library() {
  static TensorLibrary library;
  static std::once_flag once;
  // call_once makes the open happen once across threads; a failure is recorded, not retried, so
  // every later call reports the same error.
  std::call_once(once, [] {
    const CompanionLibrary opened = CompanionLibrary::open(QStringLiteral("ondrel_tensor"));
    if (!opened.is_open()) {
      library.error = QStringLiteral("the tensor library could not be opened (%1)").arg(opened.error());
      return;
    }
    library.save = reinterpret_cast<ondrel_tensor_save_prompt_fn>(opened.symbol("ondrel_tensor_save_prompt"));
    library.load = reinterpret_cast<ondrel_tensor_load_prompt_fn>(opened.symbol("ondrel_tensor_load_prompt"));
    library.free = reinterpret_cast<ondrel_tensor_free_prompt_fn>(opened.symbol("ondrel_tensor_free_prompt"));
    // Missing any one symbol marks the whole library unusable.
    if (!library.save || !library.load || !library.free) library.error = QStringLiteral("the tensor library is incomplete");
  });
  return library;
}

const TensorLibrary &require_library() {
  const TensorLibrary &library = tensor_library();
  if (!library.error.isEmpty()) throw std::runtime_error(library.error.toStdString());
  return library;
}

}  // namespace

bool tensor_library_available(QString *error) {
  const TensorLibrary &library = tensor_library();
  if (error) *error = library.error;
  return library.error.isEmpty();
}

VoiceClonePromptItem load_embedding_file(const QString &path) {
  const TensorLibrary &library = require_library();
  if (!QFileInfo(path).isFile()) throw std::runtime_error(("Embedding file not found: " + path).toStdString());
  OndrelPromptBuffers buffers{};
  char error[1024] = {0};
  // The library writes its message into this buffer; if the buffer stays empty, a generic text is
  // used.
  if (library.load(QFile::encodeName(path).constData(), &buffers, error, sizeof(error)) != 0)
    throw std::runtime_error(error[0] ? error : "the prompt file could not be read");
  VoiceClonePromptItem item;
  if (buffers.has_codes) item.ref_code.assign(buffers.codes, buffers.codes + buffers.code_count);
  if (buffers.has_embedding)
    item.ref_spk_embedding.assign(buffers.embedding, buffers.embedding + buffers.embedding_count);
  // The sequence form carries no flags or text, so both modes are off.
  if (buffers.form == ONDREL_PROMPT_SEQUENCE) {
    // A bare pair of tensors: codes and embedding, no text, no in-context mode.
    item.x_vector_only_mode = false;
    item.icl_mode = false;
  } else {
    // A map without the flags defaults to speaker-only mode off and in-context mode on.
    item.x_vector_only_mode = buffers.has_x_vector_only_mode ? buffers.x_vector_only_mode != 0 : false;
    item.icl_mode = buffers.has_icl_mode ? buffers.icl_mode != 0 : true;
    if (buffers.ref_text) item.ref_text = QString::fromUtf8(buffers.ref_text);
  }
  // In-context mode needs reference text, so it is switched off whenever none was read, whatever
  // the file said.
  if (item.ref_text.isEmpty()) item.icl_mode = false;
  // Freed only after the arrays and text have been copied into item.
  library.free(&buffers);
  return item;
}

void save_embedding_file(const VoiceClonePromptItem &item, const QString &path) {
  const TensorLibrary &library = require_library();
  if (item.ref_spk_embedding.empty()) throw std::runtime_error("the prompt has no speaker embedding");
  const QFileInfo target(path);
  if (!QDir().mkpath(target.absolutePath()))
    throw std::runtime_error(("cannot create folder " + target.absolutePath()).toStdString());
  // The temporary file sits in the target's folder, so the final rename stays within one file
  // system.
  QTemporaryFile temp(target.absolutePath() + QStringLiteral("/.embedding.XXXXXX"));
  if (!temp.open()) throw std::runtime_error(("cannot write in " + target.absolutePath()).toStdString());
  const QString temp_path = temp.fileName();
  // Closed so the library can open the file by name itself; QTemporaryFile still deletes it on
  // destruction if anything below throws.
  temp.close();
  // Copies are taken because the buffer fields take non-const pointers.
  std::vector<int64_t> codes = item.ref_code;
  std::vector<float> embedding = item.ref_spk_embedding;
  const QByteArray text = item.ref_text.toUtf8();
  OndrelPromptBuffers buffers{};
  buffers.form = ONDREL_PROMPT_MAP;
  buffers.format_version = 1;
  buffers.has_codes = codes.empty() ? 0 : 1;
  buffers.codes = codes.data();
  buffers.code_count = codes.size();
  buffers.has_embedding = 1;
  buffers.embedding = embedding.data();
  buffers.embedding_count = embedding.size();
  buffers.x_vector_only_mode = item.x_vector_only_mode;
  // Mirrors the load rule: in-context mode is saved as on only together with text.
  buffers.icl_mode = item.icl_mode && !item.ref_text.isEmpty();
  buffers.ref_text = item.ref_text.isEmpty() ? nullptr : const_cast<char *>(text.constData());
  char error[1024] = {0};
  if (library.save(QFile::encodeName(temp_path).constData(), &buffers, error, sizeof(error)) != 0)
    throw std::runtime_error(error[0] ? error : "the prompt file could not be written");
  if (std::rename(QFile::encodeName(temp_path).constData(), QFile::encodeName(target.absoluteFilePath()).constData()) != 0)
    throw std::runtime_error(("cannot replace " + path).toStdString());
  // After the rename the temporary name no longer exists, so auto-removal is turned off.
  temp.setAutoRemove(false);
}

}  // namespace ondrel
