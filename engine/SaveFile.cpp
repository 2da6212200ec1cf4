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

bool writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t written = ::write(fd, data, size);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += written;
    size -= static_cast<size_t>(written);
  }
  return true;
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

// Fills and syncs an open file, then closes it. True when all of it took.
bool fillAndClose(int fd, const std::function<void(FileSink&)>& fill) {
  bool written;
  {
    FileSink sink(fd);
    fill(sink);
    written = sink.flush() && fsync(fd) == 0;
  }
  return close(fd) == 0 && written;
}

bool writeInPlace(const std::string& path, int flags,
                  const std::function<void(FileSink&)>& fill) {
  int fd = open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOCTTY | flags,
                0666);
  return fd >= 0 && fillAndClose(fd, fill);
}

// Makes a rename in the directory durable. Some file systems cannot sync a
// directory at all (EINVAL); they have nothing to make durable.
bool syncDirectory(const std::string& directory) {
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool synced = fsync(fd) == 0 || errno == EINVAL;
  return close(fd) == 0 && synced;
}

}  // namespace

bool FileSink::writeOut(const char* data, size_t size) {
  if (!writeAll(fd, data, size)) return false;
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
    failed = !writeOut(pieces.data(), pieces.size());
  }
}

void FileSink::write(std::string_view bytes) {
  if (!run.empty()) writeRun();
  if (failed) return;
  if (buffer.size() + bytes.size() > kBuffer) {
    if (!flush()) return;
    if (bytes.size() >= kBuffer) {
      failed = !writeOut(bytes.data(), bytes.size());
      return;
    }
  }
  if (buffer.capacity() < kBuffer) buffer.reserve(kBuffer);
  buffer.append(bytes);
}

bool FileSink::flush() {
  if (!run.empty()) writeRun();
  if (!failed && !buffer.empty()) {
    failed = !writeOut(buffer.data(), buffer.size());
  }
  buffer.clear();
  return !failed;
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

bool writeFileDurably(const std::string& path,
                      const std::function<void(FileSink&)>& fill) {
  if (path.find('\0') != std::string::npos) return false;
  std::string target = path;
  struct stat old;
  bool exists = lstat(path.c_str(), &old) == 0;
  if (!exists && errno != ENOENT) return false;
  if (exists && S_ISLNK(old.st_mode)) {
    char* resolved = realpath(path.c_str(), nullptr);
    // A dangling link: writing through it creates what it points to.
    if (resolved == nullptr) return writeInPlace(path, O_CREAT, fill);
    target = resolved;
    std::free(resolved);
    if (stat(target.c_str(), &old) != 0) return false;
  }
  // Kept open until the file is replaced, so that the rename does not
  // free the old file's space then and there (see closeInBackground).
  int oldFile = -1;
  if (exists) {
    if (!S_ISREG(old.st_mode)) return false;
    // Replace only what this process could have written to.
    oldFile = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (oldFile < 0) return false;
    if (old.st_nlink > 1) {
      close(oldFile);
      return writeInPlace(target, 0, fill);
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
    // A directory that takes no new file may still let the file change.
    bool locked = errno == EACCES || errno == EPERM;
    giveUp();
    return exists && locked && writeInPlace(target, 0, fill);
  }
  if (exists && !takeOver(fd, old)) {
    close(fd);
    unlink(temporary.c_str());
    giveUp();
    return writeInPlace(target, 0, fill);
  }
  if (!fillAndClose(fd, fill) ||
      ::rename(temporary.c_str(), target.c_str()) != 0) {
    unlink(temporary.c_str());
    giveUp();
    return false;
  }
  bool synced = syncDirectory(place.directory);
  if (oldFile >= 0) closeInBackground(oldFile);
  return synced;
}

}  // namespace dbms
