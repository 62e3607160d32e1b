#pragma once
// The answer of a function that can fail: a value, or an Error saying what failed. An empty
// answer (no rows, no pack of that name) is a value like any other, so a caller can tell
// "there is nothing" from "it could not be read" and decide for itself whether to go on.
//
//   Result<std::vector<QueuedDownload>> rows = queuedDownloads(db);
//   if (!rows) trace("queue not read: " + rows.error().message);
//   else for (const auto& q : *rows) ...
//
//   Result<void> done = markPackConfigured(db, imID);
//   if (!done) ...
//
// Value() on an error (and error() on a value) is a programming fault and throws
// std::logic_error rather than reading the wrong alternative.
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace bw {

enum class ErrorCode {
  // The resource is not there to ask: the database is closed or could not be opened.
  Unavailable,
  // The request reached it and failed: a statement the engine refused, a write that did not
  // happen.
  Failed,
};

struct Error {
  ErrorCode code = ErrorCode::Failed;
  std::string message;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : state_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    check();
    return std::get<0>(state_);
  }
  const T& value() const& {
    check();
    return std::get<0>(state_);
  }
  T&& value() && {
    check();
    return std::get<0>(std::move(state_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The value, or `fallback` when there is none: for callers that go on either way.
  T value_or(T fallback) const& { return ok() ? std::get<0>(state_) : std::move(fallback); }

  const Error& error() const {
    if (ok()) throw std::logic_error("Result::error() on a value");
    return std::get<1>(state_);
  }

 private:
  void check() const {
    if (!ok()) throw std::logic_error("Result::value() on an error: " + std::get<1>(state_).message);
  }
  std::variant<T, Error> state_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  const Error& error() const {
    if (!failed_) throw std::logic_error("Result::error() on a success");
    return error_;
  }

 private:
  Error error_;
  bool failed_ = false;
};

}  // namespace bw
