/*
 * Turns queued requests into JSON text and back, both as one array for the whole queue and as
 * single-line changes for its journal. Both forms share entryJson on the way out and decodeEntry
 * on the way in, so a member added to one of the two has to be added to the other, and then holds
 * for array and journal alike. Failures come back as a short reason or an absent value, and one
 * bad request does not stop the rest of an array. The functions keep no state between calls.
 */
#include "shared/service/offline/offline_queue_codec.h"

#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/json/json_text.h"
#include "platform/security/codec.h"

namespace lexora {

using nlohmann::json;

namespace {

// Error texts name a request by its index in the input, counted from 0, so the second request is
// "entry 1".
std::string position(std::size_t index) { return "entry " + std::to_string(index); }

}  // namespace

bool isBodyFileName(std::string_view name) {
  // No '/' or '.' passes, so a name read from the queue file cannot point into another folder.
  return name.size() == 64 && std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

namespace {

// The entry's JSON object, or absent with `why` set.
std::optional<json> entryJson(const NetworkRequest& request, std::string& why) {
  json entry = {{"uuid", request.uuid}, {"method", request.method}, {"url", request.url}};
  // Absent headers leave the member out while an empty map writes {}, so the two stay distinct
  // after decoding.
  if (request.headers) entry["headers"] = *request.headers;
  if (request.failedPasses > 0) entry["failed_passes"] = request.failedPasses;
  if (request.accountId) entry["account_id"] = *request.accountId;
  if (request.sender) entry["sender"] = *request.sender;
  // The file's name wins when both are set: the body's bytes are then not copied into the text.
  if (request.bodyFile) {
    entry["body_file"] = *request.bodyFile;
  } else if (request.body) {
    // A body may hold any bytes but a JSON string only UTF-8, hence Base64: the body "hi" becomes
    // "aGk=".
    auto base64 = platform::base64Encode(std::string_view(request.body->str()));
    if (!base64) {
      why = "the body could not be encoded";
      return std::nullopt;
    }
    entry["body"] = std::move(*base64);
  }
  // Only text that is not UTF-8 has no form here; the message would quote it.
  if (platform::holdsInvalidUtf8(entry)) {
    why = "a text member is not valid UTF-8";
    return std::nullopt;
  }
  return entry;
}

}  // namespace

OfflineQueueEncoding encodeOfflineQueue(const std::vector<NetworkRequest>& requests) {
  OfflineQueueEncoding encoding;
  encoding.text = "[";
  bool first = true;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    std::string why;
    const auto entry = entryJson(requests[i], why);
    if (!entry) {
      encoding.errors.push_back(position(i) + ": " + why);
      continue;
    }
    // The comma depends on what was written, not on the index: if request 0 fails and request 1
    // encodes, a test on i would give "[,".
    if (!first) encoding.text += ',';
    encoding.text += platform::jsonText(*entry);
    first = false;
  }
  encoding.text += ']';
  return encoding;
}

std::string encodeJournalHeader(const std::string& name) { return platform::jsonText(json{{"journal", name}}); }

std::optional<std::string> encodeJournalPut(const NetworkRequest& request, std::string& why) {
  auto entry = entryJson(request, why);
  if (!entry) return std::nullopt;
  // The entry has the array's form, so decodeJournalLine can hand it to the same decodeEntry.
  return platform::jsonText(json{{"put", std::move(*entry)}});
}

std::string encodeJournalRemove(const std::string& uuid) { return platform::jsonText(json{{"remove", uuid}}); }

namespace {

// Why `entry` does not decode, or nothing when `request` now holds it.
std::optional<std::string> decodeEntry(const json& entry, NetworkRequest& request) {
  // The request is filled member by member, so after an error it may be half filled; both callers
  // then discard it.
  if (!entry.is_object()) return "not an object";
  for (const char* key : {"uuid", "method", "url"}) {
    auto member = entry.find(key);
    if (member == entry.end() || !member->is_string()) {
      return std::string("\"") + key + "\" is missing or not a string";
    }
  }
  // Indexing a const json requires the key to exist, which the loop above has established.
  request.uuid = entry["uuid"].get<std::string>();
  request.method = entry["method"].get<std::string>();
  request.url = entry["url"].get<std::string>();
  if (auto headers = entry.find("headers"); headers != entry.end() && !headers->is_null()) {
    if (!headers->is_object()) return "\"headers\" is not an object";
    std::map<std::string, std::string> fields;
    for (const auto& [name, value] : headers->items()) {
      if (!value.is_string()) return "\"headers\" holds a value that is not a string";
      fields[name] = value.get<std::string>();
    }
    request.headers = std::move(fields);
  }
  if (auto file = entry.find("body_file"); file != entry.end() && !file->is_null()) {
    if (!file->is_string() || !isBodyFileName(file->get<std::string>())) return "\"body_file\" is not a body's name";
    request.bodyFile = file->get<std::string>();
  }
  if (auto body = entry.find("body"); body != entry.end() && !body->is_null()) {
    if (!body->is_string()) return "\"body\" is not a string";
    auto bytes = platform::base64Decode(body->get<std::string>());
    if (!bytes) return "\"body\" is not Base64 text";
    request.body = std::string(bytes->begin(), bytes->end());
  }
  // A count of another type is ignored rather than an error. The cap is applied in 64 bits, before
  // the cast, so 5000000000 becomes 1000 instead of overflowing int.
  if (auto count = entry.find("failed_passes"); count != entry.end() && count->is_number_unsigned()) {
    request.failedPasses = static_cast<int>(std::min<std::uint64_t>(count->get<std::uint64_t>(), 1000));
  }
  if (auto account = entry.find("account_id"); account != entry.end() && !account->is_null()) {
    // The parser holds a number without a minus sign as unsigned 64-bit, so 9223372036854775808
    // would turn negative as int64_t; it is refused here. A fraction such as 1.5 is no integer and
    // is refused too.
    if (!account->is_number_integer() ||
        (account->is_number_unsigned() && account->get<std::uint64_t>() > std::uint64_t(INT64_MAX))) {
      return "\"account_id\" is not a whole number";
    }
    request.accountId = account->get<std::int64_t>();
  }
  if (auto sender = entry.find("sender"); sender != entry.end() && sender->is_string()) {
    request.sender = sender->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace

std::optional<JournalLine> decodeJournalLine(std::string_view text) {
  const json line = platform::parseJson(text);
  // Exactly one member, so a line cannot ask for two changes at once and the order of the branches
  // below does not matter. A line cut short while being written does not parse, is no object, and
  // ends here as well.
  if (!line.is_object() || line.size() != 1) return std::nullopt;
  JournalLine decoded;
  if (auto name = line.find("journal"); name != line.end() && name->is_string()) {
    decoded.kind = JournalLine::Kind::header;
    decoded.text = name->get<std::string>();
  } else if (auto uuid = line.find("remove"); uuid != line.end() && uuid->is_string()) {
    decoded.kind = JournalLine::Kind::remove;
    decoded.text = uuid->get<std::string>();
  } else if (auto entry = line.find("put"); entry != line.end()) {
    decoded.kind = JournalLine::Kind::put;
    if (decodeEntry(*entry, decoded.request)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  return decoded;
}

OfflineQueueDecoding decodeOfflineQueue(std::string_view text) {
  OfflineQueueDecoding decoding;
  // The library's own messages quote the text they read, and the file may hold secrets.
  const json document = platform::parseJson(text);
  if (document.is_discarded()) {
    // The nesting is looked at only after parsing has failed, to choose the message.
    decoding.errors.push_back(platform::jsonNestsDeeperThan(text) ? "the data nests too deeply"
                                                                  : "the data is not valid JSON");
    return decoding;
  }
  if (!document.is_array()) {
    decoding.errors.push_back("the data is not a JSON array");
    return decoding;
  }
  // From here on the list is present, even if it stays empty: "[]" or an array of bad entries
  // gives no requests, which callers can tell from unusable text.
  decoding.requests.emplace();
  for (std::size_t i = 0; i < document.size(); ++i) {
    NetworkRequest request;
    if (auto why = decodeEntry(document[i], request)) {
      decoding.errors.push_back(position(i) + " skipped: " + *why);
    } else {
      decoding.requests->push_back(std::move(request));
    }
  }
  return decoding;
}

}  // namespace lexora
