// A library to LD_PRELOAD into dbms, so that one system call on the path
// of a save fails with EIO, as a failing disk would make it:
//
//   DBMS_FAULT     open, write, fsync, rename, dirfsync (the fsync of a
//                  directory) or close
//   DBMS_FAULT_AT  which call of that kind fails: 1 (the default) for the
//                  first, 2 for the second, ...; 0 for every one
//   DBMS_FAULT_REPORT  when set, how many calls failed is printed on
//                  stderr at exit, so a run can tell that the faults hit
//
// Only calls on save files count: paths ending in ".txt" and the
// temporary files beside them (".dbms-..."), and the descriptors opened
// on those and on directories. A preloaded shim has to keep its counts in
// globals: it has no object to hang them on.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string_view>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

enum Kind { kOpen, kWrite, kFsync, kRename, kDirFsync, kClose, kNone };

struct State {
  Kind fault = kNone;
  long at = 1;
  long seen = 0;
  long failed = 0;
  std::set<int> files;        // descriptors of save files
  std::set<int> directories;  // descriptors of directories
  std::mutex lock;
};

State& state() {
  static State* s = [] {
    auto* s = new State;
    static constexpr const char* kNames[] = {"open",   "write",    "fsync",
                                             "rename", "dirfsync", "close"};
    const char* fault = std::getenv("DBMS_FAULT");
    for (int k = 0; fault != nullptr && k < kNone; ++k) {
      if (std::strcmp(fault, kNames[k]) == 0) s->fault = static_cast<Kind>(k);
    }
    if (const char* at = std::getenv("DBMS_FAULT_AT")) s->at = std::atol(at);
    if (std::getenv("DBMS_FAULT_REPORT") != nullptr) {
      std::atexit([] {
        std::fprintf(stderr, "fault_inject: %ld calls failed\n",
                     state().failed);
      });
    }
    return s;
  }();
  return *s;
}

// Whether this call, of this kind, is the one to fail.
bool failsNow(Kind kind) {
  State& s = state();
  if (s.fault != kind) return false;
  ++s.seen;
  if (s.at != 0 && s.seen != s.at) return false;
  ++s.failed;
  errno = EIO;
  return true;
}

bool isSaveFile(const char* path) {
  std::string_view p(path);
  size_t slash = p.rfind('/');
  std::string_view base = slash == p.npos ? p : p.substr(slash + 1);
  return base.ends_with(".txt") || base.starts_with(".dbms-");
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using OpenAt = int (*)(int, const char*, int, ...);

int openAt(const char* symbol, int dir, const char* path, int flags,
           mode_t mode) {
  bool save = isSaveFile(path);
  bool directory = (flags & O_DIRECTORY) != 0;
  {
    std::lock_guard guard(state().lock);
    if (save && failsNow(kOpen)) return -1;
  }
  int fd = real<OpenAt>(symbol)(dir, path, flags, mode);
  if (fd >= 0) {
    std::lock_guard guard(state().lock);
    if (save) state().files.insert(fd);
    if (directory) state().directories.insert(fd);
  }
  return fd;
}

mode_t modeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) ? va_arg(args, mode_t) : 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return openAt("openat", AT_FDCWD, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return openAt("openat64", AT_FDCWD, path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return openAt("openat", dir, path, flags, mode);
}

int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = modeOf(flags, args);
  va_end(args);
  return openAt("openat64", dir, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  {
    std::lock_guard guard(state().lock);
    if (state().files.count(fd) && failsNow(kWrite)) return -1;
  }
  using Write = ssize_t (*)(int, const void*, size_t);
  return real<Write>("write")(fd, data, size);
}

int fsync(int fd) {
  {
    std::lock_guard guard(state().lock);
    if (state().files.count(fd) && failsNow(kFsync)) return -1;
    if (state().directories.count(fd) && failsNow(kDirFsync)) return -1;
  }
  return real<int (*)(int)>("fsync")(fd);
}

int close(int fd) {
  bool fails;
  {
    std::lock_guard guard(state().lock);
    bool tracked = state().files.erase(fd) + state().directories.erase(fd) > 0;
    fails = tracked && failsNow(kClose);
  }
  // Linux releases the descriptor even when close reports an error.
  int closed = real<int (*)(int)>("close")(fd);
  if (fails) {
    errno = EIO;
    return -1;
  }
  return closed;
}

int rename(const char* from, const char* to) {
  {
    std::lock_guard guard(state().lock);
    if (isSaveFile(to) && failsNow(kRename)) return -1;
  }
  return real<int (*)(const char*, const char*)>("rename")(from, to);
}

}  // extern "C"
