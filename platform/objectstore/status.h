// The result of an object-store call: success, or a code with a message for people.
//
// Messages name files, classes and properties and quote SQLCipher's own error text; they never
// hold a key, a value of a stored object or SQL with values in it.
#pragma once

#include <string>
#include <utility>

namespace lexora::platform::store {

class Status {
 public:
  enum class Code {
    Ok,
    NotFound,         // no such file, or no object with that key or at that index
    InvalidArgument,  // a bad key length, an unknown class or property, a value of the wrong kind
    NotAStore,        // wrong key, an unencrypted database, garbage, or a database we did not make
    NewerVersion,     // the file's schema version is newer than the caller's
    Busy,             // the file is locked by another connection
    Failed,           // SQLCipher or the file system failed; the message says how
  };

  // Success.
  Status() = default;
  Status(Code code, std::string message) : code_(code), message_(std::move(message)) {}

  bool ok() const { return code_ == Code::Ok; }
  Code code() const { return code_; }
  const std::string& message() const { return message_; }

  // "not found: <message>" and the like; "ok" for success.
  std::string toString() const;

 private:
  Code code_ = Code::Ok;
  std::string message_;
};

}  // namespace lexora::platform::store
