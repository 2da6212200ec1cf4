// JSON as the page's routes answer: a writer that puts the commas and
// quotes where they go, its strings always valid UTF-8.

#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbms::web {

class Json {
 public:
  // Objects and arrays nest; every value inside an object follows its key.
  Json& object();
  Json& array();
  Json& end();
  Json& key(std::string_view name);
  // A key and its string: key(name).text(value).
  Json& field(std::string_view name, std::string_view value) {
    return key(name).text(value);
  }

  // A string: quotes, backslashes and control characters escaped, and each
  // byte that is no part of UTF-8 as U+FFFD, so that any cell can be sent.
  Json& text(std::string_view value);
  Json& number(int64_t value);
  Json& number(double value);
  Json& boolean(bool value);
  Json& null();

  const std::string& str() const { return out; }

 private:
  void before();
  void quote(std::string_view value);

  std::string out;
  // Of each open object or array: whether a value is in it yet.
  std::vector<bool> filled;
  std::vector<char> closers;  // the bracket that ends each
  bool afterKey = false;
};

}  // namespace dbms::web
