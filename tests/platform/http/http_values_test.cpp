/*
 * Checks the value types of the HTTP layer without a network: the header helpers, which work on an
 * ordered list of name and value pairs, and the errors and results that wrap a response or a
 * transport failure.
 */
#include <gtest/gtest.h>

#include "platform/http/http.h"

namespace lexora::platform {
namespace {

TEST(HttpHeadersTest, LookupReplaceAndRemoveIgnoreCase) {
  HttpHeaders headers{{"Content-Type", "text/plain"}, {"X-A", "1"}, {"x-a", "2"}, {"Accept", "*/*"}};
  EXPECT_EQ(headerValue(headers, "content-type"), "text/plain");
  // With "X-A" and "x-a" both present, the first entry in list order wins, so the value is "1" and
  // not "2".
  EXPECT_EQ(headerValue(headers, "X-A"), "1");
  EXPECT_EQ(headerValue(headers, "Missing"), std::nullopt);

  setHeader(headers, "X-a", "3");  // replaces both variants, at the first one's place
  EXPECT_EQ(headers, (HttpHeaders{{"Content-Type", "text/plain"}, {"X-a", "3"}, {"Accept", "*/*"}}));

  // A name not yet in the list is appended at the end.
  setHeader(headers, "New", "v");
  EXPECT_EQ(headers.back(), (std::pair<std::string, std::string>{"New", "v"}));

  removeHeader(headers, "CONTENT-TYPE");
  // Removing a name that is absent leaves the list as it is.
  removeHeader(headers, "absent");
  EXPECT_EQ(headers, (HttpHeaders{{"X-a", "3"}, {"Accept", "*/*"}, {"New", "v"}}));
}

// Spaces and tabs at either end of the name are ignored, but a blank inside it counts:
// "Authorization " matches and "Author ization" does not.
TEST(HttpHeadersTest, BlanksAroundAFieldNameDoNotHideIt) {
  struct Case {
    const char* field;
    bool isAuthorization;
  };
  const Case cases[] = {
      {"Authorization", true},   {"authorization", true},   {"Authorization ", true}, {" AUTHORIZATION", true},
      {"Authorization\t", true}, {"Authorization-X", false}, {"Author ization", false}, {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    EXPECT_EQ(isHeaderNamed(c.field, "Authorization"), c.isAuthorization);
    HttpHeaders headers{{c.field, "Bearer stolen"}, {"Accept", "*/*"}};
    removeHeader(headers, "Authorization");
    // removeHeader has to match names by the same rule as isHeaderNamed, or a padded name would
    // survive the removal; Accept stays in both cases.
    EXPECT_EQ(headers.size(), c.isAuthorization ? 1u : 2u);
  }
}

TEST(HttpErrorsTest, DescriptionsAndCases) {
  auto offline = TransportError::make(TransportError::Code::NotConnectedToInternet);
  EXPECT_EQ(offline.description, "The Internet connection appears to be offline.");
  EXPECT_EQ(offline.domain, "NSURLErrorDomain");
  EXPECT_EQ(static_cast<int>(offline.code), -1009);

  // A transport failure describes itself by its underlying error, whatever its domain.
  TransportError custom{static_cast<TransportError::Code>(0), "Token refresh failed", "refresh went wrong"};
  auto transport = NetError::transport(custom);
  EXPECT_EQ(transport.kind(), NetError::Kind::Transport);
  EXPECT_EQ(transport.description(), "refresh went wrong");
  EXPECT_FALSE(transport.response().has_value());
  EXPECT_EQ(transport.transportError()->domain, "Token refresh failed");

  HttpResponse answer;
  answer.statusCode = 500;
  auto status = NetError::statusCode(answer);
  EXPECT_EQ(status.kind(), NetError::Kind::StatusCode);
  EXPECT_EQ(status.response()->statusCode, 500);
  EXPECT_FALSE(status.description().empty());
  // Both errors wrap the same response, so the difference in text has to come from the kind.
  EXPECT_NE(NetError::jsonMapping(answer).description(), status.description());

  auto request = NetError::requestMapping("bad url");
  EXPECT_EQ(request.kind(), NetError::Kind::RequestMapping);
  // The text passed in is read back through detail().
  EXPECT_EQ(request.detail(), "bad url");

  auto ok = HttpResult::success(answer);
  auto failed = HttpResult::failure(status);
  EXPECT_TRUE(ok.isSuccess());
  EXPECT_FALSE(failed.isSuccess());
  EXPECT_EQ(failed.error().kind(), NetError::Kind::StatusCode);
}

}  // namespace
}  // namespace lexora::platform
