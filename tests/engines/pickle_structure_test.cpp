// The structure check that runs before LibTorch builds a voice prompt:
// real prompt pickles pass, deep, cyclic and malformed ones are refused
// without building anything.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "engines/tts/pickle_structure.h"

namespace ondrel {
namespace {

using namespace std::string_literals;  // literals below hold NUL bytes

// Runs the structure check and returns the exception text, or an empty string when the pickle is
// accepted; the tests compare with "" for a pass and search the text otherwise.
std::string error_of(const std::string &pickle) {
  try {
    check_pickle_structure(reinterpret_cast<const uint8_t *>(pickle.data()), pickle.size());
  } catch (const std::exception &e) {
    return e.what();
  }
  return {};
}

// Protocol 2 header and a BINUNICODE text.
const std::string kProto("\x80\x02", 2);
// BINUNICODE form: the opcode byte, the byte length as four little-endian bytes, then the bytes;
// "cpu" gives 'X', 3, 0, 0, 0, then "cpu".
std::string text(const std::string &value) {
  std::string out = "X";
  for (int i = 0; i < 4; ++i) out += char((value.size() >> (8 * i)) & 0xff);
  return out + value;
}

// What torch.save writes for {"ref_spk_embedding": <tensor>, "icl_mode": True, "extra": {"a": [1, 2]}}.
std::string prompt_like_pickle() {
  std::string p = kProto + "}q\x00("s + text("ref_spk_embedding") + "q\x01"s + "ctorch._utils\n_rebuild_tensor_v2\nq\x02"s +
                  "(("s + text("storage") + "ctorch\nFloatStorage\nq\x03"s + text("0") + text("cpu") + "M\x00\x04"s +
                  "tq\x04QK\x00M\x00\x04\x85K\x01\x85\x89"s + "ccollections\nOrderedDict\n)Rtq\x05R"s + text("icl_mode") +
                  "\x88"s + text("extra") + "}q\x06"s + text("a") + "](K\x01K\x02"s + "es"s + "u."s;
  return p;
}

TEST(PickleStructure, PromptPicklesPass) {
  EXPECT_EQ(error_of(prompt_like_pickle()), "");
  // A memoized value used twice (as torch.save does for shared storages) is fine.
  EXPECT_EQ(error_of(kProto + "]q\x00(h\x00h\x00t."s), "");
}

TEST(PickleStructure, HostileOrBrokenPicklesAreRefused) {
  // The first case pushes all 200,000 empty lists before its first append, so the stack count
  // limit trips before any nesting exists.
  const int deep = 200000;
  struct Case {
    const char *name;
    std::string pickle;
    const char *expected;
  };
  // Cut positions, traced: 8 bytes keep the 2-byte header, 4 more, the text opcode at index 6 and
  // one of its four length bytes; 60 bytes end inside the global's name that starts at index 44,
  // before its closing newline. The huge length declares 2,147,483,647 bytes with only four
  // present, so the reader must report the end of data rather than read or reserve that much.
  const Case cases[] = {
      {"200,000 nested lists", kProto + std::string(deep, ']') + std::string(deep - 1, 'a') + ".",
       "too many values on the stack"},
      {"nesting built through the memo",
       [] {
         std::string p = kProto + "]q\x00"s;
         // Each round pushes a new list, fetches the previous one from memo slot 0, appends it,
         // then stores the new list in slot 0; depth grows by one a round while the stack stays
         // small, so 100 rounds pass the 64-level limit.
         for (int i = 0; i < 100; ++i) p += "]h\x00"s + "a" + "q\x00"s;  // each new list holds the previous one
         return p + ".";
       }(),
       "nested more than 64 levels deep"},
      {"a list inside itself", kProto + "]q\x00h\x00"s + "a.", "a value placed inside itself"},
      // b = [a]; then a.append(b)
      {"a two-list cycle", kProto + "]q\x00]q\x01h\x00"s + "a0" + "h\x01"s + "a.",
       "a value changed after it was placed inside another"},
      {"cut inside a text", prompt_like_pickle().substr(0, 60), "unterminated text argument"},
      {"cut inside a length", prompt_like_pickle().substr(0, 8), "unexpected end of data"},
      {"empty", "", "unexpected end of data"},
      {"underflow", kProto + "a.", "stack underflow"},
      {"unknown memo", kProto + "h\x07."s, "unknown memo entry"},
      {"unknown opcode", kProto + "\xff.", "unsupported opcode 0xff"},
      {"huge length", kProto + "X\xff\xff\xff\x7f" + "abc.", "unexpected end of data"},
      {"nothing to return", kProto + ".", "nothing to return"},
  };
  // Substring match, so the error may carry position or context around the expected words.
  for (const auto &c : cases) {
    const std::string error = error_of(c.pickle);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
  }
}

// Any whole number, as LONG1 with eight bytes.
std::string integer(int64_t value) {
  // LONG1 with an 8-byte argument: the value in two's complement, least significant byte first; -1
  // gives eight 0xff bytes.
  std::string out = "\x8a\x08"s;
  for (int i = 0; i < 8; ++i) out += char((uint64_t(value) >> (8 * i)) & 0xff);
  return out;
}
std::string tuple_of(const std::vector<int64_t> &values) {
  // MARK, the items, then TUPLE, so any count fits; {2, 512} gives '(' followed by two LONG1
  // values and 't'.
  std::string out = "(";
  for (int64_t v : values) out += integer(v);
  return out + "t";
}

// The defaults describe an honest tensor: 1024 floats from offset 0 with stride 1, exactly filling
// record "0" of 4096 bytes that prompt_error_of offers.
struct TensorShape {
  std::string storage_type = "FloatStorage";
  std::string key = "0";
  int64_t storage_count = 1024;
  int64_t offset = 0;
  std::vector<int64_t> sizes{1024};
  std::vector<int64_t> strides{1};
  // GLOBAL form: module and name, each ended by a newline.
  std::string rebuild = "torch._utils\n_rebuild_tensor_v2\n";
};

// {"ref_spk_embedding": <the tensor>} as torch.save writes it.
std::string prompt_with(const TensorShape &t) {
  // The storage is a persistent id tuple (kind, storage type, record key, location, element count)
  // loaded by 'Q'; then come offset, sizes, strides, False and an empty OrderedDict, the rebuild
  // function's arguments in that order.
  return kProto + "}("s + text("ref_spk_embedding") + "c" + t.rebuild + "((" + text("storage") + "ctorch\n" +
         t.storage_type + "\n" + text(t.key) + text("cpu") + integer(t.storage_count) + "tQ" + integer(t.offset) +
         tuple_of(t.sizes) + tuple_of(t.strides) + "\x89" + "ccollections\nOrderedDict\n)R" + "tR" + "u.";
}

// The archive holds record "0" of 4096 bytes: 1024 floats.
std::string prompt_error_of(const std::string &pickle) {
  // Only key "0" exists, 4096 bytes long; any other key gets nullopt, which is how "a storage with
  // no record" fails.
  const std::map<std::string, uint64_t> records{{"0", 4096}};
  try {
    check_prompt_pickle(reinterpret_cast<const uint8_t *>(pickle.data()), pickle.size(),
                        [&](const std::string &key) -> std::optional<uint64_t> {
                          const auto found = records.find(key);
                          if (found == records.end()) return std::nullopt;
                          return found->second;
                        });
  } catch (const std::exception &e) {
    return e.what();
  }
  return {};
}

TEST(PickleStructure, HonestTensorsPassTheSizeCheck) {
  // The default shape fills its storage exactly.
  EXPECT_EQ(prompt_error_of(prompt_with({})), "");
  TensorShape matrix;  // a 2 x 512 view of the same storage, and one that reaches its last element only
  matrix.sizes = {2, 512};
  matrix.strides = {512, 1};
  // The last element reached is 1 × 512 + 511 × 1 = 1023, the storage's last.
  EXPECT_EQ(prompt_error_of(prompt_with(matrix)), "");
  TensorShape tail;
  tail.offset = 1023;
  tail.sizes = {1};
  // Offset 1023 with one element reaches index 1023 and stops there.
  EXPECT_EQ(prompt_error_of(prompt_with(tail)), "");
  TensorShape empty;  // reaches nothing, wherever it starts
  empty.sizes = {0};
  empty.offset = 1024;
  // Offset 1024 equals the element count; with size 0 nothing is read, so it passes where a
  // non-empty tensor would not.
  EXPECT_EQ(prompt_error_of(prompt_with(empty)), "");
  // The file the program itself writes passes too.
  EXPECT_EQ(prompt_error_of(prompt_like_pickle()), "");
}

TEST(PickleStructure, TensorsThatLieAboutTheirSizesAreRefused) {
  struct Case {
    const char *name;
    TensorShape shape;
    const char *expected;
  };
  // Starts from the honest defaults and applies one change, so each case differs from a passing
  // tensor in a single field.
  auto with = [](auto change) {
    TensorShape shape;
    change(shape);
    return shape;
  };
  const Case cases[] = {
      {"a storage that promises more than its record holds", with([](auto &t) { t.storage_count = 1 << 20; }),
       "promises 1048576 elements"},
      {"a tensor larger than its storage", with([](auto &t) { t.sizes = {2048}; }), "reaches element 2047"},
      {"a stride beyond its storage", with([](auto &t) { t.strides = {1000}; }), "reaches element 1023000"},
      {"an offset past the end", with([](auto &t) { t.offset = 5000; }), "starts at element 5000"},
      {"an offset before the start", with([](auto &t) { t.offset = -1; }), "starts at element -1"},
      {"a negative size", with([](auto &t) { t.sizes = {-1}; }), "negative size"},
      {"a negative stride", with([](auto &t) { t.strides = {-1}; }), "negative stride"},
      {"a negative storage", with([](auto &t) { t.storage_count = -4; }), "a storage of -4 elements"},
      {"an element count that overflows",
       with([](auto &t) {
         // 2^40 × 2^40 = 2^80 elements overflows 64 bits, while zero strides keep the extent at 0,
         // so only the element count check can fire.
         t.sizes = {int64_t(1) << 40, int64_t(1) << 40};
         t.strides = {0, 0};
       }),
       "element count overflows"},
      {"an extent that overflows", with([](auto &t) {
         t.sizes = {3};
         // (3 − 1) × 2^62 = 2^63, one past the largest int64, so the extent computation overflows.
         t.strides = {int64_t(1) << 62};
       }),
       "extent overflows"},
      {"a storage whose byte size overflows",
       with([](auto &t) {
         t.storage_type = "LongStorage";
         // 2^62 elements of 8 bytes each would need 2^65 bytes.
         t.storage_count = int64_t(1) << 62;
       }),
       "size in bytes overflows"},
      {"a storage with no record", with([](auto &t) { t.key = "9"; }), "record \"9\" is not in the file"},
      {"sizes and strides that do not pair", with([](auto &t) { t.strides = {1, 1}; }), "1 sizes and 2 strides"},
      {"a storage of an unknown type", with([](auto &t) { t.storage_type = "EvilStorage"; }),
       "names torch EvilStorage"},
      {"a rebuild that is not the tensor one", with([](auto &t) { t.rebuild = "os\nsystem\n"; }),
       "names os system"},
  };
  for (const auto &c : cases) {
    // Messages carry the numbers the lie produced, e.g. a storage of 1 << 20 elements reports
    // "promises 1048576 elements".
    const std::string error = prompt_error_of(prompt_with(c.shape));
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace ondrel
