// Fuzz target for the files dbms-algebra loads: an input is a file's
// bytes, loaded as a CSV table by one reader, which types each column as
// it reads its fields (integers as they print kept as numbers, made text
// again when a later field is of another kind), and then as a file of
// another name: a save file, or a file of groups of tables where it
// begins with "group:". Whatever the bytes, each load ends with tables
// or reports, and a table's cells are its columns' rows: each column as
// long as the table, a NULL mark for each row where there are any, and a
// text column's ends within its bytes and rising.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "algebra/Catalog.h"
#include "algebra/Load.h"
#include "query/Table.h"

namespace {

void check(const dbms::query::Table& table) {
  for (const dbms::query::Column& column : table.columns) {
    const dbms::query::Cells& cells = *column.cells;
    if (cells.size() != table.rows) std::abort();
    if (!cells.nulls.empty() && cells.nulls.size() != table.rows) {
      std::abort();
    }
    if (cells.type.kind != dbms::query::Kind::kText) continue;
    uint64_t at = 0;
    for (uint64_t end : cells.ends) {
      if (end < at || end > cells.bytes.size()) std::abort();
      at = end;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("fuzz.csv", 0);
  if (fd < 0) return 0;
  if (write(fd, data, size) != static_cast<ssize_t>(size)) {
    close(fd);
    return 0;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  dbms::algebra::Catalog catalog;
  std::vector<dbms::algebra::LoadProblem> problems;
  dbms::algebra::loadCsv(path, catalog, problems, "t", {}, 1);
  dbms::algebra::Catalog other;
  // A group's definitions may multiply tables: held to 64 MiB, as a
  // session holds its statements to its limit.
  dbms::algebra::loadSaveFile(path, other, problems, {}, uint64_t{64} << 20);
  close(fd);
  for (const dbms::algebra::Catalog* loaded : {&catalog, &other}) {
    for (const dbms::query::Table& table : loaded->all()) check(table);
  }
  return 0;
}
