#include "storage/Attribute.h"

#include <utility>

#include "storage/Output.h"

namespace dbms {

Attribute::Attribute(std::string name, std::string type, bool key)
    : Attribute(std::move(name), std::move(type), key, 20) {}

Attribute::Attribute(std::string name, std::string type, bool key,
                     int32_t length)
    : name(std::move(name)),
      type(std::move(type)),
      key(key),
      integer(this->type == "INTEGER"),
      length(length) {}

void Attribute::addCell(std::string_view value) {
  values.push_back(value);
  ++size;
}

void Attribute::addCell(std::string_view value,
                        const std::shared_ptr<const TextArena>& arena) {
  values.push_back(value, arena);
  ++size;
}

void Attribute::appendCells(const Attribute& source,
                            const std::vector<int32_t>& rows) {
  values.append(source.values, rows);
  size = static_cast<int32_t>(values.size());
}

void Attribute::keepCells(const std::vector<int32_t>& rows) {
  values.keep(rows);
  size = static_cast<int32_t>(values.size());
}

void Attribute::removeCell(int32_t index) {
  values.erase(index);
  --size;
}

std::string Attribute::operator[](int32_t index) const {
  return std::string(values[index]);
}

std::vector<std::string> Attribute::getValues() const {
  std::vector<std::string> copy;
  copy.reserve(values.size());
  for (size_t i = 0; i < values.size(); ++i) copy.emplace_back(values[i]);
  return copy;
}

std::string Attribute::getName() const { return name; }

void Attribute::setName(std::string name) { this->name = std::move(name); }

std::string Attribute::getType() const { return type; }

bool Attribute::isKey() const { return key; }

int32_t Attribute::getSize() const { return size; }

int32_t Attribute::getLength() const { return length; }

void Attribute::clearAllValues() {
  values.clear();
  size = 0;
}

std::string Attribute::displayType() const {
  // Only the bare word carries its width separately; a type text such as
  // "VARCHAR(20)" already shows one.
  if (type == "VARCHAR") return type + "(" + std::to_string(length) + ")";
  return type;
}

void Attribute::display() const { display(standardOutput()); }

void Attribute::display(std::ostream& out) const {
  out << "-------------\n" << name << '\n' << displayType() << "\n\n";
  // Gathered into chunks: one stream call per cell would dominate a large
  // table's display.
  std::string chunk;
  constexpr size_t kChunk = 1 << 16;
  for (size_t i = 0; i < values.size(); ++i) {
    chunk.append(values[i]);
    chunk.push_back('\n');
    if (chunk.size() >= kChunk) {
      out.write(chunk.data(), chunk.size());
      chunk.clear();
    }
  }
  out.write(chunk.data(), chunk.size());
  out << "-------------\n";
}

}  // namespace dbms
