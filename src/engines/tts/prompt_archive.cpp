/*
 * Reads and writes voice prompt files in the zip-of-pickle layout torch.save produces, without
 * running any pickle code. Writing builds a pickle of a dictionary with PickleWriter, keeps each
 * tensor's raw bytes as a record of its own, and packs everything with zip_archive as stored
 * entries whose data starts on 64-byte boundaries. Reading goes the other way: read_zip_index maps
 * record names to byte ranges and verifies their CRCs, check_prompt_pickle vets the structure,
 * Unpickler rebuilds it as a tree of Values that holds only data, and FieldReader turns the
 * dictionary, sequence or bare-tensor form into PromptArchiveFields. Every failure throws
 * std::runtime_error through fail().
 */
#include "engines/tts/prompt_archive.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <utility>

#include "engines/tts/pickle_structure.h"

namespace ondrel {
namespace {

// Upper bound on a whole prompt file; read_prompt_archive refuses larger input before any parsing.
constexpr size_t kMaxArchiveBytes = 64u * 1024 * 1024;
// Cap on the data.pkl record's length, checked before it is copied out and unpickled.
constexpr size_t kMaxPickleBytes = 4u * 1024 * 1024;
// Cap on the number of ref_code values taken from a tensor.
constexpr size_t kMaxCodes = 4u * 1024 * 1024;
// The only format_version map() accepts, and the one write_prompt_archive writes.
constexpr int kFormatVersion = 1;
// Tensor records start on this boundary, as torch.save places them (memory-mappable).
constexpr size_t kRecordAlignment = 64;

// Single throw point, so every error surfaces as std::runtime_error; [[noreturn]] lets it end
// branches that must not fall through, such as the last line of call().
[[noreturn]] void fail(const std::string &text) { throw std::runtime_error(text); }

// --- zip archive (stored entries only) --------------------------------------------------

uint32_t crc32_of(const std::string &bytes) {
  // Table-driven reflected CRC-32 as zip records it; the table is built once, on first use, by a
  // static initialiser.
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  // Starts at all ones and is inverted at the end, so an empty string yields 0.
  uint32_t crc = 0xffffffffu;
  for (unsigned char byte : bytes) crc = table[(crc ^ byte) & 0xff] ^ (crc >> 8);
  return crc ^ 0xffffffffu;
}

// Appends |value| as |bytes| little-endian bytes, dropping higher bits; e.g. put(out, 0x0102, 2)
// appends 0x02, then 0x01.
void put(std::string &out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += char((value >> (8 * i)) & 0xff);
}

// The second test catches offsets so large that at + bytes wraps around, which would otherwise
// pass the length test.
uint64_t get(const std::string &in, size_t at, int bytes) {
  if (at + size_t(bytes) > in.size() || at + size_t(bytes) < at) fail("not a valid prompt file: the archive is cut short");
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t(uint8_t(in[at + size_t(i)])) << (8 * i);
  return value;
}

// Writes stored entries in the given order: each local header and its data go out first while the
// matching central directory entry is collected, then the directory and the end record follow the
// last entry. Offsets and sizes take 4 bytes, hence the size check.
std::string zip_archive(const std::vector<std::pair<std::string, std::string>> &records) {
  std::string out;
  std::string directory;
  for (const auto &[name, data] : records) {
    if (out.size() > 0xffffffffu || data.size() > 0xffffffffu) fail("the prompt file would be too large");
    const size_t header_offset = out.size();
    const uint32_t crc = crc32_of(data);
    // Padding in the extra field puts the data on the record boundary.
    const size_t header_end = header_offset + 30 + name.size();
    // The data follows the 30-byte header, the name, the extra field's own 4-byte header and the
    // padding. Example: the first record, at offset 0 with an 18-character name, ends its header
    // at 48; 52 % 64 = 52, so padding = 12 and the data starts at 64.
    size_t padding = (kRecordAlignment - (header_end + 4) % kRecordAlignment) % kRecordAlignment;
    put(out, 0x04034b50, 4);
    put(out, 20, 2);  // version needed: 2.0
    put(out, 0, 2);   // flags
    put(out, 0, 2);   // stored, not compressed
    put(out, 0, 2);   // time
    put(out, 0x21, 2);  // date: 1980-01-01
    put(out, crc, 4);
    put(out, data.size(), 4);
    put(out, data.size(), 4);
    put(out, name.size(), 2);
    // The local extra field's length covers its 2-byte id and 2-byte size plus the padding.
    put(out, 4 + padding, 2);
    out += name;
    put(out, 0x4650, 2);  // an extra field of the program's own: padding
    put(out, padding, 2);
    out.append(padding, 'Z');
    out += data;

    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);  // made by: 2.0
    put(directory, 20, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0x21, 2);
    put(directory, crc, 4);
    put(directory, data.size(), 4);
    put(directory, data.size(), 4);
    put(directory, name.size(), 2);
    put(directory, 0, 2);  // extra
    put(directory, 0, 2);  // comment
    put(directory, 0, 2);  // disk
    put(directory, 0, 2);  // internal attributes
    put(directory, 0, 4);  // external attributes
    // The central entry carries no extra field, so a reader must take the data's position from the
    // local header's own name and extra lengths, as read_zip_index does.
    put(directory, header_offset, 4);
    directory += name;
  }
  // The directory follows all the data; its offset and size go into the end record below.
  const size_t directory_offset = out.size();
  out += directory;
  // End of central directory: both disk numbers zero, the entry count twice, the directory's size
  // and offset, and no comment.
  put(out, 0x06054b50, 4);
  put(out, 0, 2);
  put(out, 0, 2);
  put(out, records.size(), 2);
  put(out, records.size(), 2);
  put(out, directory.size(), 4);
  put(out, directory_offset, 4);
  put(out, 0, 2);
  return out;
}

// name -> (offset of the data, size)
using ZipIndex = std::map<std::string, std::pair<size_t, size_t>>;

// Maps each record name to where its data starts and how long it is, accepting only stored,
// unencrypted entries without zip64 markers whose CRC matches. A later entry with a duplicate name
// replaces the earlier one.
ZipIndex read_zip_index(const std::string &in) {
  if (in.size() < 22 || in.compare(0, 2, "PK") != 0) fail("not a valid prompt file: it is not a zip archive");
  // The end record sits in the last 22 bytes plus a comment of up to 65535.
  size_t end = std::string::npos;
  // Only the tail can hold the end record, so the scan covers at most 65557 bytes however large
  // the file is.
  const size_t earliest = in.size() > 22 + 65535 ? in.size() - 22 - 65535 : 0;
  // Scans backward from the last position a 22-byte record can start, down to and including
  // |earliest|, so the match nearest the end is used.
  for (size_t at = in.size() - 22 + 1; at-- > earliest;) {
    if (get(in, at, 4) == 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end == std::string::npos) fail("not a valid prompt file: the archive has no directory");
  // Total entry count at offset 10 and the directory's offset at 16 of the end record; get()
  // bounds-checks every read.
  const uint64_t entries = get(in, end + 10, 2);
  size_t at = size_t(get(in, end + 16, 4));
  ZipIndex index;
  for (uint64_t i = 0; i < entries; ++i) {
    if (get(in, at, 4) != 0x02014b50) fail("not a valid prompt file: the archive's directory is damaged");
    const uint64_t flags = get(in, at + 8, 2);
    const uint64_t method = get(in, at + 10, 2);
    const uint32_t crc = uint32_t(get(in, at + 16, 4));
    const uint64_t compressed = get(in, at + 20, 4);
    const uint64_t size = get(in, at + 24, 4);
    const uint64_t name_length = get(in, at + 28, 2);
    const uint64_t extra_length = get(in, at + 30, 2);
    const uint64_t comment_length = get(in, at + 32, 2);
    const uint64_t header = get(in, at + 42, 4);
    // Only the name is bounds-checked here; the extra and comment lengths just step to the next
    // entry, whose reads get() checks.
    if (at + 46 + name_length > in.size()) fail("not a valid prompt file: the archive's directory is damaged");
    const std::string name = in.substr(at + 46, name_length);
    at += 46 + name_length + extra_length + comment_length;
    // All-ones sizes or offsets mark zip64 fields, which this reader does not follow.
    if (compressed == 0xffffffffu || size == 0xffffffffu || header == 0xffffffffu)
      fail("not a valid prompt file: the archive is too large");
    // Method 0 is stored; bit 0 of the flags marks encryption.
    if (method != 0 || compressed != size || (flags & 1))
      fail("not a valid prompt file: the archive's record " + name + " is compressed or encrypted");
    if (get(in, header, 4) != 0x04034b50) fail("not a valid prompt file: the archive's record " + name + " is damaged");
    // 30 bytes plus the local header's own name and extra lengths, which can differ from the
    // central entry's: the writer pads only the local one.
    const size_t data = size_t(header + 30 + get(in, header + 26, 2) + get(in, header + 28, 2));
    // Written as two tests so that data + size cannot overflow.
    if (data > in.size() || size > in.size() - data)
      fail("not a valid prompt file: the archive's record " + name + " is cut short");
    // Each record is copied and checksummed here, so damage anywhere in the file is caught before
    // any parsing.
    if (crc32_of(in.substr(data, size)) != crc)
      fail("not a valid prompt file: the archive's record " + name + " is damaged");
    index[name] = {data, size_t(size)};
  }
  return index;
}

// --- pickle -----------------------------------------------------------------------------

class PickleWriter {
 public:
  // Opens a protocol-2 pickle with an empty dictionary and a MARK; callers then write key and
  // value in turn, and finish() closes them with SETITEMS, so an odd number of items would pair
  // wrongly.
  PickleWriter() { bytes_ += "\x80\x02}("; }
  // BINUNICODE: a 4-byte little-endian length, then the bytes.
  void text(const std::string &value) {
    bytes_ += 'X';
    put(bytes_, value.size(), 4);
    bytes_ += value;
  }
  // Picks the shortest form: BININT1 below 256, BININT2 below 65536, else the signed 4-byte
  // BININT; e.g. 300 becomes 'M' 0x2c 0x01 and -1 becomes 'J' ff ff ff ff.
  void integer(int64_t value) {
    if (value >= 0 && value < 256) {
      bytes_ += 'K';
      put(bytes_, uint64_t(value), 1);
    } else if (value >= 0 && value < 65536) {
      bytes_ += 'M';
      put(bytes_, uint64_t(value), 2);
    } else if (value >= INT32_MIN && value <= INT32_MAX) {
      bytes_ += 'J';
      put(bytes_, uint32_t(int32_t(value)), 4);
    } else {
      fail("integer too large for a prompt file");
    }
  }
  // NEWTRUE or NEWFALSE.
  void boolean(bool value) { bytes_ += value ? '\x88' : '\x89'; }
  void none() { bytes_ += 'N'; }
  // _rebuild_tensor_v2(storage, 0, (count,), (1,), False, OrderedDict()) of a
  // one-dimensional tensor whose storage is the record data/<key>.
  void tensor(const char *storage_type, const std::string &key, int64_t count) {
    // Two MARKs: the outer one gathers the rebuild call's six arguments, the inner one the
    // five-part persistent id written next and closed by the 't' below.
    bytes_ += "ctorch._utils\n_rebuild_tensor_v2\n((";
    text("storage");
    bytes_ += std::string("ctorch\n") + storage_type + "\n";
    text(key);
    text("cpu");
    integer(count);
    bytes_ += "tQ";  // the persistent id, then BINPERSID
    integer(0);
    // Size tuple (count,) via TUPLE1, then the stride tuple (1,) the same way.
    integer(count);
    bytes_ += '\x85';
    integer(1);
    bytes_ += '\x85';
    boolean(false);
    // OrderedDict() from an empty tuple and REDUCE; the final 't' closes the outer MARK into the
    // argument tuple.
    bytes_ += "ccollections\nOrderedDict\n)Rt";
    bytes_ += 'R';
  }
  // SETITEMS stores every pair since the opening MARK, then STOP.
  std::string finish() { return bytes_ + "u."; }

 private:
  std::string bytes_;
};

// What the unpickler builds. Only data: the two callables a prompt uses are
// applied on the spot, anything else is refused.
struct Value;
using ValuePtr = std::shared_ptr<Value>;
// Which fields matter depends on |kind|. Nodes are shared by pointer, so a value memoized and
// fetched again, or duplicated, is the same object, and items added through one reference show
// through all.
struct Value {
  // MARK only ever sits on the stack as a boundary; pop() and top() refuse it, so only
  // pop_to_mark() removes one.
  enum class Kind { NONE, BOOL, INT, FLOAT, TEXT, BYTES, TUPLE, LIST, DICT, GLOBAL, STORAGE, TENSOR, MARK };
  Kind kind = Kind::NONE;
  bool boolean = false;
  int64_t integer = 0;
  double real = 0;
  std::string text;  // TEXT, BYTES; GLOBAL "module name"; STORAGE its record key
  std::vector<ValuePtr> items;                     // TUPLE, LIST
  std::vector<std::pair<ValuePtr, ValuePtr>> dict;  // DICT, in insertion order
  // STORAGE: element type; TENSOR: its storage and layout
  std::string storage_type;
  ValuePtr storage;
  int64_t offset = 0;
  std::vector<int64_t> sizes, strides;
};

ValuePtr make(Value::Kind kind) {
  auto value = std::make_shared<Value>();
  value->kind = kind;
  return value;
}

// Runs a pickle held in a string it borrows, which must outlive it, with an explicit stack and
// memo; only the opcodes a prompt uses are supported, and the two known calls become data on the
// spot.
class Unpickler {
 public:
  explicit Unpickler(const std::string &bytes) : in_(bytes) {}

  // Executes opcodes until STOP and returns the value then on top; any read past the end, unknown
  // opcode or stack misuse throws.
  ValuePtr run() {
    for (;;) {
      const uint8_t op = byte();
      switch (op) {
        case 0x80: byte(); break;           // PROTO
        // FRAME only groups bytes already in the stream, so its 8-byte length is skipped.
        case 0x95: take(8); break;          // FRAME
        case '.': return pop();             // STOP
        case '(': stack_.push_back(make(Value::Kind::MARK)); break;
        case '0': pop(); break;
        case '1': pop_to_mark(); break;
        case '2': push(top()); break;
        case 'N': push(make(Value::Kind::NONE)); break;
        case 0x88: case 0x89: { auto v = make(Value::Kind::BOOL); v->boolean = op == 0x88; push(v); break; }
        // BININT is signed: 0xffffffff reads as -1.
        case 'J': integer(int32_t(uint32_t(number(4)))); break;
        case 'K': integer(int64_t(number(1))); break;
        case 'M': integer(int64_t(number(2))); break;
        case 0x8a: {  // LONG1
          const size_t n = size_t(number(1));
          if (n > 8) fail("an integer is too large");
          const std::string digits = take(n);
          uint64_t raw = 0;
          for (size_t i = 0; i < n; ++i) raw |= uint64_t(uint8_t(digits[i])) << (8 * i);
          // Sign-extends a short negative LONG1: n = 1 with byte 0xff gives raw = 0xff, then all
          // higher bits set, so -1. With n = 8 the sign is already in place, and n = 0 gives 0.
          if (n > 0 && n < 8 && (uint8_t(digits[n - 1]) & 0x80)) raw |= ~uint64_t(0) << (8 * n);
          integer(int64_t(raw));
          break;
        }
        case 'G': {
          uint64_t raw = 0;
          const std::string b = take(8);
          // BINFLOAT is big-endian, so the bytes are folded most significant first before the bits
          // are copied into the double.
          for (int i = 0; i < 8; ++i) raw = (raw << 8) | uint8_t(b[size_t(i)]);
          auto v = make(Value::Kind::FLOAT);
          std::memcpy(&v->real, &raw, 8);
          push(v);
          break;
        }
        // BINUNICODE, SHORT_BINUNICODE and BINUNICODE8 differ only in the width of their length;
        // the bytes are kept as they are.
        case 'X': text(Value::Kind::TEXT, number(4)); break;
        case 0x8c: text(Value::Kind::TEXT, number(1)); break;
        case 0x8d: text(Value::Kind::TEXT, number(8)); break;
        case 'C': text(Value::Kind::BYTES, number(1)); break;
        case 'B': text(Value::Kind::BYTES, number(4)); break;
        // GLOBAL reads module and name as two lines and joins them with a space, the form call()
        // and element_type() compare against.
        case 'c': {
          auto v = make(Value::Kind::GLOBAL);
          const std::string module = line();
          v->text = module + " " + line();
          push(v);
          break;
        }
        case 0x93: {  // STACK_GLOBAL
          // STACK_GLOBAL: the name is on top, the module beneath it.
          const ValuePtr name = pop(), module = pop();
          auto v = make(Value::Kind::GLOBAL);
          v->text = module->text + " " + name->text;
          push(v);
          break;
        }
        // BINPERSID: the persistent id tuple becomes a STORAGE node.
        case 'Q': push(storage(pop())); break;
        case ']': push(make(Value::Kind::LIST)); break;
        case ')': push(make(Value::Kind::TUPLE)); break;
        case '}': push(make(Value::Kind::DICT)); break;
        case 'l': case 't': {
          auto v = make(op == 'l' ? Value::Kind::LIST : Value::Kind::TUPLE);
          v->items = pop_to_mark();
          push(v);
          break;
        }
        case 0x85: case 0x86: case 0x87: {
          auto v = make(Value::Kind::TUPLE);
          // TUPLE1 to TUPLE3: the size is op - 0x84, filled from the top down so the pushed order
          // is kept.
          v->items.resize(size_t(op - 0x84));
          for (size_t i = v->items.size(); i-- > 0;) v->items[i] = pop();
          push(v);
          break;
        }
        case 'd': {
          auto v = make(Value::Kind::DICT);
          set_items(v, pop_to_mark());
          push(v);
          break;
        }
        // APPEND and APPENDS need a LIST beneath; anything else there throws.
        case 'a': { const ValuePtr item = pop(); list_of(top())->items.push_back(item); break; }
        case 'e': {
          std::vector<ValuePtr> items = pop_to_mark();
          auto &list = list_of(top())->items;
          list.insert(list.end(), items.begin(), items.end());
          break;
        }
        // SETITEM pops the value, then the key.
        case 's': { const ValuePtr value = pop(), key = pop(); set_items(top(), {key, value}); break; }
        case 'u': { std::vector<ValuePtr> items = pop_to_mark(); set_items(top(), items); break; }
        case 'R': { const ValuePtr arguments = pop(), callable = pop(); push(call(callable, arguments)); break; }
        case 'b': pop(); break;  // BUILD: the state of an OrderedDict, which a prompt never fills
        // BINPUT, LONG_BINPUT and MEMOIZE store the top without popping it; MEMOIZE uses the
        // memo's current size as its key.
        case 'q': memo_[number(1)] = top(); break;
        case 'r': memo_[number(4)] = top(); break;
        case 0x94: memo_[memo_.size()] = top(); break;
        // BINGET and LONG_BINGET push the stored pointer itself, not a copy.
        case 'h': push(memo(number(1))); break;
        case 'j': push(memo(number(4))); break;
        default: fail("the prompt structure holds an opcode a prompt never uses");
      }
    }
  }

 private:
  uint8_t byte() {
    if (at_ >= in_.size()) fail("the prompt structure is cut short");
    return uint8_t(in_[at_++]);
  }
  std::string take(uint64_t count) {
    // at_ never exceeds in_.size(), so the subtraction cannot wrap.
    if (count > in_.size() - at_) fail("the prompt structure is cut short");
    std::string bytes = in_.substr(at_, size_t(count));
    at_ += size_t(count);
    return bytes;
  }
  uint64_t number(int bytes) {
    const std::string b = take(uint64_t(bytes));
    uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= uint64_t(uint8_t(b[size_t(i)])) << (8 * i);
    return value;
  }
  // The text up to the next newline; the newline itself is consumed.
  std::string line() {
    const size_t end = in_.find('\n', at_);
    if (end == std::string::npos) fail("the prompt structure is cut short");
    std::string text = in_.substr(at_, end - at_);
    at_ = end + 1;
    return text;
  }
  void integer(int64_t value) {
    auto v = make(Value::Kind::INT);
    v->integer = value;
    push(v);
  }
  void text(Value::Kind kind, uint64_t length) {
    auto v = make(kind);
    v->text = take(length);
    push(v);
  }
  void push(ValuePtr value) { stack_.push_back(std::move(value)); }
  ValuePtr pop() {
    if (stack_.empty() || stack_.back()->kind == Value::Kind::MARK) fail("the prompt structure is damaged");
    ValuePtr value = stack_.back();
    stack_.pop_back();
    return value;
  }
  const ValuePtr &top() {
    if (stack_.empty() || stack_.back()->kind == Value::Kind::MARK) fail("the prompt structure is damaged");
    return stack_.back();
  }
  // Returns everything above the nearest MARK in pushed order and removes it together with that
  // MARK; a stack without one throws.
  std::vector<ValuePtr> pop_to_mark() {
    size_t mark = stack_.size();
    while (mark > 0 && stack_[mark - 1]->kind != Value::Kind::MARK) --mark;
    if (mark == 0) fail("the prompt structure is damaged");
    std::vector<ValuePtr> items(stack_.begin() + std::ptrdiff_t(mark), stack_.end());
    stack_.resize(mark - 1);
    return items;
  }
  ValuePtr memo(uint64_t key) {
    const auto found = memo_.find(key);
    if (found == memo_.end()) fail("the prompt structure is damaged");
    return found->second;
  }
  static const ValuePtr &list_of(const ValuePtr &value) {
    if (value->kind != Value::Kind::LIST) fail("the prompt structure is damaged");
    return value;
  }
  // Adds key/value pairs in insertion order; a text key equal to an existing one replaces that
  // value, as a Python dict would, while other keys are always appended.
  static void set_items(const ValuePtr &dict, const std::vector<ValuePtr> &items) {
    if (dict->kind != Value::Kind::DICT || items.size() % 2 != 0) fail("the prompt structure is damaged");
    for (size_t i = 0; i < items.size(); i += 2) {
      bool replaced = false;
      for (auto &entry : dict->dict) {
        if (entry.first->kind == Value::Kind::TEXT && items[i]->kind == Value::Kind::TEXT &&
            entry.first->text == items[i]->text) {
          entry.second = items[i + 1];
          replaced = true;
        }
      }
      if (!replaced) dict->dict.emplace_back(items[i], items[i + 1]);
    }
  }
  // ('storage', torch.<Type>Storage, key, location, count)
  static ValuePtr storage(const ValuePtr &id) {
    // Keeps the global's text, e.g. "torch FloatStorage", as the element type and the third item
    // as the record key; location and count are not used here.
    if (id->kind != Value::Kind::TUPLE || id->items.size() != 5 || id->items[0]->text != "storage" ||
        id->items[1]->kind != Value::Kind::GLOBAL || id->items[2]->kind != Value::Kind::TEXT)
      fail("the prompt structure names a storage it does not describe");
    auto v = make(Value::Kind::STORAGE);
    v->storage_type = id->items[1]->text;
    v->text = id->items[2]->text;
    return v;
  }
  static std::vector<int64_t> integers(const ValuePtr &tuple) {
    if (tuple->kind != Value::Kind::TUPLE) fail("a tensor's shape is not a tuple");
    std::vector<int64_t> values;
    for (const ValuePtr &item : tuple->items) {
      if (item->kind != Value::Kind::INT) fail("a tensor's shape holds something other than integers");
      values.push_back(item->integer);
    }
    return values;
  }
  // Only two callables pass: OrderedDict() with no arguments becomes an empty DICT, and
  // _rebuild_tensor_v2 becomes a TENSOR from its storage, offset, sizes and strides, ignoring any
  // further arguments. Nothing named by a GLOBAL is ever run.
  static ValuePtr call(const ValuePtr &callable, const ValuePtr &arguments) {
    if (callable->kind != Value::Kind::GLOBAL || arguments->kind != Value::Kind::TUPLE)
      fail("the prompt structure calls something other than a known constructor");
    if (callable->text == "collections OrderedDict" && arguments->items.empty()) return make(Value::Kind::DICT);
    if (callable->text == "torch._utils _rebuild_tensor_v2" && arguments->items.size() >= 4 &&
        arguments->items[0]->kind == Value::Kind::STORAGE && arguments->items[1]->kind == Value::Kind::INT) {
      auto v = make(Value::Kind::TENSOR);
      v->storage = arguments->items[0];
      v->offset = arguments->items[1]->integer;
      v->sizes = integers(arguments->items[2]);
      v->strides = integers(arguments->items[3]);
      if (v->sizes.size() != v->strides.size()) fail("a tensor's sizes and strides differ in number");
      return v;
    }
    fail("the prompt structure calls " + callable->text + ", which a prompt never uses");
  }

  const std::string &in_;
  size_t at_ = 0;
  std::vector<ValuePtr> stack_;
  std::map<uint64_t, ValuePtr> memo_;
};

// --- from values to fields ----------------------------------------------------------------

struct ElementType {
  int size;
  bool floating;
};

// Maps the storage global's text to its element width in bytes and whether it holds floating-point
// numbers; unknown types throw.
ElementType element_type(const std::string &storage_type) {
  static const std::map<std::string, ElementType> types = {
      {"torch FloatStorage", {4, true}},  {"torch DoubleStorage", {8, true}}, {"torch HalfStorage", {2, true}},
      {"torch BFloat16Storage", {2, true}}, {"torch LongStorage", {8, false}}, {"torch IntStorage", {4, false}},
      {"torch ShortStorage", {2, false}}, {"torch CharStorage", {1, false}},  {"torch ByteStorage", {1, false}},
      {"torch BoolStorage", {1, false}}};
  const auto found = types.find(storage_type);
  if (found == types.end()) fail("a tensor holds elements of a type a prompt never uses");
  return found->second;
}

// IEEE half precision: exponent 0 gives subnormals, mantissa times 2^-24; 31 gives infinity or
// NaN; otherwise the implied leading bit is added. Example: 0x3c00 has exponent 15 and mantissa 0,
// so 0x400 times 2^(15-25) = 1.0.
float half_to_float(uint16_t half) {
  const int exponent = (half >> 10) & 0x1f;
  const int mantissa = half & 0x3ff;
  const float sign = (half & 0x8000) ? -1.0f : 1.0f;
  if (exponent == 0) return sign * std::ldexp(float(mantissa), -24);
  if (exponent == 31) return mantissa ? NAN : sign * INFINITY;
  return sign * std::ldexp(float(mantissa | 0x400), exponent - 25);
}

// The tensor's elements in order, each as a double (integers of a prompt fit).
std::vector<double> elements(const Value &tensor, const std::string &archive, const ZipIndex &index,
                             const std::string &prefix, bool *floating) {
  const std::string &type = tensor.storage->storage_type;
  const ElementType element = element_type(type);
  *floating = element.floating;
  // Storage records live under "<prefix>data/<key>".
  const auto record = index.find(prefix + "data/" + tensor.storage->text);
  if (record == index.end()) fail("a tensor's storage is missing from the archive");
  // Whole elements in the record; any element index at or beyond it is refused below.
  const size_t stored = record->second.second / size_t(element.size);
  // The product of the sizes: a tensor with no dimensions has one element, a zero size none.
  size_t count = 1;
  for (int64_t size : tensor.sizes) count *= size_t(size);  // bounded by the structure check
  std::vector<double> values;
  values.reserve(count);
  // A row-major odometer over the sizes, last dimension fastest; the offset and strides turn it
  // into an element index, e.g. sizes (2,3), strides (3,1), offset 0: position (1,2) reads element
  // 5.
  std::vector<int64_t> position(tensor.sizes.size(), 0);
  for (size_t n = 0; n < count; ++n) {
    int64_t at = tensor.offset;
    for (size_t d = 0; d < position.size(); ++d) at += position[d] * tensor.strides[d];
    if (at < 0 || size_t(at) >= stored) fail("a tensor is larger than its storage");
    const size_t byte = record->second.first + size_t(at) * size_t(element.size);
    const uint64_t raw = get(archive, byte, element.size);
    double value = 0;
    // Floats are reinterpreted from their bits, bfloat16 being the upper half of a float, hence
    // the 16-bit shift; signed integers are sign-extended by the narrowing casts; Byte and Bool
    // fall to the last, unsigned case.
    if (type == "torch FloatStorage") { float f; uint32_t r = uint32_t(raw); std::memcpy(&f, &r, 4); value = f; }
    else if (type == "torch DoubleStorage") { std::memcpy(&value, &raw, 8); }
    else if (type == "torch HalfStorage") value = half_to_float(uint16_t(raw));
    else if (type == "torch BFloat16Storage") { float f; uint32_t r = uint32_t(raw) << 16; std::memcpy(&f, &r, 4); value = f; }
    else if (type == "torch LongStorage") value = double(int64_t(raw));
    else if (type == "torch IntStorage") value = double(int32_t(uint32_t(raw)));
    else if (type == "torch ShortStorage") value = double(int16_t(uint16_t(raw)));
    else if (type == "torch CharStorage") value = double(int8_t(uint8_t(raw)));
    else value = double(raw);
    values.push_back(value);
    // Advances the odometer, carrying into earlier dimensions when one wraps.
    for (size_t d = position.size(); d-- > 0;) {
      if (++position[d] < tensor.sizes[d]) break;
      position[d] = 0;
    }
  }
  return values;
}

// Turns unpickled Values into PromptArchiveFields, reading tensor data through the borrowed
// archive bytes and zip index, both of which must outlive the reader.
class FieldReader {
 public:
  FieldReader(const std::string &archive, const ZipIndex &index, std::string prefix)
      : archive_(archive), index_(index), prefix_(std::move(prefix)) {}

  // Accepts a floating tensor shaped [N] or [1, N] with N 1024 or 2048, every value finite both as
  // read and as float, so a stored double such as 1e300 that overflows float is refused.
  void embedding(const Value &value, PromptArchiveFields &out) const {
    if (value.kind != Value::Kind::TENSOR) fail("ref_spk_embedding must be a tensor");
    bool floating = false;
    const std::vector<double> values = elements(value, archive_, index_, prefix_, &floating);
    if (!floating) fail("ref_spk_embedding must hold floating-point values");
    if (value.sizes.size() > 2 || (value.sizes.size() == 2 && value.sizes[0] != 1))
      fail("ref_spk_embedding must be one vector");
    if (values.size() != 1024 && values.size() != 2048)
      fail("ref_spk_embedding has " + std::to_string(values.size()) + " values; expected 1024 or 2048");
    std::vector<float> embedding;
    embedding.reserve(values.size());
    for (double v : values) {
      if (!std::isfinite(v) || !std::isfinite(float(v))) fail("ref_spk_embedding holds non-finite values");
      embedding.push_back(float(v));
    }
    out.ref_spk_embedding = std::move(embedding);
  }

  // Any non-floating storage, Long through Bool, is accepted; each value passes through double on
  // its way to int64.
  void codes(const Value &value, PromptArchiveFields &out) const {
    if (value.kind != Value::Kind::TENSOR) fail("ref_code must be a tensor");
    bool floating = false;
    const std::vector<double> values = elements(value, archive_, index_, prefix_, &floating);
    if (floating) fail("ref_code must hold integers");
    if (values.size() > kMaxCodes) fail("ref_code is too large");
    out.ref_code = std::vector<int64_t>(values.begin(), values.end());
  }

  // Recognised keys are checked and copied; None leaves ref_code, ref_spk_embedding and ref_text
  // unset, and repeated text keys were already merged by set_items.
  void map(const Value &dict, PromptArchiveFields &out) const {
    out.sequence_form = false;
    for (const auto &[key, value] : dict.dict) {
      if (key->kind != Value::Kind::TEXT) fail("prompt keys must be text");
      const std::string &name = key->text;
      const bool none = value->kind == Value::Kind::NONE;
      if (name == "format_version") {
        if (value->kind != Value::Kind::INT) fail("format_version must be an integer");
        if (value->integer != kFormatVersion)
          fail("unsupported prompt format version " + std::to_string(value->integer));
        out.format_version = int(value->integer);
      } else if (name == "ref_code") {
        if (!none) codes(*value, out);
      } else if (name == "ref_spk_embedding") {
        if (!none) embedding(*value, out);
      } else if (name == "x_vector_only_mode" || name == "icl_mode") {
        // Both flags must be real booleans; the integers 0 and 1 are refused.
        if (value->kind != Value::Kind::BOOL) fail(name + " must be a boolean");
        (name == "icl_mode" ? out.icl_mode : out.x_vector_only_mode) = value->boolean;
      } else if (name == "ref_text") {
        if (none) continue;
        if (value->kind != Value::Kind::TEXT) fail("ref_text must be text");
        if (value->text.size() > 100000) fail("ref_text is too long");
        out.ref_text = value->text;
      }
      // Other keys are what other tools keep beside the prompt: not ours to judge.
    }
  }

  // A sequence starting with a dictionary is read as that dictionary alone; a single tensor is a
  // bare embedding; otherwise the first two tensors are codes, then embedding, and any items after
  // them are ignored.
  void sequence(const std::vector<ValuePtr> &items, PromptArchiveFields &out) const {
    if (items.empty()) fail("Unexpected empty list from create_voice_clone_prompt");
    if (items[0]->kind == Value::Kind::DICT) return map(*items[0], out);
    out.sequence_form = true;
    if (items.size() == 1) {
      if (items[0]->kind != Value::Kind::TENSOR) fail("prompt list holds neither a map nor a tensor");
      return embedding(*items[0], out);  // a bare embedding
    }
    if (items[0]->kind != Value::Kind::TENSOR || items[1]->kind != Value::Kind::TENSOR)
      fail("prompt sequence must hold tensors");
    codes(*items[0], out);
    embedding(*items[1], out);
  }

 private:
  const std::string &archive_;
  const ZipIndex &index_;
  std::string prefix_;
};

}  // namespace

// Writes the dictionary form in a fixed key order; ref_code and ref_text become None when unset or
// empty. Storage keys count from 0 in record order, so codes, when present, are "0" and the
// embedding comes next.
std::string write_prompt_archive(const PromptArchiveFields &fields, const std::string &archive_name) {
  if (!fields.ref_spk_embedding || fields.ref_spk_embedding->empty()) fail("the prompt has no speaker embedding");
  const std::string folder = archive_name + "/";
  PickleWriter pickle;
  std::vector<std::pair<std::string, std::string>> records;
  int storages = 0;
  // Copies the bytes into a new record "<folder>data/<n>" and returns n as text for the pickle's
  // persistent id.
  const auto add_record = [&](const void *data, size_t size) {
    const std::string key = std::to_string(storages++);
    records.emplace_back(folder + "data/" + key, std::string(static_cast<const char *>(data), size));
    return key;
  };
  pickle.text("format_version");
  pickle.integer(kFormatVersion);
  pickle.text("ref_code");
  if (fields.ref_code && !fields.ref_code->empty()) {
    const std::vector<int64_t> &codes = *fields.ref_code;
    // Elements are stored little-endian, as on every machine the program runs on.
    const std::string key = add_record(codes.data(), codes.size() * sizeof(int64_t));
    pickle.tensor("LongStorage", key, int64_t(codes.size()));
  } else {
    pickle.none();
  }
  pickle.text("ref_spk_embedding");
  const std::vector<float> &embedding = *fields.ref_spk_embedding;
  const std::string embedding_key = add_record(embedding.data(), embedding.size() * sizeof(float));
  pickle.tensor("FloatStorage", embedding_key, int64_t(embedding.size()));
  pickle.text("x_vector_only_mode");
  pickle.boolean(fields.x_vector_only_mode.value_or(false));
  pickle.text("icl_mode");
  // icl_mode is written true only when there is a reference text to go with it.
  pickle.boolean(fields.icl_mode.value_or(false) && fields.ref_text && !fields.ref_text->empty());
  pickle.text("ref_text");
  if (fields.ref_text && !fields.ref_text->empty()) pickle.text(*fields.ref_text);
  else pickle.none();
  // torch.save's order: the structure first, then the tensors' records, then the format's version.
  records.insert(records.begin(), {folder + "data.pkl", pickle.finish()});
  records.emplace_back(folder + "version", "3\n");
  return zip_archive(records);
}

// Works in stages: size checks, the zip index with its CRCs, the folder, vetting and unpickling
// data.pkl, then reading fields by the top-level form.
PromptArchiveFields read_prompt_archive(const std::string &bytes) {
  if (bytes.empty()) fail("the file is empty");
  if (bytes.size() > kMaxArchiveBytes) fail("the file is too large for a voice prompt");
  const ZipIndex index = read_zip_index(bytes);
  // Every record sits in one folder, named as the writer chose.
  std::string prefix;
  // The index is ordered by name, so the first "<folder>/data.pkl" in that order fixes the prefix;
  // a data.pkl at the root or nested deeper does not match.
  for (const auto &[name, where] : index) {
    const size_t slash = name.find('/');
    if (slash != std::string::npos && name.compare(slash + 1, std::string::npos, "data.pkl") == 0) {
      prefix = name.substr(0, slash + 1);
      break;
    }
  }
  const auto pickle = index.find(prefix + "data.pkl");
  if (prefix.empty() || pickle == index.end()) fail("not a valid prompt file: the archive holds no data.pkl");
  if (pickle->second.second > kMaxPickleBytes) fail("not a valid prompt file: its structure is too large");
  const std::string structure = bytes.substr(pickle->second.first, pickle->second.second);
  // Gives the checker each storage record's byte length, or nothing when the record is absent.
  const StorageRecordSize record_size = [&](const std::string &key) -> std::optional<uint64_t> {
    const auto found = index.find(prefix + "data/" + key);
    if (found == index.end()) return std::nullopt;
    return uint64_t(found->second.second);
  };
  ValuePtr value;
  // Errors from the checker and the unpickler get the same "not a valid prompt file" lead as the
  // zip errors.
  try {
    check_prompt_pickle(reinterpret_cast<const uint8_t *>(structure.data()), structure.size(), record_size);
    value = Unpickler(structure).run();
  } catch (const std::runtime_error &e) {
    fail(std::string("not a valid prompt file: ") + e.what());
  }
  PromptArchiveFields fields;
  const FieldReader reader(bytes, index, prefix);
  // A dictionary, a list or tuple, or a bare tensor taken as the embedding; anything else throws.
  if (value->kind == Value::Kind::DICT) {
    reader.map(*value, fields);
  } else if (value->kind == Value::Kind::LIST || value->kind == Value::Kind::TUPLE) {
    reader.sequence(value->items, fields);
  } else if (value->kind == Value::Kind::TENSOR) {
    fields.sequence_form = true;
    reader.embedding(*value, fields);
  } else {
    fail("the file does not hold a voice prompt");
  }
  // Every form must yield an embedding; a dictionary whose ref_spk_embedding is None or absent
  // stops here.
  if (!fields.ref_spk_embedding) fail("the prompt has no speaker embedding");
  return fields;
}

}  // namespace ondrel
