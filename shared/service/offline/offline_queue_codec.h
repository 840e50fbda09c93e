// The offline queue file's form: requests to JSON text and back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/service/offline/network_request.h"

namespace lexora {


// The queue file's form: a JSON array of objects with "uuid", "method", "url", "headers" (an
// object of strings, left out when absent), "body" (padded standard Base64, left out when
// absent; or "body_file", the name of the file that holds it), "failed_passes" (left out when 0), "account_id" (the account it was sent under) and
// "sender" (the process sending it now), the last two left out when absent; oldest first.
struct OfflineQueueEncoding {
  std::string text;                 // the JSON array
  std::vector<std::string> errors;  // one per request left out because it cannot be encoded
};
OfflineQueueEncoding encodeOfflineQueue(const std::vector<NetworkRequest>& requests);

// Reading the file: "uuid", "method" and "url" must be strings; "headers" an object of strings,
// "body" Base64 text, "body_file" a body file's name, "account_id" a whole number, each either
// missing or null; "failed_passes"
// counts when it is a whole number from 0, "sender" when it is a string; other members are
// ignored. An entry that does not decode is skipped with an error of
// its own and the others load. Text that is not a JSON array (text nested deeper than
// kMaxJsonDepth included) gives no requests at all. Error texts never quote the file's content.
struct OfflineQueueDecoding {
  std::optional<std::vector<NetworkRequest>> requests;  // absent: the whole text is unusable
  std::vector<std::string> errors;
};
OfflineQueueDecoding decodeOfflineQueue(std::string_view text);

// Whether `name` can name a body file: 64 lower-case hex digits (a SHA-256), nothing else.
bool isBodyFileName(std::string_view name);

// Scheme, host and port of an absolute http or https URL: the part that decides who receives a

}  // namespace lexora
