/*
 * Builds JSON by appending to one string as the calls come, with a stack of the open brackets
 * beside it. Each key and value first goes through before, which puts a comma if one is due;
 * strings then go through quote, which checks their UTF-8 with sequenceAt and escapes what cannot
 * stand as it is. The caller must keep the order, since nothing here checks it: a key before each
 * value in an object, and one end for each object or array opened.
 */
#include "web/Json.h"

#include <cmath>
#include <cstdio>

namespace dbms::web {
namespace {

// The length of the UTF-8 sequence at text[i], or 0 where none begins.
size_t sequenceAt(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) {
    return static_cast<unsigned char>(text[k]);
  };
  const unsigned char lead = byte(i);
  size_t length = 0;
  uint32_t least = 0;
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    least = 0x10000;
  } else {
    return 0;
  }
  if (i + length > text.size()) return 0;
  // The shift leaves the lead byte's own bits of the code: 0x1F for two bytes, 0x0F for three,
  // 0x07 for four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
  uint32_t code = lead & (0x7F >> length);
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i + k) & 0x3F);
  }
  // Overlong forms, surrogates and what lies past U+10FFFF are no UTF-8.
  if (code < least || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    return 0;
  }
  return length;
}

}  // namespace

void Json::before() {
  // The key has already put the comma and marked the object as filled, so its value does neither.
  if (afterKey) {
    afterKey = false;
    return;
  }
  if (!filled.empty()) {
    if (filled.back()) out += ',';
    filled.back() = true;
  }
}

Json& Json::object() {
  before();
  out += '{';
  filled.push_back(false);
  closers.push_back('}');
  return *this;
}

Json& Json::array() {
  before();
  out += '[';
  filled.push_back(false);
  closers.push_back(']');
  return *this;
}

Json& Json::end() {
  out += closers.back();
  closers.pop_back();
  filled.pop_back();
  return *this;
}

Json& Json::key(std::string_view name) {
  before();
  quote(name);
  out += ':';
  afterKey = true;
  return *this;
}

Json& Json::text(std::string_view value) {
  before();
  quote(value);
  return *this;
}

void Json::quote(std::string_view value) {
  out += '"';
  for (size_t i = 0; i < value.size();) {
    const size_t length = sequenceAt(value, i);
    if (length == 0) {
      out += "\\ufffd";
      // Only one byte is passed over, so the check resumes at the next: E2 82 with its third byte
      // cut off gives two U+FFFD.
      ++i;
      continue;
    }
    const char c = value[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x",
                    static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      // U+2028 and U+2029 are JSON but end lines in older JavaScript.
      const std::string_view sequence = value.substr(i, length);
      if (sequence == "\u2028" || sequence == "\u2029") {
        out += sequence == "\u2028" ? "\\u2028" : "\\u2029";
      } else {
        out += sequence;
      }
    }
    i += length;
  }
  out += '"';
}

Json& Json::number(int64_t value) {
  before();
  out += std::to_string(value);
  return *this;
}

Json& Json::number(double value) {
  before();
  // JSON cannot write NaN or infinity, so they go out as null.
  if (!std::isfinite(value)) {
    out += "null";
    return *this;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", value);
  out += text;
  return *this;
}

Json& Json::boolean(bool value) {
  before();
  out += value ? "true" : "false";
  return *this;
}

Json& Json::null() {
  before();
  out += "null";
  return *this;
}

}  // namespace dbms::web
