/*
 * Checks, without the tensor library, whether the bytes of a zip-packed voice prompt can be
 * loaded. Archive finds the end-of-directory record (and the zip64 one when its locator is
 * present), walks the central directory, checks each record's local header and data against the
 * buffer, and indexes records by full name, throwing runtime_error on any damage.
 * prompt_archive_problem then looks for the version record and data.pkl under the first record's
 * folder and, for a stored pickle, hands its bytes and a size lookup for data/ records to
 * check_prompt_pickle. Every thrown std::exception becomes the returned reason, and an empty
 * string means nothing was found wrong.
 */
#include "engines/tts/prompt_archive_check.h"

#include <map>
#include <optional>
#include <stdexcept>

#include "engines/tts/pickle_structure.h"
#include "utils/regular_file_reader.h"

namespace ondrel {
namespace {

// The limits the loader holds a prompt file to.
constexpr qint64 kMaxPromptFileBytes = 64LL * 1024 * 1024;
constexpr uint64_t kMaxPickleBytes = 4 * 1024 * 1024;

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndOfDirectory = 0x06054b50;
constexpr uint32_t kZip64Locator = 0x07064b50;
constexpr uint32_t kZip64EndOfDirectory = 0x06064b50;
// A 32-bit size or offset field holding this value has its real value in the zip64 extra field,
// which read_large_sizes reads.
constexpr uint32_t kUnknown32 = 0xFFFFFFFF;

// One directory entry whose bounds have been checked; method 0 means stored without packing, and
// data_offset is the first stored byte after the local header.
struct Record {
  uint16_t method = 0;
  uint64_t stored_size = 0;  // as kept in the archive
  uint64_t size = 0;         // once unpacked
  uint64_t data_offset = 0;
};

class Archive {
 public:
  // The whole directory is parsed here, so an existing Archive holds only records that lie inside
  // the buffer; the bytes are not copied and must outlive the Archive.
  Archive(const uint8_t *data, size_t size) : data_(data), size_(size) { read_directory(); }

  // Names are relative to the first record's folder: with prefix_ "voice/", find("data.pkl") looks
  // up "voice/data.pkl".
  const Record *find(const std::string &name) const {
    const auto found = records_.find(prefix_ + name);
    return found == records_.end() ? nullptr : &found->second;
  }
  std::pair<const uint8_t *, size_t> stored_bytes(const Record &record) const {
    return {data_ + record.data_offset, size_t(record.stored_size)};
  }

 private:
  [[noreturn]] static void fail(const std::string &what) { throw std::runtime_error(what); }

  // Reads an unsigned little-endian number of the given byte count, bounds-checked with a
  // subtraction that cannot overflow; bytes 0x34 0x12 give 0x1234.
  uint64_t number(uint64_t at, int bytes) const {
    if (at > size_ || uint64_t(bytes) > size_ - at) fail("the archive is cut short");
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | data_[at + uint64_t(i)];
    return value;
  }

  // The end-of-directory record is the last thing in the file, before a comment of at most 64 KiB.
  uint64_t find_end_of_directory() const {
    // 22 bytes is the fixed end-record size; the scan runs from size_ - 22 back at most 65535
    // bytes, the longest comment, and accepts a signature only when its comment length at +20 ends
    // the record exactly at the file's end, so signature-like bytes inside a comment are skipped.
    if (size_ < 22) fail("it is too short to be a zip archive");
    const uint64_t earliest = size_ > 22 + 65535 ? size_ - 22 - 65535 : 0;
    for (uint64_t at = size_ - 22 + 1; at-- > earliest;) {
      if (number(at, 4) == kEndOfDirectory && at + 22 + number(at + 20, 2) == size_) return at;
    }
    fail("it is not a zip archive (no directory at its end)");
  }

  void read_directory() {
    const uint64_t end = find_end_of_directory();
    uint64_t entries = number(end + 10, 2);
    uint64_t directory_size = number(end + 12, 4);
    uint64_t directory_offset = number(end + 16, 4);
    // A zip64 locator sits 20 bytes before the end record; its field at +8 is the offset of the
    // zip64 end record, whose 64-bit count, size and offset replace the classic ones.
    if (end >= 20 && number(end - 20, 4) == kZip64Locator) {
      const uint64_t zip64 = number(end - 20 + 8, 8);
      if (number(zip64, 4) != kZip64EndOfDirectory) fail("its large-archive directory record is missing");
      entries = number(zip64 + 32, 8);
      directory_size = number(zip64 + 40, 8);
      directory_offset = number(zip64 + 48, 8);
    }
    if (directory_offset > size_ || directory_size > size_ - directory_offset)
      fail("its directory lies outside the file");
    // Each entry takes at least 46 bytes: a count beyond that is a lie.
    if (entries > directory_size / 46) fail("its directory promises more records than it holds");
    const uint64_t directory_end = directory_offset + directory_size;
    uint64_t at = directory_offset;
    for (uint64_t i = 0; i < entries; ++i) {
      if (at + 46 > directory_end || number(at, 4) != kCentralHeader) fail("its directory is damaged");
      Record record;
      record.method = uint16_t(number(at + 10, 2));
      record.stored_size = number(at + 20, 4);
      record.size = number(at + 24, 4);
      const uint64_t name_length = number(at + 28, 2), extra_length = number(at + 30, 2),
                     comment_length = number(at + 32, 2);
      uint64_t local = number(at + 42, 4);
      const uint64_t name_at = at + 46;
      if (name_length + extra_length + comment_length > directory_end - name_at)
        fail("its directory is damaged");
      const std::string name(reinterpret_cast<const char *>(data_ + name_at), size_t(name_length));
      // Must run before local is used, because a zip64 field can replace the local offset as well
      // as both sizes.
      read_large_sizes(name_at + name_length, extra_length, &record, &local);
      at = name_at + name_length + extra_length + comment_length;

      if (number(local, 4) != kLocalHeader) fail("record " + name + " does not start where the directory says");
      // The data offset comes from the local header's own name and extra lengths, which can differ
      // from the directory's: a local header at 100 with a 12-byte name and no extra puts data at
      // 142.
      const uint64_t header = 30 + number(local + 26, 2) + number(local + 28, 2);
      if (local > size_ || header > size_ - local) fail("record " + name + " lies outside the file");
      record.data_offset = local + header;
      if (record.stored_size > size_ - record.data_offset) fail("record " + name + " runs past the end of the file");
      // A stored record must give equal sizes, so the unpacked size looked up for it matches the
      // bytes that are there.
      if (record.method == 0 && record.stored_size != record.size) fail("record " + name + " gives two sizes");
      if (i == 0) {
        // The loader takes the folder of the first record as the archive's own.
        const auto slash = name.find('/');
        if (slash == std::string::npos) fail("its records are not in a folder");
        prefix_ = name.substr(0, slash + 1);
      }
      // Duplicate names are rejected so a lookup never has to choose between two records.
      if (!records_.emplace(name, record).second) fail("it holds two records named " + name);
    }
  }

  // Sizes and offsets too large for the classic fields are in a "zip64" extra field.
  void read_large_sizes(uint64_t at, uint64_t length, Record *record, uint64_t *local) const {
    // Walks tag-and-length blocks; in a tag 1 block, 64-bit values appear only for fields marked
    // kUnknown32, in the order unpacked size, stored size, local offset, which is why take runs in
    // that order and skips unmarked fields. Other tags are stepped over.
    const uint64_t end = at + length;
    while (at + 4 <= end) {
      const uint64_t tag = number(at, 2), field = number(at + 2, 2);
      if (field > end - at - 4) fail("its directory is damaged");
      if (tag == 1) {
        uint64_t value = at + 4;
        const auto take = [&](uint64_t *target) {
          if (*target != kUnknown32) return;
          if (value + 8 > at + 4 + field) fail("its directory is damaged");
          *target = number(value, 8);
          value += 8;
        };
        take(&record->size);
        take(&record->stored_size);
        take(local);
      }
      at += 4 + field;
    }
  }

  const uint8_t *data_;
  size_t size_;
  std::string prefix_;
  std::map<std::string, Record> records_;
};

}  // namespace

// The version record may be "version" or ".data/version". The size limit uses the unpacked size
// before the method is looked at; only a stored pickle is walked, and its lookup maps a key k to
// the unpacked size of "data/k", or nullopt when absent.
std::string prompt_archive_problem(const uint8_t *data, size_t size) {
  try {
    const Archive archive(data, size);
    if (!archive.find("version") && !archive.find(".data/version")) return "the archive holds no version record";
    const Record *pickle = archive.find("data.pkl");
    if (!pickle) return "the archive holds no data.pkl";
    if (pickle->size > kMaxPickleBytes) return "its structure is too large";
    // A packed pickle is left to the loader, which can unpack it.
    if (pickle->method != 0) return {};
    const auto [bytes, length] = archive.stored_bytes(*pickle);
    check_prompt_pickle(bytes, length, [&](const std::string &key) -> std::optional<uint64_t> {
      const Record *record = archive.find("data/" + key);
      if (!record) return std::nullopt;
      return record->size;
    });
    return {};
  } catch (const std::exception &e) {
    return e.what();
  }
}

// Reader errors come back unchanged, an empty file is named as such, and an archive problem is
// wrapped as "not a valid prompt file: ..."; a null QString means the file passed.
QString prompt_file_problem(const QString &path) {
  const RegularFileRead file = read_regular_file(path, kMaxPromptFileBytes);
  if (!file.ok()) return file.error;
  if (file.bytes.isEmpty()) return QStringLiteral("the file is empty");
  const std::string problem =
      prompt_archive_problem(reinterpret_cast<const uint8_t *>(file.bytes.constData()), size_t(file.bytes.size()));
  return problem.empty() ? QString() : QStringLiteral("not a valid prompt file: %1").arg(QString::fromStdString(problem));
}

}  // namespace ondrel
