// What an operation that can fail returns: its value, or a failure that
// says why. Nothing is printed; the caller chooses how to show a failure.

#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace dbms {

struct Failure {
  std::string message;
  // Which of the caller's inputs is at fault, where the operation can tell:
  // an index into a list it was given, or a position the caller attached
  // to an input (engine/Predicate.h). 0 otherwise.
  size_t where = 0;
};

template <typename T>
class Result {
 public:
  Result(T value) : state(std::move(value)) {}
  Result(Failure failure) : state(std::move(failure)) {}

  bool ok() const { return std::holds_alternative<T>(state); }
  // The value; only when ok().
  T& value() { return std::get<T>(state); }
  const T& value() const { return std::get<T>(state); }
  // The failure; only when !ok().
  const Failure& failure() const { return std::get<Failure>(state); }

 private:
  std::variant<T, Failure> state;
};

}  // namespace dbms
