// The page's files, built into the program from web/page/ so that the
// program serves them wherever it is installed.

#pragma once

#include <string_view>
#include <vector>

namespace dbms::web {

struct PageFile {
  std::string_view name;  // "index.html"
  std::string_view type;  // its Content-Type
  std::string_view body;
};

const std::vector<PageFile>& pageFiles();

}  // namespace dbms::web
