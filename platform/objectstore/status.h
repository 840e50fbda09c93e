// The object store answers with the platform's Status. Its codes, as the store uses them:
//   notFound      no such file, or no object with that key or at that index
//   invalidValue  a bad key length, an unknown class or property, a value of the wrong kind
//   unreadable    a wrong key, an unencrypted database, garbage, or a database we did not make
//   newerVersion  the file's schema version is newer than the caller's
//   busy          the file is locked by another connection
//   failed        SQLCipher or the file system failed; the message says how
// Messages name files, classes and properties and quote SQLCipher's own error text; they never
// hold a key, a value of a stored object or SQL with values in it.
#pragma once

#include <string>
#include <utility>

#include "platform/status/status.h"

namespace lexora::platform::store {

using Status = platform::Status;

// A value the store cannot take.
inline Status invalid(std::string message) { return Status(Status::Code::invalidValue, std::move(message)); }

}  // namespace lexora::platform::store
