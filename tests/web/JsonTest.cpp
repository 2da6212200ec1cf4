/*
 * Compares the text a Json writer has built with exact expected strings. Chained calls append keys
 * and values in the order they are made, and end() closes whichever array or object was opened
 * last, so a chain needs one end() for each opening.
 */
#include "web/Json.h"

#include <gtest/gtest.h>

namespace dbms::web {
namespace {

TEST(JsonTest, PutsCommasAndKeysWhereTheyGo) {
  Json out;
  out.object()
      .key("a")
      .number(int64_t{1})
      .key("b")
      .array()
      .text("x")
      .null()
      .boolean(false)
      .array()
      .end()
      .end()
      .key("c")
      .object()
      .end()
      .end();
  EXPECT_EQ(out.str(), R"({"a":1,"b":["x",null,false,[]],"c":{}})");
}

TEST(JsonTest, NumbersOfTimesAreMillisecondsToThreePlaces) {
  Json out;
  // 1.23456 is rounded to 1.235, not cut to 1.234. 1.0 / 0.0 is infinity, which JSON cannot write
  // as a number, so null takes its place.
  out.array().number(1.23456).number(-0.5).number(1.0 / 0.0).end();
  EXPECT_EQ(out.str(), "[1.235,-0.500,null]");
}

// Every string the page receives is valid JSON and valid UTF-8, whatever
// bytes a cell holds.
TEST(JsonTest, EscapesWhatJsonMustAndReplacesWhatIsNoUtf8) {
  struct Case {
    std::string text;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"say \"hi\"\\", R"("say \"hi\"\\")"},
      {"a\nb\tc\rd", R"("a\nb\tc\u000dd")"},
      {std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
      {std::string("nul\0in", 6), R"("nul\u0000in")"},
      {"é ∪ 𝔸", "\"é ∪ 𝔸\""},
      {"\xff", R"("\ufffd")"},
      {"cut \xe2\x82", R"("cut \ufffd\ufffd")"},
      {"overlong \xc0\xaf", R"("overlong \ufffd\ufffd")"},
      {"surrogate \xed\xa0\x80", R"("surrogate \ufffd\ufffd\ufffd")"},
      {"beyond \xf4\x90\x80\x80", R"("beyond \ufffd\ufffd\ufffd\ufffd")"},
      {"line\u2028end\u2029", R"("line\u2028end\u2029")"},
  };
  for (const Case& one : cases) {
    Json out;
    out.text(one.text);
    EXPECT_EQ(out.str(), one.json) << one.text;
  }
}

}  // namespace
}  // namespace dbms::web
