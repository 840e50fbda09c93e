/*
 * Runs HTTP requests through libcurl on one network thread per client and hands the results to an
 * executor; header, error and URL helpers support it. send() and cancel() queue work under a mutex
 * and wake the thread, whose loop takes the queues, starts and cancels transfers, lets curl work
 * and collects what is done. A transfer belongs to the queue, then to the map of active ones, and
 * leaves that map before its result is posted. Destruction silences posted completions, stops and
 * joins the thread, and then frees the curl multi handle.
 */
#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>


namespace lexora::platform {

// ---- values -------------------------------------------------------------------------------

const char* toString(HttpMethod method) {
  switch (method) {
    case HttpMethod::Get: return "GET";
    case HttpMethod::Post: return "POST";
    case HttpMethod::Put: return "PUT";
    case HttpMethod::Delete: return "DELETE";
  }
  // Reached when the value matches none of the cases above, for instance after a cast from an
  // integer.
  return "GET";
}

namespace {

bool sameName(std::string_view a, std::string_view b) {
  // The lengths must be compared first, because std::equal reads as many characters of b as a has.
  // The characters are taken as unsigned char since tolower is undefined for most negative values,
  // which a plain char can hold.
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool isHeaderNamed(std::string_view fieldName, std::string_view name) {
  // Both names are trimmed and compared without case, so " content-type " matches "Content-Type".
  // The three functions below find fields through this one and so agree on what counts as the same
  // field.
  return sameName(trimBlanks(fieldName), trimBlanks(name));
}

std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers) {
    // Of repeated fields the first one wins. A field that is there with no value gives an empty
    // string, which callers can tell from nullopt.
    if (isHeaderNamed(key, name)) return value;
  }
  return std::nullopt;
}

void setHeader(HttpHeaders& headers, std::string name, std::string value) {
  // The first match is overwritten where it stands, so the field keeps its position, and later
  // duplicates go. Setting "a" to 9 in A:1, b:2, a:3 leaves a:9, b:2.
  auto first = std::find_if(headers.begin(), headers.end(),
                            [&](const auto& field) { return isHeaderNamed(field.first, name); });
  if (first == headers.end()) {
    headers.emplace_back(std::move(name), std::move(value));
    return;
  }
  first->first = std::move(name);
  first->second = std::move(value);
  // `name` has been moved from by now, so the comparison below needs the stored string. The
  // removal starts one past this field, so the string referred to stays put while it runs.
  const std::string& kept = first->first;
  auto index = first - headers.begin();
  headers.erase(std::remove_if(headers.begin() + index + 1, headers.end(),
                               [&](const auto& field) { return isHeaderNamed(field.first, kept); }),
                headers.end());
}

void removeHeader(HttpHeaders& headers, std::string_view name) {
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [&](const auto& field) { return isHeaderNamed(field.first, name); }),
                headers.end());
}

TransportError TransportError::make(Code code) {
  TransportError error;
  error.code = code;
  switch (code) {
    case Code::Unknown: error.description = "An unknown error occurred."; break;
    case Code::Cancelled: error.description = "cancelled"; break;
    case Code::TimedOut: error.description = "The request timed out."; break;
    case Code::CannotFindHost:
      error.description = "A server with the specified hostname could not be found.";
      break;
    case Code::CannotConnectToHost: error.description = "Could not connect to the server."; break;
    case Code::NetworkConnectionLost: error.description = "The network connection was lost."; break;
    case Code::NotConnectedToInternet:
      error.description = "The Internet connection appears to be offline.";
      break;
    case Code::BadServerResponse: error.description = "The server returned a bad response."; break;
    case Code::DataLengthExceedsMaximum: error.description = "The resource exceeds the maximum size."; break;
    case Code::SecureConnectionFailed:
      error.description =
          "An SSL error has occurred and a secure connection to the server cannot be made.";
      break;
  }
  return error;
}

NetError NetError::statusCode(HttpResponse response) { return NetError(Kind::StatusCode, std::move(response)); }

NetError NetError::transport(TransportError error, std::optional<HttpResponse> response) {
  // The response is optional: finish() passes one when the body went over the size limit, and none
  // for the other transport failures.
  NetError result(Kind::Transport, std::move(response));
  result.transport_ = std::move(error);
  return result;
}

NetError NetError::jsonMapping(HttpResponse response) { return NetError(Kind::JsonMapping, std::move(response)); }
NetError NetError::stringMapping(HttpResponse response) { return NetError(Kind::StringMapping, std::move(response)); }
NetError NetError::imageMapping(HttpResponse response) { return NetError(Kind::ImageMapping, std::move(response)); }
NetError NetError::objectMapping(HttpResponse response) { return NetError(Kind::ObjectMapping, std::move(response)); }
NetError NetError::encodableMapping(HttpResponse response) {
  return NetError(Kind::EncodableMapping, std::move(response));
}

NetError NetError::requestMapping(std::string what) {
  NetError result(Kind::RequestMapping, std::nullopt);
  // The reason is kept in detail_ alone; description() gives its fixed sentence for this kind
  // whatever the reason was.
  result.detail_ = std::move(what);
  return result;
}

NetError NetError::parameterEncoding(std::string what) {
  NetError result(Kind::ParameterEncoding, std::nullopt);
  result.detail_ = std::move(what);
  return result;
}

std::string NetError::description() const {
  switch (kind_) {
    case Kind::StatusCode: return "Status code didn't fall within the given range.";
    // The text comes from the transport error carried along, and is empty when there is none; the
    // other kinds have fixed sentences.
    case Kind::Transport: return transport_ ? transport_->description : std::string();
    case Kind::JsonMapping: return "Failed to map data to JSON.";
    case Kind::StringMapping: return "Failed to map data to a String.";
    case Kind::ImageMapping: return "Failed to map data to an Image.";
    case Kind::ObjectMapping: return "Failed to map data to a Decodable object.";
    case Kind::EncodableMapping: return "Failed to encode Encodable object into data.";
    case Kind::RequestMapping: return "Failed to map Endpoint to a URLRequest.";
    case Kind::ParameterEncoding: return "Failed to encode parameters for URLRequest.";
  }
  return {};
}

// ---- client -------------------------------------------------------------------------------

namespace {

using Code = TransportError::Code;

void initCurlOnce() {
  static std::once_flag once;
  // Several clients may be built at the same time on different threads; call_once makes the later
  // ones wait until the first has finished curl's process-wide setup.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Code mapCurlCode(CURLcode code, long osErrno) {
  switch (code) {
    case CURLE_ABORTED_BY_CALLBACK: return Code::Cancelled;
    case CURLE_OPERATION_TIMEDOUT: return Code::TimedOut;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return Code::CannotFindHost;
    case CURLE_COULDNT_CONNECT:
      // The system's errno tells two cases apart: ENETUNREACH means there is no route to the
      // network, so it counts as being offline, while a refused connection (ECONNREFUSED) gives
      // CannotConnectToHost.
      return osErrno == ENETUNREACH ? Code::NotConnectedToInternet : Code::CannotConnectToHost;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3: return Code::NetworkConnectionLost;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return Code::SecureConnectionFailed;
    case CURLE_UNSUPPORTED_PROTOCOL:  // schemes are checked before; here an HTTP/0.9 reply
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_BAD_CONTENT_ENCODING:
    case CURLE_TOO_MANY_REDIRECTS: return Code::BadServerResponse;
    // A write error lands here too. That is what curl reports when onBody() refuses data, so
    // finish() looks at tooLarge before it uses this mapping.
    default: return Code::Unknown;
  }
}

bool hasLineBreak(std::string_view text) {
  // NUL is searched for on its own because it would end the C string that lists the other two.
  // Checked text goes to curl through c_str(), where an embedded NUL would cut it short, and a CR
  // or LF in a field would begin another header line.
  return text.find_first_of("\r\n") != std::string_view::npos || text.find('\0') != std::string_view::npos;
}

bool isHttpUrl(std::string_view url) {
  auto startsWith = [&](std::string_view prefix) {
    return url.size() > prefix.size() && sameName(url.substr(0, prefix.size()), prefix);
  };
  return startsWith("http://") || startsWith("https://");
}

std::string trim(std::string_view text) {
  auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  // This finds something whenever `begin` did, so the length below is at least 1. Unlike
  // trimBlanks(), this also cuts CR and LF, which header lines from curl still carry at their end.
  auto end = text.find_last_not_of(" \t\r\n");
  return std::string(text.substr(begin, end - begin + 1));
}

}  // namespace

struct HttpClient::Impl {
  // One request from send() to its completion. Owned by `incoming` until the network thread
  // takes it, then by `active`.
  struct Transfer {
    RequestId id = 0;
    HttpRequest request;
    std::function<void(HttpResult)> completion;
    CURL* easy = nullptr;
    curl_slist* headerList = nullptr;
    HttpResponse response;
    std::size_t maxBodyBytes = 0;
    bool tooLarge = false;  // the body went beyond maxBodyBytes
    std::size_t sent = 0;   // of a request body read part by part
    // curl writes here through a plain pointer, so the buffer has to live as long as the easy
    // handle. Being a member of the heap-allocated Transfer keeps its address fixed when the
    // owning unique_ptr moves.
    char errorText[CURL_ERROR_SIZE] = {};

    // curl does not copy the header list, so the list must last until the transfer is over. A
    // handle that was added to the multi handle has to be removed from it before this runs, which
    // finish(), cancelOne() and the end of run() do.
    ~Transfer() {
      if (headerList != nullptr) curl_slist_free_all(headerList);
      if (easy != nullptr) curl_easy_cleanup(easy);
    }
  };

  Impl(Executor& executor, HttpClientOptions opts) : completions(executor), options(opts) {}

  // Held by reference, so the executor must outlive the client.
  Executor& completions;
  const HttpClientOptions options;
  // While the network thread runs, other threads use this for curl_multi_wakeup() alone, which
  // curl allows from any thread. Other calls on it belong to run() and the methods it calls.
  CURLM* multi = nullptr;
  std::thread thread;
  std::atomic<RequestId> nextId{1};
  // Cleared at destruction; completions already posted check it before they run.
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
  // Sent and not yet completed; lowered after a completion returns.
  std::shared_ptr<std::atomic<std::size_t>> unfinished = std::make_shared<std::atomic<std::size_t>>(0);

  std::mutex mutex;  // guards the three below
  std::deque<std::unique_ptr<Transfer>> incoming;
  // Ids that cancel() did not find in `incoming`: active transfers, ones just taken by run(), and
  // also finished or unknown ones, which cancelOne() ignores.
  std::vector<RequestId> cancels;
  bool stopping = false;

  // Network thread only.
  std::unordered_map<RequestId, std::unique_ptr<Transfer>> active;

  void post(std::function<void(HttpResult)> completion, HttpResult result) {
    // The task captures the two shared counters and not the Impl, so it can still run after the
    // client is gone; it then skips the completion but lowers the count all the same. It is
    // mutable so that the result can be moved out to the completion.
    completions.async([gate = alive, count = unfinished, completion = std::move(completion),
                       result = std::move(result)]() mutable {
      if (gate->load()) completion(std::move(result));
      count->fetch_sub(1);
    });
  }

  static size_t onRead(char* out, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    // `sent` is the position in the whole body across its parts. A return of 0 tells curl that the
    // body has ended.
    const std::size_t n = transfer->request.body.read(transfer->sent, out, size * count);
    transfer->sent += n;
    return n;
  }

  static int onSeek(void* user, curl_off_t offset, int origin) {
    auto* transfer = static_cast<Transfer*>(user);
    // An offset equal to the body's size is accepted and means the end: for 10 bytes, 0 to 10 are
    // valid and 11 is not. Only positions counted from the start are supported.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > transfer->request.body.size()) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    transfer->sent = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  static size_t onBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    // The body held never exceeds the limit, so the subtraction cannot wrap, whereas adding n to
    // the size might. With a limit of 100 and 80 bytes held, 20 more are taken and 21 are refused.
    if (n > transfer->maxBodyBytes - transfer->response.body.size()) {
      transfer->tooLarge = true;
      // The partial body is dropped and its memory given back at once; finish() then reports the
      // error with the status and headers but an empty body.
      transfer->response.body.clear();
      transfer->response.body.shrink_to_fit();
      return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer->response.body.append(data, n);
    return n;
  }

  static size_t onHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    auto& headers = transfer->response.headers;
    // The status line has to be recognised first, so that fields of an interim answer do not mix
    // with those of the final one.
    if (line.size() >= 5 && line.substr(0, 5) == "HTTP/") {
      headers.clear();  // a new answer (after 100 Continue or an interim answer)
    } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
      // A line that starts with a blank continues the previous field: "X: 1" followed by "  2"
      // gives the value "1 2". With no field before it, the line is dropped.
      if (!headers.empty()) {
        auto more = trim(line);
        if (!more.empty()) headers.back().second += " " + more;
      }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
    }
    // Returning anything but the full size would make curl abort the transfer, so ignored lines
    // count as handled too.
    return size * count;
  }

  // Sets up the easy handle; an error text when the request cannot be sent as it is.
  std::optional<std::string> prepare(Transfer& t) {
    const HttpRequest& request = t.request;
    if (!isHttpUrl(request.url) || hasLineBreak(request.url)) return "unsupported URL";
    for (const auto& [name, value] : request.headers) {
      // A colon in the name would move the point where the receiver splits name from value, and a
      // line break would add a field of its own.
      if (name.empty() || hasLineBreak(name) || hasLineBreak(value) ||
          name.find(':') != std::string::npos) {
        return "invalid header field";
      }
    }

    t.easy = curl_easy_init();
    if (t.easy == nullptr) return "could not make a transfer";
    CURL* easy = t.easy;
    curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, since these act on the whole process and the
    // transfer runs on a thread of its own.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 asks for the certificate to match the host name, which the peer check above does
    // not cover.
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    // Redirects are not followed: a 302 comes back to the caller as an ordinary response with its
    // Location field.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // curl reads 0 as no time limit, so zero and negative values become 60000 ms, while 5000 stays
    // 5000. The limit covers the whole transfer, from connecting to the last byte.
    auto timeout = request.timeout.count() > 0 ? request.timeout : std::chrono::milliseconds(60000);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, t.errorText);
    // finish() gets nothing but the easy handle from curl and finds its Transfer again through
    // this pointer.
    curl_easy_setopt(easy, CURLOPT_PRIVATE, &t);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Impl::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Impl::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);

    // Get sends no body even if the request holds one. Post and Put send theirs even when empty,
    // with a length of 0, and Delete sends one only when it is not empty.
    bool sendsBody = request.method != HttpMethod::Get &&
                     (!request.body.empty() || request.method != HttpMethod::Delete);
    switch (request.method) {
      case HttpMethod::Get: curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L); break;
      case HttpMethod::Post: curl_easy_setopt(easy, CURLOPT_POST, 1L); break;
      case HttpMethod::Put:
      case HttpMethod::Delete:
        // CURLOPT_POST makes curl send a body, and CUSTOMREQUEST then changes just the method word
        // on the request line. Without a body, Delete is a bodiless request with its method word
        // replaced.
        if (sendsBody) curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, toString(request.method));
        break;
    }
    if (sendsBody) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      if (request.body.parts().size() == 1) {
        // curl keeps this pointer and copies nothing, so the request must stay in the Transfer
        // until the handle has left the multi handle; finish() moves it out after that.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.parts().front()->data());
      } else {
        // Read from the parts as they are; curl may rewind to send again on a new connection.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, nullptr);
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &Impl::onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, &t);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &Impl::onSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, &t);
      }
    }

    // Only the request's own fields: no form content type and no Expect of curl's own.
    auto add = [&](const std::string& line) {
      // On failure curl_slist_append returns null and leaves the old list intact; overwriting
      // headerList with that null would leak the list.
      if (auto* list = curl_slist_append(t.headerList, line.c_str())) t.headerList = list;
    };
    // In curl's syntax "Name;" sends a field with an empty value, while "Name:" with nothing after
    // it removes curl's own field. The two lines below use the second form, unless the request has
    // set that field itself.
    for (const auto& [name, value] : request.headers) add(value.empty() ? name + ";" : name + ": " + value);
    if (sendsBody && !headerValue(request.headers, "Content-Type")) add("Content-Type:");
    if (!headerValue(request.headers, "Expect")) add("Expect:");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, t.headerList);
    return std::nullopt;
  }

  void start(std::unique_ptr<Transfer> t) {
    if (auto problem = prepare(*t)) {
      // An easy handle that prepare() already made is freed with `t` on return. It has not joined
      // the multi handle yet, so nothing has to be removed.
      post(std::move(t->completion), HttpResult::failure(NetError::requestMapping(*problem)));
      return;
    }
    if (curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      post(std::move(t->completion), HttpResult::failure(NetError::transport(TransportError::make(Code::Unknown))));
      return;
    }
    auto id = t->id;
    // From here each handle in `multi` has its entry in `active`, which finish() relies on when it
    // looks the transfer up.
    active.emplace(id, std::move(t));
  }

  void finish(CURL* easy, CURLcode code) {
    Transfer* raw = nullptr;
    curl_easy_getinfo(easy, CURLINFO_PRIVATE, &raw);
    auto found = active.find(raw->id);
    // This also ends the life of the curl message that reported the end, which is why run() passes
    // the handle and the result code as values. The easy handle itself stays usable until `t`
    // goes, so its details can still be read below.
    curl_multi_remove_handle(multi, easy);
    std::unique_ptr<Transfer> t = std::move(found->second);
    active.erase(found);

    // Any complete answer counts as success here, whatever its status: a 404 or 500 reaches the
    // caller as a response. The request travels back inside it.
    if (code == CURLE_OK) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      t->response.statusCode = static_cast<int>(status);
      t->response.request = std::move(t->request);
      post(std::move(t->completion), HttpResult::success(std::move(t->response)));
      return;
    }
    if (t->tooLarge) {
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      t->response.statusCode = static_cast<int>(status);
      t->response.request = std::move(t->request);
      post(std::move(t->completion),
           HttpResult::failure(NetError::transport(TransportError::make(Code::DataLengthExceedsMaximum),
                                                   std::move(t->response))));
      return;
    }
    long osErrno = 0;
    curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
    post(std::move(t->completion),
         HttpResult::failure(NetError::transport(TransportError::make(mapCurlCode(code, osErrno)))));
  }

  void cancelOne(RequestId id) {
    auto found = active.find(id);
    // A cancel that loses the race against the end of its transfer does nothing, so the completion
    // is not called a second time.
    if (found == active.end()) return;  // completed already, or never started
    curl_multi_remove_handle(multi, found->second->easy);
    std::unique_ptr<Transfer> t = std::move(found->second);
    active.erase(found);
    post(std::move(t->completion), HttpResult::failure(NetError::transport(TransportError::make(Code::Cancelled))));
  }

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> added;
      std::vector<RequestId> cancelled;
      {
        std::lock_guard lock(mutex);
        // Leaving the loop from here also releases the mutex. The queues are swapped out under it
        // and worked on afterwards, so send() and cancel() do not wait for curl.
        if (stopping) break;
        added.swap(incoming);
        cancelled.swap(cancels);
      }
      // Starts come before cancels. An id cancelled after its transfer left `incoming` but before
      // it started is seen in the next round, when it is already in `active`.
      for (auto& t : added) start(std::move(t));
      for (auto id : cancelled) cancelOne(id);

      int running = 0;
      curl_multi_perform(multi, &running);
      int queued = 0;
      // One perform can end several transfers, so the messages are read until none is left.
      while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
        if (message->msg == CURLMSG_DONE) finish(message->easy_handle, message->data.result);
      }
      // Sleeps until a socket is ready, a curl timer is due, a second has passed or
      // curl_multi_wakeup() is called. A wakeup sent before this line is not lost: it makes the
      // next poll return at once.
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Stopping: drop everything without completing it.
    for (auto& [id, t] : active) curl_multi_remove_handle(multi, t->easy);
    // The handles have just been taken out of `multi`, so the Transfers can free them here, before
    // the destructor cleans up `multi`.
    active.clear();
  }
};

HttpClient::HttpClient(Executor& completions, HttpClientOptions options)
    : impl_(std::make_shared<Impl>(completions, options)) {
  initCurlOnce();
  // `multi` must be set before the thread starts, because run() reads it without a lock.
  impl_->multi = curl_multi_init();
  curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, options.maxConnectionsPerHost);
  curl_multi_setopt(impl_->multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  // The thread holds a plain pointer to the Impl; the join in the destructor keeps that pointer
  // valid for as long as run() needs it.
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
}

HttpClient::~HttpClient() {
  // Comes first, so that completions already posted but not yet begun are skipped from this point
  // on.
  impl_->alive->store(false);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
    impl_->incoming.clear();
  }
  curl_multi_wakeup(impl_->multi);
  // The thread uses `multi` until it ends, so the cleanup below has to wait for this join. It must
  // not happen on the network thread itself, which cannot join itself.
  impl_->thread.join();
  curl_multi_cleanup(impl_->multi);
}

HttpClient::RequestId HttpClient::send(HttpRequest request, std::function<void(HttpResult)> completion) {
  auto transfer = std::make_unique<Impl::Transfer>();
  // Taken into a local because the transfer is given away before the return; by then the network
  // thread may have finished and freed it.
  RequestId id = impl_->nextId.fetch_add(1);
  transfer->id = id;
  transfer->maxBodyBytes = impl_->options.maxResponseBytes;
  transfer->request = std::move(request);
  transfer->completion = std::move(completion);
  // Counted before the transfer is queued; otherwise a quick completion could lower the count
  // first and wrap it below zero.
  impl_->unfinished->fetch_add(1);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->incoming.push_back(std::move(transfer));
  }
  curl_multi_wakeup(impl_->multi);
  return id;
}

// A request still counts while its completion runs, so a completion that asks finds itself
// included.
std::size_t HttpClient::unfinishedRequests() const { return impl_->unfinished->load(); }

void HttpClient::cancel(RequestId id) {
  {
    std::lock_guard lock(impl_->mutex);
    // Not yet taken by the network thread: complete it from here, it will never start.
    auto pending = std::find_if(impl_->incoming.begin(), impl_->incoming.end(),
                                [&](const auto& t) { return t->id == id; });
    // The search, the removal and the note in `cancels` share one hold of the mutex, so run()
    // cannot take the transfer in between and the cancel cannot miss it.
    if (pending != impl_->incoming.end()) {
      auto completion = std::move((*pending)->completion);
      impl_->incoming.erase(pending);
      impl_->post(std::move(completion),
                  HttpResult::failure(NetError::transport(TransportError::make(Code::Cancelled))));
      return;
    }
    impl_->cancels.push_back(id);
  }
  curl_multi_wakeup(impl_->multi);
}

}  // namespace lexora::platform
