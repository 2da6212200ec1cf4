#include "storage/Attribute.h"

#include <iostream>
#include <utility>

Attribute::Attribute(std::string name, std::string type, bool key)
    : Attribute(std::move(name), std::move(type), key, 20) {}

Attribute::Attribute(std::string name, std::string type, bool key,
                     int32_t length)
    : name(std::move(name)), type(std::move(type)), key(key), length(length) {}

void Attribute::addCell(std::string value) {
  values.push_back(std::move(value));
  ++size;
}

void Attribute::removeCell(int32_t index) {
  values.erase(values.begin() + index);
  --size;
}

std::string Attribute::operator[](int32_t index) const { return values[index]; }

std::vector<std::string> Attribute::getValues() const { return values; }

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

void Attribute::display() const {
  std::ostream& out = std::cout;
  out << "-------------\n" << name << '\n' << displayType() << "\n\n";
  for (const std::string& value : values) out << value << '\n';
  out << "-------------\n";
}
