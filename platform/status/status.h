// Status: the outcome of a platform call that can fail. Every platform service answers with one
// (or with a Result<T> that holds a value or a Status), so there is one way to fail below the
// shared layer.
//
// A Status is ok, or a code with a message for people and, where one layer passes on another's
// code, that code as `detail()`: the errno of a file-system call, the keychain's phone-like
// OSStatus (see platform/keychain/keychain.h for that mapping). Messages name files, classes and
// keys; they never hold a secret or a stored value.
//
// Status is [[nodiscard]]: a caller that means to ignore one says so with `(void)` and a comment.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>

namespace lexora::platform {

class [[nodiscard]] Status {
 public:
  enum class Code : std::uint8_t {
    ok,
    notFound,       // no such file, item, object or key; or nothing at that index
    invalidValue,   // an argument or value the call cannot take (a bad key length, an unknown
                    // class, text that is not UTF-8, something that is not a regular file)
    alreadyExists,  // a duplicate of what is there
    ioError,        // reading, writing, syncing or locking a file failed
    busy,           // held by another connection or process
    unavailable,    // the folder or container that the call needs cannot be used
    denied,         // an access not granted, or not allowed now (a locked device)
    unreadable,     // stored data that cannot be read as what it should be: a wrong key, a file
                    // of another kind, garbage
    newerVersion,   // the file's schema version is newer than the caller's
    failed,         // anything else; the message says what
  };

  // Success.
  Status() = default;
  Status(Code code, std::string message, std::int32_t detail = 0)
      : code_(code), detail_(detail), message_(std::move(message)) {}

  static Status success() { return Status(); }
  static Status notFound(std::string message = {}) { return {Code::notFound, std::move(message)}; }
  static Status invalidValue(std::string message = {}) { return {Code::invalidValue, std::move(message)}; }
  static Status alreadyExists(std::string message = {}) { return {Code::alreadyExists, std::move(message)}; }
  static Status ioError(std::string message = {}, int systemError = 0) {
    return {Code::ioError, std::move(message), systemError};
  }
  static Status busy(std::string message = {}) { return {Code::busy, std::move(message)}; }
  static Status unavailable(std::string message = {}) { return {Code::unavailable, std::move(message)}; }
  static Status denied(std::string message = {}) { return {Code::denied, std::move(message)}; }
  static Status unreadable(std::string message = {}) { return {Code::unreadable, std::move(message)}; }
  static Status newerVersion(std::string message = {}) { return {Code::newerVersion, std::move(message)}; }
  static Status failed(std::string message = {}) { return {Code::failed, std::move(message)}; }

  // The failure of a system call that set `systemError` (an errno value): notFound for ENOENT,
  // denied for EACCES and EPERM, ioError for anything else. The message ends with the system's
  // own text for the error.
  static Status fromErrno(int systemError, std::string_view what);

  bool ok() const { return code_ == Code::ok; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }
  // The code of the layer below, when it gave one; 0 otherwise.
  std::int32_t detail() const { return detail_; }

  // "not found: <message>" and the like; "ok" for success.
  std::string toString() const;

  friend bool operator==(const Status& a, const Status& b) {
    return a.code_ == b.code_ && a.detail_ == b.detail_ && a.message_ == b.message_;
  }

 private:
  Code code_ = Code::ok;
  std::int32_t detail_ = 0;
  std::string message_;
};

// "ok", "not found", "invalid value", ...
std::string_view toString(Status::Code code);

// For test output and logs: the code's name, and a Status's toString().
std::ostream& operator<<(std::ostream& out, Status::Code code);
std::ostream& operator<<(std::ostream& out, const Status& status);

}  // namespace lexora::platform
