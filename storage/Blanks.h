// The blanks that separate the console's tokens, a rule that the console,
// the command log and dbms-algebra share.

#pragma once

namespace dbms {

// Space, tab, newline, vertical tab, form feed and carriage return.
constexpr bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace dbms
