#include "console/LineReader.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef DBMS_HAVE_EDITLINE
#include <editline/readline.h>
#endif

#include "storage/Output.h"

namespace dbms {

namespace {

#ifdef DBMS_HAVE_EDITLINE
// The editor's completion calls back without a context, so the reader it
// completes for is known here, while a reader that edits exists.
const LineReader* completing = nullptr;

char* copyForEditor(const std::string& text) {
  // The editor frees what it is given with free().
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The editor's completion: the words that begin with text, each once, as
// the array the editor takes over and frees: their common prefix first,
// then each word, then null. (This editor looks at the third entry even
// for a single word, which its own list gives twice.)
char** complete(const char* text, int start, int) {
  // The editor's own file names never stand in for words that match none.
  rl_attempted_completion_over = 1;
  if (completing != nullptr && completing->options().fileNameAfter &&
      start >= 0 &&
      completing->options().fileNameAfter(
          std::string_view(rl_line_buffer, static_cast<size_t>(start)))) {
    // One name found goes on: a folder's with "/", a file's with the
    // quote that closes it. (The list gives a single name twice, as the
    // common prefix and as the name.)
    char** found = rl_completion_matches(text, rl_filename_completion_function);
    rl_completion_append_character = '\0';
    struct stat status;
    if (found != nullptr && (found[1] == nullptr || found[2] == nullptr) &&
        stat(found[0], &status) == 0) {
      rl_completion_append_character = S_ISDIR(status.st_mode) ? '/' : '\'';
    }
    return found;
  }
  std::string_view prefix(text);
  std::vector<std::string> matches;
  if (completing != nullptr && completing->options().words) {
    for (std::string& word : completing->options().words()) {
      if (word.starts_with(prefix) &&
          std::find(matches.begin(), matches.end(), word) == matches.end()) {
        matches.push_back(std::move(word));
      }
    }
  }
  if (matches.empty()) return nullptr;
  std::string common = matches.front();
  for (const std::string& match : matches) {
    size_t same = 0;
    while (same < common.size() && same < match.size() &&
           common[same] == match[same]) {
      ++same;
    }
    common.resize(same);
  }
  const size_t listed = matches.size();
  auto** array = static_cast<char**>(std::malloc((listed + 2) * sizeof(char*)));
  if (array == nullptr) return nullptr;
  array[0] = copyForEditor(common);
  for (size_t i = 0; i < listed; ++i) array[i + 1] = copyForEditor(matches[i]);
  array[listed + 1] = nullptr;
  // A word that opens a bracket, such as "\select_{", goes on without a
  // blank; any other is followed by one.
  bool opens = matches.size() == 1 && common.ends_with('{');
  rl_completion_append_character = opens ? '\0' : ' ';
  return array;
}

// Set by SIGINT while the editor reads. A signal handler reaches nothing but
// static storage.
volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }
#endif

// Whether the descriptor has input now (timeout 0), or once it has waited
// for it (timeout -1). A descriptor that poll cannot watch counts as ready,
// so that the read that follows reports what is wrong with it.
bool ready(int fd, int timeout) {
  pollfd watched{fd, POLLIN, 0};
  int events;
  do {
    events = poll(&watched, 1, timeout);
  } while (events < 0 && errno == EINTR);
  return events != 0;
}

}  // namespace

Result<int> openRegularFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) return Failure::system(EINVAL);
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Failure::system(errno);
  struct stat status;
  if (fstat(fd, &status) != 0) {
    Failure failure = Failure::system(errno);
    close(fd);
    return failure;
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    if (S_ISDIR(status.st_mode)) return Failure::system(EISDIR);
    return Failure{"not a regular file", 0, ErrorCode::kInvalid};
  }
  return fd;
}

FileLines::FileLines(int fd, std::ostream* flushFirst)
    : fd(fd), flushFirst(flushFirst), buffer(new char[kSize]) {}

FileLines::Read FileLines::next(std::string& line) {
  line.clear();
  bool partial = false;
  while (true) {
    if (start == end) {
      Read filled = refill();
      if (filled == kEnd && partial) return kLine;
      if (filled != kLine) return filled;
    }
    const void* newline = std::memchr(start, '\n', end - start);
    if (newline != nullptr) {
      const char* stop = static_cast<const char*>(newline);
      line.append(start, stop);
      start = stop + 1;
      return kLine;
    }
    line.append(start, end);
    start = end;
    partial = true;
  }
}

FileLines::Read FileLines::refill() {
  while (true) {
    if (flushFirst != nullptr && !ready(fd, 0)) flushFirst->flush();
    ssize_t got = read(fd, buffer.get(), kSize);
    if (got > 0) {
      start = buffer.get();
      end = start + got;
      return kLine;
    }
    if (got == 0) return kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      ready(fd, -1);
      continue;
    }
    firstError = errno;
    return kFailed;
  }
}

LineReader::LineReader(Options options)
    : settings(std::move(options)),
      out(settings.out != nullptr ? *settings.out : standardOutput()),
      plain(STDIN_FILENO, &out) {
#ifdef DBMS_HAVE_EDITLINE
  editor = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (editor) {
    completing = this;
    rl_readline_name = settings.name.c_str();
    rl_attempted_completion_function = complete;
    if (!settings.wordBreaks.empty()) {
      rl_basic_word_break_characters = settings.wordBreaks.c_str();
    }
    // Ctrl-C cancels the line, as in other database shells, instead of
    // ending the run with every unsaved table. No SA_RESTART: the editor's
    // read must see the interruption.
    rl_catch_signals = 0;
    struct sigaction action = {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    if (!settings.historyFile.empty()) {
      using_history();
      stifle_history(static_cast<int>(settings.historySize));
      // A first run has no file yet, which is no fault.
      read_history(settings.historyFile.c_str());
    }
  }
#endif
}

LineReader::~LineReader() {
#ifdef DBMS_HAVE_EDITLINE
  if (editor) {
    completing = nullptr;
    if (!settings.historyFile.empty()) {
      write_history(settings.historyFile.c_str());
    }
  }
#endif
}

void LineReader::addHistory([[maybe_unused]] const std::string& entry) {
#ifdef DBMS_HAVE_EDITLINE
  if (editor && !entry.empty()) add_history(entry.c_str());
#endif
}

bool LineReader::readLine(const std::string& prompt, std::string& line) {
  if (editor) return readEdited(prompt, line);
  if (settings.promptWhenPlain) out << prompt;
  return plain.next(line) == FileLines::kLine;
}

bool LineReader::takeInterrupt() {
#ifdef DBMS_HAVE_EDITLINE
  bool came = interrupted != 0;
  interrupted = 0;
  return came;
#else
  return false;
#endif
}

bool LineReader::readEdited([[maybe_unused]] const std::string& prompt,
                            [[maybe_unused]] std::string& line) {
#ifdef DBMS_HAVE_EDITLINE
  // What the commands printed must stand before the editor's prompt.
  out.flush();
  interrupted = 0;
  char* read = readline(prompt.c_str());
  while (interrupted) {
    // The line typed so far is dropped.
    std::free(read);
    interrupted = 0;
    ++dropped;
    out << "^C\n" << std::flush;
    if (settings.returnOnDrop) {
      line.clear();
      return true;
    }
    read = readline(prompt.c_str());
  }
  if (read == nullptr) {
    if (settings.newlineAtEnd) out << '\n' << std::flush;
    return false;
  }
  line.assign(read);
  if (!line.empty() && settings.historyOfLines) add_history(read);
  std::free(read);
  return true;
#else
  return false;
#endif
}

}  // namespace dbms
