// The structure check that runs before LibTorch builds a voice prompt:
// real prompt pickles pass, deep, cyclic and malformed ones are refused
// without building anything.
#include <gtest/gtest.h>

#include <string>

#include "engines/tts/pickle_structure.h"

namespace ondrel {
namespace {

using namespace std::string_literals;  // literals below hold NUL bytes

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
  const int deep = 200000;
  struct Case {
    const char *name;
    std::string pickle;
    const char *expected;
  };
  const Case cases[] = {
      {"200,000 nested lists", kProto + std::string(deep, ']') + std::string(deep - 1, 'a') + ".",
       "too many values on the stack"},
      {"nesting built through the memo",
       [] {
         std::string p = kProto + "]q\x00"s;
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
  for (const auto &c : cases) {
    const std::string error = error_of(c.pickle);
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.name << ": " << error;
  }
}

}  // namespace
}  // namespace ondrel
