#include "storage/Attribute.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "storage/CellList.h"
#include "storage/Output.h"
#include "storage/Requires.h"

namespace dbms {

Attribute::Attribute() : values(std::make_shared<CellList>()) {}

Attribute::Attribute(std::string name, std::string type, bool key)
    : Attribute(std::move(name), std::move(type), key, 20) {}

Attribute::Attribute(std::string name, std::string type, bool key,
                     int32_t length)
    : values(std::make_shared<CellList>()),
      name(std::move(name)),
      type(std::move(type)),
      key(key),
      integer(this->type == "INTEGER"),
      length(length) {}

CellList& Attribute::ownCells(const Spread& tasks) {
  if (values == nullptr) {
    values = std::make_shared<CellList>();
  } else if (values.use_count() > 1) {
    values = std::make_shared<CellList>(CellList::copyOf(*values, tasks));
  }
  return *values;
}

const CellList& Attribute::cells() const {
  static const CellList kNone;
  return values != nullptr ? *values : kNone;
}

void Attribute::addCell(std::string_view value) {
  ownCells().push_back(value);
  ++size;
}

void Attribute::addCell(std::string_view value,
                        const std::shared_ptr<const TextArena>& arena) {
  ownCells().push_back(value, arena);
  ++size;
}

void Attribute::addPlaces(uint64_t base, std::span<const uint32_t> places,
                          size_t stride,
                          const std::shared_ptr<const TextArena>& arena) {
  CellList& list = ownCells();
  const size_t before = list.size();
  list.pushPlaces(base, places, stride, arena);
  size += static_cast<int32_t>(list.size() - before);
}

void Attribute::appendCells(const Attribute& source,
                            const std::vector<int32_t>& rows) {
  appendCells(source, rows, Spread());
}

void Attribute::appendCells(const Attribute& source,
                            const std::vector<int32_t>& rows,
                            const Spread& tasks) {
  assert(allBelow(rows, source.getSize()));
  // Holds the source's cells while this column takes a list of its own,
  // which it may when source is this column.
  std::shared_ptr<const CellList> from = source.values;
  ownCells(tasks).append(from != nullptr ? *from : source.cells(), rows, tasks);
  size = static_cast<int32_t>(values->size());
}

void Attribute::keepCells(const std::vector<int32_t>& rows) {
  keepCells(rows, Spread());
}

void Attribute::keepCells(const std::vector<int32_t>& rows,
                          const Spread& tasks) {
  assert(ascendingBelow(rows, getSize()));
  if (values != nullptr && values.use_count() > 1) {
    // Shared: the kept cells go to a list of our own, not a copy of all.
    auto kept = std::make_shared<CellList>();
    kept->append(*values, rows, tasks);
    values = std::move(kept);
  } else {
    ownCells().keep(rows);
  }
  size = static_cast<int32_t>(values->size());
}

void Attribute::removeCell(int32_t index) {
  assert(index >= 0 && index < getSize());
  ownCells().erase(index);
  --size;
}

std::string Attribute::operator[](int32_t index) const {
  return std::string(cell(index));
}

std::string_view Attribute::cell(int32_t index) const {
  assert(index >= 0 && index < getSize());
  return (*values)[index];
}

std::vector<int32_t> Attribute::rowsEqualTo(std::string_view value) const {
  return cells().indicesOf(value);
}

std::vector<int32_t> Attribute::rowsEqualTo(std::string_view value,
                                            int32_t first, int32_t last) const {
  return cells().indicesOf(value, static_cast<size_t>(first),
                           static_cast<size_t>(last));
}

std::vector<std::string> Attribute::getValues() const {
  const CellList& all = cells();
  std::vector<std::string> copy;
  copy.reserve(all.size());
  for (size_t i = 0; i < all.size(); ++i) copy.emplace_back(all[i]);
  return copy;
}

std::string Attribute::getName() const { return name; }

void Attribute::setName(std::string name) { this->name = std::move(name); }

std::string Attribute::getType() const { return type; }

bool Attribute::isKey() const { return key; }

int32_t Attribute::getSize() const { return size; }

int32_t Attribute::getLength() const { return length; }

void Attribute::clearAllValues() {
  // A fresh list rather than a copy to empty, when the cells are shared.
  values = std::make_shared<CellList>();
  size = 0;
}

std::string Attribute::displayType() const {
  // Only the bare word carries its width separately; a type text such as
  // "VARCHAR(20)" already shows one.
  if (type == "VARCHAR") return type + "(" + std::to_string(length) + ")";
  return type;
}

void Attribute::display() const { display(standardOutput()); }

void Attribute::display(std::ostream& out) const { display(out, Spread()); }

void Attribute::display(std::ostream& out, const Spread& tasks) const {
  out << "-------------\n" << name << '\n' << displayType() << "\n\n";
  const CellList& all = cells();
  auto make = [&all](std::string& text, size_t first, size_t last) {
    for (size_t i = first; i < last; ++i) {
      text.append(all[i]);
      text.push_back('\n');
    }
  };
  // The first cells alone, gathered into chunks: one stream call per cell
  // would dominate a large table's display. Without tasks, all of them.
  constexpr size_t kChunk = size_t{1} << 16;
  constexpr size_t kFirst = 4096;
  const size_t alone = tasks ? std::min(all.size(), kFirst) : all.size();
  std::string chunk;
  uint64_t bytes = 0;
  for (size_t i = 0; i < alone; i += 64) {
    make(chunk, i, std::min(alone, i + 64));
    if (chunk.size() >= kChunk || i + 64 >= alone) {
      out.write(chunk.data(), chunk.size());
      bytes += chunk.size();
      chunk.clear();
    }
  }
  // The rest in pieces of about 128 KiB of lines, as long as the first
  // lines were, made by the tasks 64 at a time and written in order: what
  // is held at once stays near 8 MiB, whatever the cells' width.
  constexpr uint64_t kPieceBytes = uint64_t{1} << 17;
  constexpr size_t kWindow = 64;
  const uint64_t perCell =
      std::max<uint64_t>(1, bytes / std::max<size_t>(1, alone));
  const size_t piece = std::clamp<uint64_t>(kPieceBytes / perCell, 16, kFirst);
  std::vector<std::string> lines;
  for (size_t done = alone; done < all.size();) {
    const size_t count =
        std::min(kWindow, (all.size() - done + piece - 1) / piece);
    lines.resize(std::max(lines.size(), count));
    tasks(count, [&](size_t k) {
      // Made in a string of the task's own, whose size changes with each
      // cell, not in place: lines' strings share cache lines.
      std::string text = std::move(lines[k]);
      text.clear();
      const size_t first = done + k * piece;
      make(text, first, std::min(all.size(), first + piece));
      lines[k] = std::move(text);
    });
    for (size_t k = 0; k < count; ++k) {
      out.write(lines[k].data(), lines[k].size());
    }
    done = std::min(all.size(), done + count * piece);
  }
  out << "-------------\n";
}

}  // namespace dbms
