#include "engine/SaveFile.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dbms {

namespace {

// Closes the descriptor on a short-lived thread of its own; the close that
// frees a large file's space then costs the caller nothing. Closes it here
// when no thread can be had.
void closeInBackground(int fd) {
  pthread_attr_t attributes;
  pthread_t thread;
  const auto closeIt = [](void* argument) -> void* {
    close(static_cast<int>(reinterpret_cast<intptr_t>(argument)));
    return nullptr;
  };
  bool started =
      pthread_attr_init(&attributes) == 0 &&
      pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
      pthread_create(&thread, &attributes, closeIt,
                     reinterpret_cast<void*>(static_cast<intptr_t>(fd))) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) close(fd);
}

// The helpers below return 0 when they succeed, else the errno of the
// first call that failed, so that the caller can say why.

int writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return 0;
}

// FNV-1a: stable across builds and runs, unlike std::hash, so that a later
// run finds the temporary files of an earlier one.
uint64_t stableHash(std::string_view text) {
  uint64_t hash = 14695981039346656037ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

struct Place {
  std::string directory;
  std::string base;
};

Place placeOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

constexpr size_t kRandomChars = 6;

// Removes what killed writes of this file left behind: exactly the names
// of the prefix followed by the random part.
void removeStaleTemporaries(const Place& place, const std::string& prefix) {
  DIR* directory = opendir(place.directory.c_str());
  if (directory == nullptr) return;
  while (const dirent* entry = readdir(directory)) {
    std::string_view name(entry->d_name);
    if (name.size() == prefix.size() + kRandomChars &&
        name.starts_with(prefix)) {
      unlinkat(dirfd(directory), entry->d_name, 0);
    }
  }
  closedir(directory);
}

// Opens a new file of the prefix and a random part in the directory; -1
// when none could be created.
int createTemporary(const Place& place, const std::string& prefix,
                    std::string& temporary) {
  static constexpr char kChars[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  uint64_t seed =
      static_cast<uint64_t>(
          std::chrono::steady_clock::now().time_since_epoch().count()) ^
      (static_cast<uint64_t>(getpid()) << 32);
  for (int attempt = 0; attempt < 100; ++attempt) {
    uint64_t bits = mix(seed + attempt);
    std::string name = prefix;
    for (size_t i = 0; i < kRandomChars; ++i, bits /= 62) {
      name += kChars[bits % 62];
    }
    temporary = place.directory + "/" + name;
    // O_EXCL: never any file of the user's, and no link planted there.
    int fd = open(temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// Gives the new file the mode and owner of the one it replaces. False when
// the owner cannot be kept.
bool takeOver(int fd, const struct stat& old) {
  if (fchmod(fd, old.st_mode & 07777) != 0) return false;
  struct stat now;
  if (fstat(fd, &now) != 0) return false;
  if (now.st_uid == old.st_uid && now.st_gid == old.st_gid) return true;
  // fchown clears the set-id bits; set the mode again after it.
  return fchown(fd, old.st_uid, old.st_gid) == 0 &&
         fchmod(fd, old.st_mode & 07777) == 0;
}

// Fills and syncs an open file, then closes it.
int fillAndClose(int fd, const std::function<void(FileSink&)>& fill) {
  int error = 0;
  {
    FileSink sink(fd);
    fill(sink);
    if (!sink.flush()) {
      error = sink.error();
    } else if (fsync(fd) != 0) {
      error = errno;
    }
  }
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

int writeInPlace(const std::string& path, int flags,
                 const std::function<void(FileSink&)>& fill) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | flags,
                0666);
  return fd < 0 ? errno : fillAndClose(fd, fill);
}

// Makes a rename in the directory durable. Some file systems cannot sync a
// directory at all (EINVAL); they have nothing to make durable.
int syncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int error = fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

Status fromError(int error) {
  if (error == 0) return {};
  return Failure::system(error);
}

}  // namespace

bool FileSink::writeOut(const char* data, size_t size) {
  if (firstError != 0) return false;
  firstError = writeAll(fd, data, size);
  if (firstError != 0) return false;
  written += size;
#ifdef SYNC_FILE_RANGE_WRITE
  if (written - sent >= kWriteBack) {
    // Only a start: fsync still decides whether the bytes are durable.
    sync_file_range(fd, static_cast<off_t>(sent),
                    static_cast<off_t>(written - sent), SYNC_FILE_RANGE_WRITE);
    sent = written;
  }
#endif
  return true;
}

void FileSink::writeKept(std::string_view bytes) {
  if (!run.empty() && run.data() + run.size() == bytes.data()) {
    run = std::string_view(run.data(), run.size() + bytes.size());
    return;
  }
  writeRun();
  run = bytes;
}

void FileSink::writeRun() {
  std::string_view pieces = run;
  run = {};
  if (pieces.size() < kBuffer / 16) {
    write(pieces);
  } else if (flush()) {
    writeOut(pieces.data(), pieces.size());
  }
}

void FileSink::write(std::string_view bytes) {
  if (!run.empty()) writeRun();
  if (firstError != 0) return;
  if (buffer.size() + bytes.size() > kBuffer) {
    if (!flush()) return;
    if (bytes.size() >= kBuffer) {
      writeOut(bytes.data(), bytes.size());
      return;
    }
  }
  if (buffer.capacity() < kBuffer) buffer.reserve(kBuffer);
  buffer.append(bytes);
}

bool FileSink::flush() {
  if (!run.empty()) writeRun();
  if (firstError == 0 && !buffer.empty())
    writeOut(buffer.data(), buffer.size());
  buffer.clear();
  return firstError == 0;
}

std::string temporaryPrefix(std::string_view baseName) {
  static constexpr char kHex[] = "0123456789abcdef";
  uint64_t hash = stableHash(baseName);
  std::string prefix = ".dbms-";
  for (int shift = 60; shift >= 0; shift -= 4)
    prefix += kHex[(hash >> shift) & 15];
  prefix += '-';
  return prefix;
}

Status writeFileDurably(const std::string& path,
                        const std::function<void(FileSink&)>& fill) {
  if (path.find('\0') != std::string::npos) return fromError(EINVAL);
  std::string target = path;
  struct stat old;
  bool exists = lstat(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return fromError(errno);
  if (exists && S_ISLNK(old.st_mode)) {
    char* resolved = realpath(path.c_str(), nullptr);
    // A dangling link: writing through it creates what it points to.
    if (resolved == nullptr)
      return fromError(writeInPlace(path, O_CREAT, fill));
    target = resolved;
    std::free(resolved);
    if (stat(target.c_str(), &old) != 0) return fromError(errno);
  }
  // Kept open until the file is replaced, so that the rename does not
  // free the old file's space then and there (see closeInBackground).
  int oldFile = -1;
  if (exists) {
    if (S_ISDIR(old.st_mode)) return fromError(EISDIR);
    if (!S_ISREG(old.st_mode)) {
      return Failure{"not a regular file", 0, ErrorCode::kInvalid};
    }
    // Replace only what this process could have written to.
    oldFile = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (oldFile < 0) return fromError(errno);
    if (old.st_nlink > 1) {
      close(oldFile);
      return fromError(writeInPlace(target, 0, fill));
    }
  }
  const auto giveUp = [oldFile] {
    if (oldFile >= 0) close(oldFile);
  };

  Place place = placeOf(target);
  std::string prefix = temporaryPrefix(place.base);
  removeStaleTemporaries(place, prefix);
  std::string temporary;
  int fd = createTemporary(place, prefix, temporary);
  if (fd < 0) {
    int error = errno;
    giveUp();
    // A directory that takes no new file may still let the file change.
    bool locked = error == EACCES || error == EPERM;
    if (exists && locked) return fromError(writeInPlace(target, 0, fill));
    return fromError(error);
  }
  if (exists && !takeOver(fd, old)) {
    close(fd);
    unlink(temporary.c_str());
    giveUp();
    return fromError(writeInPlace(target, 0, fill));
  }
  int error = fillAndClose(fd, fill);
  if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) {
    error = errno;
  }
  if (error != 0) {
    unlink(temporary.c_str());
    giveUp();
    return fromError(error);
  }
  error = syncDirectory(place.directory);
  if (oldFile >= 0) closeInBackground(oldFile);
  return fromError(error);
}

}  // namespace dbms
