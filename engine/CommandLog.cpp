#include "engine/CommandLog.h"

#include <cstring>
#include <new>

#include <sys/mman.h>

void CommandLog::Release::operator()(char* bytes) const {
  if (aligned) {
    ::operator delete[](bytes, std::align_val_t{kBlock});
  } else {
    delete[] bytes;
  }
}

void CommandLog::append(std::string_view line) {
  const size_t bytes = line.size() + 1;
  if (blocks.empty() || blocks.back().size + bytes > kBlock) {
    // A line that does not fit a block gets a block of its own, its size.
    if (bytes > kBlock) {
      blocks.push_back({{new char[bytes], Release{false}}, 0});
    } else {
      char* bytes = new (std::align_val_t{kBlock}) char[kBlock];
#ifdef MADV_HUGEPAGE
      madvise(bytes, kBlock, MADV_HUGEPAGE);
#endif
      blocks.push_back({{bytes, Release{true}}, 0});
    }
  }
  Block& block = blocks.back();
  lines.push_back({static_cast<uint32_t>(blocks.size() - 1),
                   static_cast<uint32_t>(block.size)});
  if (!line.empty())
    std::memcpy(block.bytes.get() + block.size, line.data(), line.size());
  block.bytes[block.size + line.size()] = '\n';
  block.size += bytes;
}

std::string_view CommandLog::operator[](size_t index) const {
  std::string_view withNewline = record(index);
  return withNewline.substr(0, withNewline.size() - 1);
}

std::string_view CommandLog::record(size_t index) const {
  const Place& place = lines[index];
  const Block& block = blocks[place.block];
  size_t end = index + 1 < lines.size() && lines[index + 1].block == place.block
                   ? lines[index + 1].offset
                   : block.size;
  return std::string_view(block.bytes.get() + place.offset, end - place.offset);
}

std::vector<std::string> CommandLog::toVector() const {
  std::vector<std::string> copy;
  copy.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) copy.emplace_back((*this)[i]);
  return copy;
}
