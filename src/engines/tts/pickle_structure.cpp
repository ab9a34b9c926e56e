/*
 * Checks a pickle program by running its opcodes against an abstract stack of node indices instead
 * of real values. Each node keeps only its nesting depth and whether it already sits inside
 * another value, which is enough to bound nesting and to rule out cycles. One Checker is built per
 * call and run once; run reads opcodes until STOP and throws std::runtime_error at the first
 * broken rule. When a record-size lookup is passed, the Checker also keeps a Detail for integers,
 * short texts, globals, short tuples and storages, so that BINPERSID references and
 * _rebuild_tensor_v2 calls can be checked against the archive's record sizes.
 */
#include "engines/tts/pickle_structure.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrel {
namespace {

// One abstract value; e.g. an int is depth 0, a list holding it stays depth max(1, 0+1) = 1, and a
// list holding that list is depth 2.
struct Node {
  int depth = 0;        // 0 for a scalar, 1 for an empty container
  bool placed = false;  // already inside another value
};

class Checker {
 public:
  // A null |records| checks structure only; a non-null one turns on the Detail bookkeeping and the
  // global and tensor checks. |data| is read through the stored pointer, so it must stay valid
  // until run() returns.
  Checker(const uint8_t *data, size_t size, const PickleLimits &limits, const StorageRecordSize *records = nullptr)
      : data_(data), size_(size), limits_(limits), records_(records) {}

  void run() {
    // The limit is tested before each opcode is read, so at most max_instructions opcodes, STOP
    // included, are ever read.
    for (size_t count = 0;; ++count) {
      if (count >= limits_.max_instructions) fail("too many instructions");
      const uint8_t op = byte();
      if (step(op)) break;
      // Tested after every opcode except STOP; no opcode adds more than one net entry, so the
      // stack is caught the moment it passes max_stack.
      if (stack_.size() > limits_.max_stack) fail("too many values on the stack");
    }
  }

 private:
  // What the tensor check needs to know of a value, kept only when tensors
  // are checked and only for the few kinds their arguments are made of.
  enum class Kind { INT, TEXT, GLOBAL, TUPLE, STORAGE };
  // Stored in details_ under a node index; detail() treats a node with no entry, or with an entry
  // of another kind, as unknown, and the checks that need it then fail.
  struct Detail {
    Kind kind;
    int64_t number = 0;       // INT; STORAGE: its element count
    std::string text;         // TEXT, GLOBAL ("module name")
    // Node indices of the tuple's elements in push order, at most 16 of them (see note_tuple).
    std::vector<size_t> items;  // TUPLE
  };

  [[noreturn]] void fail(const std::string &what) const {
    // pos_ has already moved past the opcode and whatever arguments it read, so the reported byte
    // can lie after the opcode's start.
    throw std::runtime_error("voice prompt pickle rejected at byte " + std::to_string(pos_) + ": " + what);
  }

  void need(size_t n) {
    // Written as a subtraction so that a huge |n| cannot wrap; every advance of pos_ is guarded,
    // so pos_ never exceeds size_.
    if (n > size_ - pos_) fail("unexpected end of data");
  }
  uint8_t byte() {
    need(1);
    return data_[pos_++];
  }
  uint64_t little_endian(size_t n) {
    need(n);
    uint64_t value = 0;
    // Byte i lands at bit 8*i; e.g. bytes 0x34 0x12 give 0x1234. Callers pass n of at most 8.
    for (size_t i = 0; i < n; ++i) value |= uint64_t(data_[pos_ + i]) << (8 * i);
    pos_ += n;
    return value;
  }
  void skip(uint64_t n) {
    // Takes a 64-bit count so that 8-byte lengths are compared before they are narrowed to size_t.
    if (n > size_ - pos_) fail("unexpected end of data");
    pos_ += size_t(n);
  }
  std::string line() {
    const void *end = std::memchr(data_ + pos_, '\n', size_ - pos_);
    if (!end) fail("unterminated text argument");
    const size_t length = static_cast<const uint8_t *>(end) - (data_ + pos_);
    std::string text(reinterpret_cast<const char *>(data_ + pos_), length);
    // Consumes the newline as well, and the returned text does not include it; at the very end of
    // the data memchr finds nothing and the call fails.
    pos_ += length + 1;
    return text;
  }

  size_t new_node(int depth) {
    if (depth > limits_.max_nesting) fail("nested more than " + std::to_string(limits_.max_nesting) + " levels deep");
    // Nodes are never removed, so every index held in stack_, memo_ or details_ stays valid for
    // the whole run.
    nodes_.push_back(Node{depth, false});
    return nodes_.size() - 1;
  }
  void push(size_t node) { stack_.push_back(node); }
  void push_scalar() { push(new_node(0)); }
  size_t pop() {
    // A MARK splits the stack: values below the innermost mark are out of reach for pop and top
    // until pop_to_mark removes that mark.
    if (stack_.size() <= floor()) fail("stack underflow");
    const size_t node = stack_.back();
    stack_.pop_back();
    return node;
  }
  size_t top() {
    if (stack_.size() <= floor()) fail("stack underflow");
    return stack_.back();
  }
  // The stack height saved by the innermost open MARK, or 0 when no mark is open.
  size_t floor() const { return marks_.empty() ? 0 : marks_.back(); }
  std::vector<size_t> pop_to_mark() {
    if (marks_.empty()) fail("no mark");
    const size_t mark = marks_.back();
    marks_.pop_back();
    // Returns the values pushed since the mark in push order; e.g. stack [A, B, C] with a mark at
    // 1 yields [B, C] and leaves [A].
    std::vector<size_t> items(stack_.begin() + std::ptrdiff_t(mark), stack_.end());
    stack_.resize(mark);
    return items;
  }

  // |child| goes inside |parent|. A value that is itself inside another must
  // not change any more: that is the only way a pickle can close a cycle.
  void place(size_t parent, size_t child) {
    if (parent == child) fail("a value placed inside itself");
    // Only the parent is tested, so one child may go into several parents through DUP or the memo;
    // this shares values without closing a cycle. Because a placed node never changes, the depth
    // already copied into its parents stays exact.
    if (nodes_[parent].placed) fail("a value changed after it was placed inside another");
    nodes_[child].placed = true;
    // The parent becomes one deeper than its deepest child; e.g. a depth-2 list placed into an
    // empty list (depth 1) gives max(1, 3) = 3.
    const int depth = std::max(nodes_[parent].depth, nodes_[child].depth + 1);
    if (depth > limits_.max_nesting) fail("nested more than " + std::to_string(limits_.max_nesting) + " levels deep");
    nodes_[parent].depth = depth;
  }
  void build_from(const std::vector<size_t> &children) {
    // The children have already been popped by the caller; the new container of depth 1 takes them
    // and is pushed in their place.
    const size_t node = new_node(1);
    for (size_t child : children) place(node, child);
    push(node);
  }
  void remember(uint64_t index) {
    // The top value stays on the stack. Overwriting an index that is already held is allowed even
    // at the limit.
    if (memo_.size() >= limits_.max_memo && !memo_.count(index)) fail("too many remembered values");
    memo_[index] = top();
  }
  void recall(uint64_t index) {
    const auto it = memo_.find(index);
    if (it == memo_.end()) fail("unknown memo entry");
    // Pushes the same node index again, so the recalled value is shared and any later place into
    // it sees its placed flag.
    push(it->second);
  }

  bool checks_tensors() const { return records_ != nullptr; }
  const Detail *detail(size_t node, Kind kind) const {
    const auto it = details_.find(node);
    // Returns null when the node has no Detail or has one of a different kind.
    return it != details_.end() && it->second.kind == kind ? &it->second : nullptr;
  }
  void push_int(int64_t value) {
    push_scalar();
    if (checks_tensors()) details_[stack_.back()] = Detail{Kind::INT, value, {}, {}};
  }
  // Short texts (keys, type names, storage keys) are kept; longer ones skipped.
  void push_text(uint64_t length) {
    // Texts over 256 bytes, and every text when tensors are not checked, are only skipped; they
    // can then never serve as a storage tag, key or global name.
    if (!checks_tensors() || length > 256) {
      skip(length);
      push_scalar();
      return;
    }
    // The length is checked before the string is built, since it may exceed what is left of the
    // data.
    need(size_t(length));
    std::string text(reinterpret_cast<const char *>(data_ + pos_), size_t(length));
    pos_ += size_t(length);
    push_scalar();
    details_[stack_.back()] = Detail{Kind::TEXT, 0, std::move(text), {}};
  }
  void push_global(const std::string &module, const std::string &name) {
    push_scalar();
    if (!checks_tensors()) return;
    // Joined with a space, e.g. "torch FloatStorage"; persistent_storage and REDUCE match against
    // this form.
    const std::string global = module + " " + name;
    if (!allowed_global(module, name)) fail("names " + global + ", which a voice prompt does not hold");
    details_[stack_.back()] = Detail{Kind::GLOBAL, 0, global, {}};
  }
  void note_tuple(const std::vector<size_t> &items) {
    // Relies on the tuple's node having just been pushed. Longer tuples get no Detail, so they
    // cannot act as a storage reference or as a tensor's sizes or strides.
    if (checks_tensors() && items.size() <= 16) details_[stack_.back()] = Detail{Kind::TUPLE, 0, {}, items};
  }
  static bool allowed_global(const std::string &module, const std::string &name) {
    if (module == "torch._utils") return name == "_rebuild_tensor_v2";
    if (module == "collections") return name == "OrderedDict";
    // Any other torch module is accepted only for a storage type that element_size knows.
    if (module == "torch.jit._pickle") return true;  // containers and type tags of LibTorch's own pickles
    return module == "torch" && element_size(name) > 0;
  }
  static int element_size(const std::string &storage_type) {
    static const std::unordered_map<std::string, int> sizes{
        {"FloatStorage", 4},   {"DoubleStorage", 8},  {"HalfStorage", 2},         {"BFloat16Storage", 2},
        {"LongStorage", 8},    {"IntStorage", 4},     {"ShortStorage", 2},        {"CharStorage", 1},
        {"ByteStorage", 1},    {"BoolStorage", 1},    {"ComplexFloatStorage", 8}, {"ComplexDoubleStorage", 16}};
    const auto it = sizes.find(storage_type);
    // Bytes per element of each storage type; 0 for any unknown name, which both allowed_global
    // and persistent_storage treat as a rejection.
    return it == sizes.end() ? 0 : it->second;
  }

  // BINPERSID: ("storage", type, key, location, count) names a record of the
  // archive, which must hold |count| elements of |type|.
  void persistent_storage(size_t pid, size_t node) {
    // |pid| is the popped tuple; |node| is the container that BINPERSID built around it, which
    // receives the STORAGE detail so that a tensor's first argument can be matched.
    const Detail *tuple = detail(pid, Kind::TUPLE);
    if (!tuple || tuple->items.size() != 5) fail("a storage reference that is not (storage, type, key, location, count)");
    const Detail *tag = detail(tuple->items[0], Kind::TEXT);
    const Detail *type = detail(tuple->items[1], Kind::GLOBAL);
    const Detail *key = detail(tuple->items[2], Kind::TEXT);
    const Detail *count = detail(tuple->items[4], Kind::INT);
    // The location must be text, but its value is not examined.
    if (!tag || tag->text != "storage" || !type || !key || !detail(tuple->items[3], Kind::TEXT) || !count)
      fail("a storage reference that is not (storage, type, key, location, count)");
    // Strips the "torch " prefix; e.g. "torch FloatStorage" gives 4, while any other module gives
    // 0.
    const int element = type->text.rfind("torch ", 0) == 0 ? element_size(type->text.substr(6)) : 0;
    if (element == 0) fail("a storage of unknown type " + type->text);
    if (count->number < 0) fail("a storage of " + std::to_string(count->number) + " elements");
    // E.g. 1000 floats need 4000 bytes; a record holding that much or more passes.
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(uint64_t(count->number), uint64_t(element), &bytes))
      fail("a storage whose size in bytes overflows");
    // records_ is non-null here, since this is reached only when tensors are checked.
    const std::optional<uint64_t> held = (*records_)(key->text);
    if (!held) fail("a storage whose record \"" + key->text + "\" is not in the file");
    if (bytes > *held) {
      fail("a storage that promises " + std::to_string(count->number) + " elements (" + std::to_string(bytes) +
           " bytes) where its record holds " + std::to_string(*held) + " bytes");
    }
    details_[node] = Detail{Kind::STORAGE, count->number, {}, {}};
  }

  std::vector<int64_t> whole_numbers(size_t node, const char *what) {
    const Detail *tuple = detail(node, Kind::TUPLE);
    if (!tuple) fail(std::string("a tensor whose ") + what + " is not a short tuple of whole numbers");
    // An empty tuple gives no numbers, i.e. a tensor with zero dimensions.
    std::vector<int64_t> numbers;
    for (size_t item : tuple->items) {
      const Detail *number = detail(item, Kind::INT);
      if (!number) fail(std::string("a tensor whose ") + what + " is not a tuple of whole numbers");
      numbers.push_back(number->number);
    }
    return numbers;
  }

  // _rebuild_tensor_v2(storage, offset, size, stride, ...): every element
  // the tensor can reach lies inside its storage.
  void check_tensor_arguments(size_t arguments) {
    const Detail *tuple = detail(arguments, Kind::TUPLE);
    // Arguments after the fourth are not examined.
    if (!tuple || tuple->items.size() < 4) fail("a tensor rebuilt from fewer than four arguments");
    const Detail *storage = detail(tuple->items[0], Kind::STORAGE);
    if (!storage) fail("a tensor whose storage is not a storage record");
    const Detail *offset = detail(tuple->items[1], Kind::INT);
    if (!offset) fail("a tensor whose offset is not a whole number");
    const std::vector<int64_t> sizes = whole_numbers(tuple->items[2], "size");
    const std::vector<int64_t> strides = whole_numbers(tuple->items[3], "stride");
    if (sizes.size() != strides.size()) fail("a tensor with " + std::to_string(sizes.size()) + " sizes and " +
                                             std::to_string(strides.size()) + " strides");
    const int64_t count = storage->number;
    // An offset equal to the count is let through here and caught below unless the tensor has no
    // elements.
    if (offset->number < 0 || offset->number > count)
      fail("a tensor that starts at element " + std::to_string(offset->number) + " of a storage of " +
           std::to_string(count));
    int64_t elements = 1;
    for (size_t i = 0; i < sizes.size(); ++i) {
      if (sizes[i] < 0) fail("a tensor of negative size " + std::to_string(sizes[i]));
      if (strides[i] < 0) fail("a tensor of negative stride " + std::to_string(strides[i]));
      // Any zero size makes the product 0, so an empty tensor passes whatever its offset and
      // strides.
      if (__builtin_mul_overflow(elements, sizes[i], &elements)) fail("a tensor whose element count overflows");
    }
    if (elements == 0) return;  // reaches nothing
    // With non-negative strides the farthest element is offset + sum of (size-1)*stride; e.g.
    // offset 2, sizes (3, 4), strides (4, 1) give 2 + 8 + 3 = 13, which needs a storage of at
    // least 14 elements. A zero-dimensional tensor reaches only its offset.
    int64_t last = offset->number;
    for (size_t i = 0; i < sizes.size(); ++i) {
      int64_t reach = 0;
      if (__builtin_mul_overflow(sizes[i] - 1, strides[i], &reach) || __builtin_add_overflow(last, reach, &last))
        fail("a tensor whose extent overflows");
    }
    if (last >= count)
      fail("a tensor that reaches element " + std::to_string(last) + " of a storage of " + std::to_string(count));
  }

  static int64_t signed_little_endian(uint64_t value, size_t bytes) {
    if (bytes == 0) return 0;
    // Two's-complement sign extension: with one byte, 0xff has its top bit set, becomes all ones
    // and gives -1. Zero bytes mean 0; eight bytes need no extension.
    if (bytes < 8 && (value >> (8 * bytes - 1)) & 1) value |= ~uint64_t(0) << (8 * bytes);
    return int64_t(value);
  }

  // Returns true at STOP.
  bool step(uint8_t op) {
    switch (op) {
      case 0x80: skip(1); break;               // PROTO
      // The frame length is read but not checked; the opcodes inside are read as if there were no
      // frames.
      case 0x95: little_endian(8); break;      // FRAME: a length; the opcodes follow
      case '.':                                // STOP
        // STOP needs at least one value on the stack, and run then ends.
        if (stack_.empty()) fail("nothing to return");
        return true;
      // The current height becomes the new floor for pop and top.
      case '(': marks_.push_back(stack_.size()); break;  // MARK
      case '0': pop(); break;                             // POP
      case '1': pop_to_mark(); break;                     // POP_MARK
      // Both entries refer to one node, so changes through either are seen as changes to the same
      // value.
      case '2': push(top()); break;                       // DUP
      // Scalars.
      case 'N': case 0x88: case 0x89: push_scalar(); break;  // NONE NEWTRUE NEWFALSE
      // Only BININT is signed; BININT1 and BININT2 hold unsigned values.
      case 'J': push_int(int32_t(uint32_t(little_endian(4)))); break;  // BININT
      case 'K': push_int(int64_t(little_endian(1))); break;             // BININT1
      case 'M': push_int(int64_t(little_endian(2))); break;             // BININT2
      case 'G': skip(8); push_scalar(); break;               // BINFLOAT
      case 0x8a: {  // LONG1
        const size_t bytes = size_t(little_endian(1));
        // Up to 8 bytes is kept as a whole number; a longer value is only skipped and can never be
        // a size or a count.
        if (bytes <= 8) {
          push_int(signed_little_endian(little_endian(bytes), bytes));
        } else {
          skip(bytes);
          push_scalar();
        }
        break;
      }
      case 0x8b: skip(little_endian(4)); push_scalar(); break;  // LONG4
      case 'X': case 'T': push_text(little_endian(4)); break;  // BINUNICODE BINSTRING
      case 'B': skip(little_endian(4)); push_scalar(); break;   // BINBYTES
      case 0x8c: case 'U': push_text(little_endian(1)); break;  // SHORT_BINUNICODE SHORT_BINSTRING
      case 'C': skip(little_endian(1)); push_scalar(); break;   // SHORT_BINBYTES
      case 0x8d: case 0x8e: skip(little_endian(8)); push_scalar(); break;  // BINUNICODE8 BINBYTES8
      case 'I': {  // INT, as text
        const std::string text = line();
        char *end = nullptr;
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        // Only plain decimal text that fits in a long long becomes a known integer; any other text
        // is kept as an unknown scalar.
        if (!text.empty() && end && *end == '\0' && errno == 0) {
          push_int(value);
        } else {
          push_scalar();
        }
        break;
      }
      case 'L': case 'F': case 'S': case 'V': line(); push_scalar(); break;  // text forms
      case 'c': {  // GLOBAL
        const std::string module = line();
        const std::string name = line();
        push_global(module, name);
        break;
      }
      case 0x93: {  // STACK_GLOBAL
        // The name is on top and the module beneath. Without tensor checks, names that are not
        // text become empty strings, which push_global then ignores.
        const size_t name = pop(), module = pop();
        const Detail *name_text = detail(name, Kind::TEXT);
        const Detail *module_text = detail(module, Kind::TEXT);
        if (checks_tensors() && (!name_text || !module_text)) fail("a global named by something other than text");
        push_global(module_text ? module_text->text : std::string(), name_text ? name_text->text : std::string());
        break;
      }
      case 'P':  // PERSID
        if (checks_tensors()) fail("a text persistent id, which a voice prompt does not use");
        line();
        push_scalar();
        break;
      case 'Q': {  // BINPERSID
        const size_t pid = pop();
        // Wrapping the id in a new container marks it as placed, so it can no longer change.
        build_from({pid});
        if (checks_tensors()) persistent_storage(pid, stack_.back());
        break;
      }
      case 0x82: skip(1); push_scalar(); break;        // EXT1
      case 0x83: skip(2); push_scalar(); break;        // EXT2
      case 0x84: skip(4); push_scalar(); break;        // EXT4
      // Containers.
      case ']': case '}': case 0x8f: push(new_node(1)); break;  // EMPTY_LIST _DICT _SET
      // The empty tuple still gets a TUPLE detail, e.g. the sizes () of a zero-dimensional tensor.
      case ')': push(new_node(1)); note_tuple({}); break;       // EMPTY_TUPLE
      case 'l': case 'd': case 0x91: build_from(pop_to_mark()); break;  // LIST DICT FROZENSET
      case 't': {  // TUPLE
        const auto items = pop_to_mark();
        build_from(items);
        note_tuple(items);
        break;
      }
      case 0x85: {  // TUPLE1
        const size_t a = pop();
        build_from({a});
        note_tuple({a});
        break;
      }
      case 0x86: {  // TUPLE2
        // Popped in reverse so that a, b keep their push order.
        const size_t b = pop(), a = pop();
        build_from({a, b});
        note_tuple({a, b});
        break;
      }
      case 0x87: {  // TUPLE3
        const size_t c = pop(), b = pop(), a = pop();
        build_from({a, b, c});
        note_tuple({a, b, c});
        break;
      }
      case 'a': {  // APPEND
        const size_t item = pop();
        // Goes into the value now on top; this fails if that container is already inside another.
        place(top(), item);
        break;
      }
      case 'e': case 'u': case 0x90: {  // APPENDS SETITEMS ADDITEMS
        const auto items = pop_to_mark();
        // The target sits just below the mark, reachable once pop_to_mark has lowered the floor.
        const size_t target = top();
        for (size_t item : items) place(target, item);
        break;
      }
      case 's': {  // SETITEM
        const size_t value = pop(), key = pop();
        const size_t target = top();
        place(target, key);
        place(target, value);
        break;
      }
      case 'b': {  // BUILD
        const size_t state = pop();
        place(top(), state);
        break;
      }
      case 'R': case 0x81: {  // REDUCE NEWOBJ
        // The call's result is modelled as a container of the callable and its arguments, so the
        // arguments become placed and count toward nesting. The result of _rebuild_tensor_v2 gets
        // no Detail of its own.
        const size_t arguments = pop(), callable = pop();
        if (checks_tensors()) {
          const Detail *global = detail(callable, Kind::GLOBAL);
          if (!global) fail("a call of something that is not a named global");
          if (global->text == "torch._utils _rebuild_tensor_v2") check_tensor_arguments(arguments);
        }
        build_from({callable, arguments});
        break;
      }
      case 0x92: {  // NEWOBJ_EX
        if (checks_tensors()) fail("an object built from a class, which a voice prompt does not hold");
        const size_t keywords = pop(), arguments = pop(), cls = pop();
        build_from({cls, arguments, keywords});
        break;
      }
      case 'o':  // OBJ
        if (checks_tensors()) fail("an object built from a class, which a voice prompt does not hold");
        build_from(pop_to_mark());
        break;
      case 'i': {  // INST
        const std::string module = line();
        const std::string name = line();
        if (checks_tensors()) fail("names " + module + " " + name + ", which a voice prompt does not hold");
        build_from(pop_to_mark());
        break;
      }
      // Memo.
      case 'p': remember(std::stoull("0" + line().substr(0, 18))); break;  // PUT
      case 'q': remember(little_endian(1)); break;                           // BINPUT
      case 'r': remember(little_endian(4)); break;                           // LONG_BINPUT
      // Takes the memo's current size, so memoizing without other indices numbers values 0, 1, 2
      // and so on.
      case 0x94: remember(memo_.size()); break;                              // MEMOIZE
      case 'g': recall(std::stoull("0" + line().substr(0, 18))); break;      // GET
      case 'h': recall(little_endian(1)); break;                             // BINGET
      case 'j': recall(little_endian(4)); break;                             // LONG_BINGET
      // Every opcode not listed above is rejected.
      default: {
        char hex[8];
        std::snprintf(hex, sizeof(hex), "0x%02x", op);
        fail(std::string("unsupported opcode ") + hex);
      }
    }
    return false;
  }

  const uint8_t *data_;
  size_t size_;
  PickleLimits limits_;
  // Never exceeds size_; see need.
  size_t pos_ = 0;
  std::vector<size_t> stack_;
  // The stack heights saved by the open MARKs, innermost last.
  std::vector<size_t> marks_;
  std::vector<Node> nodes_;
  std::unordered_map<uint64_t, size_t> memo_;

  // Null when only the structure is checked; it is tested through checks_tensors().
  const StorageRecordSize *records_;
  std::unordered_map<size_t, Detail> details_;
};

}  // namespace

void check_pickle_structure(const uint8_t *data, size_t size, const PickleLimits &limits) {
  // Passes no record lookup, so only nesting, cycles, bounds and opcodes are checked.
  Checker(data, size, limits).run();
}

void check_prompt_pickle(const uint8_t *data, size_t size, const StorageRecordSize &record_size,
                         const PickleLimits &limits) {
  // |record_size| is used only while run() is in progress.
  Checker(data, size, limits, &record_size).run();
}

}  // namespace ondrel
