#include "console/LineReader.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string_view>
#include <vector>

#ifdef DBMS_HAVE_EDITLINE
#include <editline/readline.h>
#include <unistd.h>
#endif

namespace {

#ifdef DBMS_HAVE_EDITLINE
// The editor's completion calls back without a context, so the engine it
// completes against lives here, set while a reader that edits exists.
const DBEngine* completing = nullptr;

char* copyForEditor(const std::string& text) {
  // The editor frees what it is given with free().
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy != nullptr) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// The editor asks for matches of text one by one, state 0 first.
char* nextMatch(const char* text, int state) {
  static std::vector<std::string> matches;
  static size_t next = 0;
  if (state == 0) {
    matches.clear();
    next = 0;
    std::string_view prefix(text);
    std::vector<std::string> words = {"INSERT", "CREATE", "DELETE",
                                      "UPDATE", "SHOW",   "EXIT",
                                      "OPEN",   "SAVE",   "CLOSE"};
    if (completing != nullptr) {
      for (std::string& name : completing->getTableNames()) {
        words.push_back(std::move(name));
      }
    }
    for (std::string& word : words) {
      if (word.starts_with(prefix) &&
          std::find(matches.begin(), matches.end(), word) == matches.end()) {
        matches.push_back(std::move(word));
      }
    }
  }
  return next < matches.size() ? copyForEditor(matches[next++]) : nullptr;
}

char** complete(const char* text, int, int) {
  rl_attempted_completion_over = 1;  // no file names in their place
  return rl_completion_matches(text, nextMatch);
}
#endif

}  // namespace

LineReader::LineReader([[maybe_unused]] const DBEngine& engine)
    : buffer(new char[kSize]) {
  // The flush before a wait replaces the tie's flush before every read.
  std::cin.tie(nullptr);
#ifdef DBMS_HAVE_EDITLINE
  editor = isatty(STDIN_FILENO) && isatty(STDOUT_FILENO);
  if (editor) {
    completing = &engine;
    rl_readline_name = "dbms";
    rl_attempted_completion_function = complete;
  }
#endif
}

LineReader::~LineReader() {
#ifdef DBMS_HAVE_EDITLINE
  if (editor) completing = nullptr;
#endif
}

bool LineReader::readLine(const std::string& prompt, std::string& line) {
  if (editor) return readEdited(prompt, line);
  std::cout << prompt;
  return readPlain(line);
}

bool LineReader::readEdited([[maybe_unused]] const std::string& prompt,
                            [[maybe_unused]] std::string& line) {
#ifdef DBMS_HAVE_EDITLINE
  // What the commands printed must stand before the editor's prompt.
  std::cout.flush();
  char* read = readline(prompt.c_str());
  if (read == nullptr) return false;
  line.assign(read);
  if (!line.empty()) add_history(read);
  std::free(read);
  return true;
#else
  return false;
#endif
}

bool LineReader::readPlain(std::string& line) {
  line.clear();
  bool partial = false;
  while (true) {
    if (next == end && !refill()) return partial;
    const void* newline = std::memchr(next, '\n', end - next);
    if (newline != nullptr) {
      const char* stop = static_cast<const char*>(newline);
      line.append(next, stop);
      next = stop + 1;
      return true;
    }
    line.append(next, end);
    next = end;
    partial = true;
  }
}

bool LineReader::refill() {
  std::streambuf* input = std::cin.rdbuf();
  std::streamsize available = input->in_avail();
  if (available <= 0) {
    std::cout.flush();
    if (input->sgetc() == std::char_traits<char>::eof()) return false;
    available = std::max<std::streamsize>(input->in_avail(), 1);
  }
  std::streamsize read =
      input->sgetn(buffer.get(), std::min<std::streamsize>(available, kSize));
  if (read <= 0) return false;
  next = buffer.get();
  end = next + read;
  return true;
}
