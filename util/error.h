// Errors as values: every failure travels as an Error carrying a chain of
// context messages, outermost first ("Unable to run SQL: Unable to get
// connection: <driver text>"). An empty Error means success. Error and
// Result both say so through ok() alone (neither converts to bool, which
// would read as success for one and failure for the other), so call sites
// read `if (auto err = f(); !err.ok()) return err.Wrap("...")` and
// `auto r = g(); if (!r.ok()) return r.error();`.
//
// Errors are cheap to copy (one shared immutable node per link). Sentinel
// errors are compared by identity with Is(), which walks the cause chain, so
// wrapping never hides a sentinel from a caller that tests for it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace kv {

class Error {
 public:
  Error() = default;  // no error
  explicit Error(std::string message, int code = 0);

  template <typename... Args>
  static Error Format(fmt::format_string<Args...> f, Args&&... args) {
    return Error(fmt::format(f, std::forward<Args>(args)...));
  }

  // A new error whose outermost message is `message` and whose cause is this.
  // Wrapping an empty error gives an empty error, so a call site can wrap
  // whatever a callee returned without testing it first.
  Error Wrap(std::string message) const;
  template <typename... Args>
  Error Wrapf(fmt::format_string<Args...> f, Args&&... args) const {
    return Wrap(fmt::format(f, std::forward<Args>(args)...));
  }

  bool ok() const { return node_ == nullptr; }

  // The outermost message alone, and the whole chain joined with ": ".
  const std::string& Message() const;
  std::string Text() const;
  // The innermost cause's message (the original failure).
  const std::string& RootMessage() const;
  // The first non-zero code found walking from the outermost message inward.
  int Code() const;
  Error Cause() const;

  // True when `target` (a sentinel) is this error or one of its causes.
  bool Is(const Error& target) const;

 private:
  struct Node {
    std::string message;
    int code = 0;
    std::shared_ptr<const Node> cause;
  };
  explicit Error(std::shared_ptr<const Node> node) : node_(std::move(node)) {}
  std::shared_ptr<const Node> node_;
};

// A value or an error. Result<void> is not used: return Error instead.
template <typename T>
class Result {
 public:
  Result(T value) : v_(std::move(value)) {}  // NOLINT(implicit)
  Result(Error err) : v_(std::move(err)) {}  // NOLINT(implicit)

  bool ok() const { return std::holds_alternative<T>(v_); }

  T& value() & { return std::get<T>(v_); }
  const T& value() const& { return std::get<T>(v_); }
  T&& value() && { return std::get<T>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error, or an empty Error when a value is held.
  Error error() const { return ok() ? Error() : std::get<Error>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace kv

template <>
struct fmt::formatter<kv::Error> : fmt::formatter<std::string> {
  auto format(const kv::Error& e, format_context& ctx) const {
    return fmt::formatter<std::string>::format(e.ok() ? std::string("<nil>") : e.Text(), ctx);
  }
};
