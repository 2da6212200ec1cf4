/*
 * Hands built requests straight to Service::handle() and checks the status, headers and body that
 * come back. A tab id from /api/tabs goes into each later run, rows or cancel request, and the tab
 * keeps its last query between them. The fixture gives each of its tests fresh tables in a
 * temporary folder. Cancelling and stopping need a second thread, which holds a tab busy while the
 * test thread sends other requests. The last two tests do without the fixture: one needs a lower
 * tab limit, the other calls fileInFolder() directly.
 */
#include "web/Service.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "algebra/Load.h"

namespace dbms::web {
namespace {

namespace fs = std::filesystem;

// The refusal test spells out a copy that differs only in the last digit, so a new value here
// needs a new near miss there.
constexpr char kToken[] = "00112233445566778899aabbccddeeff";
// The number is repeated in kHost, in the cookie name and in the hosts and origins of the tests;
// they must change together.
constexpr int kPort = 8470;
constexpr char kHost[] = "127.0.0.1:8470";

// A folder of its own for each test, removed after it.
class Folder {
 public:
  Folder() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a modifiable string.
    std::string pattern =
        (fs::temp_directory_path() / "dbms-web-XXXXXX").string();
    path = mkdtemp(pattern.data());
    // The temporary directory may itself be reached through a symbolic link. Resolving it here
    // lets the file tests compare resolved paths as plain strings.
    path = fs::canonical(path).string();
  }
  // A copy would delete the same directory when it is destroyed, so helpers take a Folder by
  // reference.
  ~Folder() { fs::remove_all(path); }
  std::string operator/(const std::string& name) const {
    return path + "/" + name;
  }
  std::string path;
};

void write(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // anything reads it.
  std::ofstream(path) << text;
}

// t: ids 1 to 1500; s: three names.
algebra::Catalog tables(const Folder& folder) {
  // The first line is the column name. 1500 rows are more than a run's first page of 100 and more
  // than the 1000 that one rows request may return, so both limits can be seen.
  std::string ids = "id\n";
  for (int k = 1; k <= 1500; ++k) ids += std::to_string(k) + "\n";
  write(folder / "t.csv", ids);
  write(folder / "s.csv", "name\nAmy\nBen\nCoy\n");
  algebra::Catalog catalog;
  std::vector<algebra::LoadProblem> problems;
  algebra::loadFile(folder / "t.csv", catalog, problems);
  algebra::loadFile(folder / "s.csv", catalog, problems);
  // An ASSERT macro returns without a value and would not compile in a function that returns a
  // catalog, hence EXPECT.
  EXPECT_TRUE(problems.empty());
  return catalog;
}

// Builds a request that is accepted as it stands; tests then spoil single parts of it.
// "/api/rows?tab=x&node=1" becomes the path "/api/rows" with the parameters tab=x and node=1.
// Nothing is percent-decoded.
Request get(std::string path) {
  Request request;
  request.method = "GET";
  const size_t question = path.find('?');
  if (question != std::string::npos) {
    std::string query = path.substr(question + 1);
    path.resize(question);
    size_t at = 0;
    // For "a=1&b=2", of size 7, at goes 0, 4, 8 and the loop ends. Setting end to the size for the
    // last pair is what carries at past it.
    while (at <= query.size()) {
      size_t end = query.find('&', at);
      if (end == std::string::npos) end = query.size();
      std::string pair = query.substr(at, end - at);
      const size_t equals = pair.find('=');
      // Without a "=", equals is npos, so substr takes the whole pair as the key and the value is
      // empty.
      request.params.emplace(
          pair.substr(0, equals),
          equals == std::string::npos ? "" : pair.substr(equals + 1));
      at = end + 1;
    }
  }
  request.path = path;
  request.headers["host"] = kHost;
  // Only the routes get the header. A page request has to bring its token in the address or in a
  // cookie, as the page test does.
  if (request.path.starts_with("/api/")) request.headers["x-token"] = kToken;
  return request;
}

Request post(const std::string& path, std::string body = "") {
  Request request = get(path);
  request.method = "POST";
  request.body = std::move(body);
  return request;
}

// The value of "key": in a JSON text, up to its comma or bracket.
std::string field(const std::string& json, const std::string& key) {
  const std::string mark = "\"" + key + "\":";
  const size_t at = json.find(mark);
  if (at == std::string::npos) return "<none>";
  size_t begin = at + mark.size();
  if (json[begin] == '"') {
    const size_t end = json.find('"', begin + 1);
    return json.substr(begin + 1, end - begin - 1);
  }
  const size_t end = json.find_first_of(",}]", begin);
  return json.substr(begin, end - begin);
}

class ServiceTest : public ::testing::Test {
 protected:
  // Every test gets its own service and freshly loaded tables, so what one test assigns is not
  // seen by another.
  ServiceTest() : service(tables(folder), options()) {}

  static ServiceOptions options() {
    ServiceOptions chosen;
    chosen.token = kToken;
    chosen.port = kPort;
    return chosen;
  }

  std::string openTab() {
    Response opened = service.handle(post("/api/tabs"));
    EXPECT_EQ(opened.status, 200);
    return field(opened.body, "tab");
  }

  // The statements travel as the request body, so they need no escaping; only the tab id goes into
  // the address.
  Response run(const std::string& tab, const std::string& text) {
    return service.handle(post("/api/run?tab=" + tab, text));
  }

  // Runs, on a thread of its own, a query that takes minutes unless it is
  // stopped, its answer into answer.
  std::thread runLong(const std::string& tab, Response& answer) {
    // tab is copied because the caller's string need not outlive the call. answer is held by
    // reference, so it must outlive the thread and may be read only after join().
    return std::thread([this, tab, &answer] {
      // The ids start at 1, so no sum is below 0 and the count has no early end: 1500 * 1500 *
      // 1500 is 3,375,000,000 combinations to test.
      answer = run(tab,
                   "\\aggr_{count(*)} \\select_{a.id + b.id + c.id < 0} "
                   "(\\rename_{a: *} t \\cross \\rename_{b: *} t \\cross "
                   "\\rename_{c: *} t)");
    });
  }

  // Must stay declared before service: members are initialised in this order, and the tables are
  // loaded from files in the folder. Destruction runs the other way, so the folder is removed
  // last.
  Folder folder;
  Service service;
};

// Whoever can reach the port is refused unless the request names this
// machine, comes from no other site and carries the token.
TEST_F(ServiceTest, RefusesOtherHostsOtherSitesAndWrongTokens) {
  // A wrong host, origin or fetch site is answered with 403, a wrong token with 401. Each refused
  // case spoils one thing only, so its status shows which check refused it.
  struct Case {
    const char* name;
    std::string host;
    std::string origin;
    std::string token;
    std::string fetchSite;
    int status;
  } cases[] = {
      {"this machine", kHost, "", kToken, "", 200},
      {"localhost", "localhost:8470", "", kToken, "", 200},
      {"::1", "[::1]:8470", "", kToken, "", 200},
      {"its own page", kHost, "http://127.0.0.1:8470", kToken, "same-origin",
       200},
      {"a rebound name", "attacker.example:8470", "", kToken, "", 403},
      {"no host", "", "", kToken, "", 403},
      {"another port", "127.0.0.1:8471", "", kToken, "", 403},
      {"a host without its port", "127.0.0.1", "", kToken, "", 403},
      {"another site", kHost, "http://attacker.example", kToken, "", 403},
      {"another port's page", kHost, "http://127.0.0.1:9000", kToken, "", 403},
      {"a cross-site fetch", kHost, "", kToken, "cross-site", 403},
      {"no token", kHost, "", "", "", 401},
      {"a wrong token", kHost, "", "00112233445566778899aabbccddeefe", "", 401},
      {"a token too long", kHost, "", std::string(kToken) + "0", "", 401},
  };
  for (const Case& one : cases) {
    Request request = get("/api/language");
    request.headers["host"] = one.host;
    request.headers["x-token"] = one.token;
    // An empty origin or fetch site means the header is not sent at all, whereas host and token
    // are sent even when empty.
    if (!one.origin.empty()) request.headers["origin"] = one.origin;
    if (!one.fetchSite.empty())
      request.headers["sec-fetch-site"] = one.fetchSite;
    Response response = service.handle(request);
    EXPECT_EQ(response.status, one.status) << one.name;
    if (one.status != 200) {
      // Looks at the body too: a refusal that still carried the word select would fail here.
      EXPECT_EQ(response.body.find("select"), std::string::npos) << one.name;
    }
  }
}

TEST_F(ServiceTest, ThePageTakesTheTokenFromItsAddressThenFromItsCookie) {
  Response first = service.handle(get(std::string("/?token=") + kToken));
  ASSERT_EQ(first.status, 200);
  EXPECT_NE(first.body.find(std::string("content=\"") + kToken + "\""),
            std::string::npos);
  // The expectation inside the loop would pass unnoticed if no Set-Cookie header came, so the flag
  // proves that one did.
  bool cookie = false;
  for (const auto& [name, value] : first.headers) {
    if (name == "Set-Cookie") {
      cookie = true;
      // Browsers share cookies between the ports of one host. With the port in the name, services
      // on two ports do not overwrite each other's token.
      EXPECT_EQ(value, std::string("dbms-algebra-8470=") + kToken +
                           "; Path=/; HttpOnly; SameSite=Strict");
    }
  }
  EXPECT_TRUE(cookie);
  Request again = get("/page.js");
  // Another cookie comes first, so the token must be found by name within the list.
  again.headers["cookie"] = std::string("other=1; dbms-algebra-8470=") + kToken;
  EXPECT_EQ(service.handle(again).status, 200);
  EXPECT_EQ(service.handle(get("/page.js")).status, 401);
  Request wrong = get("/");
  wrong.headers["cookie"] = "dbms-algebra-8470=ffff";
  EXPECT_EQ(service.handle(wrong).status, 401);
  // A cookie is no token for the routes, which another site's page could
  // otherwise have the browser send.
  Request route = get("/api/language");
  // get() has already set the header; it has to go so that the cookie is the only token left.
  route.headers.erase("x-token");
  route.headers["cookie"] = std::string("dbms-algebra-8470=") + kToken;
  EXPECT_EQ(service.handle(route).status, 401);
  // again still holds a valid cookie, so the 404 is about the file and not about the token.
  again.path = "/missing.js";
  EXPECT_EQ(service.handle(again).status, 404);
}

TEST_F(ServiceTest, RoutesTakeTheirMethodsAndTabs) {
  // The tab does not exist either, so 405 rather than 410 shows that the method is checked before
  // the tab.
  EXPECT_EQ(service.handle(get("/api/run?tab=x")).status, 405);
  EXPECT_EQ(service.handle(post("/api/language")).status, 405);
  EXPECT_EQ(service.handle(get("/api/nothing")).status, 404);
  // A path without its "/", which no browser sends, is no page either.
  for (const char* path : {"", "index.html", "/api"}) {
    Request odd = get("/");
    odd.path = path;
    // With a valid token given, the answer can only be about the path.
    odd.params["token"] = kToken;
    EXPECT_EQ(service.handle(odd).status, 404) << path;
  }
  // An unknown tab and a missing tab parameter both give 410, the status a tab also has once its
  // session has ended.
  EXPECT_EQ(service.handle(post("/api/run?tab=nosuch", "s")).status, 410);
  EXPECT_EQ(service.handle(post("/api/run", "s")).status, 410);
}

TEST_F(ServiceTest, RunsStatementsAndShowsTheLastQuery) {
  const std::string tab = openTab();
  // The last statement needs no ";".
  Response ran = run(tab, "x := \\select_{id <= 2} t;\n\\project_{id} x");
  ASSERT_EQ(ran.status, 200);
  EXPECT_EQ(field(ran.body, "fault"), "null");
  EXPECT_EQ(field(ran.body, "total"), "2");
  EXPECT_NE(ran.body.find(R"("rows":[["1"],["2"]])"), std::string::npos);
  EXPECT_NE(ran.body.find(R"("name":"x","rows":2)"), std::string::npos);
  // A run without a query leaves its plan and rows where they were.
  Response defined = run(tab, "y := s;");
  EXPECT_EQ(field(defined.body, "plan"), "null");
  EXPECT_EQ(field(service.handle(get("/api/rows?tab=" + tab)).body, "total"),
            "2");
  // What commands print comes as text.
  Response listed = run(tab, "\\d s");
  EXPECT_EQ(field(listed.body, "output").substr(0, 9), " column |");
}

TEST_F(ServiceTest, ResultsComeAPageAtATime) {
  const std::string tab = openTab();
  Response ran = run(tab, "t;");
  EXPECT_EQ(field(ran.body, "total"), "1500");
  // The double bracket closes the row and then the list, so 100 is the last row sent with the run
  // itself.
  EXPECT_NE(ran.body.find(R"(["100"]])"), std::string::npos);
  EXPECT_EQ(ran.body.find(R"(["101"])"), std::string::npos);
  struct Case {
    std::string query;
    // first begins with the bracket that opens the list, and past ends with the one that closes
    // it, so together they pin both ends of the page. offset=10&limit=5 skips ids 1 to 10 and
    // yields 11 to 15; offset=1400&limit=500 stops at 1500, the end of the rows.
    std::string first;  // the first row, and the one after the last
    std::string past;
  } cases[] = {
      {"offset=1400&limit=500", R"([["1401"])", R"(["1500"]])"},
      {"offset=10&limit=5", R"([["11"])", R"(["15"]])"},
      {"limit=5000", R"([["1"])", R"(["1000"]])"},  // at most a thousand
      {"offset=1500", R"("rows":[])", R"("rows":[])"},
      {"offset=99999999999", R"("rows":[])", R"("rows":[])"},
  };
  for (const Case& one : cases) {
    Response page =
        service.handle(get("/api/rows?tab=" + tab + "&" + one.query));
    ASSERT_EQ(page.status, 200) << one.query;
    EXPECT_EQ(field(page.body, "total"), "1500");
    EXPECT_NE(page.body.find(one.first), std::string::npos) << one.query;
    EXPECT_NE(page.body.find(one.past), std::string::npos) << one.query;
  }
}

TEST_F(ServiceTest, AnOperatorsRowsAreMadeAgainWhenAskedFor) {
  const std::string tab = openTab();
  Response ran = run(tab, "\\select_{id > 1490} t;");
  EXPECT_NE(ran.body.find(R"("label":"t","columns":"id","rows":1500)"),
            std::string::npos);
  // Node 0 is the selection, which keeps ids 1491 to 1500, and node 1 is the table it reads. The
  // plan has no node 2, hence the 404 below.
  EXPECT_EQ(field(service.handle(get("/api/rows?tab=" + tab + "&node=1")).body,
                  "total"),
            "1500");
  EXPECT_EQ(field(service.handle(get("/api/rows?tab=" + tab + "&node=0")).body,
                  "total"),
            "10");
  EXPECT_EQ(service.handle(get("/api/rows?tab=" + tab + "&node=2")).status,
            404);
  // The tables as the query read them, though one has changed since.
  run(tab, "t := s;");
  EXPECT_EQ(field(service.handle(get("/api/rows?tab=" + tab + "&node=1")).body,
                  "total"),
            "1500");
}

// The editor counts in UTF-16 units; the fault's place must land on the
// character at fault whatever the characters before it.
TEST_F(ServiceTest, AFaultIsPlacedWhereTheEditorCounts) {
  const std::string tab = openTab();
  struct Case {
    std::string text;
    std::u16string before;  // what stands before the fault
    std::string message;
  } cases[] = {
      {"\\project_{nme} t", u"\\project_{", "unknown column nme"},
      {"s;\n\\select_{'é𝔸' = nme} s", u"s;\n\\select_{'é𝔸' = ",
       "unknown column nme"},
      // A text that never ends is at fault at its end.
      {"\\select_{'x} t", u"\\select_{'x} t",
       "the text ends inside a quote, a comment or a subscript"},
  };
  for (const Case& one : cases) {
    Response ran = run(tab, one.text);
    EXPECT_EQ(field(ran.body, "message"), one.message) << one.text;
    // u16string::size() counts UTF-16 units from the start of the whole text, not of the
    // statement. In the second case é is one unit and 𝔸 two, which puts the fault at 20; counted
    // in UTF-8 bytes it would be 23.
    EXPECT_EQ(field(ran.body, "at"), std::to_string(one.before.size()))
        << one.text;
  }
}

TEST_F(ServiceTest, AFailureStopsTheStatementsAfterIt) {
  const std::string tab = openTab();
  Response ran = run(tab, "nope; x := s; y := s");
  EXPECT_EQ(field(ran.body, "message"), "unknown table nope");
  // A defined relation appears in a reply as "name":"x", so the absence of both names shows that
  // neither assignment took effect.
  EXPECT_EQ(ran.body.find(R"("name":"x")"), std::string::npos);
  EXPECT_EQ(ran.body.find(R"("name":"y")"), std::string::npos);
}

TEST_F(ServiceTest, EachTabHasASessionOfItsOwn) {
  const std::string first = openTab();
  const std::string second = openTab();
  EXPECT_NE(first, second);
  run(first, "mine := s;");
  // An assignment stays in the tab that made it: the second tab does not know the name, while the
  // first finds the three rows of s under it.
  EXPECT_EQ(field(run(second, "mine").body, "message"), "unknown table mine");
  EXPECT_EQ(field(run(first, "mine").body, "total"), "3");
  // \quit ends the tab's session; the page then opens another.
  EXPECT_EQ(field(run(first, "\\q").body, "ended"), "true");
  EXPECT_EQ(run(first, "s").status, 410);
  EXPECT_EQ(run(second, "s").status, 200);
}

TEST_F(ServiceTest, TheFilesOfThePageAreRefusedWithoutAFolder) {
  const std::string tab = openTab();
  // options() names no folder for files, so each of these gets the same refusal, with or without a
  // relation or a closing ";".
  const char* statements[] = {"\\save kept",    "\\save kept s",
                              "\\save kept;",   "\\export 'x.csv' s",
                              "\\source x.txt", "\\import x.csv"};
  for (const char* statement : statements) {
    EXPECT_EQ(field(run(tab, statement).body, "message"),
              "the page may not use files; start dbms-algebra --serve with "
              "--allow-files DIR to let it use those in DIR")
        << statement;
  }
}

// A long query is cancelled from another request; the tab is busy until
// then, and every other tab is free.
TEST_F(ServiceTest, ALongQueryIsCancelledAndTheOtherTabsGoOn) {
  const std::string busy = openTab();
  const std::string free = openTab();
  Response slow;
  std::thread running = runLong(busy, slow);
  // A second run asked before the first has the tab would take it first;
  // the query runs for minutes once it has it.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  // The busy tab answers 409 at once instead of making the request wait for the query, and reading
  // its rows is refused likewise.
  EXPECT_EQ(run(busy, "s").status, 409);
  EXPECT_EQ(service.handle(get("/api/rows?tab=" + busy)).status, 409);
  EXPECT_EQ(field(run(free, "\\aggr_{count(*) as n} s").body, "total"), "1");
  // Cancel is accepted for the same tab that has just refused a run, since it has to reach the tab
  // while the query holds it.
  EXPECT_EQ(service.handle(post("/api/cancel?tab=" + busy)).status, 200);
  // The thread writes slow, so it may be read only after the join.
  running.join();
  EXPECT_EQ(field(slow.body, "message"), "interrupted");
  // Cancelling ends the query and not the session: the tab takes the next run as usual.
  EXPECT_EQ(field(run(busy, "s").body, "total"), "3");
}

TEST_F(ServiceTest, StoppingInterruptsWhatRuns) {
  const std::string tab = openTab();
  Response slow;
  std::thread running = runLong(tab, slow);
  // Gives the query time to start, so that stop() meets it running.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  service.stop();
  // Returns soon only because stop() interrupted the query; otherwise it would wait for the whole
  // count.
  running.join();
  EXPECT_EQ(field(slow.body, "message"), "interrupted");
}

TEST(FewTabs, TheTabIdleLongestMakesRoom) {
  Folder folder;
  ServiceOptions options;
  options.token = kToken;
  options.port = kPort;
  // Two tabs fill the service, so the third one opened below has to push one out.
  options.maxTabs = 2;
  Service service(tables(folder), options);
  auto open = [&] {
    return field(service.handle(post("/api/tabs")).body, "tab");
  };
  const std::string first = open();
  const std::string second = open();
  // Running in first makes it the more recently used although it was opened earlier. Were age
  // alone to count, first would be dropped instead of second.
  service.handle(post("/api/run?tab=" + first, "s"));  // second is idle longest
  const std::string third = open();
  EXPECT_EQ(service.handle(post("/api/run?tab=" + second, "s")).status, 410);
  EXPECT_EQ(service.handle(post("/api/run?tab=" + first, "s")).status, 200);
  EXPECT_EQ(service.handle(post("/api/run?tab=" + third, "s")).status, 200);
}

// With a folder, a file is used where it is inside it, however it is
// named, and refused where any part of it leads out.
TEST(FileInFolder, KeepsEveryFileInsideTheFolder) {
  // The root is already free of links, so the only ones met below are the three made here: to a
  // directory, to a file and to a name that does not exist.
  Folder root;
  fs::create_directory(root / "inside");
  fs::create_directory(root / "inside/sub");
  fs::create_directory(root / "outside");
  write(root / "inside/here.txt", "");
  write(root / "outside/there.txt", "");
  fs::create_directory_symlink(root / "outside", root / "inside/away");
  fs::create_symlink(root / "outside/there.txt", root / "inside/link.txt");
  fs::create_symlink(root / "outside/none.txt", root / "inside/dangling.txt");
  const std::optional<std::string> folder = root / "inside";
  struct Case {
    std::string path;
    bool writing;
    std::string use;  // empty where refused
  } cases[] = {
      {"here.txt", false, root / "inside/here.txt"},
      {"sub/../here.txt", false, root / "inside/here.txt"},
      {root / "inside/here.txt", false, root / "inside/here.txt"},
      {"new.txt", true, root / "inside/new.txt"},
      {"sub/new.txt", true, root / "inside/sub/new.txt"},
      {"missing.txt", false, root / "inside/missing.txt"},  // fails to open
      {"../outside/there.txt", false, ""},
      {root / "outside/there.txt", false, ""},
      {"away/there.txt", false, ""},
      {"away/new.txt", true, ""},
      {"link.txt", false, ""},
      {"link.txt", true, ""},
      {"../new.txt", true, ""},
      {"..", false, ""},
      // A link to nothing is replaced, never followed, by a write.
      {"dangling.txt", true, root / "inside/dangling.txt"},
  };
  for (const Case& one : cases) {
    // writing matters for the dangling link, which is accepted as a place to write. link.txt,
    // whose target exists outside, is refused both ways.
    Result<std::string> used = fileInFolder(folder, one.path, one.writing);
    if (one.use.empty()) {
      EXPECT_FALSE(used.ok()) << one.path;
      // EXPECT_FALSE lets the test go on, so failure() is read only if there is one. The message
      // quotes the path as it was asked for, not as resolved.
      if (!used.ok()) {
        EXPECT_EQ(used.failure().message,
                  one.path + " is outside the folder of --allow-files");
      }
    } else {
      // ASSERT stops here on a refusal, before value() is read. The streamed failure() is
      // evaluated only when the assertion fails.
      ASSERT_TRUE(used.ok()) << one.path << ": " << used.failure().message;
      EXPECT_EQ(used.value(), one.use) << one.path;
    }
  }
  // Without a folder even a plain name is refused.
  EXPECT_FALSE(fileInFolder(std::nullopt, "here.txt", false).ok());
}

}  // namespace
}  // namespace dbms::web
