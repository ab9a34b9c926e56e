// Reads and writes voice clone prompt files ("embedding.pt") with LibTorch.
// Only data is accepted: a dictionary of tensors, text and booleans (or a
// sequence of tensors). Nothing in a file can name code to run.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <caffe2/serialize/in_memory_adapter.h>
#include <caffe2/serialize/inline_container.h>
#include <torch/serialize.h>
#include <torch/torch.h>

#include "engines/tts/pickle_structure.h"
#include "engines/tts/tensor/prompt_tensor_abi.h"

namespace {

// 64 MiB: the whole file is read into memory, so larger files are refused before reading.
constexpr int64_t kMaxFileBytes = 64LL * 1024 * 1024;
// 4 Mi codes, at most 32 MiB once copied as int64.
constexpr int64_t kMaxCodes = 4LL * 1024 * 1024;
// The pickled structure of a prompt is a few hundred bytes; tensor data lives
// in records of its own.
constexpr size_t kMaxPickleBytes = 4 * 1024 * 1024;
// Written by every save; a loaded map stating another version is refused, while a map without the
// key loads with format_version 0.
constexpr int kFormatVersion = 1;

// snprintf truncates to size - 1 bytes and ends the text with a zero.
void set_error(char *error, size_t size, const std::string &text) {
  if (error == nullptr || size == 0) return;
  std::snprintf(error, size, "%s", text.c_str());
}

// Proves that every element a strided view can reach lies inside its storage: the last reachable
// element is storage_offset plus (size - 1) * stride summed over the dimensions, and any overflow
// counts as failure. Example: sizes (2, 3), strides (3, 1), offset 0 reach element 5, so the
// storage must hold 6 elements, 24 bytes for float; 20 bytes fail.
void check_tensor(const at::Tensor &t, const char *name) {
  if (!t.defined()) throw std::runtime_error(std::string(name) + " is an undefined tensor");
  if (t.layout() != at::kStrided) throw std::runtime_error(std::string(name) + " is not a dense tensor");
  if (!t.device().is_cpu()) throw std::runtime_error(std::string(name) + " is not on the processor");
  // Checked in the pickle already; checked again on what was built, before
  // any element is read.
  if (t.numel() == 0) return;
  int64_t last = t.storage_offset();
  for (int64_t d = 0; d < t.dim(); ++d) {
    if (t.size(d) < 0 || t.stride(d) < 0) throw std::runtime_error(std::string(name) + " has a negative size or stride");
    int64_t reach = 0;
    if (__builtin_mul_overflow(t.size(d) - 1, t.stride(d), &reach) || __builtin_add_overflow(last, reach, &last))
      throw std::runtime_error(std::string(name) + " reaches past any storage");
  }
  const uint64_t item = uint64_t(t.element_size());
  // Storage elements are nbytes divided by the element size, rounded down, so a partial trailing
  // element does not count; last + 1 elements must fit.
  if (last < 0 || uint64_t(last) + 1 > t.storage().nbytes() / item)
    throw std::runtime_error(std::string(name) + " is larger than its storage");
}

// Accepts shape (n) or (1, n) with n of 1024 or 2048, converts to contiguous float32 and refuses
// NaN or infinity; the copy is malloc'd so that ondrel_tensor_free_prompt can release it.
void take_embedding(const at::Tensor &tensor, OndrelPromptBuffers *out) {
  check_tensor(tensor, "ref_spk_embedding");
  if (!at::isFloatingType(tensor.scalar_type()))
    throw std::runtime_error("ref_spk_embedding must hold floating-point values");
  if (tensor.dim() > 2 || (tensor.dim() == 2 && tensor.size(0) != 1))
    throw std::runtime_error("ref_spk_embedding must be one vector");
  const int64_t count = tensor.numel();
  if (count != 1024 && count != 2048)
    throw std::runtime_error("ref_spk_embedding has " + std::to_string(count) + " values; expected 1024 or 2048");
  at::Tensor values = tensor.reshape({count}).to(at::kFloat).contiguous();
  if (!torch::isfinite(values).all().item<bool>()) throw std::runtime_error("ref_spk_embedding holds non-finite values");
  out->embedding = static_cast<float *>(std::malloc(size_t(count) * sizeof(float)));
  std::memcpy(out->embedding, values.data_ptr<float>(), size_t(count) * sizeof(float));
  out->embedding_count = size_t(count);
  out->has_embedding = 1;
}

// Bool counts as non-integral here. An empty tensor is allowed: one element is still allocated, so
// codes points at an allocation even when code_count is 0.
void take_codes(const at::Tensor &tensor, OndrelPromptBuffers *out) {
  check_tensor(tensor, "ref_code");
  if (!at::isIntegralType(tensor.scalar_type(), false)) throw std::runtime_error("ref_code must hold integers");
  const int64_t count = tensor.numel();
  if (count > kMaxCodes) throw std::runtime_error("ref_code is too large");
  at::Tensor values = tensor.reshape({count}).to(at::kLong).contiguous();
  out->codes = static_cast<int64_t *>(std::malloc(size_t(std::max<int64_t>(count, 1)) * sizeof(int64_t)));
  if (count > 0) std::memcpy(out->codes, values.data_ptr<int64_t>(), size_t(count) * sizeof(int64_t));
  out->code_count = size_t(count);
  out->has_codes = 1;
}

// A None value for ref_code, ref_spk_embedding or ref_text leaves its has_ flag at 0; the comma
// expressions set both the flag and the value.
void read_map(const c10::impl::GenericDict &dict, OndrelPromptBuffers *out) {
  out->form = ONDREL_PROMPT_MAP;
  for (const auto &entry : dict) {
    if (!entry.key().isString()) throw std::runtime_error("prompt keys must be text");
    const std::string key = entry.key().toStringRef();
    const c10::IValue &value = entry.value();
    if (key == "format_version") {
      if (!value.isInt()) throw std::runtime_error("format_version must be an integer");
      out->format_version = int(value.toInt());
      if (out->format_version != kFormatVersion)
        throw std::runtime_error("unsupported prompt format version " + std::to_string(value.toInt()));
    } else if (key == "ref_code") {
      if (value.isNone()) continue;
      if (!value.isTensor()) throw std::runtime_error("ref_code must be a tensor");
      take_codes(value.toTensor(), out);
    } else if (key == "ref_spk_embedding") {
      if (value.isNone()) continue;
      if (!value.isTensor()) throw std::runtime_error("ref_spk_embedding must be a tensor");
      take_embedding(value.toTensor(), out);
    } else if (key == "x_vector_only_mode" || key == "icl_mode") {
      if (!value.isBool()) throw std::runtime_error(key + " must be a boolean");
      if (key == "icl_mode") out->has_icl_mode = 1, out->icl_mode = value.toBool();
      else out->has_x_vector_only_mode = 1, out->x_vector_only_mode = value.toBool();
    } else if (key == "ref_text") {
      if (value.isNone()) continue;
      if (!value.isString()) throw std::runtime_error("ref_text must be text");
      const std::string &text = value.toStringRef();
      // Texts over 100000 bytes are refused; the copy keeps the terminating zero.
      if (text.size() > 100000) throw std::runtime_error("ref_text is too long");
      out->ref_text = static_cast<char *>(std::malloc(text.size() + 1));
      std::memcpy(out->ref_text, text.c_str(), text.size() + 1);
    }
    // Other keys are what other tools keep beside the prompt: not ours to judge.
  }
}

// A single item may be a map or a bare embedding. With two or more, a leading map is read alone
// and the rest ignored; otherwise the first two must be tensors, taken as codes then embedding,
// and any further items are ignored.
void read_sequence(const std::vector<c10::IValue> &items, OndrelPromptBuffers *out) {
  if (items.empty()) throw std::runtime_error("Unexpected empty list from create_voice_clone_prompt");
  if (items.size() == 1) {
    if (items[0].isGenericDict()) return read_map(items[0].toGenericDict(), out);
    if (items[0].isTensor()) {
      out->form = ONDREL_PROMPT_SEQUENCE;
      return take_embedding(items[0].toTensor(), out);  // a bare embedding
    }
    throw std::runtime_error("prompt list holds neither a map nor a tensor");
  }
  if (items[0].isGenericDict()) return read_map(items[0].toGenericDict(), out);
  out->form = ONDREL_PROMPT_SEQUENCE;
  if (!items[0].isTensor() || !items[1].isTensor()) throw std::runtime_error("prompt sequence must hold tensors");
  take_codes(items[0].toTensor(), out);
  take_embedding(items[1].toTensor(), out);
}

// A prompt file is a zip archive (what torch.save and torch::pickle_save
// write) whose "data.pkl" builds the value. Its structure is checked before
// LibTorch builds anything: a hostile file could otherwise nest values deeply
// enough to exhaust the stack, or tie them into a cycle.
void check_archive(const std::vector<char> &data) {
  // A zip archive begins with the bytes P and K; anything else is refused before LibTorch sees it.
  if (data.size() < 4 || data[0] != 'P' || data[1] != 'K')
    throw std::runtime_error("not a valid prompt file: it is not a zip archive");
  caffe2::serialize::PyTorchStreamReader reader(
      std::make_shared<caffe2::serialize::MemoryReadAdapter>(data.data(), static_cast<off_t>(data.size())));
  if (!reader.hasRecord("data.pkl")) throw std::runtime_error("not a valid prompt file: the archive holds no data.pkl");
  auto [pickle, size] = reader.getRecord("data.pkl");
  // The size is checked after the record is read but before anything parses it.
  if (size > kMaxPickleBytes) throw std::runtime_error("not a valid prompt file: its structure is too large");
  // Every storage the pickle names must be a record of the archive large
  // enough for it: LibTorch takes the pickle's word for both.
  std::map<std::string, std::optional<uint64_t>> sizes;
  // Looks up data/<key> once per key and caches misses as well, so a pickle naming one storage
  // many times costs a single archive lookup; nullopt means no such record exists.
  const ondrel::StorageRecordSize record_size = [&](const std::string &key) -> std::optional<uint64_t> {
    const auto known = sizes.find(key);
    if (known != sizes.end()) return known->second;
    std::optional<uint64_t> found;
    const std::string name = "data/" + key;
    if (reader.hasRecord(name)) found = uint64_t(std::get<1>(reader.getRecord(name)));
    sizes.emplace(key, found);
    return found;
  };
  try {
    ondrel::check_prompt_pickle(static_cast<const uint8_t *>(pickle.get()), size, record_size);
  } catch (const std::runtime_error &e) {
    // The checker's message is kept, prefixed so that every structural refusal reads alike.
    throw std::runtime_error(std::string("not a valid prompt file: ") + e.what());
  }
}

}  // namespace

// Zeroing after the frees leaves null pointers and zero counts, so a second call only frees null
// pointers, which does nothing.
extern "C" __attribute__((visibility("default"))) void ondrel_tensor_free_prompt(OndrelPromptBuffers *prompt) {
  if (prompt == nullptr) return;
  std::free(prompt->codes);
  std::free(prompt->embedding);
  std::free(prompt->ref_text);
  std::memset(prompt, 0, sizeof(*prompt));
}

extern "C" __attribute__((visibility("default"))) int ondrel_tensor_load_prompt(const char *path,
                                                                                OndrelPromptBuffers *out,
                                                                                char *error, size_t error_size) {
  // Zeroed first, so a failure part way through frees only what was already allocated, and a
  // failed load leaves every field cleared.
  std::memset(out, 0, sizeof(*out));
  try {
    // Opening at the end makes tellg give the file size.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    if (!file) throw std::runtime_error(std::string("cannot open ") + path);
    const std::streamoff size = file.tellg();
    if (size <= 0) throw std::runtime_error("the file is empty");
    if (size > kMaxFileBytes) throw std::runtime_error("the file is too large for a voice prompt");
    file.seekg(0);
    std::vector<char> data(static_cast<size_t>(size));
    file.read(data.data(), size);
    if (!file) throw std::runtime_error("the file could not be read completely");
    // The structure is checked on the raw bytes before pickle_load builds any value from them.
    check_archive(data);
    const c10::IValue value = torch::pickle_load(data);
    if (value.isGenericDict()) {
      read_map(value.toGenericDict(), out);
    } else if (value.isList()) {
      read_sequence(value.toListRef().vec(), out);
    } else if (value.isTuple()) {
      read_sequence(value.toTupleRef().elements().vec(), out);
    } else if (value.isTensor()) {
      // A file holding just one tensor is taken as a bare speaker embedding.
      out->form = ONDREL_PROMPT_SEQUENCE;
      take_embedding(value.toTensor(), out);
    } else {
      throw std::runtime_error("the file does not hold a voice prompt");
    }
    // Codes, mode flags and text are optional in every form; the embedding is not.
    if (!out->has_embedding) throw std::runtime_error("the prompt has no speaker embedding");
    return 0;
  } catch (const c10::Error &e) {
    // LibTorch's own errors are reported without their backtrace; on each failure the buffers are
    // freed and 1 is returned.
    ondrel_tensor_free_prompt(out);
    set_error(error, error_size, std::string("not a valid prompt file: ") + e.what_without_backtrace());
  } catch (const std::exception &e) {
    ondrel_tensor_free_prompt(out);
    set_error(error, error_size, e.what());
  } catch (...) {
    ondrel_tensor_free_prompt(out);
    set_error(error, error_size, "unknown error while reading the prompt file");
  }
  return 1;
}

namespace {

// The prompt as a plain pickle (protocol 2) of a dictionary of tensors, text,
// booleans and integers: exactly what torch.save writes for such a
// dictionary, so torch.load(path, weights_only=True) accepts it. LibTorch's
// own pickle_save tags containers with a TorchScript helper that the
// weights-only loader refuses.
class PromptPickle {
 public:
  // Protocol 2 header, an empty dictionary and a mark: every key and value pushed after it stays
  // on the stack until finish() adds SETITEMS (u) and STOP (.), so calls must alternate key, then
  // value.
  PromptPickle() { bytes_ += "\x80\x02}("; }

  void key(const std::string &name) { text(name); }
  // BINUNICODE: X, a 4-byte little-endian byte length, then the UTF-8 bytes.
  void text(const std::string &value) {
    bytes_ += 'X';
    little_endian(value.size(), 4);
    bytes_ += value;
  }
  // Uses the shortest form: 0-255 as K with one byte, up to 65535 as M with two, other 32-bit
  // values as J with four signed bytes. Example: 300 is M 0x2C 0x01; -1 is J FF FF FF FF.
  void integer(int64_t value) {
    if (value >= 0 && value < 256) {
      bytes_ += 'K';
      little_endian(uint64_t(value), 1);
    } else if (value >= 0 && value < 65536) {
      bytes_ += 'M';
      little_endian(uint64_t(value), 2);
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
      bytes_ += 'J';
      little_endian(uint64_t(uint32_t(int32_t(value))), 4);
    } else {
      throw std::runtime_error("integer too large for a prompt file");
    }
  }
  // The NEWTRUE and NEWFALSE opcodes.
  void boolean(bool value) { bytes_ += value ? '\x88' : '\x89'; }
  void none() { bytes_ += 'N'; }
  // A one-dimensional tensor whose data is the record "data/{storage_key}".
  void tensor(const char *storage_type, const std::string &storage_key, int64_t count) {
    // Calls torch._utils._rebuild_tensor_v2(storage, offset 0, size (count,), stride (1,), False,
    // OrderedDict()); the storage is the persistent id tuple ("storage", torch.<storage_type>,
    // key, "cpu", count), which the loader resolves to the archive record.
    bytes_ += "ctorch._utils\n_rebuild_tensor_v2\n((";
    text("storage");
    bytes_ += std::string("ctorch\n") + storage_type + "\n";
    text(storage_key);
    text("cpu");
    integer(count);
    bytes_ += "tQ";  // the persistent id tuple, then BINPERSID
    integer(0);      // storage offset
    integer(count);
    bytes_ += '\x85';  // size (count,)
    integer(1);
    bytes_ += '\x85';  // stride (1,)
    boolean(false);    // requires_grad
    bytes_ += "ccollections\nOrderedDict\n)Rt";  // no backward hooks; close the argument tuple
    bytes_ += 'R';
  }
  std::string finish() { return bytes_ + "u."; }

 private:
  // Writes the low count bytes of value, least significant first.
  void little_endian(uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes_ += char((value >> (8 * i)) & 0xff);
  }
  std::string bytes_;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) int ondrel_tensor_save_prompt(const char *path,
                                                                                const OndrelPromptBuffers *prompt,
                                                                                char *error, size_t error_size) {
  try {
    PromptPickle pickle;
    // Keys are written in a fixed order; ref_code is None when there are no codes.
    pickle.key("format_version");
    pickle.integer(kFormatVersion);
    pickle.key("ref_code");
    // Storage keys count from "0" in writing order, and each record is stored as data/<key>, the
    // name check_archive looks for on load: with codes, the codes are 0 and the embedding 1;
    // without them, the embedding is 0.
    int storages = 0;
    std::vector<std::pair<std::string, std::string>> records;  // name, bytes
    if (prompt->has_codes) {
      const std::string id = std::to_string(storages++);
      pickle.tensor("LongStorage", id, int64_t(prompt->code_count));
      records.emplace_back("data/" + id, std::string(reinterpret_cast<const char *>(prompt->codes),
                                                     prompt->code_count * sizeof(int64_t)));
    } else {
      pickle.none();
    }
    pickle.key("ref_spk_embedding");
    const std::string embedding_id = std::to_string(storages++);
    // The embedding is always written, as embedding_count floats read from embedding.
    pickle.tensor("FloatStorage", embedding_id, int64_t(prompt->embedding_count));
    records.emplace_back("data/" + embedding_id, std::string(reinterpret_cast<const char *>(prompt->embedding),
                                                             prompt->embedding_count * sizeof(float)));
    pickle.key("x_vector_only_mode");
    // Both modes are written from their values; the has_ flags are not read here.
    pickle.boolean(prompt->x_vector_only_mode != 0);
    pickle.key("icl_mode");
    pickle.boolean(prompt->icl_mode != 0);
    pickle.key("ref_text");
    if (prompt->ref_text) {
      pickle.text(prompt->ref_text);
    } else {
      pickle.none();
    }
    const std::string structure = pickle.finish();

    // The whole archive is built in memory first; the callback appends each chunk and reports it
    // as fully written.
    std::string archive;
    {
      caffe2::serialize::PyTorchStreamWriter writer([&archive](const void *data, size_t size) {
        archive.append(static_cast<const char *>(data), size);
        return size;
      });
      writer.writeRecord("data.pkl", structure.data(), structure.size());
      for (const auto &[name, bytes] : records) writer.writeRecord(name, bytes.data(), bytes.size());
      // writeEndOfFile finishes the archive; the writer's scope ends before the archive is used.
      writer.writeEndOfFile();
    }
    // trunc replaces any existing file; the check after close() catches errors that appear only
    // when buffered bytes are flushed.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) throw std::runtime_error(std::string("cannot write ") + path);
    file.write(archive.data(), std::streamsize(archive.size()));
    file.close();
    if (!file) throw std::runtime_error(std::string("cannot write ") + path);
    return 0;
  } catch (const c10::Error &e) {
    set_error(error, error_size, e.what_without_backtrace());
  } catch (const std::exception &e) {
    set_error(error, error_size, e.what());
  }
  return 1;
}
