#include "web/Http.h"

#include <atomic>
#include <cctype>
#include <chrono>
#include <thread>

#include <httplib.h>

namespace dbms::web {
namespace {

// Enough threads that each tab's connections find one while another tab
// runs a long query; a kept-alive connection holds its thread until idle.
constexpr size_t kThreads = 32;
constexpr time_t kKeepAliveSeconds = 5;
constexpr size_t kMaxBody = size_t{16} << 20;

void configure(httplib::Server& server,
               const std::function<Response(const Request&)>* answer) {
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server.set_keep_alive_timeout(kKeepAliveSeconds);
  server.set_read_timeout(30);
  server.set_payload_max_length(kMaxBody);
  auto handler = [answer](const httplib::Request& in, httplib::Response& out) {
    Request request;
    request.method = in.method;
    request.path = in.path;
    for (const auto& [name, value] : in.params) {
      request.params.emplace(name, value);  // the first of a repeated one
    }
    for (const auto& [name, value] : in.headers) {
      std::string lower = name;
      for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      request.headers.emplace(lower, value);
    }
    request.body = in.body;
    Response response = (*answer)(request);
    out.status = response.status;
    for (const auto& [name, value] : response.headers) {
      out.set_header(name, value);
    }
    out.set_content(response.body, response.type);
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.Options(".*", handler);
}

}  // namespace

struct Listener::Servers {
  httplib::Server v4;
  httplib::Server v6;
  bool hasV6 = false;
  std::function<Response(const Request&)> answer;
  std::atomic<bool> serving{false};
  std::atomic<bool> stopped{false};
};

Listener::Listener() : servers(std::make_unique<Servers>()) {
  configure(servers->v4, &servers->answer);
  configure(servers->v6, &servers->answer);
}

Listener::~Listener() = default;

Status Listener::open(int port) {
  if (port == 0) {
    taken = servers->v4.bind_to_any_port("127.0.0.1");
    if (taken <= 0) return Failure{"cannot listen on 127.0.0.1", 0};
  } else {
    if (!servers->v4.bind_to_port("127.0.0.1", port)) {
      return Failure{"cannot listen on 127.0.0.1 at port " +
                         std::to_string(port) +
                         ": it is in use, or not allowed",
                     0};
    }
    taken = port;
  }
  // Without ::1 (a machine with no IPv6, or another program on that port
  // there), the printed address, 127.0.0.1's, still works.
  servers->hasV6 = servers->v6.bind_to_port("::1", taken);
  return {};
}

void Listener::serve(const std::function<Response(const Request&)>& answer) {
  servers->answer = answer;
  servers->serving = true;
  if (servers->stopped) {
    servers->serving = false;
    return;
  }
  std::thread v6;
  if (servers->hasV6) {
    v6 = std::thread([this] { servers->v6.listen_after_bind(); });
  }
  servers->v4.listen_after_bind();
  if (v6.joinable()) v6.join();
  servers->serving = false;
}

void Listener::stop() {
  servers->stopped = true;
  // A server not yet listening would miss one stop; it is asked again
  // until serve has returned.
  while (servers->serving) {
    servers->v4.stop();
    servers->v6.stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace dbms::web
