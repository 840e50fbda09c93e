/*
 * Builds HTTP requests from endpoint values. buildRequest() checks the argument count, fills the
 * path template, then lets the endpoint row's task decide whether the arguments become a query, a
 * JSON body or form parts. Large texts travel through JSON as short markers, and
 * bodyWithSharedTexts() swaps the shared text in after serialising. Failures come back as a value
 * in BuiltRequest, so nothing half-built is returned.
 */
#include "shared/service/core/endpoint.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <variant>

#include "platform/json/json_text.h"

namespace lexora {
namespace {

using platform::NetError;
using E = Endpoint;

// ---------------------------------------------------------------------------------------------
// Request building.

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

std::string percentEscape(std::string_view text, std::string_view alsoAllowed) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The bytes are read as unsigned, since a negative char would give a negative index into kHex
  // below. Each byte is escaped by itself: "é" in UTF-8 is C3 A9 and becomes "%C3%A9".
  for (unsigned char c : text) {
    if (isUnreserved(c) || alsoAllowed.find(static_cast<char>(c)) != std::string_view::npos) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xf]);
    }
  }
  return out;
}

// A number as the query shows it: integers in decimal, other numbers in their shortest form
// with at least one decimal ("2.0", "0.25").
std::string numberText(const OrderedJson& v) {
  if (v.is_number_integer()) return std::to_string(v.get<std::int64_t>());
  if (v.is_number_unsigned()) return std::to_string(v.get<std::uint64_t>());
  double d = v.get<double>();
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, res.ptr);
  // to_chars writes 2.0 as "2", which gets ".0" here. "0.25" and "1e+30" already show that they
  // are not integers, and "inf" or "nan" must not gain a suffix.
  if (std::isfinite(d) && text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Flattens a value depth first, growing the key on the way down: key "a" with {"b": [1, true]}
// gives "a[b][]" twice, each with the value "1". An empty object or array adds no pair at all.
void queryPairs(const std::string& key, const OrderedJson& v, std::vector<std::pair<std::string, std::string>>& out) {
  if (v.is_object()) {
    for (const auto& [member, value] : v.items()) queryPairs(key + "[" + member + "]", value, out);
  } else if (v.is_array()) {
    for (const auto& e : v) queryPairs(key + "[]", e, out);
  } else if (v.is_boolean()) {
    out.emplace_back(key, v.get<bool>() ? "1" : "0");
  } else if (v.is_number()) {
    out.emplace_back(key, numberText(v));
  } else if (v.is_string()) {
    out.emplace_back(key, v.get<std::string>());
  } else {
    // Null keeps its key and goes out as "key=".
    out.emplace_back(key, "");
  }
}

// Whether `v` holds a number that JSON text cannot carry.
bool hasNonFiniteNumber(const OrderedJson& v) {
  if (v.is_number_float()) return !std::isfinite(v.get<double>());
  if (v.is_structured()) {
    for (const auto& e : v) {
      if (hasNonFiniteNumber(e)) return true;
    }
  }
  return false;
}

// JSON text of a body; none when it holds a non-finite number. Text that is not valid UTF-8
// has its bad bytes replaced.
std::optional<std::string> serialise(const OrderedJson& v) {
  if (hasNonFiniteNumber(v)) return std::nullopt;
  return platform::jsonText(v);
}

// Exactly one side of a BuiltRequest is set: here the error, at a successful end the request.
BuiltRequest failed(NetError error) { return {std::nullopt, std::move(error)}; }

// The JSON body `text` in parts: the shared texts of `payload` in place of their markers, so a
// page is never copied into the body.
platform::HttpBody bodyWithSharedTexts(std::string text, const std::vector<PayloadValue>& payload) {
  std::vector<std::pair<std::size_t, const SharedText*>> places;
  for (const auto& value : payload) {
    const auto* shared = std::get_if<SharedText>(&value);
    if (!shared) continue;
    // The marker stands as a whole string value: another string that holds it (a URL made to look
    // like one) is left alone.
    const std::string marker = shared->markerInJson();
    // An unquoted hit only moves the search on by one character; the first quoted one ends it, so
    // each payload value is replaced at one place at most.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
      if (at > 0 && text[at - 1] == '"' && at + marker.size() < text.size() && text[at + marker.size()] == '"') {
        places.emplace_back(at, shared);
        break;
      }
    }
  }
  if (places.empty()) return platform::HttpBody(std::move(text));
  // Places were found in payload order, but the text is cut from left to right, so they must be
  // ascending by offset.
  std::sort(places.begin(), places.end());
  std::vector<platform::HttpBody::Part> parts;
  std::size_t from = 0;
  for (const auto& [at, shared] : places) {
    // For {"html":"M"} with marker M at offset 9, the parts are {"html":" then the escaped page,
    // then "}. The quotes stay in the surrounding pieces.
    parts.push_back(std::make_shared<const std::string>(text.substr(from, at - from)));
    const auto& escaped = shared->jsonEscaped();
    parts.insert(parts.end(), escaped.begin(), escaped.end());
    // Continues behind the marker, so that it never reaches the body.
    from = at + shared->markerInJson().size();
  }
  parts.push_back(std::make_shared<const std::string>(text.substr(from)));
  return platform::HttpBody(std::move(parts));
}

}  // namespace

LexoraService LexoraService::libraryChange(const LibraryChanges& changes) {
  RecordPairs pairs;
  for (const auto& [content, entry] : changes) {
    if (!content || !entry) continue;
    auto same =
        std::find_if(pairs.begin(), pairs.end(), [&](const auto& p) { return content->isEqual(p.first.get()); });
    if (same != pairs.end()) {
      // The pair keeps its first position and content object, and only the entry changes: (A, e1),
      // (B, e2), (A, e3) becomes (A, e3), (B, e2).
      same->second = entry;
    } else {
      pairs.emplace_back(content, entry);
    }
  }
  return {E::libraryChange, {std::move(pairs)}};
}

// Copies the template and replaces each placeholder as it is met: "save/{0}/" with the integer 7
// gives "save/7/". One unusable argument discards the whole path.
std::optional<std::string> expandPath(std::string_view pathTemplate, std::span<const PayloadValue> arguments) {
  std::string out;
  out.reserve(pathTemplate.size() + 16);
  for (std::size_t i = 0; i < pathTemplate.size();) {
    if (pathTemplate[i] != '{') {
      out.push_back(pathTemplate[i++]);
      continue;
    }
    auto close = pathTemplate.find('}', i);
    if (close == std::string_view::npos) return std::nullopt;
    std::size_t index = 0;
    // The index stays 0 when no number can be read, so "{}" means the first argument.
    std::from_chars(pathTemplate.data() + i + 1, pathTemplate.data() + close, index);
    const PayloadValue* argument = index < arguments.size() ? &arguments[index] : nullptr;
    if (const auto* id = argument ? std::get_if<std::int64_t>(argument) : nullptr) {
      out += std::to_string(*id);
    } else if (const auto* text = argument ? std::get_if<std::string>(argument) : nullptr) {
      auto segment = pathSegment(*text);
      if (!segment) return std::nullopt;
      out += *segment;
    } else {
      return std::nullopt;
    }
    i = close + 1;
  }
  return out;
}

std::optional<std::string> LexoraService::path() const { return expandPath(row().path, payload_); }

std::optional<std::string> pathSegment(std::string_view value) {
  if (value.empty() || value == "." || value == "..") return std::nullopt;
  // No extra characters are allowed, so a slash in the value cannot start a new segment: "a/b"
  // becomes "a%2Fb".
  return percentEscape(value, {});
}

std::string urlQuery(const OrderedJson& parameters) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : parameters.items()) keys.push_back(key);
  // Only the top-level keys are sorted; members of nested objects and array elements keep their
  // own order. {"b": 2, "a": true} becomes "a=1&b=2".
  std::sort(keys.begin(), keys.end());
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& key : keys) queryPairs(key, parameters[key], pairs);
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    // The brackets added by queryPairs() are escaped too, so "ids[]" goes out as "ids%5B%5D",
    // while "?" and "/" may stand unescaped in a query.
    out += percentEscape(key, "?/");
    out.push_back('=');
    out += percentEscape(value, "?/");
  }
  return out;
}

BuiltRequest buildRequest(const LexoraService& service, std::string_view baseUrl) {
  const EndpointRow& row = service.row();
  // An argument left out by the caller still fills a slot with an empty PayloadValue, so it counts
  // here. What this stops is a payload that is too short.
  if (service.payload().size() < endpointArgumentCount(row.endpoint)) {
    return failed(NetError::requestMapping(std::string(endpointName(row.endpoint)) + " is missing an argument"));
  }
  auto path = service.path();
  if (!path) {
    return failed(NetError::requestMapping("a path argument of " + std::string(endpointName(row.endpoint)) +
                                           " cannot be a path segment"));
  }
  while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.remove_suffix(1);

  platform::HttpRequest request;
  request.method = row.method;
  // The root has lost its trailing slashes and none is added here, so the path itself must begin
  // with one.
  request.url = std::string(baseUrl) + *path;
  request.headers = {{"Content-type", "application/json"}};
  if (row.task == TaskKind::plain) return {std::move(request), std::nullopt};

  TaskContent content = service.content();

  switch (row.task) {
    case TaskKind::plain:
      break;
    case TaskKind::urlQuery:
      if (content.json && !content.json->empty()) {
        auto query = urlQuery(*content.json);
        // Parameters that hold only empty arrays or objects yield an empty query, and then no bare
        // "?" is added.
        if (!query.empty()) request.url += "?" + query;
      }
      break;
    case TaskKind::jsonBody:
    case TaskKind::encodable:
    case TaskKind::jsonArray: {
      const OrderedJson* body = content.json ? &*content.json : nullptr;
      if (row.task == TaskKind::jsonArray) {
        // The array is sent without its wrapper: {"jsonArray": [1, 2]} has the body [1, 2]. The
        // pointer leads into content, which must live until the text is made.
        body = body && body->is_object() && body->contains("jsonArray") ? &(*body)["jsonArray"] : nullptr;
      }
      // Without a body the request is still sent, and keeps its JSON content type.
      if (!body) break;
      auto text = serialise(*body);
      if (!text) {
        return failed(NetError::parameterEncoding("the arguments of " + std::string(endpointName(row.endpoint)) +
                                                  " hold a number that JSON cannot carry"));
      }
      // The markers can be found only in finished JSON text, so this has to follow serialise().
      request.body = bodyWithSharedTexts(std::move(*text), service.payload());
      break;
    }
    case TaskKind::multipart: {
      if (content.parts.empty()) return failed(NetError::requestMapping("no form parts could be made"));
      auto boundary = newMultipartBoundary(content.parts);
      if (!boundary) return failed(NetError::requestMapping("no multipart boundary could be made"));
      // The header and the body must use the same boundary, or the receiver cannot split the
      // parts.
      platform::setHeader(request.headers, "Content-Type", "multipart/form-data; boundary=" + *boundary);
      request.body = multipartBody(content.parts, *boundary);
      break;
    }
  }
  return {std::move(request), std::nullopt};
}

}  // namespace lexora
