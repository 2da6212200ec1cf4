// The least any implementation of the replay job must do, as a yardstick for
// dbms: read each line, keep it in a log, split it into tokens, append the
// values of INSERT lines to per-column vectors and write a fixed echo per
// line into a buffered stream. No checks, no catalogue.

#include <iostream>
#include <string>
#include <vector>

int main() {
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  std::vector<std::string> log;
  std::vector<std::vector<std::string>> columns;
  std::string line;
  while (std::getline(std::cin, line)) {
    log.push_back(line);
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      size_t start = i;
      while (i < line.size() && line[i] != ' ') ++i;
      if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    std::cout << "Enter DBMS Commands: \nPassing the following arguments to "
                 "dbEngine: \nCommand: "
              << (tokens.empty() ? "" : tokens[0]) << '\n';
    if (tokens.size() < 6 || tokens[0] != "INSERT") continue;
    // INSERT INTO T VALUES FROM ( v , v , ... ) ;
    size_t column = 0;
    for (size_t t = 6; t + 2 < tokens.size(); t += 2, ++column) {
      if (columns.size() <= column) columns.emplace_back();
      std::string& value = tokens[t];
      if (!value.empty() && value.front() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      columns[column].push_back(std::move(value));
    }
  }
  std::cout << "Enter DBMS Commands: ";
  return 0;
}
