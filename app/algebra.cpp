// The dbms-algebra program: loads the files it is given (dbms save files
// and CSV files), then answers relational algebra statements read from
// standard input until the input ends or \quit.

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "algebra/Format.h"
#include "algebra/Load.h"
#include "algebra/Session.h"
#include "app/OutOfMemory.h"
#include "console/LineReader.h"
#include "query/Parallel.h"
#include "query/Table.h"
#ifdef DBMS_HAVE_WEB
#include <thread>

#include <pthread.h>

#include "web/Http.h"
#include "web/Service.h"
#endif
#ifdef DBMS_HAVE_POSTGRES
#include <termios.h>

#include "server/Postgres.h"
#endif

namespace {

constexpr char kOutOfMemory[] = "dbms-algebra: out of memory\n";

constexpr char kUsage[] =
    "usage: dbms-algebra [--csv] [--no-pager] [--connect CONNINFO]\n"
    "                    [--memory-limit SIZE] [--threads N]\n"
    "                    [--table NAME=FILE ...] [FILE ...]\n"
    "       dbms-algebra --serve [PORT] [--allow-files DIR] [--memory-limit "
    "SIZE]\n"
    "                    [--table NAME=FILE ...] [FILE ...]\n"
    "Loads each FILE, a save file of dbms, a .csv or .tsv file or a\n"
    "group of tables as RelaX writes one, then reads\n"
    "relational algebra statements from standard input (\\help; lists them),\n"
    "or with --serve from a page in a browser.\n"
    "  --csv      print results as CSV\n"
    "  --connect CONNINFO\n"
    "             run the statements on a PostgreSQL server, over its\n"
    "             tables and the files, given as a libpq connection string\n"
    "             or a postgresql:// URI\n"
    "  --memory-limit SIZE\n"
    "             the most memory a result may take, as 512M or 4G\n"
    "             (K, M, G, T: powers of 1024); 80% of memory by default\n"
    "  --no-pager never page long results at a terminal\n"
    "  --serve [PORT]\n"
    "             serve a page at http://127.0.0.1:PORT (8470 or the next\n"
    "             free port by default) to run statements in a browser\n"
    "  --allow-files DIR\n"
    "             let the page \\save, \\export, \\source and \\import the\n"
    "             files in DIR\n"
    "  --threads N\n"
    "             use at most N threads (DBMS_THREADS; the machine's cores\n"
    "             by default)\n"
    "  --table NAME=FILE\n"
    "             load the CSV file FILE as the table NAME\n"
    "  --help     print this and exit\n"
    "  --version  print the version and exit\n";

// The progress of a load on standard error at a terminal, once the file
// has taken a second: its name, its share done as a bar, the bytes of the
// total, the rate and the time left, as DuckDB shows them.
class ProgressBar {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressBar(bool shown) : shown(shown) {}

  void start(const std::string& file) {
    name = file;
    began = Clock::now();
    drawn = false;
  }

  void show(uint64_t done, uint64_t total) {
    if (!shown) return;
    const Clock::time_point now = Clock::now();
    const double seconds = std::chrono::duration<double>(now - began).count();
    if (seconds < 1 || (drawn && now - last < std::chrono::milliseconds(100))) {
      return;
    }
    last = now;
    const double megabytes = static_cast<double>(done) / 1e6;
    const double rate = megabytes / seconds;
    char text[160];
    if (total > 0) {
      const double share =
          std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
      const int filled = static_cast<int>(share * 30);
      std::string bar(static_cast<size_t>(filled), '=');
      bar.resize(30, ' ');
      const double left =
          rate > 0 ? (static_cast<double>(total) / 1e6 - megabytes) / rate : 0;
      std::snprintf(text, sizeof text,
                    " %3.0f%% [%s] %.1f of %.1f MB, %.1f MB/s, %.0f s left",
                    share * 100, bar.c_str(), megabytes,
                    static_cast<double>(total) / 1e6, rate, left);
    } else {
      std::snprintf(text, sizeof text, " %.1f MB, %.1f MB/s", megabytes, rate);
    }
    std::cerr << '\r' << name << text << "\x1b[K" << std::flush;
    drawn = true;
  }

  void finish() {
    if (drawn) std::cerr << "\r\x1b[K" << std::flush;
    drawn = false;
  }

 private:
  bool shown;
  std::string name;
  Clock::time_point began;
  Clock::time_point last;
  bool drawn = false;
};

// Loads the files, and the CSV files of --table under their names,
// reporting what failed; false when anything did. Ctrl-C at the terminal
// stops the file being loaded, which then fails. A group file's
// definitions are held to the statements' memory limit.
bool load(const std::vector<std::string>& files,
          const std::vector<std::pair<std::string, std::string>>& named,
          dbms::algebra::Catalog& catalog, dbms::LineReader& input,
          dbms::Threads threads, uint64_t memoryLimit) {
  std::vector<dbms::algebra::LoadProblem> problems;
  ProgressBar bar(input.editing() && isatty(STDERR_FILENO));
  auto progress = [&](uint64_t done, uint64_t total) {
    if (input.takeInterrupt()) return false;
    bar.show(done, total);
    return true;
  };
  for (const std::string& file : files) {
    bar.start(file);
    dbms::algebra::loadFile(file, catalog, problems, progress, threads,
                            memoryLimit);
    bar.finish();
  }
  for (const auto& [name, file] : named) {
    bar.start(file);
    dbms::algebra::loadCsv(file, catalog, problems, name, progress, threads);
    bar.finish();
  }
  for (const dbms::algebra::LoadProblem& problem : problems) {
    std::cerr << "dbms-algebra: " << dbms::algebra::visible(problem.text())
              << '\n';
  }
  return problems.empty();
}

// Whether standard output has failed a write; if so, says why on standard
// error, unless its reader has gone (a closed pipe: the reader wanted no
// more, as "| head" does), and the run is to end with status 1.
bool outputFailed() {
  if (std::cout) return false;
  const int error = errno;
  if (error != EPIPE) {
    std::cerr << "dbms-algebra: cannot write the output";
    if (error != 0) std::cerr << ": " << std::strerror(error);
    std::cerr << '\n';
  }
  return true;
}

// Shows a result at a terminal: a text taller or wider than the screen
// through the pager ($PAGER, else "less -S", as psql users set it), any
// other straight on standard output. The pager reads Ctrl-C itself, and
// one that quits before the end is no failure.
void page(const std::string& text, dbms::LineReader& input) {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_row == 0) {
    std::cout << text;
    return;
  }
  size_t lines = 0;
  size_t widest = 0;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    widest = std::max(widest,
                      dbms::algebra::displayWidth(
                          std::string_view(text).substr(start, end - start)));
    ++lines;
    start = end + 1;
  }
  if (lines < size.ws_row && widest <= size.ws_col) {
    std::cout << text;
    return;
  }
  const char* chosen = std::getenv("PAGER");
  const std::string command =
      chosen != nullptr && *chosen != '\0' ? chosen : "less -S";
  std::cout.flush();
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction pipeWas = {};
  sigaction(SIGPIPE, &ignore, &pipeWas);
  if (FILE* pager = popen(command.c_str(), "w")) {
    std::fwrite(text.data(), 1, text.size(), pager);
    pclose(pager);
  } else {
    std::cout << text;
  }
  sigaction(SIGPIPE, &pipeWas, nullptr);
  input.takeInterrupt();  // a Ctrl-C in the pager was the pager's
}

// Where the history of the line editor lives: $DBMS_ALGEBRA_HISTORY, which
// an empty value sets to none, or ~/.dbms_algebra_history.
std::string historyFile() {
  if (const char* chosen = std::getenv("DBMS_ALGEBRA_HISTORY")) return chosen;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return "";
  std::string path = home;
  path += "/.dbms_algebra_history";
  return path;
}

#ifdef DBMS_HAVE_POSTGRES
// Connects to the server; where it asks for a password that libpq found
// nowhere, asks for one at the terminal, unechoed, as psql does.
dbms::Result<dbms::server::Connection> connectToServer(
    const std::string& conninfo) {
  bool needsPassword = false;
  dbms::Result<dbms::server::Connection> opened =
      dbms::server::Connection::open(conninfo, "", needsPassword);
  if (opened.ok() || !needsPassword || !isatty(STDIN_FILENO)) return opened;
  std::cerr << "Password: " << std::flush;
  termios was{};
  const bool quiet = tcgetattr(STDIN_FILENO, &was) == 0;
  if (quiet) {
    termios silent = was;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent);
  }
  std::string password;
  std::getline(std::cin, password);
  if (quiet) tcsetattr(STDIN_FILENO, TCSAFLUSH, &was);
  std::cerr << '\n';
  std::cin.clear();
  return dbms::server::Connection::open(conninfo, password, needsPassword);
}
#endif

// A size as --memory-limit takes it: digits, then K, M, G or T for powers
// of 1024, with or without a B after it; nothing when it is none.
std::optional<uint64_t> parseSize(std::string_view text) {
  uint64_t value = 0;
  size_t i = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  std::string_view unit = text.substr(i);
  int shift = 0;
  if (!unit.empty()) {
    const std::string_view units = "KMGT";
    const size_t found = units.find(
        static_cast<char>(std::toupper(static_cast<unsigned char>(unit[0]))));
    if (found == std::string_view::npos) return std::nullopt;
    shift = 10 * static_cast<int>(found + 1);
    unit.remove_prefix(1);
    if (unit == "B" || unit == "b" || unit == "iB") unit = "";
    if (!unit.empty()) return std::nullopt;
  }
  if (value > (UINT64_MAX >> shift)) return std::nullopt;
  return value << shift;
}

// 80% of the machine's memory, as DuckDB's default limit.
uint64_t defaultMemoryLimit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || size <= 0) return dbms::algebra::kNoMemoryLimit;
  return static_cast<uint64_t>(pages) / 5 * 4 * static_cast<uint64_t>(size);
}

#ifdef DBMS_HAVE_WEB
// Serves the page over the tables until Ctrl-C (or SIGTERM): at port, or
// at the first free one of 8470 to 8489, else any. 0 when it served, 1 when
// it could not listen.
int serve(dbms::algebra::Catalog tables, std::optional<int> port,
          std::optional<std::string> folder, uint64_t memoryLimit,
          size_t threads) {
  // The signals that end the run are taken by this thread alone, with
  // sigwait; the server's threads, made after this, inherit the mask.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  // A browser that closes its connection early is no reason to end.
  std::signal(SIGPIPE, SIG_IGN);
  dbms::web::Listener listener;
  dbms::Status opened = dbms::Failure{"", 0};
  if (port) {
    opened = listener.open(*port);
  } else {
    for (int next = 8470; next < 8490 && !opened.ok(); ++next) {
      opened = listener.open(next);
    }
    if (!opened.ok()) opened = listener.open(0);
  }
  if (!opened.ok()) {
    std::cerr << "dbms-algebra: " << opened.failure().message << '\n';
    return 1;
  }
  dbms::web::ServiceOptions options;
  options.token = dbms::web::newToken();
  options.port = listener.port();
  options.folder = std::move(folder);
  options.memoryLimit = memoryLimit;
  options.threads = threads;
  dbms::web::Service service(std::move(tables), options);
  std::thread http([&listener, &service] {
    listener.serve([&service](const dbms::web::Request& request) {
      return service.handle(request);
    });
  });
  std::cout << "dbms-algebra serves its page at http://127.0.0.1:"
            << listener.port() << "/?token=" << options.token
            << "\nOpen that address in a browser; Ctrl-C stops the server.\n"
            << std::flush;
  int signal = 0;
  sigwait(&ending, &signal);
  service.stop();  // ends the statements running, so that their threads end
  listener.stop();
  http.join();
  return 0;
}
#endif

}  // namespace

int main(int argc, char** argv) {
  endWhenOutOfMemory<kOutOfMemory>();
  dbms::query::keepFreedMemory();
#ifdef SIGXFSZ
  // A file size limit then fails \save, which says so, instead of killing
  // the process.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
  std::ios::sync_with_stdio(false);

  dbms::algebra::OutputMode mode = dbms::algebra::OutputMode::kAligned;
  std::vector<std::string> files;
  std::vector<std::pair<std::string, std::string>> named;  // --table
  bool usePager = true;
  bool options = true;
  bool connecting = false;
  uint64_t memoryLimit = defaultMemoryLimit();
  size_t threads = dbms::defaultThreads();
  std::string connect;  // --connect's connection string
  bool serving = false;
  std::optional<int> port;            // --serve's
  std::optional<std::string> folder;  // --allow-files's
  for (int i = 1; i < argc; ++i) {
    std::string_view argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument == "--help") {
      std::cout << kUsage;
      return 0;
    } else if (options && argument == "--version") {
      std::cout << "dbms-algebra " DBMS_VERSION "\n";
      return 0;
    } else if (options && argument == "--csv") {
      mode = dbms::algebra::OutputMode::kCsv;
    } else if (options && argument == "--no-pager") {
      usePager = false;
    } else if (options && (argument == "--memory-limit" ||
                           argument.starts_with("--memory-limit="))) {
      std::string_view value = argument == "--memory-limit"
                                   ? (i + 1 < argc ? argv[++i] : "")
                                   : argument.substr(15);
      std::optional<uint64_t> bytes = parseSize(value);
      if (!bytes || *bytes == 0) {
        std::cerr << "dbms-algebra: --memory-limit needs a size, as 512M or "
                     "4G\n"
                  << kUsage;
        return 2;
      }
      memoryLimit = *bytes;
    } else if (options && (argument == "--threads" ||
                           argument.starts_with("--threads="))) {
      std::string_view value = argument == "--threads"
                                   ? (i + 1 < argc ? argv[++i] : "")
                                   : argument.substr(10);
      std::optional<size_t> count = dbms::threadCount(value);
      if (!count) {
        std::cerr << "dbms-algebra: --threads needs a number from 1 to "
                  << dbms::kMaxThreads << "\n"
                  << kUsage;
        return 2;
      }
      threads = *count;
    } else if (options && (argument == "--connect" ||
                           argument.starts_with("--connect="))) {
      if (argument == "--connect" && i + 1 >= argc) {
        std::cerr << "dbms-algebra: --connect needs a connection string\n"
                  << kUsage;
        return 2;
      }
      connect = argument == "--connect" ? argv[++i] : argument.substr(10);
      connecting = true;
    } else if (options && argument == "--serve") {
      serving = true;
      const std::string_view next = i + 1 < argc ? argv[i + 1] : "";
      if (!next.empty() && next.size() <= 5 &&
          next.find_first_not_of("0123456789") == std::string_view::npos) {
        port = std::stoi(std::string(next));
        ++i;
        if (*port > 65535) {
          std::cerr << "dbms-algebra: --serve takes a port from 0 to 65535\n"
                    << kUsage;
          return 2;
        }
      }
    } else if (options && (argument == "--allow-files" ||
                           argument.starts_with("--allow-files="))) {
      std::string_view value = argument == "--allow-files"
                                   ? (i + 1 < argc ? argv[++i] : "")
                                   : argument.substr(14);
      if (value.empty()) {
        std::cerr << "dbms-algebra: --allow-files needs a folder\n" << kUsage;
        return 2;
      }
      folder = std::string(value);
    } else if (options &&
               (argument == "--table" || argument.starts_with("--table="))) {
      std::string_view value = argument == "--table"
                                   ? (i + 1 < argc ? argv[++i] : "")
                                   : argument.substr(8);
      size_t equals = value.find('=');
      if (equals == 0 || equals == std::string_view::npos ||
          equals + 1 == value.size()) {
        std::cerr << "dbms-algebra: --table needs NAME=FILE\n" << kUsage;
        return 2;
      }
      named.push_back({std::string(value.substr(0, equals)),
                       std::string(value.substr(equals + 1))});
    } else if (options && argument.starts_with("-") && argument != "-") {
      std::cerr << "dbms-algebra: unknown option " << argument << "\n"
                << kUsage;
      return 2;
    } else {
      files.emplace_back(argument);
    }
  }

  if (folder && !serving) {
    std::cerr << "dbms-algebra: --allow-files is for the page of --serve\n"
              << kUsage;
    return 2;
  }
  if (serving && connecting) {
    std::cerr << "dbms-algebra: --serve and --connect cannot be used "
                 "together\n";
    return 2;
  }
  if (folder) {
    // Resolved once, so that every path the page names is judged against
    // the folder itself, links and all.
    char* real = realpath(folder->c_str(), nullptr);
    struct stat status {};
    if (real == nullptr || stat(real, &status) != 0 ||
        !S_ISDIR(status.st_mode)) {
      std::cerr << "dbms-algebra: --allow-files: " << *folder
                << " is no folder\n";
      std::free(real);
      return 2;
    }
    folder = std::string(real);
    std::free(real);
  }
#ifndef DBMS_HAVE_WEB
  if (serving) {
    std::cerr << "dbms-algebra: this build has no web server, so --serve "
                 "cannot be used\n";
    return 2;
  }
#endif

  dbms::algebra::Session session(mode, std::cout, std::cerr);
  session.setMemoryLimit(memoryLimit);
  session.setThreads(threads);

  dbms::LineReader::Options reading;
  reading.name = "dbms-algebra";
  reading.words = [&session] { return session.words(); };
  reading.fileNameAfter = dbms::algebra::fileNameAfter;
  reading.promptWhenPlain = false;
  // A backslash starts an operator's word instead of ending one, and a
  // slash goes on in a file's name; a quote opens one.
  reading.wordBreaks = " \t\n(){},;:=<>\"'";
  reading.returnOnDrop = true;
  reading.historyOfLines = false;  // a statement is one entry
  reading.historyFile = historyFile();
  reading.newlineAtEnd = true;
  dbms::LineReader input(std::move(reading));
  if (input.editing() && !serving) {
    std::cout << "dbms-algebra " DBMS_VERSION "\nType \\help for help.\n\n";
    if (usePager) {
      session.setPager(
          [&input](const std::string& text) { page(text, input); });
    }
  }
#ifdef DBMS_HAVE_POSTGRES
  std::optional<dbms::server::Connection> server;
  bool failed = false;
  if (connecting) {
    dbms::Result<dbms::server::Connection> opened = connectToServer(connect);
    if (!opened.ok()) {
      std::cerr << "dbms-algebra: "
                << dbms::algebra::visible(opened.failure().message) << '\n';
      return 1;
    }
    server.emplace(std::move(opened.value()));
    // The files become temporary tables of the session on the server.
    dbms::algebra::Catalog loaded;
    failed =
        !load(files, named, loaded, input, session.threadsToUse(), memoryLimit);
    for (const dbms::query::Table& table : loaded.all()) {
      dbms::Status copied = server->copyIn(table);
      if (!copied.ok()) {
        std::cerr << "dbms-algebra: cannot store " << table.name
                  << " on the server: "
                  << dbms::algebra::visible(copied.failure().message) << '\n';
        failed = true;
      }
    }
    session.setBackend(server->backend());
  } else {
    failed = !load(files, named, session.tables(), input,
                   session.threadsToUse(), memoryLimit);
  }
#else
  if (connecting) {
    std::cerr << "dbms-algebra: this build has no PostgreSQL support, so "
                 "--connect cannot be used\n";
    return 2;
  }
  bool failed = !load(files, named, session.tables(), input,
                      session.threadsToUse(), memoryLimit);
#endif
#ifdef DBMS_HAVE_WEB
  if (serving) {
    const int status =
        serve(session.tables(), port, std::move(folder), memoryLimit, threads);
    return status != 0 ? status : failed ? 1 : 0;
  }
#endif
  session.setInterrupted([&input] { return input.takeInterrupt(); });

  dbms::algebra::StatementSplitter splitter;
  std::string line;
  std::string typed;  // the lines of the statement being typed
  while (!session.quitting()) {
    size_t dropped = input.droppedLines();
    if (!input.readLine(splitter.pending() ? "...> " : "algebra> ", line)) {
      break;
    }
    // Ctrl-C drops the whole statement being typed, not just its line.
    if (input.droppedLines() != dropped) {
      splitter.discard();
      typed.clear();
      continue;
    }
    typed += typed.empty() ? "" : "\n";
    typed += line;
    errno = 0;
    failed = !session.takeLine(line, splitter) || failed;
    if (!splitter.pending()) {
      input.addHistory(typed);
      typed.clear();
    }
    if (outputFailed()) return 1;
  }
  if (!session.quitting() && splitter.pending()) {
    std::cout.flush();
    std::cerr << "error: the input ends inside a statement, before its \";\"\n";
    failed = true;
  }
  errno = 0;
  std::cout.flush();
  if (outputFailed()) return 1;
  return failed ? 1 : 0;
}
