// Writing a save file so that a crash, a full disk or a power cut never
// leaves half of one, while the file keeps what makes it the user's: its
// mode, its owner, its other hard-linked names, and the symbolic link that
// leads to it.
//
// Not installed: the engine's and dbms-algebra's saves call it.

#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "engine/Result.h"

namespace dbms {

// Buffered writes to an open file; remembers the first failure, after which
// it writes nothing more.
class FileSink {
 public:
  explicit FileSink(int fd) : fd(fd) {}
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(std::string_view bytes);
  // The same for bytes that stay as they are until the next flush: pieces
  // that follow each other in memory go to the file in one call, with no
  // copy.
  void writeKept(std::string_view bytes);
  // Writes what is buffered. True when every byte so far reached the file.
  bool flush();
  // The errno of the first write that failed; 0 while none has.
  int error() const { return firstError; }

 private:
  // Writes straight to the file, then asks the kernel to start writing
  // back every kWriteBack bytes, so that the disk works while the rest is
  // copied and the final fsync has little left to wait for.
  bool writeOut(const char* data, size_t size);
  // Gives the kept pieces to the file: copied when few, else directly.
  void writeRun();

  static constexpr size_t kBuffer = size_t{1} << 20;
  static constexpr size_t kWriteBack = size_t{8} << 20;
  int fd;
  std::string buffer;
  std::string_view run;  // kept pieces not yet written, one after another
  int firstError = 0;
  size_t written = 0;  // bytes written so far
  size_t sent = 0;     // bytes whose write-back has been started
};

// Gives the file at path the bytes that fill writes, and makes them
// durable (fsync) before it returns success.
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
// Fails when the bytes could not be made durable, with the errno of the
// call that failed (Failure::system), or for a file that is no regular
// file nor directory; a temporary file is then removed again. A name with
// a NUL byte inside names no file (EINVAL).
//
// The file replaced by a rename is closed, and so its space freed, on a
// thread of its own, which may outlast the call: freeing a large file
// takes as long as writing a fair part of it.
Status writeFileDurably(const std::string& path,
                        const std::function<void(FileSink&)>& fill);

// The prefix of the temporary files of writeFileDurably for a file of that
// base name, followed by six characters in each.
std::string temporaryPrefix(std::string_view baseName);

}  // namespace dbms
