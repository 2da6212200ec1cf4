#include "engine/CommandLog.h"

void CommandLog::append(std::string_view line) {
  if (blocks.empty() || blocks.back().size() + line.size() > kBlock) {
    blocks.emplace_back();
    blocks.back().reserve(line.size() > kBlock ? line.size() : kBlock);
  }
  std::string& block = blocks.back();
  lines.push_back({static_cast<uint32_t>(blocks.size() - 1),
                   static_cast<uint32_t>(block.size())});
  block.append(line);
}

std::string_view CommandLog::operator[](size_t index) const {
  const Place& place = lines[index];
  const std::string& block = blocks[place.block];
  size_t end = index + 1 < lines.size() && lines[index + 1].block == place.block
                   ? lines[index + 1].offset
                   : block.size();
  return std::string_view(block).substr(place.offset, end - place.offset);
}

std::vector<std::string> CommandLog::toVector() const {
  std::vector<std::string> copy;
  copy.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) copy.emplace_back((*this)[i]);
  return copy;
}
