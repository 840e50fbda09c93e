/*
 * Runs HttpClient over real loopback sockets against a TestServer and checks what reaches the
 * server and what comes back. A request leaves through send, and its completion is posted to an
 * executor, here mostly the fixture's RunLoop, so a test has to run that loop before it can see a
 * result; await does both steps. Handlers run on server threads and share a hit counter and a gate
 * with the test. The gate holds the slow route open, which makes time-outs, cancellation and
 * destruction in mid-request repeatable.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <zlib.h>

#include <atomic>
#include <map>
#include <thread>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/http/http.h"
#include "platform/http/test_server.h"

namespace lexora::platform {
namespace {

using namespace std::chrono_literals;
using testing::Gate;
using testing::TestServer;
using Code = TransportError::Code;

// An upper bound for a stuck test, not a delay. It is far above the 200 ms request time-out used
// below, so there the request's own limit ends the wait.
constexpr auto kWait = std::chrono::seconds(20);

HttpRequest get(std::string url) {
  HttpRequest request;
  request.url = std::move(url);
  return request;
}

// Compresses `count` zero bytes while holding only one 1 MiB block of them, which is fed to
// deflate again and again. This keeps the 200 MiB case cheap in memory.
std::string gzipZeros(std::size_t count) {
  z_stream stream{};
  // 15 is the largest window size, and adding 16 makes zlib write a gzip header and trailer
  // instead of its own format.
  EXPECT_EQ(deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  const std::string zeros(1 << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  // There is no loop condition because even a count of 0 needs one pass with Z_FINISH. For (1 <<
  // 20) + 1 bytes, the first pass feeds 1 MiB with Z_NO_FLUSH and the second feeds 1 byte with
  // Z_FINISH.
  for (std::size_t left = count;;) {
    const std::size_t chunk = std::min(left, zeros.size());
    left -= chunk;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
    stream.avail_in = static_cast<uInt>(chunk);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    // A completely filled buffer may mean that more output is pending, so deflate is called again
    // until it leaves room. Only then may next_in be pointed at the next chunk.
    do {
      stream.next_out = reinterpret_cast<Bytef*>(buffer);
      stream.avail_out = sizeof buffer;
      status = deflate(&stream, flush);
      out.append(buffer, sizeof buffer - stream.avail_out);
    } while (stream.avail_out == 0);
    if (left == 0 && status == Z_STREAM_END) break;
  }
  deflateEnd(&stream);
  return out;
}

class HttpClientTest : public ::testing::Test {
 protected:
  HttpClientTest() {
    auto& s = server_.server();
    s.set_default_headers({});
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      // Handlers run on the server's worker threads, which is why the counter is atomic.
      ++hits_;
      res.status = 201;
      res.set_header("X-Reply", "yes");
      res.set_header("Set-Cookie", "a=1");
      // httplib keeps headers in a multimap, so this adds a second Set-Cookie beside the first.
      res.set_header("Set-Cookie", "b=2");
      res.set_header("X-Seen-One", req.get_header_value("X-One"));
      res.set_content(req.body, "text/plain");
    });
    s.Put("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "text/plain"); });
    auto method = [this](const httplib::Request& req, httplib::Response& res) {
      ++hits_;
      // The word "none" separates a missing Content-Type from an empty one.
      std::string type = req.has_header("Content-Type") ? req.get_header_value("Content-Type") : "none";
      res.set_content(req.method + "|" + req.body + "|" + type, "text/plain");
    };
    s.Get("/method", method);
    s.Post("/method", method);
    s.Put("/method", method);
    s.Delete("/method", method);
    s.Get("/status/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      res.status = std::stoi(req.matches[1]);
      // The target is a working route that answers 200 with another body, so a client that
      // followed the redirect would be noticed.
      if (res.status == 302) res.set_header("Location", "/method");
      if (res.status != 204) res.set_content("status body", "text/plain");
    });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      gate_.wait();
      res.set_content("late", "text/plain");
    });
    // `bytes` zero bytes, sent gzip-compressed (a few kilobytes on the wire).
    s.Get("/gzip/(\\d+)", [](const httplib::Request& req, httplib::Response& res) {
      // The body is already compressed when it is handed over, so the encoding has to be declared
      // by hand.
      res.set_header("Content-Encoding", "gzip");
      res.set_content(gzipZeros(std::stoull(req.matches[1])), "application/json");
    });
    s.Get("/n", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content("n=" + req.get_param_value("i"), "text/plain");
    });
  }

  // This body runs before the members are destroyed. A handler still parked in /slow is released
  // first; otherwise joining the server thread could take until the gate's 20 second time-out.
  ~HttpClientTest() override { gate_.open(); }

  // Sends the request and runs the loop on the calling thread until the completion has stored its
  // result. If none comes within kWait, the expectation fails and a request-mapping failure is
  // returned, so callers can inspect a result in either case.
  HttpResult await(HttpRequest request, HttpClient* client = nullptr) {
    std::optional<HttpResult> result;
    (client ? *client : client_).send(std::move(request), [&](HttpResult r) { result = std::move(r); });
    EXPECT_TRUE(loop_.runUntil([&] { return result.has_value(); }, kWait));
    return result.value_or(HttpResult::failure(NetError::requestMapping("no answer")));
  }

  // The two ASSERT lines guard the dereference of transportError(). They leave only this helper,
  // so the calling test continues after a failure here.
  static void expectTransport(const HttpResult& result, Code code) {
    ASSERT_FALSE(result.isSuccess());
    ASSERT_EQ(result.error().kind(), NetError::Kind::Transport);
    EXPECT_EQ(result.error().transportError()->code, code) << result.error().description();
  }

  // Declaration order matters, since members are destroyed in reverse: client_ goes before the
  // loop it posts to, and server_ joins its thread before the gate and counter used by its
  // handlers disappear.
  Gate gate_;
  std::atomic<int> hits_{0};
  TestServer server_;
  ManualClock clock_;
  RunLoop loop_{clock_};
  HttpClient client_{loop_};
};

TEST_F(HttpClientTest, SendsHeadersAndBodyAndReadsTheAnswer) {
  HttpRequest request{HttpMethod::Post, server_.url("/echo"), {{"X-One", "first"}, {"Content-Type", "text/plain"}},
                      "hello body"};
  auto result = await(request);
  ASSERT_TRUE(result.isSuccess()) << result.error().description();
  const auto& response = result.response();
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(response.body, "hello body");
  // The server sent "X-Reply"; the lookup has to ignore case.
  EXPECT_EQ(headerValue(response.headers, "x-reply"), "yes");
  EXPECT_EQ(headerValue(response.headers, "X-Seen-One"), "first");
  // Collected by hand because headerValue yields a single value, while both cookies must survive
  // as separate entries in order.
  std::vector<std::string> cookies;
  for (const auto& [name, value] : response.headers) {
    if (name == "Set-Cookie") cookies.push_back(value);
  }
  EXPECT_EQ(cookies, (std::vector<std::string>{"a=1", "b=2"}));
  EXPECT_EQ(response.request.url, request.url);
  EXPECT_EQ(response.request.headers, request.headers);
}

TEST_F(HttpClientTest, EachMethodGoesOutAsItself) {
  struct Case {
    HttpMethod method;
    std::string body;
    HttpHeaders headers;
    std::string seen;
  };
  const Case cases[] = {
      {HttpMethod::Get, "", {}, "GET||none"},
      {HttpMethod::Post, "a=b", {}, "POST|a=b|none"},  // no content type of the client's own
      {HttpMethod::Post, "", {{"Content-Type", "application/json"}}, "POST||application/json"},
      {HttpMethod::Put, "{}", {{"Content-Type", "application/json"}}, "PUT|{}|application/json"},
      {HttpMethod::Delete, "", {}, "DELETE||none"},
      {HttpMethod::Delete, "x", {{"Content-Type", "text/plain"}}, "DELETE|x|text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.seen);
    // The /method route answers with method, body and content type joined by bars, so one string
    // comparison covers all three.
    auto result = await({c.method, server_.url("/method"), c.headers, c.body});
    ASSERT_TRUE(result.isSuccess()) << result.error().description();
    EXPECT_EQ(result.response().statusCode, 200);
    EXPECT_EQ(result.response().body, c.seen);
  }
}

// A body in shared parts goes out as its bytes in order, also for PUT; the parts are sent as they
// are, so the answer's request still shares them.
TEST_F(HttpClientTest, ABodyInPartsGoesOutWhole) {
  // This part is 300003 bytes long and ends in three non-ASCII bytes. With the 9 bytes before it
  // and the 2 after it, the whole body is 300014 bytes.
  auto big = std::make_shared<const std::string>(std::string(300000, 'x') + "\xe6\x9d\xb1");
  const HttpBody body({std::make_shared<const std::string>("{\"html\":\""), big,
                       std::make_shared<const std::string>("\"}")});
  for (HttpMethod method : {HttpMethod::Post, HttpMethod::Put}) {
    auto result = await({method, server_.url("/echo"), {{"Content-Type", "application/json"}}, body});
    ASSERT_TRUE(result.isSuccess()) << result.error().description();
    // The POST route sets 201 itself; the PUT route leaves the default 200.
    EXPECT_EQ(result.response().statusCode, method == HttpMethod::Post ? 201 : 200);
    EXPECT_TRUE(result.response().body == body.str()) << "the bytes as given, in order";
    ASSERT_EQ(result.response().request.body.parts().size(), 3u);
    // Both sides are shared pointers, so this compares addresses and an equal copy of the text
    // would fail.
    EXPECT_EQ(result.response().request.body.parts()[1], big) << "shared, not copied";
  }
}

TEST_F(HttpClientTest, RequestsCountAsUnfinishedUntilTheirCompletionHasReturned) {
  EXPECT_EQ(client_.unfinishedRequests(), 0u);
  bool followUpDone = false;
  client_.send(get(server_.url("/method")), [&](HttpResult) {
    // A completion that sends again keeps the count above zero.
    client_.send(get(server_.url("/method")), [&](HttpResult) { followUpDone = true; });
  });
  // Exactly 1, even if the server has answered already, because the completion cannot run before
  // the loop does.
  EXPECT_EQ(client_.unfinishedRequests(), 1u);
  // The count should go 1, 2, 1, 0: the inner send is added while the outer completion is still
  // running. If the outer request were dropped before its completion ran, the loop could stop at 0
  // with followUpDone still false.
  EXPECT_TRUE(loop_.runUntil([&] { return client_.unfinishedRequests() == 0; }, kWait));
  EXPECT_TRUE(followUpDone);

  auto id = client_.send(get(server_.url("/method")), [](HttpResult) {});
  // A cancelled request has to leave the count too, or the wait below would run into its time-out.
  client_.cancel(id);
  EXPECT_TRUE(loop_.runUntil([&] { return client_.unfinishedRequests() == 0; }, kWait));
}

TEST_F(HttpClientTest, AnyStatusIsAnAnswerAndRedirectsAreNotFollowed) {
  for (int status : {204, 302, 401, 404, 500, 503}) {
    SCOPED_TRACE(status);
    auto result = await(get(server_.url("/status/" + std::to_string(status))));
    ASSERT_TRUE(result.isSuccess()) << result.error().description();
    EXPECT_EQ(result.response().statusCode, status);
    if (status == 302) {
      EXPECT_EQ(headerValue(result.response().headers, "Location"), "/method");
      EXPECT_EQ(result.response().body, "status body");
    }
  }
}

TEST_F(HttpClientTest, DecodedAnswersAreCappedAtTheirLimit) {
  constexpr std::size_t kLimit = 1 << 20;
  HttpClient small(loop_, {.maxResponseBytes = kLimit});
  struct Case {
    HttpClient* client;
    std::size_t decoded;
    bool fits;
  };
  // Each limit is tested at its exact size and one byte above, for example 1048576 and 1048577.
  // client_ is built without options, so its rows fix the default at 32 MiB. The zeros shrink to
  // far less on the wire, so only a limit on decoded bytes can reject them.
  const Case cases[] = {
      {&small, kLimit, true},
      {&small, kLimit + 1, false},
      {&client_, std::size_t{32} << 20, true},
      {&client_, (std::size_t{32} << 20) + 1, false},
      {&client_, std::size_t{200} << 20, false},  // a bomb of about 200 KB on the wire
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.decoded);
    auto result = await(get(server_.url("/gzip/" + std::to_string(c.decoded))), c.client);
    if (c.fits) {
      ASSERT_TRUE(result.isSuccess()) << result.error().description();
      EXPECT_EQ(result.response().body.size(), c.decoded);
      continue;
    }
    expectTransport(result, Code::DataLengthExceedsMaximum);
    const auto& answer = result.error().response();
    ASSERT_TRUE(answer) << "the failure carries the answer's status";
    EXPECT_EQ(answer->statusCode, 200);
    // The status and headers are kept, but the partly decoded body is not handed out.
    EXPECT_TRUE(answer->body.empty());
    EXPECT_EQ(headerValue(answer->headers, "Content-Encoding"), "gzip");
  }
}

TEST_F(HttpClientTest, ClosedPortIsCannotConnectToHost) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  // The zeroed port makes the kernel choose a free one at bind; getsockname then reads it back.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(fd);  // bound, never listened, now closed: nothing answers there
  int port = ntohs(address.sin_port);

  auto result = await(get("http://127.0.0.1:" + std::to_string(port) + "/"));
  expectTransport(result, Code::CannotConnectToHost);
  EXPECT_EQ(result.error().description(), "Could not connect to the server.");
}

TEST_F(HttpClientTest, SlowAnswerTimesOut) {
  HttpRequest request = get(server_.url("/slow"));
  // The gate stays shut during the wait, so no answer can arrive before the 200 ms are over.
  request.timeout = 200ms;
  expectTransport(await(request), Code::TimedOut);
}

TEST_F(HttpClientTest, CancelCompletesOnceWithCancelled) {
  int calls = 0;
  std::optional<HttpResult> result;
  auto id = client_.send(get(server_.url("/slow")), [&](HttpResult r) {
    ++calls;
    result = std::move(r);
  });
  // Waiting for the handler makes sure the request is in flight at the server when it is
  // cancelled.
  ASSERT_TRUE(gate_.waitForWaiting(1));
  client_.cancel(id);
  // The second cancel must not produce a second completion.
  client_.cancel(id);
  ASSERT_TRUE(loop_.runUntil([&] { return result.has_value(); }, kWait));
  expectTransport(*result, Code::Cancelled);

  // A cancel after the answer arrived changes nothing.
  int doneCalls = 0;
  std::optional<HttpResult> done;
  auto quick = client_.send(get(server_.url("/method")), [&](HttpResult r) {
    ++doneCalls;
    done = std::move(r);
  });
  ASSERT_TRUE(loop_.runUntil([&] { return done.has_value(); }, kWait));
  client_.cancel(quick);
  // An id that belongs to neither request must be ignored as well.
  client_.cancel(12345678);
  // Lets the parked handler finish, so its late answer has a chance to show up as a wrong second
  // call.
  gate_.open();
  // One more round trip through the network thread, so a stray completion would have arrived.
  EXPECT_TRUE(await(get(server_.url("/method"))).isSuccess());
  loop_.runUntilIdle();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(doneCalls, 1);
  EXPECT_TRUE(done->isSuccess());
}

// Holds posted tasks until the test runs them.
class HeldExecutor final : public Executor {
 public:
  void async(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  // Returns false if fewer than `count` tasks are queued when kWait runs out. Tasks already taken
  // by runAll no longer count.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return posted_.wait_for(lock, kWait, [&] { return tasks_.size() >= count; });
  }
  void runAll() {
    std::vector<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      // The tasks are moved out under the lock and run after it is released, so a task may call
      // async without deadlocking. Whatever it posts stays queued for the next runAll.
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::vector<std::function<void()>> tasks_;
};

TEST_F(HttpClientTest, NoCompletionRunsAfterDestruction) {
  // Declared outside the block so that the executor and its queued tasks outlive the client.
  HeldExecutor held;
  int called = 0;
  {
    HttpClient doomed(held);
    doomed.send(get(server_.url("/slow")), [&](HttpResult) { ++called; });  // still in flight
    doomed.send(get(server_.url("/method")), [&](HttpResult) { ++called; });
    doomed.send(get(server_.url("/n?i=1")), [&](HttpResult) { ++called; });
    ASSERT_TRUE(gate_.waitForWaiting(1));
    ASSERT_TRUE(held.waitFor(2));  // both quick answers are posted, not yet run
  }
  // The two posted tasks run after their client is gone and have to notice that without calling
  // the completions.
  held.runAll();
  EXPECT_EQ(called, 0);
}

TEST_F(HttpClientTest, LineBreaksInHeadersOrUrlAreRefused) {
  const HttpRequest requests[] = {
      {HttpMethod::Post, server_.url("/echo"), {{"X-One", "a\r\nX-Injected: 1"}}, "body"},
      {HttpMethod::Post, server_.url("/echo"), {{"X-One\r\nX-Injected", "1"}}, "body"},
      {HttpMethod::Post, server_.url("/echo") + "\r\nX-Injected: 1", {}, "body"},
      get("file:///etc/passwd"),
  };
  for (const auto& request : requests) {
    auto result = await(request);
    ASSERT_FALSE(result.isSuccess());
    EXPECT_EQ(result.error().kind(), NetError::Kind::RequestMapping);
  }
  // POST /echo raises this counter, so zero shows that the refused requests did not reach its
  // handler.
  EXPECT_EQ(hits_.load(), 0);
}

// A self-signed certificate for 127.0.0.1, good for an hour.
struct SelfSigned {
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    // The version field counts from zero, so 2 means X.509 v3.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Using the subject as issuer is what makes the certificate self-signed. Signing comes last
    // because the signature covers the fields set before it.
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    // X509_set_pubkey takes its own reference to the key, so the certificate and the key are each
    // released once.
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

TEST_F(HttpClientTest, UntrustedCertificateIsSecureConnectionFailed) {
  // Declared before the server so that the key and certificate are destroyed after it.
  SelfSigned identity;
  ASSERT_NE(identity.key, nullptr);
  int served = 0;
  TestServer tls(std::make_unique<httplib::SSLServer>(identity.cert, identity.key));
  tls.server().Get("/", [&](const httplib::Request&, httplib::Response& res) {
    ++served;
    res.set_content("secret", "text/plain");
  });
  auto result = await(get(tls.url("/", "https")));
  expectTransport(result, Code::SecureConnectionFailed);
  // The client has to give up during the handshake, before any request is sent.
  EXPECT_EQ(served, 0);
}

TEST_F(HttpClientTest, ManyConcurrentRequestsEachCompleteOnce) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 16;
  std::map<int, int> calls;
  std::map<int, std::string> bodies;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int k = 0; k < kPerThread; ++k) {
        // Gives each request its own number from 0 to 63; thread 2 at k = 5 sends 37.
        int i = t * kPerThread + k;
        client_.send(get(server_.url("/n?i=" + std::to_string(i))), [&, i](HttpResult r) {
          ++calls[i];  // completions run on the loop's thread only
          bodies[i] = r.isSuccess() ? r.response().body : r.error().description();
        });
      }
    });
  }
  // The loop starts only after all senders have finished, so sends from several threads overlap
  // but no completion runs among them.
  for (auto& s : senders) s.join();
  ASSERT_TRUE(loop_.runUntil([&] { return calls.size() == kThreads * kPerThread; }, kWait));
  // The map's size counts distinct numbers, so a repeated completion would not change it. Running
  // the loop until idle lets such a repeat raise calls[i] above 1.
  loop_.runUntilIdle();
  for (int i = 0; i < kThreads * kPerThread; ++i) {
    EXPECT_EQ(calls[i], 1);
    EXPECT_EQ(bodies[i], "n=" + std::to_string(i));
  }
}

}  // namespace
}  // namespace lexora::platform
