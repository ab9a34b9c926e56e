#include "engines/tts/pickle_structure.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

namespace ondrel {
namespace {

struct Node {
  int depth = 0;        // 0 for a scalar, 1 for an empty container
  bool placed = false;  // already inside another value
};

class Checker {
 public:
  Checker(const uint8_t *data, size_t size, const PickleLimits &limits) : data_(data), size_(size), limits_(limits) {}

  void run() {
    for (size_t count = 0;; ++count) {
      if (count >= limits_.max_instructions) fail("too many instructions");
      const uint8_t op = byte();
      if (step(op)) break;
      if (stack_.size() > limits_.max_stack) fail("too many values on the stack");
    }
  }

 private:
  [[noreturn]] void fail(const std::string &what) const {
    throw std::runtime_error("voice prompt pickle rejected at byte " + std::to_string(pos_) + ": " + what);
  }

  void need(size_t n) {
    if (n > size_ - pos_) fail("unexpected end of data");
  }
  uint8_t byte() {
    need(1);
    return data_[pos_++];
  }
  uint64_t little_endian(size_t n) {
    need(n);
    uint64_t value = 0;
    for (size_t i = 0; i < n; ++i) value |= uint64_t(data_[pos_ + i]) << (8 * i);
    pos_ += n;
    return value;
  }
  void skip(uint64_t n) {
    if (n > size_ - pos_) fail("unexpected end of data");
    pos_ += size_t(n);
  }
  std::string line() {
    const void *end = std::memchr(data_ + pos_, '\n', size_ - pos_);
    if (!end) fail("unterminated text argument");
    const size_t length = static_cast<const uint8_t *>(end) - (data_ + pos_);
    std::string text(reinterpret_cast<const char *>(data_ + pos_), length);
    pos_ += length + 1;
    return text;
  }

  size_t new_node(int depth) {
    if (depth > limits_.max_nesting) fail("nested more than " + std::to_string(limits_.max_nesting) + " levels deep");
    nodes_.push_back(Node{depth, false});
    return nodes_.size() - 1;
  }
  void push(size_t node) { stack_.push_back(node); }
  void push_scalar() { push(new_node(0)); }
  size_t pop() {
    if (stack_.size() <= floor()) fail("stack underflow");
    const size_t node = stack_.back();
    stack_.pop_back();
    return node;
  }
  size_t top() {
    if (stack_.size() <= floor()) fail("stack underflow");
    return stack_.back();
  }
  size_t floor() const { return marks_.empty() ? 0 : marks_.back(); }
  std::vector<size_t> pop_to_mark() {
    if (marks_.empty()) fail("no mark");
    const size_t mark = marks_.back();
    marks_.pop_back();
    std::vector<size_t> items(stack_.begin() + std::ptrdiff_t(mark), stack_.end());
    stack_.resize(mark);
    return items;
  }

  // |child| goes inside |parent|. A value that is itself inside another must
  // not change any more: that is the only way a pickle can close a cycle.
  void place(size_t parent, size_t child) {
    if (parent == child) fail("a value placed inside itself");
    if (nodes_[parent].placed) fail("a value changed after it was placed inside another");
    nodes_[child].placed = true;
    const int depth = std::max(nodes_[parent].depth, nodes_[child].depth + 1);
    if (depth > limits_.max_nesting) fail("nested more than " + std::to_string(limits_.max_nesting) + " levels deep");
    nodes_[parent].depth = depth;
  }
  void build_from(const std::vector<size_t> &children) {
    const size_t node = new_node(1);
    for (size_t child : children) place(node, child);
    push(node);
  }
  void remember(uint64_t index) {
    if (memo_.size() >= limits_.max_memo && !memo_.count(index)) fail("too many remembered values");
    memo_[index] = top();
  }
  void recall(uint64_t index) {
    const auto it = memo_.find(index);
    if (it == memo_.end()) fail("unknown memo entry");
    push(it->second);
  }

  // Returns true at STOP.
  bool step(uint8_t op) {
    switch (op) {
      case 0x80: skip(1); break;               // PROTO
      case 0x95: little_endian(8); break;      // FRAME: a length; the opcodes follow
      case '.':                                // STOP
        if (stack_.empty()) fail("nothing to return");
        return true;
      case '(': marks_.push_back(stack_.size()); break;  // MARK
      case '0': pop(); break;                             // POP
      case '1': pop_to_mark(); break;                     // POP_MARK
      case '2': push(top()); break;                       // DUP
      // Scalars.
      case 'N': case 0x88: case 0x89: push_scalar(); break;  // NONE NEWTRUE NEWFALSE
      case 'J': skip(4); push_scalar(); break;               // BININT
      case 'K': skip(1); push_scalar(); break;               // BININT1
      case 'M': skip(2); push_scalar(); break;               // BININT2
      case 'G': skip(8); push_scalar(); break;               // BINFLOAT
      case 0x8a: skip(little_endian(1)); push_scalar(); break;  // LONG1
      case 0x8b: skip(little_endian(4)); push_scalar(); break;  // LONG4
      case 'X': case 'T': case 'B': skip(little_endian(4)); push_scalar(); break;  // BINUNICODE BINSTRING BINBYTES
      case 0x8c: case 'U': case 'C': skip(little_endian(1)); push_scalar(); break;  // short forms
      case 0x8d: case 0x8e: skip(little_endian(8)); push_scalar(); break;  // BINUNICODE8 BINBYTES8
      case 'I': case 'L': case 'F': case 'S': case 'V': line(); push_scalar(); break;  // text forms
      case 'c': line(); line(); push_scalar(); break;  // GLOBAL
      case 0x93: pop(); pop(); push_scalar(); break;   // STACK_GLOBAL
      case 'P': line(); push_scalar(); break;          // PERSID
      case 'Q': build_from({pop()}); break;            // BINPERSID
      case 0x82: skip(1); push_scalar(); break;        // EXT1
      case 0x83: skip(2); push_scalar(); break;        // EXT2
      case 0x84: skip(4); push_scalar(); break;        // EXT4
      // Containers.
      case ']': case '}': case ')': case 0x8f: push(new_node(1)); break;  // EMPTY_LIST _DICT _TUPLE _SET
      case 'l': case 'd': case 't': case 0x91: build_from(pop_to_mark()); break;  // LIST DICT TUPLE FROZENSET
      case 0x85: build_from({pop()}); break;  // TUPLE1
      case 0x86: {                            // TUPLE2
        const size_t b = pop(), a = pop();
        build_from({a, b});
        break;
      }
      case 0x87: {  // TUPLE3
        const size_t c = pop(), b = pop(), a = pop();
        build_from({a, b, c});
        break;
      }
      case 'a': {  // APPEND
        const size_t item = pop();
        place(top(), item);
        break;
      }
      case 'e': case 'u': case 0x90: {  // APPENDS SETITEMS ADDITEMS
        const auto items = pop_to_mark();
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
        const size_t arguments = pop(), callable = pop();
        build_from({callable, arguments});
        break;
      }
      case 0x92: {  // NEWOBJ_EX
        const size_t keywords = pop(), arguments = pop(), cls = pop();
        build_from({cls, arguments, keywords});
        break;
      }
      case 'o': build_from(pop_to_mark()); break;  // OBJ
      case 'i': line(); line(); build_from(pop_to_mark()); break;  // INST
      // Memo.
      case 'p': remember(std::stoull("0" + line().substr(0, 18))); break;  // PUT
      case 'q': remember(little_endian(1)); break;                           // BINPUT
      case 'r': remember(little_endian(4)); break;                           // LONG_BINPUT
      case 0x94: remember(memo_.size()); break;                              // MEMOIZE
      case 'g': recall(std::stoull("0" + line().substr(0, 18))); break;      // GET
      case 'h': recall(little_endian(1)); break;                             // BINGET
      case 'j': recall(little_endian(4)); break;                             // LONG_BINGET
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
  size_t pos_ = 0;
  std::vector<size_t> stack_;
  std::vector<size_t> marks_;
  std::vector<Node> nodes_;
  std::unordered_map<uint64_t, size_t> memo_;
};

}  // namespace

void check_pickle_structure(const uint8_t *data, size_t size, const PickleLimits &limits) {
  Checker(data, size, limits).run();
}

}  // namespace ondrel
