/*
 * Turns error codes and errno values into text and Status values. A failed system call enters
 * through fromErrno, which picks a code, builds the message and keeps the raw errno as the detail.
 * Both stream operators go through the toString functions, so logs and test output share one
 * wording.
 */
#include "platform/status/status.h"

#include <cerrno>
#include <cstring>
#include <ostream>

namespace lexora::platform {

std::string_view toString(Status::Code code) {
  switch (code) {
    case Status::Code::ok: return "ok";
    case Status::Code::notFound: return "not found";
    case Status::Code::invalidValue: return "invalid value";
    case Status::Code::alreadyExists: return "already exists";
    case Status::Code::ioError: return "I/O error";
    case Status::Code::busy: return "busy";
    case Status::Code::unavailable: return "unavailable";
    case Status::Code::denied: return "denied";
    case Status::Code::unreadable: return "unreadable";
    case Status::Code::newerVersion: return "newer version";
    case Status::Code::failed: return "failed";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "failed";
}

Status Status::fromErrno(int systemError, std::string_view what) {
  std::string message(what);
  if (!message.empty()) message += ": ";
  message += std::strerror(systemError);
  Code code = Code::ioError;
  if (systemError == ENOENT) code = Code::notFound;
  if (systemError == EACCES || systemError == EPERM) code = Code::denied;
  return Status(code, std::move(message), systemError);
}

std::ostream& operator<<(std::ostream& out, Status::Code code) { return out << toString(code); }

std::ostream& operator<<(std::ostream& out, const Status& status) { return out << status.toString(); }

std::string Status::toString() const {
  if (ok()) return "ok";
  // The qualifier is needed because the member toString hides the free function of that name.
  std::string text(platform::toString(code_));
  if (!message_.empty()) text += ": " + message_;
  return text;
}

}  // namespace lexora::platform
