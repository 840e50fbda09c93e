// Result<T, E>: a value, or the error that kept it from being made. The one value-or-error type
// of the code base: file reads and keychain lookups give Result<T> (the error is a Status), the
// HTTP client gives Result<HttpResponse, NetError> (HttpResult), and the service layer's answers
// are built from those.
//
// [[nodiscard]]; ok() tells which it holds, value() and error() read it (reading the other one
// is a programming error, checked by an assertion in debug builds).
#pragma once

#include <cassert>
#include <type_traits>
#include <utility>
#include <variant>

#include "platform/status/status.h"

namespace lexora::platform {

template <class T, class E = Status>
class [[nodiscard]] Result {
  static_assert(!std::is_same_v<T, E>, "a result's value and error need distinct types");

 public:
  // Implicit, so a function returns its value or its error as they are.
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(google-explicit-constructor)
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT(google-explicit-constructor)

  static Result success(T value) { return Result(std::move(value)); }
  static Result failure(E error) { return Result(std::move(error)); }

  bool ok() const { return v_.index() == 0; }
  bool isSuccess() const { return ok(); }

  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }
  const T& operator*() const& { return value(); }
  T& operator*() & { return value(); }

 private:
  std::variant<T, E> v_;
};

// For Result<T> (errors are Statuses): the status, ok when it holds a value.
template <class T>
Status statusOf(const Result<T>& result) {
  return result.ok() ? Status::success() : result.error();
}

}  // namespace lexora::platform
