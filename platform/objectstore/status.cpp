/*
 * Renders a Status as text: ok gives the bare word without its message, and the other listed codes
 * give their name, a colon and the message.
 */
#include "platform/objectstore/status.h"

namespace lexora::platform::store {

std::string Status::toString() const {
  const char* name = "ok";
  switch (code_) {
    case Code::Ok: return name;
    case Code::NotFound: name = "not found"; break;
    case Code::InvalidArgument: name = "invalid argument"; break;
    case Code::NotAStore: name = "not a store"; break;
    case Code::NewerVersion: name = "newer version"; break;
    case Code::Busy: name = "busy"; break;
    case Code::Failed: name = "failed"; break;
  }
  return std::string(name) + ": " + message_;
}

}  // namespace lexora::platform::store
