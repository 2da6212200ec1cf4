// Reads the console's command lines from standard input, writing the prompt
// before each.
//
// From a pipe or a file the reader is plain: output is flushed only when
// the next read may have to wait for input, so a piped script is not slowed
// by a write per line. When standard input and standard output are both
// terminals, and the build has the editline library, lines are read through
// a line editor instead: the usual editing keys, Up and Down through the
// history (of this run, or kept in a file, as the owner asks), and Tab
// completing the command words that the owner names (keywords, table
// names). Either way the line
// read is the same text.

#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "engine/Result.h"

namespace dbms {

// Opens a regular file, or a link to one, for reading, and returns its
// descriptor. Fails with the errno of the open (Failure::system), EISDIR
// for a directory, and "not a regular file" for anything else: a FIFO must
// not make the open wait for a writer, so it does not block, and a device
// or socket is no file of lines.
Result<int> openRegularFile(const std::string& path);

// The lines of an open file descriptor, read in large blocks straight from
// it. A descriptor that would block (EAGAIN) is waited for, not taken for
// the end.
class FileLines {
 public:
  // With flushFirst, that stream is flushed before a read that has to wait
  // for input, so that a prompt shows first; it must outlive the reader.
  explicit FileLines(int fd, std::ostream* flushFirst = nullptr);

  enum Read { kLine, kEnd, kFailed };
  // The next line without its newline; a last line without one counts.
  // kFailed when the descriptor cannot be read (a directory, a closed
  // descriptor, an I/O error); the line is then incomplete.
  Read next(std::string& line);
  // After kFailed, the errno of the read that failed.
  int error() const { return firstError; }

 private:
  Read refill();

  static constexpr size_t kSize = 1 << 16;
  int fd;
  std::ostream* flushFirst;
  std::unique_ptr<char[]> buffer;
  const char* start = nullptr;
  const char* end = nullptr;
  int firstError = 0;
};

class LineReader {
 public:
  struct Options {
    std::string name = "dbms";  // the program, for the editor's settings
    // Where the prompt goes; standard output when null. It must outlive
    // the reader.
    std::ostream* out = nullptr;
    // What Tab completes: asked each time, so that it may change.
    std::function<std::vector<std::string>()> words;
    // Whether the word Tab completes, after the text before it on the
    // line, names a file: Tab then completes the names of files instead.
    std::function<bool(std::string_view before)> fileNameAfter;
    // Whether the prompt is written when the input is not a terminal.
    bool promptWhenPlain = true;
    // The characters that end a word for completion; empty for the
    // editor's own.
    std::string wordBreaks;
    // Whether Ctrl-C at the editor ends readLine with an empty line, so
    // that the caller can drop more than the line (a statement of several
    // lines, say); otherwise the reader prompts again by itself.
    bool returnOnDrop = false;
    // Whether the editor keeps each line read in its history; otherwise
    // the caller adds entries (addHistory), a whole statement at a time.
    bool historyOfLines = true;
    // The file the editor's history is read from at the start and written
    // to at the end, at most historySize entries; empty for none.
    std::string historyFile;
    size_t historySize = 1000;
    // Whether the end of input at the editor (Ctrl-D) writes a newline, so
    // that the shell's prompt starts a line of its own.
    bool newlineAtEnd = false;
  };

  // Only one reader may edit at a time: the editor's callbacks have no
  // context but a pointer to it.
  explicit LineReader(Options options);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Writes the prompt, then reads the next line without its newline; a
  // last line without one counts. False at the end of input, and on a read
  // failure, which ends the input just as quietly. At the editor, Ctrl-C
  // drops the line being typed (see Options::returnOnDrop).
  bool readLine(const std::string& prompt, std::string& line);

  // Whether lines are read through the editor (a terminal).
  bool editing() const { return editor; }
  // Adds an entry to the editor's history; nothing without the editor.
  void addHistory(const std::string& entry);

  // How many lines Ctrl-C has dropped so far.
  size_t droppedLines() const { return dropped; }
  // Whether Ctrl-C came since the last read; asking clears it. Lets the
  // caller stop work that runs between reads.
  bool takeInterrupt();

  const Options& options() const { return settings; }

 private:
  bool readEdited(const std::string& prompt, std::string& line);

  Options settings;
  std::ostream& out;
  FileLines plain;
  bool editor = false;
  size_t dropped = 0;
};

}  // namespace dbms
