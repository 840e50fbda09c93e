// The queue file's form, URL origins and where the file lives.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "platform/containers/containers.h"
#include "shared/service/offline/offline_queue.h"

namespace lexora {
namespace {

using nlohmann::json;

// Three requests cover the shapes an entry can take. A-1's body holds a null byte, so it is built
// with an explicit length of 4; a plain literal would end at that byte. Base64 turns ff 00 7b into
// "/wB7" and the last byte 7d into "fQ==", hence "/wB7fQ==".
TEST(OfflineQueueFormat, WritesBase64BodiesAndLeavesAbsentMembersOut) {
  const std::vector<NetworkRequest> requests = {
      {"A-1", "POST", "https://api.lexora.app/api/v18/save/",
       std::map<std::string, std::string>{{"Content-type", "application/json"}},
       std::string("\xff\x00{}", 4)},
      {"A-2", "GET", "https://api.lexora.app/api/v18/tags/", std::nullopt, std::nullopt},
      {"A-3", "PUT", "https://api.lexora.app/api/v18/save/7/", std::nullopt, std::nullopt, std::nullopt, 2, 101,
       "4242:99"},
  };
  const OfflineQueueEncoding encoding = encodeOfflineQueue(requests);
  EXPECT_TRUE(encoding.errors.empty());
  // Both sides are parsed before comparing, so member order and white space in the written text do
  // not matter. A missing or surplus member still fails the comparison.
  EXPECT_EQ(json::parse(encoding.text),
            json::parse(R"([{"uuid":"A-1","method":"POST","url":"https://api.lexora.app/api/v18/save/",
                             "headers":{"Content-type":"application/json"},"body":"/wB7fQ=="},
                            {"uuid":"A-2","method":"GET","url":"https://api.lexora.app/api/v18/tags/"},
                            {"uuid":"A-3","method":"PUT","url":"https://api.lexora.app/api/v18/save/7/",
                             "failed_passes":2,"account_id":101,"sender":"4242:99"}])"));
  EXPECT_EQ(encodeOfflineQueue({}).text, "[]");

  const OfflineQueueDecoding decoding = decodeOfflineQueue(encoding.text);
  ASSERT_TRUE(decoding.requests);
  // The round trip compares whole requests, so the null byte in A-1's body and the count, account
  // and sender of A-3 must come back unchanged.
  EXPECT_EQ(*decoding.requests, requests);
}

// B-2's header value holds bytes that cannot occur in UTF-8, which JSON text requires. The encoder
// reports that entry and goes on, so B-1 and B-3 still reach the text in their order.
TEST(OfflineQueueFormat, ARequestThatCannotBeEncodedIsLeftOutAlone) {
  const std::vector<NetworkRequest> requests = {
      {"B-1", "POST", "https://api.lexora.app/a", std::nullopt, std::nullopt},
      {"B-2", "POST", "https://api.lexora.app/b", std::map<std::string, std::string>{{"X", "\xff\xfe"}}, std::nullopt},
      {"B-3", "POST", "https://api.lexora.app/c", std::nullopt, std::nullopt},
  };
  const OfflineQueueEncoding encoding = encodeOfflineQueue(requests);
  ASSERT_EQ(encoding.errors.size(), 1u);
  // The position in the message counts from zero: B-2 is the second request and is reported as
  // entry 1.
  EXPECT_NE(encoding.errors[0].find("entry 1"), std::string::npos);
  const auto decoded = decodeOfflineQueue(encoding.text);
  ASSERT_TRUE(decoded.requests);
  ASSERT_EQ(decoded.requests->size(), 2u);
  EXPECT_EQ((*decoded.requests)[0].uuid, "B-1");
  EXPECT_EQ((*decoded.requests)[1].uuid, "B-3");
}

// A text that fails as a whole gives no request list and one error, unlike a bad entry inside a
// valid array, which costs just that entry.
TEST(OfflineQueueFormat, WholeTextsThatDoNotDecode) {
  struct Case {
    const char* text;
    const char* error;
  };
  // The second text is cut off after a token-like value, to catch an error message that repeats
  // what the parser last read. The fourth is a JSON string that merely contains brackets, and null
  // is valid JSON but no array.
  const std::vector<Case> cases = {
      {"", "not valid JSON"},
      {"[{\"uuid\":\"Bearer SECRET-TOKEN\"", "not valid JSON"},
      {"{\"uuid\":\"A\",\"method\":\"GET\",\"url\":\"u\"}", "not a JSON array"},
      {"\"[]\"", "not a JSON array"},
      {"null", "not a JSON array"},
  };
  for (const Case& c : cases) {
    const auto decoding = decodeOfflineQueue(c.text);
    EXPECT_FALSE(decoding.requests) << c.text;
    ASSERT_EQ(decoding.errors.size(), 1u) << c.text;
    EXPECT_NE(decoding.errors[0].find(c.error), std::string::npos) << decoding.errors[0];
    EXPECT_EQ(decoding.errors[0].find("SECRET"), std::string::npos) << "the file's content is never quoted";
  }
  // An empty array is a valid queue: the list is present and empty, with no error. Callers can
  // thus tell an empty queue from an unreadable one.
  const auto empty = decodeOfflineQueue("[]");
  ASSERT_TRUE(empty.requests);
  EXPECT_TRUE(empty.requests->empty());
  EXPECT_TRUE(empty.errors.empty());
}

// The good entries stand at positions 0 and 10, with nine bad ones between them, so decoding must
// go on after each failure. The account 18446744073709551615 is the largest unsigned 64-bit value
// and does not fit a signed one.
TEST(OfflineQueueFormat, EntriesThatDoNotDecodeAreSkippedOneByOne) {
  const auto decoding = decodeOfflineQueue(R"([
    {"uuid":"G-1","method":"POST","url":"https://h/a","headers":{"K":"V"},"body":"YWI="},
    5,
    {"uuid":1,"method":"POST","url":"https://h/b"},
    {"uuid":"X","method":"POST"},
    {"uuid":"X","method":"POST","url":"https://h/c","headers":{"K":1}},
    {"uuid":"X","method":"POST","url":"https://h/d","headers":["K"]},
    {"uuid":"X","method":"POST","url":"https://h/e","body":"not base64!"},
    {"uuid":"X","method":"POST","url":"https://h/f","body":7},
    {"uuid":"X","method":"POST","url":"https://h/h","account_id":"101"},
    {"uuid":"X","method":"POST","url":"https://h/i","account_id":18446744073709551615},
    {"uuid":"G-2","method":"GET","url":"https://h/g","headers":null,"body":null,"extra":{"ignored":true}}
  ])");
  ASSERT_TRUE(decoding.requests);
  ASSERT_EQ(decoding.requests->size(), 2u);
  EXPECT_EQ((*decoding.requests)[0],
            (NetworkRequest{"G-1", "POST", "https://h/a", std::map<std::string, std::string>{{"K", "V"}}, "ab"}));
  // A null headers or body member counts as absent, and an unknown member such as "extra" is
  // ignored.
  EXPECT_EQ((*decoding.requests)[1], (NetworkRequest{"G-2", "GET", "https://h/g", std::nullopt, std::nullopt}));
  ASSERT_EQ(decoding.errors.size(), 9u);
  for (std::size_t i = 0; i < decoding.errors.size(); ++i) {
    // Searching backwards from position 0 tests for a prefix. Error i belongs to entry i + 1
    // because entry 0 decoded.
    EXPECT_EQ(decoding.errors[i].rfind("entry " + std::to_string(i + 1) + " skipped: ", 0), 0u) << decoding.errors[i];
  }
}

TEST(OfflineQueueFormat, MakeDrawsAnUpperCaseUuid) {
  const NetworkRequest a = NetworkRequest::make("POST", "https://h/", std::nullopt, std::nullopt);
  const NetworkRequest b = NetworkRequest::make("POST", "https://h/", std::nullopt, std::nullopt);
  // 32 hexadecimal digits and 4 hyphens make 36 characters.
  ASSERT_EQ(a.uuid.size(), 36u);
  for (char c : a.uuid) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << a.uuid;
  EXPECT_NE(a.uuid, b.uuid);
}

// The header map tells keys apart by case, so four spellings can stand side by side and all must
// go. The match is on the whole name: "Authorization-Hint" merely begins with it and stays.
TEST(OfflineQueueFormat, RemoveAuthorizationIgnoresCase) {
  NetworkRequest request{"U", "POST", "https://h/",
                         std::map<std::string, std::string>{{"Authorization", "a"},
                                                            {"authorization", "b"},
                                                            {"AUTHORIZATION", "c"},
                                                            {"aUtHoRiZaTiOn", "d"},
                                                            {"Authorization-Hint", "kept"},
                                                            {"Lexora-Request-Triggered", "kept"}},
                         std::nullopt};
  removeAuthorization(request);
  EXPECT_EQ(*request.headers, (std::map<std::string, std::string>{{"Authorization-Hint", "kept"},
                                                                  {"Lexora-Request-Triggered", "kept"}}));
}

TEST(UrlOrigin, Table) {
  struct Case {
    const char* url;
    std::optional<UrlOrigin> origin;
  };
  // Scheme and host come back in lower case, and a missing or empty port becomes 443 or 80. URLs
  // with user information are refused, because the real host is what follows the @. Ports 0 and
  // 65536 lie just outside the valid range. The literal with \xbc is split so that the following
  // "c" is not read as another hexadecimal digit.
  const std::vector<Case> cases = {
      {"https://api.lexora.app/api/v18/save/", UrlOrigin{"https", "api.lexora.app", 443}},
      {"HTTPS://API.Lexora.App:443", UrlOrigin{"https", "api.lexora.app", 443}},
      {"http://127.0.0.1:8787/x?y=1#z", UrlOrigin{"http", "127.0.0.1", 8787}},
      {"http://[::1]:9/", UrlOrigin{"http", "[::1]", 9}},
      {"http://host:/", UrlOrigin{"http", "host", 80}},
      {"https://api.lexora.app?next=https://evil.example", UrlOrigin{"https", "api.lexora.app", 443}},
      {"https://api.lexora.app@evil.example/", std::nullopt},
      {"https://user:pw@api.lexora.app/", std::nullopt},
      {"ftp://api.lexora.app/", std::nullopt},
      {"not a url", std::nullopt},
      {"api.lexora.app/path", std::nullopt},
      {"https://", std::nullopt},
      {"https:///path", std::nullopt},
      {"https://api.lexora.app/a b", std::nullopt},
      {"https://api.lexora.app/\r\nX: y", std::nullopt},
      {"https://api.lexora.app:0/", std::nullopt},
      {"https://api.lexora.app:65536/", std::nullopt},
      {"https://api.lexora.app:44x/", std::nullopt},
      {"https://[::1/", std::nullopt},
      {"https://[zz]/", std::nullopt},
      {"https://api.lexora.app\\@evil.example/", std::nullopt},
      {"https://b\xc3\xbc" "cher.example/", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parseUrlOrigin(c.url), c.origin) << c.url;
}

// The whole 127.x.x.x range counts as loopback, and localhost in either case. "127.0.0.1.example"
// is a host name that merely starts like an address, so a prefix test would get it wrong.
TEST(UrlOrigin, Loopback) {
  EXPECT_TRUE(isLoopbackUrl("http://127.0.0.1:8787"));
  EXPECT_TRUE(isLoopbackUrl("http://127.1.2.3/"));
  EXPECT_TRUE(isLoopbackUrl("http://LOCALHOST:80"));
  EXPECT_TRUE(isLoopbackUrl("http://[::1]:8787"));
  EXPECT_FALSE(isLoopbackUrl("https://api.lexora.app"));
  EXPECT_FALSE(isLoopbackUrl("http://128.0.0.1/"));
  EXPECT_FALSE(isLoopbackUrl("http://127.0.0.1.example/"));
  EXPECT_FALSE(isLoopbackUrl("not a url"));
}

}  // namespace
}  // namespace lexora
