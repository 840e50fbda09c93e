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

// The queue's journal ("<file>.journal"): one change per line, each line a JSON object ended by
// "\n": {"journal": id} first (the journal's own random name), then {"put": entry} (the entry, in
// the array's form, replaces the one of its uuid in place, or is appended) and {"remove": uuid}.
// Replaying a journal twice gives what replaying it once gave. A request kept beside the queue
// while its lock was busy is one such line in a file of its own.
struct JournalLine {
  enum class Kind { header, put, remove };
  Kind kind = Kind::put;
  std::string text;         // the journal's name (header) or the uuid (remove)
  NetworkRequest request;   // put
};
std::string encodeJournalHeader(const std::string& name);
// Absent (with `why` set) when the request cannot be encoded.
std::optional<std::string> encodeJournalPut(const NetworkRequest& request, std::string& why);
std::string encodeJournalRemove(const std::string& uuid);
// One line without its "\n"; absent when it is not a change of this form.
std::optional<JournalLine> decodeJournalLine(std::string_view line);


}  // namespace lexora
