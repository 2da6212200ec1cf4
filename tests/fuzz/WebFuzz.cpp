// Fuzz target for what the page's server reads of a request: an input is
// one request, its lines the method, the path, the query ("a=1&b=2"), the
// Cookie header, the Host header, then the body. "tab=@" in the query names
// the fixture's tab, and a Host line "*" this machine, so that the routes
// past the checks run too; the token header is the right one when the
// method line ends in "!". Without --allow-files the page names no file,
// so statements in the body touch none. As in the algebra's target, a body
// with more than 12 operators is passed over, since products grow with the
// power of their operands.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "query/Table.h"
#include "tests/fuzz/Operators.h"
#include "web/Service.h"

namespace {

constexpr char kToken[] = "00112233445566778899aabbccddeeff";

dbms::algebra::Catalog tables() {
  using dbms::query::Cells;
  using dbms::query::Type;
  Cells ids(Type::integer());
  Cells names(Type::text());
  for (int i = 0; i < 3; ++i) {
    ids.addNumber(i);
    if (i == 1) {
      names.addNull();
    } else {
      names.addText(i == 0 ? "a b" : "\xff\xfe");
    }
  }
  dbms::query::Table table;
  table.name = "R";
  table.rows = 3;
  for (auto& [name, cells] : {std::pair{std::string("a"), std::move(ids)},
                              std::pair{std::string("b"), std::move(names)}}) {
    dbms::query::Column column;
    column.name = name;
    column.cells = std::make_shared<const Cells>(cells);
    table.columns.push_back(std::move(column));
  }
  dbms::algebra::Catalog catalog;
  catalog.put(std::move(table));
  return catalog;
}

struct Fixture {
  Fixture() : service(tables(), options()) {
    dbms::web::Request open;
    open.method = "POST";
    open.path = "/api/tabs";
    open.headers = {{"host", "127.0.0.1:8470"}, {"x-token", kToken}};
    const std::string body = service.handle(open).body;
    const size_t at = body.find("\"tab\":\"") + 7;
    tab = body.substr(at, body.find('"', at) - at);
  }
  static dbms::web::ServiceOptions options() {
    dbms::web::ServiceOptions chosen;
    chosen.token = kToken;
    chosen.port = 8470;
    chosen.maxTabs = 4;
    chosen.memoryLimit = uint64_t{64} << 20;
    return chosen;
  }
  dbms::web::Service service;
  std::string tab;
};

std::string_view nextLine(std::string_view& input) {
  const size_t newline = input.find('\n');
  std::string_view line = input.substr(0, newline);
  input.remove_prefix(newline == std::string_view::npos ? input.size()
                                                        : newline + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Fixture fixture;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  if (dbms::fuzz::operatorsIn(input) > 12) return 0;
  dbms::web::Request request;
  std::string_view method = nextLine(input);
  if (method.ends_with('!')) {
    method.remove_suffix(1);
    request.headers["x-token"] = kToken;
  }
  request.method = std::string(method);
  request.path = std::string(nextLine(input));
  std::string_view query = nextLine(input);
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
    const size_t equals = pair.find('=');
    std::string name(pair.substr(0, equals));
    std::string value(equals == std::string_view::npos
                          ? std::string_view()
                          : pair.substr(equals + 1));
    if (value == "@") value = fixture.tab;
    request.params.emplace(std::move(name), std::move(value));
  }
  request.headers["cookie"] = std::string(nextLine(input));
  std::string_view host = nextLine(input);
  request.headers["host"] = host == "*" ? "127.0.0.1:8470" : std::string(host);
  request.body = std::string(input);
  dbms::web::Response response = fixture.service.handle(request);
  // Every answer is a status of HTTP's, and every body of the routes JSON.
  if (response.status < 200 || response.status > 599) __builtin_trap();
  if (response.type == "application/json" &&
      (response.body.empty() || response.body.front() != '{' ||
       response.body.back() != '}')) {
    __builtin_trap();
  }
  return 0;
}
