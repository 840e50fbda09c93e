// The HTTP boundary: plain request and response values, the network layer's error value and a
// client that sends requests with libcurl.
//
// HttpClient drives libcurl's multi interface on one network thread of its own. send() and
// cancel() are safe from any thread. Each completion is posted to the executor given at
// construction and runs there exactly once: with the answer (whatever its status code; no status
// validation here), with a transport failure, with a Cancelled transport failure after cancel(),
// or with a RequestMapping failure for a request that cannot be sent as it is (a URL that is not
// http or https, a line break in the URL or a header field). Once destruction begins no
// completion runs, not even one already posted; destroy the client on the executor's thread, or
// when none of its completions is running.
//
// Transport policy, not switchable: TLS peer and host verification always on; HTTP/2 when the
// server offers it over TLS; redirects are never followed (a 3xx is an answer); at most
// `maxConnectionsPerHost` connections per host; each request's timeout bounds the whole exchange
// (zero or less means the 60-second default). Only the request's own header fields go out, apart
// from what HTTP itself needs (Host, Content-Length, Accept, Accept-Encoding); answers in gzip,
// deflate, br or zstd are decoded. A body that decodes to more than `maxResponseBytes` ends the
// transfer there: the completion gets a DataLengthExceedsMaximum transport failure that carries
// the answer's status and header fields (with an empty body), so no answer can make the client
// hold more than that.
//
// curl results map onto TransportError codes like this:
//   CURLE_ABORTED_BY_CALLBACK, cancel()              -> Cancelled
//   CURLE_OPERATION_TIMEDOUT                         -> TimedOut
//   CURLE_COULDNT_RESOLVE_HOST / _PROXY              -> CannotFindHost
//   CURLE_COULDNT_CONNECT, system error ENETUNREACH  -> NotConnectedToInternet
//   CURLE_COULDNT_CONNECT (any other cause)          -> CannotConnectToHost
//   CURLE_GOT_NOTHING, CURLE_RECV_ERROR, CURLE_SEND_ERROR, CURLE_PARTIAL_FILE,
//   CURLE_HTTP2, CURLE_HTTP2_STREAM, CURLE_HTTP3     -> NetworkConnectionLost
//   CURLE_SSL_*, CURLE_PEER_FAILED_VERIFICATION, CURLE_USE_SSL_FAILED
//                                                    -> SecureConnectionFailed
//   CURLE_WEIRD_SERVER_REPLY, CURLE_BAD_CONTENT_ENCODING, CURLE_TOO_MANY_REDIRECTS,
//   CURLE_UNSUPPORTED_PROTOCOL (an HTTP/0.9 reply)   -> BadServerResponse
//   a body beyond maxResponseBytes                   -> DataLengthExceedsMaximum
//   anything else                                    -> Unknown
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dispatch/executor.h"
#include "platform/http/http_body.h"
#include "platform/status/result.h"

namespace lexora::platform {

enum class HttpMethod { Get, Post, Put, Delete };

// "GET", "POST", "PUT", "DELETE".
const char* toString(HttpMethod method);

// Header fields in order, names as given.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Whether a field called `fieldName` is the field `name`: compared without regard to case, and
// without the blanks and tabs that may surround the field's name ("Authorization " is
// "Authorization").
bool isHeaderNamed(std::string_view fieldName, std::string_view name);
// The value of the first field named `name` (as isHeaderNamed compares), if any.
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name);
// Replaces every field named `name` (any case) by one field at the place of the first one, or
// appends it when there is none.
void setHeader(HttpHeaders& headers, std::string name, std::string value);
// Removes every field named `name` (any case).
void removeHeader(HttpHeaders& headers, std::string_view name);

struct HttpRequest {
  HttpMethod method = HttpMethod::Get;
  std::string url;
  HttpHeaders headers;
  HttpBody body;  // sent from its shared parts, never copied
  std::chrono::milliseconds timeout{60000};
};

// GCC 12 at -O3 takes the implicit copy of a response moved out of a failed HttpResult's variant
// for a read of uninitialised members (-Wmaybe-uninitialized); the variant never holds one there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
struct HttpResponse {
  int statusCode = 0;
  HttpHeaders headers;
  std::string body;
  HttpRequest request;  // the request as sent
};
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// A failure below HTTP, with phone-like URL-loading error codes and texts.
struct TransportError {
  enum class Code : int {
    Unknown = -1,
    Cancelled = -999,
    TimedOut = -1001,
    CannotFindHost = -1003,
    CannotConnectToHost = -1004,
    NetworkConnectionLost = -1005,
    NotConnectedToInternet = -1009,
    BadServerResponse = -1011,
    DataLengthExceedsMaximum = -1103,
    SecureConnectionFailed = -1200,
  };

  Code code = Code::Unknown;
  std::string domain = "NSURLErrorDomain";
  std::string description;

  // The error with the fixed description of `code`.
  static TransportError make(Code code);
};

// The network layer's error value: a closed set of cases.
class NetError {
 public:
  enum class Kind {
    StatusCode,
    Transport,
    JsonMapping,
    StringMapping,
    ImageMapping,
    ObjectMapping,
    EncodableMapping,
    RequestMapping,
    ParameterEncoding,
  };

  static NetError statusCode(HttpResponse response);
  static NetError transport(TransportError error, std::optional<HttpResponse> response = std::nullopt);
  static NetError jsonMapping(HttpResponse response);
  static NetError stringMapping(HttpResponse response);
  static NetError imageMapping(HttpResponse response);
  static NetError objectMapping(HttpResponse response);
  static NetError encodableMapping(HttpResponse response);
  // The request could not be built.
  static NetError requestMapping(std::string what);
  // The parameters could not be encoded.
  static NetError parameterEncoding(std::string what);

  Kind kind() const { return kind_; }
  const std::optional<HttpResponse>& response() const { return response_; }
  const std::optional<TransportError>& transportError() const { return transport_; }
  // For Transport: the underlying error's text; otherwise a fixed text per kind.
  std::string description() const;
  // What requestMapping()/parameterEncoding() were given; empty for the other kinds.
  const std::string& detail() const { return detail_; }

 private:
  NetError(Kind kind, std::optional<HttpResponse> response) : kind_(kind), response_(std::move(response)) {}

  Kind kind_;
  std::optional<HttpResponse> response_;
  std::optional<TransportError> transport_;
  std::string detail_;
};

// A completed answer (any status code) or a failure: the platform's Result with the answer as
// its value and the network layer's error.
class HttpResult : public Result<HttpResponse, NetError> {
 public:
  using Result::Result;
  HttpResult(Result result) : Result(std::move(result)) {}  // NOLINT(google-explicit-constructor)

  static HttpResult success(HttpResponse response) { return HttpResult(std::move(response)); }
  static HttpResult failure(NetError error) { return HttpResult(std::move(error)); }

  // Only for a success.
  const HttpResponse& response() const { return value(); }
};

struct HttpClientOptions {
  long maxConnectionsPerHost = 20;
  std::size_t maxResponseBytes = std::size_t{32} << 20;  // 32 MiB, decoded
};

class HttpClient {
 public:
  // `completions` must outlive the client.
  explicit HttpClient(Executor& completions, HttpClientOptions options = {});
  // Cancels what is in flight (no completion runs after destruction) and joins the thread.
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  using RequestId = std::uint64_t;

  // Starts `request`; `completion` runs on the executor exactly once. Never calls it inline.
  RequestId send(HttpRequest request, std::function<void(HttpResult)> completion);
  // The request's completion gets a Cancelled transport failure, exactly once. Does nothing for
  // a request that already completed or an unknown id.
  void cancel(RequestId id);

  // Requests sent whose completion has not yet returned (a completion that sends another
  // request keeps the count above zero). Safe from any thread.
  std::size_t unfinishedRequests() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace lexora::platform
