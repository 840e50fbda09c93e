// The extensions' requests as the service must receive them, endpoint value equality and
// hashing, path arguments and query encoding. The whole table is tested in endpoints/.
#include "shared/service/core/endpoint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/http/test_server.h"
#include "platform/json/json_text.h"

namespace lexora {
namespace {

using platform::HttpMethod;

// The expected URLs are this root followed directly by a path, so it carries no trailing slash
// while the paths begin with one.
constexpr std::string_view kBase = "https://api.example.test";

// Returns a new object on every call. Two calls with the same texts therefore give equal contents
// behind different pointers, which the equality test below depends on.
std::shared_ptr<const SharedHighlight> highlight(std::string identifier, std::string blob) {
  auto h = std::make_shared<SharedHighlight>();
  h->identifier = std::move(identifier);
  h->blob = std::move(blob);
  return h;
}

// The eight requests, written down from the service's description rather than from the code.
TEST(ExtensionRequests, AreBuiltAsTheServiceExpects) {
  // The page URL has a query of its own. It must arrive unchanged inside the JSON body and leave
  // the request's own URL without a query.
  const std::string url = "https://news.example/a?b=1";
  // With just one field set, the expected body shows that a save leaves the other four out instead
  // of sending them as null.
  ContentSaveDetails archived;
  archived.libraryState = LibraryState::archived;
  ContentSaveDetails full{LibraryState::saved, true, std::vector<std::string>{"a", "b"}, "my note",
                          highlight("h1", "blob")};
  // Present but empty values, as opposed to absent ones: false, an empty list and an empty text
  // must each be sent as they are. The highlight pointer has no such empty form, so a null one is
  // sent as JSON null.
  ContentSaveDetails someEmpty{LibraryState::archived, false, std::vector<std::string>{}, "", nullptr};

  struct Case {
    const char* what;
    LexoraService service;
    const char* method;
    const char* path;
    const char* body;  // JSON; "" for no body
    // The expected answer of replaysOffline(). Tracking, saves, save updates and reader views give
    // true here; the two token calls and the tag list give false.
    bool replays;
  };
  // Neighbouring rows differ in absent against empty input. Tracking without parameters has no
  // event_params key, while an empty map sends {}. A save with empty details has the same body as
  // one without details, but an update with nothing set writes null for all five fields. An
  // archived item is sent as 2 and a saved one as 1.
  const Case cases[] = {
      {"track with parameters",
       LexoraService::track("Saves Content", {{{"URL", url}, {"Save Method", "iOS Extension"}}}), "POST",
       "/api/v18/track/",
       R"({"event_name":"Saves Content","event_params":{"URL":"https://news.example/a?b=1","Save Method":"iOS Extension"}})",
       true},
      {"track without parameters", LexoraService::track("Active Session"), "POST", "/api/v18/track/",
       R"({"event_name":"Active Session"})", true},
      {"track with no parameters in them", LexoraService::track("Active Session", std::map<std::string, std::string>{}),
       "POST", "/api/v18/track/", R"({"event_name":"Active Session","event_params":{}})", true},
      {"save, url only", LexoraService::save(url), "POST", "/api/v18/save/", R"({"url":"https://news.example/a?b=1"})",
       true},
      {"save with page", LexoraService::save(url, "<p>x</p>", "UA/1"), "POST", "/api/v18/save/",
       R"({"url":"https://news.example/a?b=1","html":"<p>x</p>","user_agent":"UA/1"})", true},
      {"save with empty details", LexoraService::save(url, "<p>x</p>", "UA/1", ContentSaveDetails{}), "POST",
       "/api/v18/save/", R"({"url":"https://news.example/a?b=1","html":"<p>x</p>","user_agent":"UA/1"})", true},
      {"save archived", LexoraService::save(url, std::nullopt, std::nullopt, archived), "POST", "/api/v18/save/",
       R"({"url":"https://news.example/a?b=1","library_state":2})", true},
      {"save with every detail", LexoraService::save(url, std::nullopt, std::nullopt, full), "POST", "/api/v18/save/",
       R"({"url":"https://news.example/a?b=1","library_state":1,"is_favorited":true,"tags":["a","b"],
           "note":"my note","swhighlight":{"identifier":"h1","blob":"blob"}})",
       true},
      {"save update, nothing set", LexoraService::savePut(42, {}), "PUT", "/api/v18/save/42/",
       R"({"library_state":null,"is_favorited":null,"tags":null,"note":null,"swhighlight":null})", true},
      {"save update, empty values", LexoraService::savePut(-7, someEmpty), "PUT", "/api/v18/save/-7/",
       R"({"library_state":2,"is_favorited":false,"tags":[],"note":"","swhighlight":null})", true},
      {"reader view, empty html", LexoraService::readerView(url, "", "UA/1"), "POST", "/api/v18/reader_view/",
       R"({"url":"https://news.example/a?b=1","html":"","user_agent":"UA/1"})", true},
      {"reader view, url only", LexoraService::readerView(url), "POST", "/api/v18/reader_view/",
       R"({"url":"https://news.example/a?b=1"})", true},
      {"token refresh", LexoraService::refreshAccessToken("rt-1"), "POST", "/api/v18/token/refresh/",
       R"({"refresh_token":"rt-1"})", false},
      {"token revocation", LexoraService::revokeRefreshToken("rt-1"), "POST", "/api/v18/token/revoke/",
       R"({"refresh_token":"rt-1"})", false},
      {"all tags", LexoraService::getAllTags(), "GET", "/api/v18/tags/", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto built = buildRequest(c.service, kBase);
    // The error is read only when the check fails, because the streamed message is not evaluated
    // otherwise. The check must be fatal, since the request is dereferenced right after it.
    ASSERT_TRUE(built.request) << built.error->description();
    const auto& r = *built.request;
    EXPECT_STREQ(platform::toString(r.method), c.method);
    EXPECT_EQ(r.url, std::string(kBase) + c.path) << "no query";
    EXPECT_EQ(platform::headerValue(r.headers, "content-type"), "application/json");
    // Together with the line above, this pins Content-Type as the sole header at this stage, for
    // the GET without a body too.
    EXPECT_EQ(r.headers.size(), 1u);
    if (*c.body) {
      // Both sides are parsed, so layout does not count. The expected text of the row with every
      // detail contains a line break and indentation that a plain text comparison would trip over.
      EXPECT_EQ(Json::parse(r.body.str()), Json::parse(c.body));
    } else {
      EXPECT_EQ(r.body, "");
    }
    EXPECT_EQ(c.service.replaysOffline(), c.replays);
  }
}

// The PDF upload goes out as a form that a real server parses into its two parts.
TEST(ExtensionRequests, PdfUploadIsAMultipartForm) {
  struct Part {
    std::string filename, contentType, content;
  };
  // Guards the map and the content type, which the server's handler writes and the test body
  // reads, possibly on different threads.
  std::mutex mutex;
  std::map<std::string, Part> received;
  std::string contentType;
  // Declared after the mutex, the map and the string that its handler captures by reference.
  // Locals are destroyed in reverse order, so the server goes away before the things its handler
  // uses.
  testing::TestServer server;
  server.server().Post("/api/v18/save_file/", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(mutex);
    contentType = req.get_header_value("Content-Type");
    // Copies the parts out of the request, because the request belongs to the server and the
    // checks run after the handler has returned.
    for (const auto& [name, file] : req.files) received[name] = {file.filename, file.content_type, file.content};
    res.status = 200;
  });

  platform::ManualClock clock;
  platform::RunLoop loop(clock);
  platform::HttpClient client(loop);
  // The length is given because a constructor taking just the pointer would stop at the embedded
  // zero byte. It may not exceed the literal's array, which is 22 bytes with its terminator. The
  // line breaks, dashes and zero byte are content that a careless form writer or parser could take
  // for structure or for an end.
  const std::string pdf = std::string("%PDF-1.4\r\n--\0binary\r\n", 22) + "%%EOF";
  // The empty name checks that both parts are still sent when there is no file name to give.
  for (const std::string filename : {"report.pdf", ""}) {
    SCOPED_TRACE(filename);
    auto service = LexoraService::savePDFFile(platform::bytesOf(pdf), filename);
    EXPECT_FALSE(service.replaysOffline());
    auto built = buildRequest(service, "http://127.0.0.1:" + std::to_string(server.port()));
    ASSERT_TRUE(built.request);
    EXPECT_EQ(built.request->method, HttpMethod::Post);
    auto type = platform::headerValue(built.request->headers, "content-type");
    ASSERT_TRUE(type);
    // The boundary is not fixed, so just the start of the value is compared here; rfind with
    // position 0 is a prefix test. The full value is compared later with what the server received.
    EXPECT_EQ(type->rfind("multipart/form-data; boundary=", 0), 0u) << *type;
    EXPECT_EQ(built.request->headers.size(), 1u) << "no application/json";

    bool done = false;
    client.send(*built.request, [&](platform::HttpResult result) {
      EXPECT_TRUE(result.isSuccess());
      done = true;
    });
    // The result arrives through the callback, so the loop has to run until it sets the flag. The
    // check is fatal because everything after it reads what the handler stored.
    ASSERT_TRUE(loop.runUntil([&] { return done; }, std::chrono::seconds(20)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(contentType, *type);
    // Must come before the lookups below: operator[] inserts a missing name, which would hide a
    // part that never arrived.
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received["file"].filename, filename);
    EXPECT_EQ(received["file"].contentType, "application/pdf");
    EXPECT_EQ(received["file"].content, pdf);
    // The second part is a plain form field. It has no file name or type of its own, and its
    // content is the name of the PDF.
    EXPECT_EQ(received["file_name"].filename, "");
    EXPECT_EQ(received["file_name"].contentType, "");
    EXPECT_EQ(received["file_name"].content, filename);
    // Without this, a part missing from the second upload would go unnoticed in the count, because
    // the first upload's entry would still be there.
    received.clear();
  }
}

// A page goes into the save and the reader view as one shared part: their bodies are the JSON they
// always were, and neither copies the page.
TEST(ExtensionRequests, APageIsOneSharedPartOfEveryBodyThatCarriesIt) {
  // The three pages cover plain text, text that JSON must escape together with a control character
  // and a byte that is not valid UTF-8, and a long page whose last character takes three bytes.
  const std::vector<std::string> pages = {"<p>plain</p>", "quote \" backslash \\ line\nbreak \x01 bad \xff end",
                                          std::string(200000, 'p') + "\xe6\x9d\xb1"};
  for (const auto& text : pages) {
    // One object is handed to both requests. Two objects made from the same text could not show
    // that the bodies share its parts.
    const SharedText page(text);
    auto save = buildRequest(LexoraService::save("https://example.com/a", page, std::string("UA")), kBase);
    auto reader = buildRequest(LexoraService::readerView("https://example.com/a", page, std::string("UA")), kBase);
    ASSERT_TRUE(save.request && reader.request);
    // The ordered type keeps url, html and user_agent in this sequence, so the bodies can be
    // compared as text, byte for byte. The expected text comes from platform::jsonText because the
    // library's own dump() throws by default on invalid UTF-8 such as \xff.
    const nlohmann::ordered_json expected = {{"url", "https://example.com/a"}, {"html", text}, {"user_agent", "UA"}};
    EXPECT_EQ(save.request->body.str(), platform::jsonText(expected));
    EXPECT_EQ(reader.request->body.str(), platform::jsonText(expected));
    const auto& parts = save.request->body.parts();
    // Makes index 1 valid. The page follows an opening piece that holds the URL, and at least one
    // more piece comes after it.
    ASSERT_GE(parts.size(), 3u);
    EXPECT_EQ(parts[1], reader.request->body.parts()[1]) << "the page's parts are shared";
  }
  // A URL that holds what marks the page's place is sent as it is.
  const SharedText page("<p>");
  // The URL contains the same marker as the page. If building the body searched for the marker
  // without telling the two apart, the page would land inside the URL; here html must be "<p>" and
  // the URL must stay whole.
  const std::string tricky = "https://example.com/" + page.marker();
  auto built = buildRequest(LexoraService::save(tricky, page), kBase);
  ASSERT_TRUE(built.request);
  EXPECT_EQ(Json::parse(built.request->body.str()), (Json{{"url", tricky}, {"html", "<p>"}}));
}

// A PDF goes into its form as the one shared part it is held in, also from a copy of the value kept
// for a resend.
TEST(ExtensionRequests, APdfIsOneSharedPartOfItsForm) {
  // As in the upload test, the explicit length carries the zero byte into the string; 18 is the
  // size of the literal with its terminator. The long tail makes this a content worth sharing
  // rather than copying.
  const SharedBytes pdf(std::string("%PDF-1.4\r\n\0binary", 18) + std::string(100000, 'b'));
  const auto service = LexoraService::savePDFFile(pdf, "a.pdf");
  const auto kept = service;
  EXPECT_EQ(kept, LexoraService::savePDFFile(platform::bytesOf(pdf.view()), "a.pdf")) << "compared by the bytes";
  for (const auto* value : {&service, &kept}) {
    auto built = buildRequest(*value, kBase);
    ASSERT_TRUE(built.request);
    const auto& parts = built.request->body.parts();
    // A count of exactly one means the PDF was put into the body neither twice nor as a copy in
    // some other part.
    EXPECT_EQ(std::count(parts.begin(), parts.end(), pdf.part()), 1);
    // Checks the framing around the bytes: the blank line that ends the part's headers comes right
    // before them, and the line break with two dashes that opens the next boundary comes right
    // after.
    EXPECT_NE(built.request->body.str().find("\r\n\r\n" + std::string(pdf.view()) + "\r\n--"), std::string::npos);
  }
}

// A quote would end the quoted file name, and a line break would start a new header line. Both are
// percent-encoded, as %22 and %0D%0A, so the injected Content-Type remains text within the name
// and the part's real type is still application/pdf.
TEST(ExtensionRequests, AFileNameCannotAddHeadersToItsPart) {
  auto built = buildRequest(LexoraService::savePDFFile({}, "a\".pdf\r\nContent-Type: text/html"), kBase);
  ASSERT_TRUE(built.request);
  // The first part's header lines: from after its boundary line to the blank line.
  const std::string body = built.request->body.str();
  // Adding 2 steps over the line break that ends the boundary line. The search for the blank line
  // starts there and stops at its first line break, so the last header appears below without a
  // line ending.
  auto start = body.find("\r\n") + 2;
  auto headers = body.substr(start, body.find("\r\n\r\n", start) - start);
  EXPECT_EQ(headers,
            "Content-Disposition: form-data; name=\"file\"; filename=\"a%22.pdf%0D%0AContent-Type: text/html\"\r\n"
            "Content-Type: application/pdf");
}

// Equal values must have equal hashes, or a hash set would keep both. Nothing is asserted about
// the hashes of unequal values, because those may collide.
TEST(EndpointValues, EqualityAndHashing) {
  // The twins hold the same texts in two objects, to tell comparison by pointer from comparison by
  // content.
  auto h1 = highlight("h", "b");
  auto h1Twin = highlight("h", "b");
  ContentSaveDetails tagsAB{std::nullopt, std::nullopt, std::vector<std::string>{"a", "b"}, std::nullopt, nullptr};
  ContentSaveDetails tagsBA{std::nullopt, std::nullopt, std::vector<std::string>{"b", "a"}, std::nullopt, nullptr};
  ContentSaveDetails withH1{LibraryState::saved, true, std::nullopt, "n", h1};
  ContentSaveDetails withH1Twin{LibraryState::saved, true, std::nullopt, "n", h1Twin};
  const std::string u = "https://x.example/";

  struct Case {
    const char* what;
    LexoraService a, b;
    bool equal;
  };
  // Equality is about the values given, not the request they produce: a save without details and
  // one with empty details have the same body and still differ. Tag order counts, while parameter
  // order is lost in the map, which sorts its keys. Highlights are compared as objects, so the
  // same pointer is equal and a twin is not.
  const Case cases[] = {
      {"same save", LexoraService::save(u, "h", "ua", withH1), LexoraService::save(u, "h", "ua", withH1), true},
      {"save and reader view of one URL", LexoraService::save(u), LexoraService::readerView(u), false},
      {"absent and empty html", LexoraService::save(u), LexoraService::save(u, ""), false},
      {"no details and empty details", LexoraService::save(u), LexoraService::save(u, {}, {}, ContentSaveDetails{}),
       false},
      {"tags in another order", LexoraService::savePut(1, tagsAB), LexoraService::savePut(1, tagsBA), false},
      {"another id", LexoraService::savePut(1, tagsAB), LexoraService::savePut(2, tagsAB), false},
      {"highlight twins are other objects", LexoraService::savePut(1, withH1), LexoraService::savePut(1, withH1Twin),
       false},
      {"refresh and revoke", LexoraService::refreshAccessToken("t"), LexoraService::revokeRefreshToken("t"), false},
      {"parameters given in another order",
       LexoraService::track("e", {{{"a", "1"}, {"b", "2"}}}), LexoraService::track("e", {{{"b", "2"}, {"a", "1"}}}),
       true},
      {"no and empty parameters", LexoraService::track("e"),
       LexoraService::track("e", std::map<std::string, std::string>{}), false},
      {"same PDF", LexoraService::savePDFFile({1, 2}, "f"), LexoraService::savePDFFile({1, 2}, "f"), true},
      {"all tags", LexoraService::getAllTags(), LexoraService::getAllTags(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
    LexoraService copy = c.a;
    EXPECT_EQ(copy, c.a) << "a copy shares its records";
    EXPECT_EQ(copy.hash(), c.a.hash());
  }

  // Uses the hash and the equality together, as a container does. The second save is a duplicate
  // and is not inserted, so three insertions leave two elements.
  std::unordered_set<LexoraService> inFlight;
  inFlight.insert(LexoraService::save(u, "h", "ua", withH1));
  inFlight.insert(LexoraService::save(u, "h", "ua", withH1));
  inFlight.insert(LexoraService::readerView(u, "h", "ua"));
  EXPECT_EQ(inFlight.size(), 2u);
}

// A value must fill exactly one path segment. When pathSegment has no answer for it, building the
// request fails with a mapping error and no URL is made.
TEST(PathArguments, AreOnePercentEncodedSegment) {
  struct Case {
    const char* value;
    std::optional<std::string> segment;
  };
  // Letters, digits and - . _ ~ pass unchanged; other bytes are encoded one by one, so the
  // two-byte letter gives %C3%A9. A percent sign is encoded too: "%2e%2e" becomes "%252e%252e" and
  // decodes back to the given text, not to dots. Empty, "." and ".." are refused because encoding
  // cannot help them: URL handling may drop or resolve such segments. Three dots have no special
  // meaning.
  const Case cases[] = {
      {"abc-1.2_3~", "abc-1.2_3~"},
      {"a/b", "a%2Fb"},
      {"a b?c#d&e", "a%20b%3Fc%23d%26e"},
      {"%2e%2e", "%252e%252e"},
      {"...", "..."},
      {"h\xC3\xA9", "h%C3%A9"},
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(pathSegment(c.value), c.segment);
    auto built = buildRequest(LexoraService::sharedContentReaderView(c.value), kBase);
    if (c.segment) {
      ASSERT_TRUE(built.request);
      EXPECT_EQ(built.request->url, std::string(kBase) + "/api/v18/share/" + *c.segment + "/reader_view/");
    } else {
      EXPECT_FALSE(built.request);
      ASSERT_TRUE(built.error);
      EXPECT_EQ(built.error->kind(), platform::NetError::Kind::RequestMapping);
    }
  }
}

// The parameters are given as q, page, flag, x, path and come out sorted by key. A slash and a
// question mark stay as they are in a value, a space becomes %20 rather than a plus sign, and &
// and = are encoded because they would split the pair.
TEST(QueryEncoding, SortsAndEscapes) {
  OrderedJson p = {{"q", "a b&c=d"}, {"page", 2}, {"flag", true}, {"x", 0.5}, {"path", "a/b?"}};
  EXPECT_EQ(urlQuery(p), "flag=1&page=2&path=a/b?&q=a%20b%26c%3Dd&x=0.5");
  // An empty object gives an empty text, without a question mark.
  EXPECT_EQ(urlQuery(OrderedJson::object()), "");
}

}  // namespace
}  // namespace lexora
