// What an operation that can fail returns: its value, or a failure that
// says what kind of failure it was and why. Nothing is printed; the caller
// chooses how to show a failure.

#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <variant>

namespace dbms {

// The kind of a failure, for callers that act on it rather than show it.
enum class ErrorCode {
  kInvalid,    // the input breaks a rule of the operation
  kNotFound,   // a name that nothing has
  kAmbiguous,  // a name that more than one thing has
  kType,       // values of kinds that do not go together
  kTooLarge,   // a result beyond what can be held
  kSystem,     // a system call failed; systemError says which errno
};

struct Failure {
  // Why it failed, in words; for a system call, strerror's text.
  std::string message;
  // Which of the caller's inputs is at fault, where the operation can tell:
  // an index into a list it was given, or a position the caller attached
  // to an input (engine/Predicate.h). 0 otherwise.
  size_t where = 0;
  ErrorCode code = ErrorCode::kInvalid;
  int systemError = 0;  // the errno, with ErrorCode::kSystem; else 0

  // The failure of a system call that set errno to error.
  static Failure system(int error);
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

// What an operation that has no value returns: success, or a failure.
class Status {
 public:
  Status() = default;  // success
  Status(Failure failure) : state(std::move(failure)), failed(true) {}

  bool ok() const { return !failed; }
  // The failure; only when !ok().
  const Failure& failure() const { return state; }

 private:
  Failure state;
  bool failed = false;
};

}  // namespace dbms
