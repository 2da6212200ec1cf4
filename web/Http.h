// HTTP for the page, on this machine's loopback addresses alone: 127.0.0.1,
// and ::1 where the machine has it, at one port. Each request is answered
// by a function of web::Request, on a pool of threads, so that a long
// request leaves the others served.

#pragma once

#include <functional>
#include <memory>

#include "engine/Result.h"
#include "web/Service.h"

namespace dbms::web {

class Listener {
 public:
  Listener();
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Takes the port (0: any free one) on 127.0.0.1, then on ::1 if it can.
  Status open(int port);
  int port() const { return taken; }

  // Answers every request with answer until stop is called, from any
  // thread; returns then.
  void serve(const std::function<Response(const Request&)>& answer);
  void stop();

 private:
  struct Servers;
  std::unique_ptr<Servers> servers;
  int taken = 0;
};

}  // namespace dbms::web
