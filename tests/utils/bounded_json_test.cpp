/*
 * Checks that json_nesting_depth counts brackets and braces only outside string literals, and that
 * parse_bounded_json refuses text that is nested past 64 levels or cut short, naming the cause in
 * the exception text.
 */
#include <gtest/gtest.h>

#include "utils/bounded_json.h"

namespace ondrel {
namespace {

TEST(BoundedJson, NestingIsCountedOutsideStringsOnly) {
  struct Case {
    std::string text;
    int depth;
  };
  // The depth is the highest count reached: the second case opens {, [, {, [ for 4, and "]]]][["
  // reaches 2 after its stray closers.
  const Case cases[] = {
      {"{}", 1},
      {R"({"a": [1, {"b": []}]})", 4},
      {R"({"brackets in text": "[[[[{{{{", "escaped quote": "\"[[["})", 1},
      {R"(["\\", [[]]])", 3},
      {"42", 0},
      {"]]]][[", 2},  // stray closers never go below zero
  };
  for (const auto &c : cases) EXPECT_EQ(json_nesting_depth(c.text.data(), c.text.size(), 1000), c.depth) << c.text;
}

TEST(BoundedJson, TooDeepOrBrokenTextIsRefusedWithTheCause) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_THROW(
      {
        try {
          parse_bounded_json(deep);
        } catch (const std::runtime_error &e) {
          EXPECT_STREQ(e.what(), "nested more than 64 levels deep");
          throw;
        }
      },
      std::runtime_error);
  // Exactly 64 levels sits on the limit and must still parse.
  const std::string just_right = std::string(64, '[') + std::string(64, ']');
  EXPECT_NO_THROW(parse_bounded_json(just_right));
  EXPECT_THROW(parse_bounded_json(std::string(R"({"a": )")), std::runtime_error);
}

}  // namespace
}  // namespace ondrel
