/*
 * Answers the page's requests: handle checks where a request comes from, then passes it to page
 * for the built-in files or to api for the JSON routes. Apart from the language and the opening of
 * a tab, an API route works on a Tab found by its id, whose session runs statements and whose
 * callbacks record the last query and the first fault for the answer. Two kinds of lock are in
 * play: busy keeps a tab's session to one request, and tabsLock guards the map of tabs. Code that
 * holds tabsLock may only try a busy lock, never wait for one, because run takes them in the other
 * order.
 */
#include "web/Service.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <sstream>

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include "algebra/Parser.h"
#include "algebra/Session.h"
#include "algebra/Syntax.h"
#include "web/Json.h"
#include "web/Page.h"

namespace dbms::web {
namespace {

using algebra::Step;

// The rows an answer carries unless the page asks for another number.
constexpr size_t kDefaultPageRows = 100;

Response json(int status, Json&& body) {
  Response response;
  response.status = status;
  response.body = body.str();
  return response;
}

Response error(int status, std::string_view message) {
  Json body;
  body.object().key("error").text(message).end();
  return json(status, std::move(body));
}

// Compares in a time that tells nothing of where the two differ.
bool sameSecret(std::string_view given, std::string_view secret) {
  if (given.size() != secret.size()) return false;
  unsigned char difference = 0;
  // The loop goes on after a difference is found; only unequal lengths end the comparison early.
  for (size_t i = 0; i < given.size(); ++i) {
    difference |= static_cast<unsigned char>(given[i] ^ secret[i]);
  }
  return difference == 0;
}

// The name must be given in lower case, as the request's headers are stored. A missing header and
// an empty one look the same to the caller.
std::string header(const Request& request, const std::string& name) {
  auto found = request.headers.find(name);
  return found == request.headers.end() ? "" : found->second;
}

// Gives nothing for a parameter that is missing, empty, too long or not all digits, so callers
// that use value_or treat a malformed number as one not sent. Eighteen digits at most keep the
// value below 10^18, which a 64-bit size_t holds, and leave room for the sum of offset and limit
// in writeRows.
std::optional<size_t> number(const Request& request, const std::string& name) {
  auto found = request.params.find(name);
  if (found == request.params.end() || found->second.empty() ||
      found->second.size() > 18) {
    return std::nullopt;
  }
  size_t value = 0;
  for (char c : found->second) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

// The value of the cookie of that name in a Cookie header.
std::string cookie(const std::string& cookies, const std::string& name) {
  size_t at = 0;
  while (at < cookies.size()) {
    while (at < cookies.size() && (cookies[at] == ' ' || cookies[at] == ';')) {
      ++at;
    }
    size_t end = cookies.find(';', at);
    if (end == std::string::npos) end = cookies.size();
    std::string_view pair(cookies.data() + at, end - at);
    // The "=" must follow the name at once, so that a longer name with the same beginning does not
    // match. In "a=1; b=2", looking for b, the first pair is "a=1"; the next round skips "; " and
    // takes "b=2", which gives "2".
    if (pair.size() > name.size() && pair.starts_with(name) &&
        pair[name.size()] == '=') {
      return std::string(pair.substr(name.size() + 1));
    }
    at = end;
  }
  return "";
}

std::string randomHex(size_t bytes) {
  std::string random(bytes, '\0');
  size_t got = 0;
  // getrandom may fill less than was asked for, so each round asks for the rest, after the bytes
  // already there.
  while (got < bytes) {
    ssize_t read = getrandom(random.data() + got, bytes - got, 0);
    if (read <= 0) break;
    got += static_cast<size_t>(read);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two digits, the high half first: 0xA7 becomes "a7", and 16 bytes become 32
  // characters. The bytes are read as unsigned so that the shift cannot give a negative index.
  for (unsigned char c : random) {
    text += kDigits[c >> 4];
    text += kDigits[c & 15];
  }
  return text;
}

// The offset in UTF-16 units, as the page's editor counts, of line and
// byte column (both from 1) in text.
size_t editorOffset(std::string_view text, algebra::Position at) {
  size_t begin = 0;
  for (size_t line = 1; line < at.line; ++line) {
    size_t newline = text.find('\n', begin);
    if (newline == std::string_view::npos) {
      // A line past the last one counts as the end of the text. Such a position can occur, because
      // run feeds the session a ";" line that the text does not have.
      begin = text.size();
      break;
    }
    begin = newline + 1;
  }
  const size_t end = std::min(begin + at.column - 1, text.size());
  size_t units = 0;
  for (size_t i = 0; i < end; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

// Adds a key to the object being written, so the caller must have one open; writeRows and
// writeTables need the same.
void writeColumns(Json& out, const query::Table& table) {
  out.key("columns").array();
  for (const query::Column& column : table.columns) {
    out.object()
        .field("name", column.name)
        .field("type", column.typeText())
        .key("numeric")
        .boolean(column.type().numeric())
        .end();
  }
  out.end();
}

// A page of the table's rows, from offset on.
void writeRows(Json& out, const query::Table& table, size_t offset,
               size_t limit) {
  writeColumns(out, table);
  out.key("total").number(static_cast<int64_t>(table.rows));
  out.key("offset").number(static_cast<int64_t>(offset));
  out.key("rows").array();
  // The limit is capped before it is added, so no request gets more than kMaxPageRows rows. With
  // 250 rows, offset 200 and limit 100, end is 250 and 50 rows go out; with an offset past the
  // last row the loop does not run, and the array stays empty while total still tells the size.
  const size_t end =
      std::min(table.rows, offset + std::min(limit, kMaxPageRows));
  for (size_t row = offset; row < end; ++row) {
    out.array();
    for (const query::Column& column : table.columns) {
      // A null goes out as JSON null, so the page can tell it from an empty text. Other cells go
      // out as strings, numbers too, and the column's "numeric" flag tells the page which those
      // are.
      if (column.cells->isNull(row)) {
        out.null();
      } else if (column.type().kind == query::Kind::kText) {
        out.text(column.cells->text(row));
      } else {
        out.text(column.cells->show(row));
      }
    }
    out.end();
  }
  out.end();
}

void writeTables(Json& out, const algebra::Catalog& catalog) {
  out.key("tables").array();
  for (const query::Table& table : catalog.all()) {
    out.object().key("name").text(table.name);
    out.key("rows").number(static_cast<int64_t>(table.rows));
    out.key("columns").array();
    for (const query::Column& column : table.columns) {
      out.object()
          .field("name", column.name)
          .field("type", column.typeText())
          .key("key")
          .boolean(column.key)
          .end();
    }
    out.end().end();
  }
  out.end();
}

std::string_view subscriptName(algebra::Subscript subscript) {
  switch (subscript) {
    case algebra::Subscript::kNone:
      return "none";
    case algebra::Subscript::kCondition:
      return "condition";
    case algebra::Subscript::kOptionalCondition:
      return "optional";
    case algebra::Subscript::kItems:
      return "items";
    case algebra::Subscript::kRename:
      return "rename";
    case algebra::Subscript::kAggregates:
      return "aggregates";
    case algebra::Subscript::kSortKeys:
      return "sort";
    case algebra::Subscript::kLimit:
      return "limit";
  }
  return "none";
}

// The language as the page highlights it, offers it on buttons and in its
// help: the tables of operators, commands and keywords that the parser and
// \help use.
Response language() {
  Json out;
  out.object().key("operators").array();
  for (const algebra::OperatorInfo& info : algebra::operators()) {
    out.object()
        .field("keyword", info.keyword)
        .field("sign", info.symbol)
        .field("otherSign", info.otherSymbol)
        .key("operands")
        .number(static_cast<int64_t>(info.operands))
        .field("subscript", subscriptName(info.subscript))
        .field("usage", info.usage)
        .field("help", info.help)
        .end();
  }
  out.end().key("commands").array();
  for (const algebra::CommandInfo& command : algebra::commands()) {
    out.object()
        .field("keyword", command.keyword)
        .field("usage", command.usage)
        .field("help", command.help)
        .end();
  }
  out.end().key("meta").array();
  for (const algebra::MetaCommandInfo& command : algebra::metaCommands()) {
    out.object().key("names").array();
    for (std::string_view name : command.names) out.text(name);
    out.end().key("usage").text(command.usage);
    out.key("help").text(command.help).end();
  }
  out.end().key("keywords").array();
  for (std::string_view word : algebra::keywords()) out.text(word);
  out.end().end();
  return json(200, std::move(out));
}

// Headers of every answer: nothing cached (the token is in the page),
// nothing framed or sniffed, no address handed on, scripts and styles from
// this server alone.
void secure(Response& response) {
  response.headers.push_back({"Cache-Control", "no-store"});
  response.headers.push_back({"X-Content-Type-Options", "nosniff"});
  response.headers.push_back({"X-Frame-Options", "DENY"});
  response.headers.push_back({"Referrer-Policy", "no-referrer"});
  // default-src 'none' refuses what the later entries do not allow, so a page that starts to load
  // another kind of thing, such as a font, needs an entry for it here. Scripts and styles written
  // inside the HTML are refused as well; they must be files of their own.
  response.headers.push_back(
      {"Content-Security-Policy",
       "default-src 'none'; script-src 'self'; style-src 'self'; "
       "img-src 'self' data:; connect-src 'self'; frame-ancestors 'none'; "
       "base-uri 'none'; form-action 'none'"});
}

}  // namespace

// A tab's session, and what its last query showed: the result, the plan
// that made it, and the tables it read, so that any operator's rows can be
// made again when the page asks for them.
struct Service::Tab {
  struct Shown {
    algebra::Plan plan;
    std::vector<Step> steps;
    algebra::Catalog tables;
    query::Table result;
    // Holds one operator's rows, with its number, so that paging through them does not run the
    // operator again.
    std::optional<std::pair<size_t, query::Table>> node;  // the last asked
  };

  // The callbacks set here hold this, so a Tab must stay where it was built; openTab makes it
  // behind a shared_ptr and it is never moved. The session starts with its own copy of the base
  // tables, so that what a tab changes does not show in others.
  Tab(const algebra::Catalog& base, const ServiceOptions& options,
      const std::atomic<bool>& stopping)
      : stopping(stopping) {
    session.tables() = base;
    session.setMemoryLimit(options.memoryLimit);
    session.setThreads(options.threads);
    session.setStopOnError(true);
    session.setInterrupted([this] { return interrupted(); });
    session.setFiles([folder = options.folder](const std::string& path,
                                               algebra::FileUse use) {
      return fileInFolder(folder, path, use == algebra::FileUse::kWrite);
    });
    session.setAnswers([this](const algebra::Answer& answer) {
      // The tables are kept as they are at this query, because a later statement may change the
      // session's, and rows must run the plan on what the query read. A run with several queries
      // leaves only the last one here, and the empty node drops rows made from the plan before.
      shown = Shown{answer.plan, answer.steps, session.tables(), answer.result,
                    std::nullopt};
      answered = true;
    });
    session.setFaults([this](const algebra::Fault& found) {
      // Only the first fault of a run is kept; run clears it before the next.
      if (!fault) fault = found;
    });
  }

  bool interrupted() const { return cancel.load() || stopping.load(); }

  std::mutex busy;  // held while a request uses the session
  // Atomic because a cancel request sets it without holding busy, while the running statement
  // reads it through interrupted.
  std::atomic<bool> cancel{false};
  const std::atomic<bool>& stopping;
  uint64_t used = 0;  // the service's clock when last asked; under tabsLock
  // Both streams must be declared before session, which is built with them: members are
  // initialized in the order they are declared.
  std::ostringstream out;
  std::ostringstream err;
  algebra::Session session{algebra::OutputMode::kAligned, out, err};
  std::optional<algebra::Fault> fault;
  std::optional<Shown> shown;
  bool answered = false;  // whether the run under way has shown a query
};

Service::Service(algebra::Catalog tables, ServiceOptions options)
    : base(std::move(tables)), options(std::move(options)) {}

Service::~Service() = default;

// Unlike a tab's cancel, this flag is never cleared, and the tabs refer to it directly, so that
// tabs opened later see it too.
void Service::stop() { stopping = true; }

Response Service::handle(const Request& request) {
  Response response;
  // A name that resolves here but is not this machine's (DNS rebinding)
  // shows in Host; a page of another site shows in Origin.
  const std::string port = std::to_string(options.port);
  const std::string host = header(request, "host");
  const bool local = host == "127.0.0.1:" + port || host == "[::1]:" + port ||
                     host == "localhost:" + port;
  const std::string origin = header(request, "origin");
  if (!local) {
    response = error(403,
                     "this server answers only to 127.0.0.1, [::1] and "
                     "localhost at port " +
                         port);
  } else if (!origin.empty() && origin != "http://" + host) {
    response = error(403, "requests from other sites are refused");
  } else if (header(request, "sec-fetch-site") == "cross-site") {
    response = error(403, "requests from other sites are refused");
  } else if (request.path.starts_with("/api/")) {
    // The page's script sends the token in a header, which no other site's
    // page can set on a request here.
    response = sameSecret(header(request, "x-token"), options.token)
                   ? api(request)
                   : error(401, "the token is missing or wrong");
  } else {
    // The name is only compared with those of the built-in files, so a path such as "/../x" finds
    // nothing and never reaches the file system.
    const std::string file = request.path == "/" ? "index.html"
                             : request.path.starts_with('/')
                                 ? request.path.substr(1)
                                 : "";
    response = page(request, file);
  }
  // Done after all the branches, so that refusals and errors carry these headers too.
  secure(response);
  return response;
}

Response Service::page(const Request& request, const std::string& file) {
  const PageFile* found = nullptr;
  for (const PageFile& candidate : pageFiles()) {
    if (candidate.name == file) found = &candidate;
  }
  if (found == nullptr) return error(404, "no such page");
  if (request.method != "GET" && request.method != "HEAD") {
    return error(405, "a page is only read");
  }
  // The address printed carries the token; the page then keeps it in a
  // cookie that no other site's request carries (SameSite=Strict).
  const std::string name = "dbms-algebra-" + std::to_string(options.port);
  auto given = request.params.find("token");
  const bool byAddress =
      given != request.params.end() && sameSecret(given->second, options.token);
  if (!byAddress &&
      !sameSecret(cookie(header(request, "cookie"), name), options.token)) {
    Response refused;
    refused.status = 401;
    refused.type = "text/plain; charset=utf-8";
    refused.body =
        "Open the address that dbms-algebra --serve printed, with its "
        "token.\n";
    return refused;
  }
  Response response;
  response.type = std::string(found->type);
  response.body = std::string(found->body);
  if (file == "index.html") {
    // The cookie is HttpOnly, so the page's script cannot read the token there and gets it from
    // the page itself. This must stay below the check above, or the page would hand the token to
    // whoever asks for it. Only the first mark is replaced.
    const std::string mark = "{{token}}";
    const size_t at = response.body.find(mark);
    if (at != std::string::npos) {
      response.body.replace(at, mark.size(), options.token);
    }
  }
  if (byAddress) {
    response.headers.push_back(
        {"Set-Cookie",
         name + "=" + options.token + "; Path=/; HttpOnly; SameSite=Strict"});
  }
  return response;
}

Response Service::api(const Request& request) {
  // Drops "/api/", which handle has already found at the start of the path.
  const std::string route = request.path.substr(5);
  const bool post = request.method == "POST";
  if (route == "language") {
    return request.method == "GET" ? language()
                                   : error(405, "the language is only read");
  }
  if (route == "tabs") {
    if (!post) return error(405, "a tab is opened with POST");
    const std::string id = openTab();
    if (id.empty()) return error(503, "every tab is busy running a statement");
    Json out;
    out.object().key("tab").text(id);
    writeTables(out, base);
    out.end();
    return json(200, std::move(out));
  }
  const bool known = route == "run" || route == "rows" || route == "tables" ||
                     route == "cancel";
  if (!known) return error(404, "no such request");
  // Both sides are booleans: run and cancel must be a POST, rows and tables must not. The message
  // names the method the route wants, not the one that was sent.
  if ((route == "run" || route == "cancel") != post) {
    return error(405,
                 post ? "this request is a GET" : "this request is a POST");
  }
  std::shared_ptr<Tab> tab = findTab(request);
  // This covers a missing or unknown id, a tab closed to make room for another, and one whose
  // session has quit. The "ended" flag sets this answer apart from other errors.
  if (!tab) {
    Json out;
    out.object()
        .field("error", "this tab's session has ended")
        .key("ended")
        .boolean(true)
        .end();
    return json(410, std::move(out));
  }
  // Handled before any try at busy, since the statement to be cancelled holds that lock until it
  // ends.
  if (route == "cancel") {
    tab->cancel = true;
    Json out;
    out.object().key("cancelled").boolean(true).end();
    return json(200, std::move(out));
  }
  // run takes the busy lock itself, so it must be called before the lock below; trying a
  // std::mutex that the same thread already holds is undefined.
  if (route == "run") return run(*tab, request.body);
  std::unique_lock<std::mutex> lock(tab->busy, std::try_to_lock);
  if (!lock.owns_lock()) {
    return error(409, "a statement of this tab is still running");
  }
  if (route == "rows") return rows(*tab, request);
  Json out;
  out.object();
  writeTables(out, tab->session.tables());
  out.end();
  return json(200, std::move(out));
}

std::string Service::openTab() {
  // Built before tabsLock is taken, so that copying the base tables does not hold up the requests
  // of other tabs.
  auto tab = std::make_shared<Tab>(base, options, stopping);
  std::lock_guard<std::mutex> lock(tabsLock);
  while (tabs.size() >= options.maxTabs) {
    // The tab idle longest goes; one running a statement stays.
    auto oldest = tabs.end();
    for (auto it = tabs.begin(); it != tabs.end(); ++it) {
      // A lock that cannot be had at once means that the tab is in use, so it is passed over.
      // Waiting here could deadlock with run, which holds busy when it takes tabsLock.
      std::unique_lock<std::mutex> idle(it->second->busy, std::try_to_lock);
      if (idle.owns_lock() &&
          (oldest == tabs.end() || it->second->used < oldest->second->used)) {
        oldest = it;
      }
    }
    if (oldest == tabs.end()) return "";
    // A request that found this tab earlier holds a shared_ptr to it and can still finish; the id
    // just finds nothing from now on.
    tabs.erase(oldest);
  }
  std::string id;
  do {
    id = randomHex(16);
  } while (tabs.count(id) != 0);
  tab->used = ++clock;
  tabs.emplace(id, tab);
  return id;
}

std::shared_ptr<Service::Tab> Service::findTab(const Request& request) {
  auto given = request.params.find("tab");
  if (given == request.params.end()) return nullptr;
  std::lock_guard<std::mutex> lock(tabsLock);
  auto found = tabs.find(given->second);
  if (found == tabs.end()) return nullptr;
  // The count serves as a clock without ties: if tabs A, B and A again are asked for, A has 3 and
  // B has 2, so B is the one to close first.
  found->second->used = ++clock;
  return found->second;
}

Response Service::run(Tab& tab, const std::string& text) {
  std::unique_lock<std::mutex> lock(tab.busy, std::try_to_lock);
  if (!lock.owns_lock()) {
    return error(409, "a statement of this tab is still running");
  }
  // A cancel that came after the previous statement ended is still set, and would stop this one at
  // once. The tab's shown query is left alone here: after a run without a query, rows can still
  // page through the last result, while answered tells this run's answer to leave it out.
  tab.cancel = false;
  tab.out.str("");
  tab.err.str("");
  tab.fault.reset();
  tab.answered = false;
  const auto started = std::chrono::steady_clock::now();
  algebra::StatementSplitter splitter;
  bool ok = true;
  // Feeds the text line by line and stops at the first failure or when the session quits. The
  // bound is <= so that an empty text, or what follows a final newline, is fed as one empty line;
  // begin then passes the size and ends the loop.
  for (size_t begin = 0; ok && begin <= text.size();) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + begin, end - begin);
    if (line.ends_with('\r')) line.remove_suffix(1);
    ok = tab.session.takeLine(line, splitter);
    if (tab.session.quitting()) break;
    begin = end + 1;
  }
  // The last statement may go without its ";", as in a calculator.
  if (ok && !tab.session.quitting() && splitter.pending()) {
    ok = tab.session.takeLine(";", splitter);
    // If something is still pending, the ";" did not end the statement but was taken as part of an
    // open quote, comment or subscript. The session reports no failure for this, so the message
    // and the fault are made here.
    if (ok && splitter.pending()) {
      const std::string message =
          "the text ends inside a quote, a comment or a subscript";
      tab.err << "error: " << message << '\n';
      tab.fault = algebra::Fault{"", {splitter.linesFed(), 1}, message};
    }
  }
  const double milliseconds = std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - started)
                                  .count();
  const bool ended = tab.session.quitting();
  if (ended) {
    // The map is searched by address because run is not given the id. Erasing the entry does not
    // destroy the tab, which is still read below: api holds a shared_ptr to it until this call has
    // returned.
    std::lock_guard<std::mutex> tabsHeld(tabsLock);
    for (auto it = tabs.begin(); it != tabs.end(); ++it) {
      if (it->second.get() == &tab) {
        tabs.erase(it);
        break;
      }
    }
  }
  Json out;
  out.object();
  out.key("output").text(tab.out.view());
  out.key("messages").text(tab.err.view());
  out.key("ms").number(milliseconds);
  out.key("ended").boolean(ended);
  out.key("fault");
  if (tab.fault) {
    out.object().key("message").text(tab.fault->message);
    out.key("file").text(tab.fault->file);
    out.key("line").number(static_cast<int64_t>(tab.fault->at.line));
    out.key("at");
    // A fault with a file name lies in that file and not in the text sent, so there is no place in
    // the editor to point at.
    if (tab.fault->file.empty()) {
      out.number(static_cast<int64_t>(editorOffset(text, tab.fault->at)));
    } else {
      out.null();
    }
    out.end();
  } else {
    out.null();
  }
  out.key("plan");
  // answered is set together with shown, so shown has a value here. The plan and the fault can
  // both be present, when one query succeeded and a later statement failed.
  if (tab.answered) {
    out.array();
    for (const Step& step : tab.shown->steps) {
      out.object()
          .key("depth")
          .number(static_cast<int64_t>(step.depth))
          .field("label", step.label)
          .field("columns", step.columns)
          .key("rows")
          .number(step.rows)
          .key("ms")
          .number(step.milliseconds)
          .end();
    }
    out.end();
    out.key("result").object();
    // Only the first rows go with the run; the page asks for the others through the rows route.
    writeRows(out, tab.shown->result, 0, kDefaultPageRows);
    out.end();
  } else {
    out.null().key("result").null();
  }
  writeTables(out, tab.session.tables());
  out.end();
  return json(200, std::move(out));
}

// Must be called with the tab's busy lock held, as api does: it reads and replaces what the last
// query left, and the table written at the end belongs to the tab.
Response Service::rows(Tab& tab, const Request& request) {
  if (!tab.shown) return error(404, "no query has run in this tab");
  Tab::Shown& shown = *tab.shown;
  const size_t node = number(request, "node").value_or(0);
  // The same number indexes the steps and, below, picks the operator with planAt, so the two must
  // count operators in the same order. Number 0 needs no second run, because its rows are the
  // result already kept.
  if (node >= shown.steps.size()) return error(404, "no such operator");
  const size_t offset = number(request, "offset").value_or(0);
  const size_t limit = number(request, "limit").value_or(kDefaultPageRows);
  const query::Table* table = &shown.result;
  if (node > 0) {
    if (!shown.node || shown.node->first != node) {
      tab.cancel = false;
      Result<algebra::Execution> made = algebra::execute(
          *algebra::planAt(shown.plan, node), shown.tables,
          [&tab] { return tab.interrupted(); }, options.memoryLimit,
          options.threads);
      // On a failure, a cancelled run for example, the rows kept for another operator stay as they
      // were.
      if (!made.ok()) return error(422, made.failure().message);
      shown.node.emplace(node, std::move(made.value().result));
    }
    table = &shown.node->second;
  }
  Json out;
  out.object().key("node").number(static_cast<int64_t>(node));
  writeRows(out, *table, offset, limit);
  out.end();
  return json(200, std::move(out));
}

std::string newToken() { return randomHex(16); }

Result<std::string> fileInFolder(const std::optional<std::string>& folder,
                                 const std::string& path, bool writing) {
  if (!folder) {
    return Failure{
        "the page may not use files; start dbms-algebra --serve with "
        "--allow-files DIR to let it use those in DIR",
        0};
  }
  // The C functions end a name at a NUL, so a path with one inside would be looked up as only its
  // first part.
  if (path.empty() || path.find('\0') != std::string::npos) {
    return Failure{"no such file", 0};
  }
  const std::string outside = path + " is outside the folder of --allow-files";
  const std::string full = path.front() == '/' ? path : *folder + "/" + path;
  auto inside = [&](const std::string& real) {
    // The "/" after the folder keeps /database out when the folder is /data. A folder that is "/"
    // itself needs its own case, since no resolved path starts with "//". The folder must be
    // resolved already, because it is compared with paths that have no links or ".." left.
    return real == *folder || real.starts_with(*folder + "/") || *folder == "/";
  };
  auto resolved = [](const std::string& name) -> std::optional<std::string> {
    // With a null buffer, realpath allocates the result, which is freed below once it is copied.
    // It gives null for a path that does not exist, which is how a file still to be made reaches
    // the code further down.
    char* real = realpath(name.c_str(), nullptr);
    if (real == nullptr) return std::nullopt;
    std::string text = real;
    std::free(real);
    return text;
  };
  if (std::optional<std::string> real = resolved(full)) {
    if (!inside(*real)) return Failure{outside, 0};
    return *real;
  }
  if (!writing) return full;  // reading it fails, and says why
  // A file to be made: the folder it goes in must be inside, and the file
  // itself no link (which could point anywhere).
  const size_t slash = full.rfind('/');
  const std::string base = full.substr(slash + 1);
  // The base is joined to the parent unresolved, so a ".." here would lead back out of a folder
  // that passed the check.
  if (base.empty() || base == "." || base == "..") return Failure{outside, 0};
  std::optional<std::string> parent =
      resolved(slash == 0 ? "/" : full.substr(0, slash));
  if (!parent) return full;  // writing it fails, and says why
  if (!inside(*parent)) return Failure{outside, 0};
  return *parent + "/" + base;
}

}  // namespace dbms::web
