#include "engine/DBEngine.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/Algebra.h"
#include "engine/Condition.h"
#include "engine/Product.h"
#include "engine/RowSet.h"
#include "engine/SaveFile.h"
#include "storage/Output.h"

namespace dbms {

namespace {

// Save files have the form: one record per logged command line, the line's
// bytes unchanged, each followed by "\n"; no header, no trailer. Log lines
// never hold "\n", so each line of the file is one record. The log keeps
// its lines in that form, so records are written from it as they stand.
template <typename Keep>
Status writeRecords(const std::string& path, const CommandLog& lines,
                    size_t count, Keep keep) {
  return writeFileDurably(path, [&](FileSink& sink) {
    for (size_t i = 0; i < count; ++i) {
      if (keep(lines[i])) sink.writeKept(lines.record(i));
    }
  });
}

// Union and difference need the same column names in the same order;
// otherwise they say so and give back the first relation.
bool unionCompatible(const Relation& a, const Relation& b,
                     const char* operation, std::ostream& out) {
  if (a.getAttributeNames() == b.getAttributeNames()) return true;
  out << "Failure to " << operation
      << ": the relations are not union-compatible.\n"
         "returning the first relation.\n";
  return false;
}

// Writes the records, or says that it could not.
template <typename Keep>
void saveRecords(const std::string& path, const CommandLog& lines, size_t count,
                 Keep keep, std::ostream& out) {
  Status written = writeRecords(path, lines, count, keep);
  if (!written.ok()) {
    out << "Failure to save: could not write " << path << ": "
        << written.failure().message << "\n";
  }
}

}  // namespace

DBEngine::DBEngine() : out(&standardOutput()) {}

void DBEngine::setThreads(size_t count) {
  threadCount = std::clamp<size_t>(count, 1, kMaxThreads);
}

Threads DBEngine::threadsFor(int64_t rows) {
  // Waking the pool costs tens of microseconds; the rows below this take
  // about that on one thread.
  constexpr int64_t kSpreadFrom = int64_t{1} << 16;
  if (threadCount == 1 || rows < kSpreadFrom) return Threads(1);
  return Threads(threadCount, &workers());
}

bool DBEngine::keptBySave(std::string_view line) {
  return !(line.starts_with("SAVE") || line.starts_with("SHOW") ||
           line.starts_with("OPEN") || line.starts_with("CLOSE"));
}

void DBEngine::createTable(std::string tableName) {
  relations.emplace_back(std::move(tableName));
}

void DBEngine::createTable(std::string tableName,
                           std::vector<Attribute> attributes) {
  relations.emplace_back(std::move(tableName), std::move(attributes));
}

void DBEngine::createTable(Relation relation) {
  relations.push_back(std::move(relation));
}

void DBEngine::insertValues(std::string tableName,
                            std::vector<std::string> tuple) {
  std::vector<std::string_view> row(tuple.begin(), tuple.end());
  insertRow(tableName, row);
}

void DBEngine::insertRow(const std::string& tableName,
                         std::span<const std::string_view> row) {
  for (Relation& relation : relations) {
    // Cells of the line just logged keep their place in the log's text.
    if (relation.name() == tableName &&
        !relation.appendRow(row, commands.sharedText())) {
      *out << "Failure to insert: the sizes do not match.";
    }
  }
}

void DBEngine::storeCommands(std::string line) { commands.append(line); }

void DBEngine::deleteRelation(std::string tableName) {
  std::erase_if(relations, [&](const Relation& relation) {
    return relation.name() == tableName;
  });
}

std::vector<Relation> DBEngine::getRelations() const { return relations; }

std::vector<std::string> DBEngine::getTableNames() const {
  std::vector<std::string> names;
  names.reserve(relations.size());
  for (const Relation& relation : relations) {
    names.push_back(relation.getTableName());
  }
  return names;
}

Relation* DBEngine::findTable(std::string_view tableName) {
  for (Relation& relation : relations) {
    if (relation.name() == tableName) return &relation;
  }
  return nullptr;
}

Relation& DBEngine::getTableFromName(std::string tableName) {
  for (Relation& relation : relations) {
    if (relation.name() == tableName) return relation;
  }
  *out << "FAILURE TO FIND: could not locate a Relation with this name.";
  if (!relations.empty()) return relations.front();
  // Reset, so that what a caller did to it last time does not show.
  fallback = Relation("");
  return fallback;
}

void DBEngine::save(std::string name) {
  // The last line is the running SAVE itself.
  size_t count = commands.empty() ? 0 : commands.size() - 1;
  saveRecords(name + ".txt", commands, count, keptBySave, *out);
}

void DBEngine::save() {
  saveRecords(
      "savefile.txt", commands, commands.size(),
      [](std::string_view) { return true; }, *out);
}

Relation DBEngine::selection(std::string attributeName, std::string value,
                             Relation relation) {
  return equality(attributeName, value, relation, *out,
                  threadsFor(relation.getRowCount()));
}

Relation DBEngine::projection(std::vector<std::string> names,
                              Relation relation) {
  std::vector<int32_t> picked;
  for (const std::string& name : names) {
    for (int32_t j = 0; j < relation.getSize(); ++j) {
      if (relation.column(j).getName() == name) picked.push_back(j);
    }
  }
  std::string tableName = relation.getTableName() + " Projection";
  // The relation is our own copy: each column's last use takes it whole.
  std::vector<int32_t> uses(relation.getSize(), 0);
  for (int32_t j : picked) ++uses[j];
  std::vector<Attribute> source = relation.takeAttributes();
  std::vector<Attribute> columns;
  columns.reserve(picked.size());
  for (int32_t j : picked) {
    if (--uses[j] == 0) {
      columns.push_back(std::move(source[j]));
    } else {
      columns.push_back(source[j]);
    }
  }
  return Relation(std::move(tableName), std::move(columns));
}

void DBEngine::rename(Relation& relation, std::vector<std::string> oldNames,
                      std::vector<std::string> newNames) {
  if (oldNames.size() != newNames.size()) {
    *out << "FAILURE TO RENAME: number of attributes do not match.\n";
    return;
  }
  if (oldNames != relation.getAttributeNames()) {
    *out << "FAILURE TO RENAME: the attributes to be renamed do not "
            "exist in the relation.\n";
    return;
  }
  // By position, so that swapped or shifted names land where they are meant
  // to, which renaming one name at a time would not do.
  for (size_t i = 0; i < newNames.size(); ++i) {
    relation.renameAttributeAt(static_cast<int32_t>(i), std::move(newNames[i]));
  }
}

Relation DBEngine::setUnion(Relation a, Relation b) {
  if (!unionCompatible(a, b, "union", *out)) return a;
  const Threads threads =
      threadsFor(int64_t{a.getRowCount()} + b.getRowCount());
  UnionRows rows = unionRows(a, b, false, threads);
  Relation result = std::move(a);
  result.setTableName("TEMP");
  result.appendRows(b, rows.fromB, spreadOver(threads));
  return result;
}

Relation DBEngine::setDiff(Relation a, Relation b) {
  if (!unionCompatible(a, b, "diff", *out)) return a;
  const Threads threads =
      threadsFor(int64_t{a.getRowCount()} + b.getRowCount());
  Unmatched unmatched = unmatchedRows(a, b, threads);
  // A is our own copy: its kept rows move down in place, with no new buffer.
  Relation result = std::move(a);
  result.setTableName("TEMP");
  result.keepRows(unmatched.inA, spreadOver(threads));
  result.appendRows(b, unmatched.inB, spreadOver(threads));
  return result;
}

Relation DBEngine::crossProduct(Relation a, Relation b) {
  int64_t rows = int64_t{a.getRowCount()} * b.getRowCount();
  if (rows > std::numeric_limits<int32_t>::max()) {
    *out << "Failure to cross: " << rows
         << " rows are more than a relation can hold.\n";
    std::vector<int32_t> none;
    return combineRows(a, none, b, none, columnIndices(b));
  }
  return productOf(a, b, spreadOver(threadsFor(rows)));
}

}  // namespace dbms
