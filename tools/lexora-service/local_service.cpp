#include "tools/lexora-service/local_service.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <httplib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

#include "platform/extension/url.h"
#include "platform/json/json_text.h"
#include "tools/lexora-service/traffic.h"

namespace lexora::tools {
namespace {

constexpr std::string_view kApiPrefix = "/api/v18/";
// Room for the largest PDF the sheet uploads (100 MiB) with its form around it.
constexpr std::size_t kMaxPayload = 128u << 20;
// A request held at a gate goes on after this long even if the gate stays shut.
constexpr std::chrono::milliseconds kGateLimit{120000};

// Values of these JSON keys never reach the journal in the clear.
constexpr std::array<std::string_view, 5> kSecretKeys = {"access_token", "refresh_token", "magic_login_token",
                                                         "password", "api_key"};

// Headers that cpp-httplib adds to a request itself.
constexpr std::array<std::string_view, 4> kServerHeaders = {"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};

// Leaves a fingerprint in place of the secret, so journal entries that carry the same token can
// still be matched with each other.
std::string redacted(std::string_view secret) { return "<redacted " + tokenFingerprint(secret) + ">"; }

// Replaces the string values under secret keys, at any depth. True when something was replaced.
bool redactSecrets(OrderedJson& value) {
  bool changed = false;
  if (value.is_object()) {
    for (auto& item : value.items()) {
      bool secret = std::find(kSecretKeys.begin(), kSecretKeys.end(), item.key()) != kSecretKeys.end();
      // A secret key whose value is an object or list is not replaced as a whole; the branch below
      // searches inside it instead.
      if (secret && item.value().is_string()) {
        item.value() = redacted(item.value().get<std::string>());
        changed = true;
      } else {
        // The recursive call must stand before `|| changed`. The other way round, the first
        // replacement would short-circuit the rest and leave later secrets in the text.
        changed = redactSecrets(item.value()) || changed;
      }
    }
  } else if (value.is_array()) {
    for (auto& element : value) changed = redactSecrets(element) || changed;
  }
  return changed;
}

// The sizes are compared first because std::equal reads as many characters of `b` as `a` has. The
// casts are needed since tolower is undefined for negative char values.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Decides whether a body is put in the journal as text. Prefixes are compared, so
// "application/json; charset=utf-8" passes, and "+json" lets types like "application/problem+json"
// through. A body with no type at all counts as text.
bool isTextType(std::string_view contentType) {
  if (contentType.empty()) return true;
  for (std::string_view text : {"application/json", "text/", "application/x-www-form-urlencoded"}) {
    if (contentType.substr(0, text.size()) == text) return true;
  }
  return contentType.find("+json") != std::string_view::npos;
}

// ---------------------------------------------------------------------------------------------
// Dropping a connection.

// An IPv4 address and port as the kernel's TCP table writes them: "0100007F:1F90", the address
// as the hexadecimal of its 32-bit value in memory, the port in hexadecimal.
struct TableEndpoint {
  // Kept in network byte order as it lies in memory, whereas `port` is an ordinary host number.
  // Both makers of this struct have to follow that, or the comparison fails.
  std::uint32_t address = 0;
  std::uint32_t port = 0;
  friend bool operator==(const TableEndpoint&, const TableEndpoint&) = default;
};

// Reads the table's form: "0100007F:1F90" gives address 0x0100007F and port 8080. Text without a
// colon or without hexadecimal digits on either side gives nullopt.
std::optional<TableEndpoint> tableEndpoint(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  TableEndpoint e;
  auto a = std::from_chars(text.data(), text.data() + colon, e.address, 16);
  auto p = std::from_chars(text.data() + colon + 1, text.data() + text.size(), e.port, 16);
  if (a.ec != std::errc{} || p.ec != std::errc{}) return std::nullopt;
  return e;
}

std::optional<TableEndpoint> tableEndpoint(const std::string& address, int port) {
  in_addr raw{};
  if (inet_pton(AF_INET, address.c_str(), &raw) != 1 || port < 0) return std::nullopt;
  return TableEndpoint{raw.s_addr, static_cast<std::uint32_t>(port)};
}

// The inode of the IPv4 TCP socket with this address pair, from /proc/net/tcp.
std::optional<std::string> tcpSocketInode(const TableEndpoint& local, const TableEndpoint& remote) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the column titles
  while (std::getline(table, line)) {
    std::istringstream row(line);
    std::string slot, localText, remoteText, state, queues, timer, retransmits, uid, timeout, inode;
    // Columns are split at white space. The two queue sizes are joined by a colon and form one
    // word, as do the timer fields, which makes the inode the tenth word.
    row >> slot >> localText >> remoteText >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (!row) continue;
    // Both ends must match, in this order. The listening socket has the same local end, and a
    // client on this machine has its own row with the two ends swapped; neither may be picked.
    if (tableEndpoint(localText) == local && tableEndpoint(remoteText) == remote) return inode;
  }
  return std::nullopt;
}

// Shuts down the socket of the connection that carried `req`, both ways, so the client sees
// the connection closed and no byte of an answer.
//
// cpp-httplib hands handlers no socket, so the socket is found through the kernel: the inode of
// the connection's address pair in the TCP table, then the descriptor of this process that links
// to that inode. Only names are read on the way (no other descriptor is touched), and the one
// descriptor shut down belongs to the calling connection thread, which keeps it open meanwhile.
bool dropConnection(const httplib::Request& req) {
  auto local = tableEndpoint(req.local_addr, req.local_port);
  auto remote = tableEndpoint(req.remote_addr, req.remote_port);
  if (!local || !remote) return false;
  auto inode = tcpSocketInode(*local, *remote);
  if (!inode) return false;
  // The text that the kernel gives as link target for a socket descriptor, for example
  // "socket:[48213]".
  const std::string target = "socket:[" + *inode + "]";

  DIR* dir = opendir("/proc/self/fd");
  if (!dir) return false;
  bool dropped = false;
  std::array<char, 64> link{};
  while (dirent* entry = readdir(dir)) {
    int fd = -1;
    std::string_view name(entry->d_name);
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), fd);
    // Skips "." and "..", which are not numbers.
    if (ec != std::errc{} || end != name.data() + name.size()) continue;
    std::string path = "/proc/self/fd/" + std::string(name);
    ssize_t length = readlink(path.c_str(), link.data(), link.size());
    // readlink writes no terminating zero, so the view is built from the returned length. A longer
    // link is cut at 64 characters and cannot equal the target, which is much shorter.
    if (length <= 0 || std::string_view(link.data(), static_cast<std::size_t>(length)) != target) continue;
    // shutdown ends the connection but leaves the descriptor open. Closing it here would free the
    // number while the library still uses it, and another thread could be given the same one.
    dropped = shutdown(fd, SHUT_RDWR) == 0;
    break;
  }
  closedir(dir);
  return dropped;
}

// ---------------------------------------------------------------------------------------------
// Routes.

enum class Op {
  save,
  saveUpdate,
  saveFile,
  readerView,
  tags,
  track,
  refresh,
  revoke,
  magicTrigger,
  magicExchange,
  logs,
};

struct Route {
  std::string_view method;
  std::string_view path;  // "{id}" stands for one decimal integer
  Op op;
  // When true, `route` checks the Authorization header before the operation runs. When false, the
  // operation is called with account 0 and must not rely on it.
  bool bearer;
};

// Paths are compared exactly, with their closing slash: "/api/v18/tags" without it is not found.
constexpr Route kRoutes[] = {
    {"POST", "/api/v18/save/", Op::save, true},
    {"PUT", "/api/v18/save/{id}/", Op::saveUpdate, true},
    {"POST", "/api/v18/save_file/", Op::saveFile, true},
    {"POST", "/api/v18/reader_view/", Op::readerView, true},
    {"GET", "/api/v18/tags/", Op::tags, true},
    {"POST", "/api/v18/track/", Op::track, true},
    {"POST", "/api/v18/token/refresh/", Op::refresh, false},
    {"POST", "/api/v18/token/revoke/", Op::revoke, false},
    {"POST", "/api/v18/magic_login/trigger/", Op::magicTrigger, false},
    {"POST", "/api/v18/magic_login/exchange/", Op::magicExchange, false},
    {"POST", kLogsIntakePath, Op::logs, false},
};

// Whether `path` fits `pattern`; the integer that "{id}" stands for goes to `id`.
bool matchPath(std::string_view pattern, std::string_view path, std::int64_t* id) {
  auto hole = pattern.find("{id}");
  if (hole == std::string_view::npos) return pattern == path;
  std::string_view head = pattern.substr(0, hole);
  // 4 is the length of "{id}".
  std::string_view tail = pattern.substr(hole + 4);
  // The path must be longer than head and tail together, so that at least one character is left
  // for the number and the two cannot overlap. "/api/v18/save/" has 14 characters against 15 and
  // is refused here, leaving it to the row without an id.
  if (path.size() <= head.size() + tail.size() || !path.starts_with(head) || !path.ends_with(tail)) return false;
  std::string_view digits = path.substr(head.size(), path.size() - head.size() - tail.size());
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), *id);
  return ec == std::errc{} && end == digits.data() + digits.size();
}

Reply parseError() { return errorReply(400, "JSON parse error: expected a JSON object.", "parse_error"); }

Reply notFound() { return errorReply(404, "Not found.", "not_found"); }

Reply methodNotAllowed(std::string_view method) {
  return errorReply(405, "Method \"" + std::string(method) + "\" not allowed.", "method_not_allowed");
}

}  // namespace

struct LocalService::Impl {
  explicit Impl(LocalServiceOptions o)
      : options(std::move(o)), state(ServiceStateOptions{options.tokenLifetime, options.clock}) {}

  // Must stay declared before `state`: members are initialized in declaration order, and `state`
  // reads the lifetime and clock out of `options` after the argument was moved into it.
  LocalServiceOptions options;
  // This and the next three members are used by handlers on several threads at once, and Impl
  // takes no lock around the calls, so their types have to do their own locking.
  ServiceState state;
  FaultTable faults;
  GateTable gates;
  RequestJournal journal;
  httplib::Server server;
  std::thread thread;
  int port = 0;
  // Set after a successful bind and not cleared by stop(), so one object serves one run.
  bool started = false;
  // Written by the listener thread and read by start(), hence atomic. It keeps start() from
  // waiting without end if listening returns at once.
  std::atomic<bool> listenReturned{false};

  // Guards `stopping`, which wakes delayed requests through `stopSignal`. Once set, the flag stays
  // set.
  std::mutex stopMutex;
  std::condition_variable stopSignal;
  bool stopping = false;

  void handle(const httplib::Request& req, httplib::Response& res);
  Reply route(const httplib::Request& req);
  Reply apply(Op op, std::int64_t account, std::int64_t id, const httplib::Request& req);
  Reply control(const httplib::Request& req);
  OrderedJson journalEntry(const httplib::Request& req) const;
  // Waits `delay`; false when the service began to stop meanwhile.
  bool wait(std::chrono::milliseconds delay);
  void logLine(const httplib::Request& req, const std::string& outcome) const;
};

namespace {

void send(httplib::Response& res, const Reply& reply) {
  res.status = reply.status;
  res.set_content(platform::jsonText(reply.body), "application/json");
}

}  // namespace

bool LocalService::Impl::wait(std::chrono::milliseconds delay) {
  std::unique_lock lock(stopMutex);
  // wait_for returns the value of the predicate, so the result is turned round: a delay that runs
  // out gives true, a stop gives false. A stop that came before the call ends it without waiting,
  // and a spurious wake-up goes back to waiting.
  return !stopSignal.wait_for(lock, delay, [this] { return stopping; });
}

void LocalService::Impl::logLine(const httplib::Request& req, const std::string& outcome) const {
  if (options.accessLog) options.accessLog(req.method + " " + req.path + " -> " + outcome);
}

// Describes the request as it arrived, with tokens hidden, before any fault or route has acted on
// it.
OrderedJson LocalService::Impl::journalEntry(const httplib::Request& req) const {
  OrderedJson entry;
  entry["method"] = req.method;
  entry["path"] = req.path;
  // The path comes without its query, so that is cut from the raw target. Null means there was no
  // "?", while "/x?" gives an empty string.
  auto question = req.target.find('?');
  entry["query"] = question == std::string::npos ? OrderedJson(nullptr) : OrderedJson(req.target.substr(question + 1));

  OrderedJson headers = OrderedJson::object();
  OrderedJson bearerFingerprint = nullptr;
  for (const auto& [name, value] : req.headers) {
    if (std::find(kServerHeaders.begin(), kServerHeaders.end(), name) != kServerHeaders.end()) continue;
    std::string shown = value;
    if (equalIgnoringCase(name, "Authorization")) {
      constexpr std::string_view kBearer = "Bearer ";
      bool bearer = value.starts_with(kBearer);
      // The fingerprint goes into a field of its own, so one can see which token was used while
      // the header shows none of it. Without the exact "Bearer " prefix the whole value is hidden
      // and the fingerprint stays null.
      if (bearer) bearerFingerprint = tokenFingerprint(std::string_view(value).substr(kBearer.size()));
      shown = bearer ? "Bearer <redacted>" : "<redacted>";
    } else if (equalIgnoringCase(name, kLogsClientTokenHeader)) {
      shown = "<redacted>";
    }
    // A header may occur several times, but a JSON key just once: the values "a" and "b" become
    // "a, b".
    if (headers.contains(name)) {
      headers[name] = headers[name].get<std::string>() + ", " + shown;
    } else {
      headers[name] = shown;
    }
  }
  entry["headers"] = std::move(headers);
  entry["bearer_fingerprint"] = std::move(bearerFingerprint);

  std::string contentType = req.get_header_value("Content-Type");
  // The library puts the parts of a form into `files` and not into `body`, so the size is taken
  // from Content-Length. It covers the boundaries too, and is 0 when the header is missing or not
  // a number.
  if (req.is_multipart_form_data()) {
    entry["body"] = nullptr;
    std::uint64_t size = 0;
    std::string length = req.get_header_value("Content-Length");
    if (std::from_chars(length.data(), length.data() + length.size(), size).ec != std::errc{}) size = 0;
    entry["body_size"] = size;
    OrderedJson parts = OrderedJson::array();
    // The parts are listed by name, type and size; their content, which can be a large PDF, stays
    // out of the journal.
    for (const auto& [name, part] : req.files) {
      parts.push_back(OrderedJson{{"name", name},
                                  {"filename", part.filename},
                                  {"content_type", part.content_type},
                                  {"size", part.content.size()}});
    }
    entry["parts"] = std::move(parts);
  } else {
    // The size of the body as received, so it can differ from the length of the text recorded
    // below once a secret was replaced.
    entry["body_size"] = req.body.size();
    if (req.body.empty() || !isTextType(contentType)) {
      entry["body"] = nullptr;
    } else {
      // Parsed with ordered keys, so a body that has to be written out again keeps its key order.
      // When nothing was replaced, the received text is recorded as it is, spacing included.
      auto json = platform::parseJson<OrderedJson>(req.body);
      bool changed = !json.is_discarded() && redactSecrets(json);
      entry["body"] = changed ? platform::jsonText(json) : req.body;
    }
  }
  return entry;
}

void LocalService::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  // Control requests are neither journaled nor subject to faults, so a rule that matches all paths
  // cannot lock out the request that clears it.
  if (req.path.starts_with(kControlPrefix)) {
    send(res, control(req));
    return;
  }
  // Recorded before the fault is looked up, so a request that is held or delayed can already be
  // seen in the journal. `seq` ties the later outcome to this entry.
  std::int64_t seq = journal.record(journalEntry(req));
  std::optional<FaultRule> fault = faults.take(req.method, req.path);
  std::optional<std::string> faultKind;
  // The parts of a rule act in a fixed order: gate, delay, drop, status. Gate and delay add up, a
  // drop makes the status irrelevant, and a rule with neither drop nor status falls through to the
  // normal answer.
  if (fault) {
    faultKind = fault->kind();
    // A false result is treated as the service stopping. The request is still answered and its
    // journal entry finished, so no entry is left open on this path.
    if (fault->gate && !gates.hold(*fault->gate, kGateLimit)) {
      Reply interrupted = errorReply(503, "The service is stopping.", "unavailable");
      send(res, interrupted);
      journal.finish(seq, interrupted.status, faultKind);
      return;
    }
    if (fault->delay.count() > 0 && !wait(fault->delay)) {
      Reply interrupted = errorReply(503, "The service is stopping.", "unavailable");
      send(res, interrupted);
      journal.finish(seq, interrupted.status, faultKind);
      return;
    }
    if (fault->drop) {
      // The journal has its outcome before the client can see the connection close.
      journal.finish(seq, std::nullopt, faultKind);
      if (dropConnection(req)) {
        logLine(req, "dropped");
        return;
      }
      // The connection is still usable, so the client gets a 500, and the entry is finished a
      // second time because the first outcome, no status, did not come true.
      Reply failed = errorReply(500, "The connection could not be dropped.", "drop_failed");
      send(res, failed);
      journal.finish(seq, failed.status, faultKind);
      logLine(req, "500 (drop failed)");
      return;
    }
    if (fault->status) {
      res.status = *fault->status;
      // A text body goes before a JSON body. With neither, a status such as 503 gets a standard
      // error object, and one below 400 gets "{}".
      if (fault->bodyText) {
        res.set_content(*fault->bodyText, "text/plain");
      } else if (fault->body) {
        res.set_content(fault->body->dump(), "application/json");
      } else if (*fault->status >= 400) {
        res.set_content(platform::jsonText(errorReply(*fault->status, "Injected fault.", "injected_fault").body),
                        "application/json");
      } else {
        res.set_content("{}", "application/json");
      }
      journal.finish(seq, res.status, faultKind);
      logLine(req, std::to_string(res.status) + " (injected)");
      return;
    }
  }
  Reply reply = route(req);
  send(res, reply);
  journal.finish(seq, reply.status, faultKind);
  // The mark appears for a request that met a rule but got its normal answer, whether a gate or a
  // delay held it up.
  logLine(req, std::to_string(reply.status) + (faultKind ? " (delayed)" : ""));
}

// GET on "/api/v18/save/" gives 405, since the path is in the table under POST; a path in no row
// gives 404.
Reply LocalService::Impl::route(const httplib::Request& req) {
  bool pathKnown = false;
  for (const Route& r : kRoutes) {
    // Fresh for each row, because a failed match may leave a partial number behind.
    std::int64_t id = 0;
    if (!matchPath(r.path, req.path, &id)) continue;
    pathKnown = true;
    if (r.method != req.method) continue;
    std::int64_t account = 0;
    if (r.bearer) {
      // The token is checked after method and path, so a wrong method gives 405 even without a
      // token. The result holds either the refusal to send or the account number.
      auto who = state.authenticate(req.get_header_value("Authorization"));
      if (auto* refused = std::get_if<Reply>(&who)) return *refused;
      account = std::get<std::int64_t>(who);
    }
    return apply(r.op, account, id, req);
  }
  return pathKnown ? methodNotAllowed(req.method) : notFound();
}

// Tags, file uploads and logs come first because they carry no JSON object: tags has no body to
// read, a file comes as a form, and logs are a list.
Reply LocalService::Impl::apply(Op op, std::int64_t account, std::int64_t id, const httplib::Request& req) {
  if (op == Op::tags) return state.tags(account);
  if (op == Op::saveFile) {
    if (!req.is_multipart_form_data()) return errorReply(400, "Expected a multipart form.", "invalid");
    if (!req.has_file("file")) return errorReply(400, "file: This field is required.", "required");
    if (!req.has_file("file_name")) return errorReply(400, "file_name: This field is required.", "required");
    httplib::MultipartFormData file = req.get_file_value("file");
    if (file.content_type != "application/pdf") {
      return errorReply(400, "file: The file must be a PDF (application/pdf).", "invalid");
    }
    // The state gets the file name and the size of the PDF; its bytes are not passed on.
    return state.savePdf(account, PdfUpload{req.get_file_value("file_name").content, file.content.size()});
  }
  if (op == Op::logs) {
    // The client token is compared only when the options set one.
    if (!options.logsToken.empty() && req.get_header_value(std::string(kLogsClientTokenHeader)) != options.logsToken) {
      return errorReply(403, "Invalid client token.", "forbidden");
    }
    auto records = platform::parseJson<OrderedJson>(req.body);
    if (records.is_discarded()) return errorReply(400, "JSON parse error: expected an array.", "parse_error");
    return state.intakeLogs(records);
  }

  auto body = platform::parseJson(req.body);
  if (body.is_discarded() || !body.is_object()) return parseError();
  switch (op) {
    case Op::save: return state.save(account, body);
    case Op::saveUpdate: return state.updateSave(account, id, body);
    case Op::readerView: return state.readerView(account, body);
    case Op::track: return state.track(account, body);
    case Op::refresh: return state.refreshToken(body);
    case Op::revoke: return state.revokeToken(body);
    case Op::magicTrigger: return state.triggerMagicLogin(body);
    case Op::magicExchange: return state.exchangeMagicLogin(body);
    // Listed by name in place of a default, so a compiler that checks switches can point out an Op
    // that was added but not handled.
    case Op::tags:
    case Op::saveFile:
    case Op::logs: break;  // answered above
  }
  return notFound();
}

Reply LocalService::Impl::control(const httplib::Request& req) {
  // `handle` has checked the prefix, so the path is long enough for substr.
  std::string_view what = std::string_view(req.path).substr(kControlPrefix.size());
  const std::string& m = req.method;
  auto listing = [](OrderedJson body) {
    Reply r;
    r.body = std::move(body);
    return r;
  };
  struct Entry {
    std::string_view method;
    std::string_view path;
    std::function<Reply()> run;
  };
  // Built anew for each request, as the functions refer to this request and its local variables.
  // They are called before the function returns and must not be kept.
  const Entry entries[] = {
      {"GET", "health", [&] { return listing(OrderedJson{{"status", "ok"}}); }},
      {"GET", "requests", [&] { return listing(journal.listing()); }},
      {"DELETE", "requests", [&] { journal.clear(); return Reply{}; }},
      {"GET", "queue", [&] { return listing(state.queueListing()); }},
      {"GET", "accounts", [&] { return listing(state.accountsListing()); }},
      {"GET", "events", [&] { return listing(state.eventsListing()); }},
      {"GET", "logs", [&] { return listing(state.logsListing()); }},
      {"GET", "magic-tokens",
       [&] {
         // Without the parameter the listing gets nullopt, which is distinct from an empty address
         // given as "email=".
         std::optional<std::string> email;
         if (req.has_param("email")) email = req.get_param_value("email");
         return listing(state.magicTokensListing(email));
       }},
      {"GET", "faults", [&] { return listing(faults.listing()); }},
      {"POST", "faults",
       [&] {
         auto rule = parseFaultRule(platform::parseJson(req.body));
         // The parser returns either a rule or a text saying what is wrong. A bad rule is answered
         // with 400 and the table stays as it was.
         if (auto* problem = std::get_if<std::string>(&rule)) return errorReply(400, *problem, "invalid");
         faults.add(std::get<FaultRule>(std::move(rule)));
         return listing(faults.listing());
       }},
      {"DELETE", "faults", [&] { faults.clear(); return Reply{}; }},
      {"GET", "gates", [&] { return listing(gates.listing()); }},
      {"POST", "gates/open",
       [&] {
         auto body = platform::parseJson(req.body);
         auto name = body.is_object() ? body.find("name") : body.end();
         // The object check has to stand first, since the later tests look into a found entry:
         // `name` may be used only if the key exists.
         if (!body.is_object() || name == body.end() || !name->is_string()) {
           return errorReply(400, "\"name\" must name a gate", "invalid");
         }
         gates.open(name->get<std::string>());
         return listing(gates.listing());
       }},
      {"POST", "tokens/expire", [&] { state.expireAccessTokens(); return Reply{}; }},
      {"POST", "reset",
       [&] {
         // Clears what requests have left behind, while the listener, port and options stay, so
         // one running service can be used again from a fresh start.
         faults.clear();
         gates.reset();
         journal.clear();
         state.reset();
         return Reply{};
       }},
  };
  bool pathKnown = false;
  for (const auto& e : entries) {
    if (e.path != what) continue;
    pathKnown = true;
    if (e.method == m) return e.run();
  }
  return pathKnown ? methodNotAllowed(m) : notFound();
}

// ---------------------------------------------------------------------------------------------

LocalService::LocalService(LocalServiceOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  auto& server = impl_->server;
  // Holds the Impl pointer and not `this`. Impl lives on the heap and owns the server, so the
  // pointer stays valid as long as the handlers exist.
  auto handler = [impl = impl_.get()](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
  // One handler takes all paths for these methods, so unknown paths also reach the journal and get
  // this service's own 404 or 405.
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.Put(".*", handler);
  server.Patch(".*", handler);
  server.Delete(".*", handler);
  server.set_payload_max_length(kMaxPayload);
  // The library's default also sets SO_REUSEPORT, which would let a second service share the
  // port unnoticed; a restart only needs SO_REUSEADDR.
  server.set_socket_options([](int sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  // An exception from a handler is answered with a JSON error like the others; its text is not
  // sent.
  server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    send(res, errorReply(500, "Internal error.", "internal_error"));
  });
}

// Needed because destroying a std::thread that is still joinable ends the program.
LocalService::~LocalService() { stop(); }

// Binds on the calling thread, so a port in use is reported here and not lost in the listener
// thread. After a failed bind `started` is still false and another try is allowed. `error` may be
// null.
bool LocalService::start(int port, std::string* error) {
  auto fail = [&](std::string text) {
    if (error) *error = std::move(text);
    return false;
  };
  if (impl_->started) return fail("the service was started before");
  if (port < 0 || port > 65535) return fail("port " + std::to_string(port) + " is out of range");
  // Port 0 lets the system choose a free port, which `port()` then reports.
  if (port == 0) {
    port = impl_->server.bind_to_any_port("127.0.0.1");
    if (port < 0) return fail(std::string("cannot bind 127.0.0.1: ") + std::strerror(errno));
  } else if (!impl_->server.bind_to_port("127.0.0.1", port)) {
    return fail("cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
  }
  impl_->started = true;
  impl_->port = port;
  impl_->thread = std::thread([impl = impl_.get()] {
    impl->server.listen_after_bind();
    impl->listenReturned = true;
  });
  // stop() has no effect on a server that has not begun to listen, so wait for that here; it
  // takes no longer than the new thread's first steps.
  while (!impl_->server.is_running() && !impl_->listenReturned) std::this_thread::yield();
  return true;
}

// Waiting requests are released before the join, because the listener returns only after the
// library's connection threads have finished. A second call finds nothing left to join and does no
// harm.
void LocalService::stop() {
  {
    std::lock_guard lock(impl_->stopMutex);
    // Set under the mutex, so a request between testing the flag and going to sleep cannot miss
    // the notification.
    impl_->stopping = true;
    impl_->gates.stop();
  }
  impl_->stopSignal.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

// 0 until start() has bound a port.
int LocalService::port() const { return impl_->port; }

std::optional<int> portOfRoot(std::string_view root) {
  const auto parts = platform::extension::splitUrl(root);
  if (!parts || !parts->port) return std::nullopt;
  const auto port = platform::extension::portNumber(*parts->port);
  if (!port || *port < 1) return std::nullopt;
  return port;
}

}  // namespace lexora::tools
