// Writing a save file so that a crash, a full disk or a power cut never
// leaves half of one, while the file keeps what makes it the user's: its
// mode, its owner, its other hard-linked names, and the symbolic link that
// leads to it.

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// Buffered writes to an open file; remembers the first failure, after which
// it writes nothing more.
class FileSink {
 public:
  explicit FileSink(int fd) : fd(fd) {}
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(std::string_view bytes);
  // Writes what is buffered. True when every byte so far reached the file.
  bool flush();

 private:
  static constexpr size_t kBuffer = size_t{1} << 20;
  int fd;
  std::string buffer;
  bool failed = false;
};

// Gives the file at path the bytes that fill writes, and makes them
// durable (fsync) before it returns true.
//
// Usually the bytes go to a new temporary file in the same directory,
// named ".dbms-HASH-XXXXXX" after the path, which then replaces the file
// by rename: the file is then the old one whole or the new one whole,
// whatever happens. The temporary files that earlier, killed writes of the
// same path left behind are removed first.
//
// The file is rewritten in place instead, emptied first, where a new file
// could not stand in for it: when it has other hard links, when the
// directory takes no new file, or when its owner cannot be kept. A
// symbolic link is followed and stays. An existing file that this process
// may not write is left alone, as is anything that is not a regular file.
//
// False when the bytes could not be made durable; a temporary file is then
// removed again. A name with a NUL byte inside names no file: false.
bool writeFileDurably(const std::string& path,
                      const std::function<void(FileSink&)>& fill);

// The prefix of the temporary files of writeFileDurably for a file of that
// base name, followed by six characters in each.
std::string temporaryPrefix(std::string_view baseName);
