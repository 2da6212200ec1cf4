// The least any implementation of the replay job must do, written as lean
// as we can, as a yardstick for dbms: read standard input through a 1 MiB
// buffer, keep every line in a log, split each into tokens, append the
// values of INSERT lines to per-column stores, and write a fixed echo per
// line through a 1 MiB output buffer. No checks, no catalogue, no
// allocation per line or per value.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include <unistd.h>

namespace {

constexpr size_t kBuffer = 1 << 20;

// Pieces of bytes one after another in blocks of 4 MiB that never move,
// so that growing copies nothing, with each piece's length.
class Store {
 public:
  void add(std::string_view piece) {
    if (blocks.empty() || used + piece.size() > kBlock) {
      blocks.emplace_back(new char[std::max(kBlock, piece.size())]);
      used = 0;
    }
    std::memcpy(blocks.back().get() + used, piece.data(), piece.size());
    used += piece.size();
    lengths.push_back(static_cast<uint32_t>(piece.size()));
  }

 private:
  static constexpr size_t kBlock = 4 << 20;
  std::vector<std::unique_ptr<char[]>> blocks;
  size_t used = 0;
  std::vector<uint32_t> lengths;
};

class Output {
 public:
  ~Output() { flush(); }
  void write(std::string_view text) {
    if (used + text.size() > kBuffer) flush();
    std::memcpy(buffer.data() + used, text.data(), text.size());
    used += text.size();
  }
  void flush() {
    size_t done = 0;
    while (done < used) {
      const ssize_t n =
          ::write(STDOUT_FILENO, buffer.data() + done, used - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    used = 0;
  }

 private:
  std::vector<char> buffer = std::vector<char>(kBuffer);
  size_t used = 0;
};

void take(std::string_view line, Store& log, std::vector<Store>& columns,
          std::vector<std::string_view>& tokens, Output& out) {
  log.add(line);
  tokens.clear();
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  out.write(
      "Enter DBMS Commands: \nPassing the following arguments to "
      "dbEngine: \nCommand: ");
  if (!tokens.empty()) out.write(tokens[0]);
  out.write("\n");
  if (tokens.size() < 6 || tokens[0] != "INSERT") return;
  // INSERT INTO T VALUES FROM ( v , v , ... ) ;
  size_t column = 0;
  for (size_t t = 6; t + 2 < tokens.size(); t += 2, ++column) {
    if (columns.size() <= column) columns.emplace_back();
    std::string_view value = tokens[t];
    if (value.size() >= 2 && value.front() == '"') {
      value = value.substr(1, value.size() - 2);
    }
    columns[column].add(value);
  }
}

}  // namespace

int main() {
  Store log;
  std::vector<Store> columns;
  std::vector<std::string_view> tokens;
  Output out;
  std::vector<char> buffer(kBuffer);
  std::vector<char> partial;  // a line that runs past the buffer's end
  while (true) {
    const ssize_t got = ::read(STDIN_FILENO, buffer.data(), buffer.size());
    if (got <= 0) break;
    std::string_view chunk(buffer.data(), static_cast<size_t>(got));
    size_t start = 0;
    while (true) {
      const size_t end = chunk.find('\n', start);
      if (end == std::string_view::npos) break;
      std::string_view line = chunk.substr(start, end - start);
      if (!partial.empty()) {
        partial.insert(partial.end(), line.begin(), line.end());
        take(std::string_view(partial.data(), partial.size()), log, columns,
             tokens, out);
        partial.clear();
      } else {
        take(line, log, columns, tokens, out);
      }
      start = end + 1;
    }
    partial.insert(partial.end(), chunk.begin() + static_cast<long>(start),
                   chunk.end());
  }
  if (!partial.empty()) {
    take(std::string_view(partial.data(), partial.size()), log, columns, tokens,
         out);
  }
  out.write("Enter DBMS Commands: ");
  return 0;
}
