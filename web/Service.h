// What dbms-algebra's page asks of the program, answered without HTTP of
// its own: web/Http.h hands each request here. Every tab of the page has a
// session of its own, begun from the tables loaded at the start, so that a
// long query in one tab leaves the others free; a tab's statements run one
// at a time, and another request can cancel the one running.
//
// Since every web page the user visits can send requests to a port of
// this machine, each request must name a host of this machine (against DNS
// rebinding), come from no other site, and carry the token printed with the
// address; and the page names no file of the machine unless it was given a
// folder, and then only files inside it.

#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "algebra/Catalog.h"
#include "algebra/Executor.h"
#include "engine/Result.h"

namespace dbms::web {

struct Request {
  std::string method;                          // "GET", "POST", ...
  std::string path;                            // without its query
  std::map<std::string, std::string> params;   // of the query
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

struct Response {
  int status = 200;
  std::string type = "application/json";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ServiceOptions {
  std::string token;  // what every request must carry
  int port = 0;       // the one the server listens on, for the Host check
  // The folder whose files the page may use, resolved; none without
  // --allow-files.
  std::optional<std::string> folder;
  uint64_t memoryLimit = algebra::kNoMemoryLimit;
  size_t threads = 1;   // for the operators of each tab's statements
  size_t maxTabs = 32;  // beyond it, the tab idle longest is closed
};

// The most rows that one answer carries.
inline constexpr size_t kMaxPageRows = 1000;

class Service {
 public:
  Service(algebra::Catalog tables, ServiceOptions options);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Answers one request; safe to call from several threads at once.
  Response handle(const Request& request);

  // Interrupts every statement running, and every one asked for later.
  void stop();

 private:
  struct Tab;

  Response api(const Request& request);
  Response page(const Request& request, const std::string& file);
  // A new tab's id; empty when every tab is running a statement.
  std::string openTab();
  std::shared_ptr<Tab> findTab(const Request& request);
  Response run(Tab& tab, const std::string& text);
  Response rows(Tab& tab, const Request& request);

  const algebra::Catalog base;
  const ServiceOptions options;
  std::atomic<bool> stopping{false};
  std::mutex tabsLock;  // guards tabs and clock
  std::map<std::string, std::shared_ptr<Tab>> tabs;
  uint64_t clock = 0;  // counts requests, for the tab idle longest
};

// A token for the page: 128 random bits, in hex.
std::string newToken();

// Whether the files of the page may be used: with a folder, the path to use
// for path inside it (a relative path starts from the folder; links are
// followed, and what they reach must be inside too); without one, the
// reason none may be.
Result<std::string> fileInFolder(const std::optional<std::string>& folder,
                                 const std::string& path, bool writing);

}  // namespace dbms::web
