// Result paths: what record and what error each kind of answer or failure gives, and on which
// queue the work runs.
#include "shared/service/core/data_service.h"

#include <gtest/gtest.h>

#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "shared/records/content.h"

namespace lexora {
namespace {

using platform::HttpResponse;
using platform::HttpResult;
using platform::NetError;
using platform::TransportError;

// Success here means only that a response arrived, so a 500 is built this way too and the code
// under test has to judge the status itself. A failure that already carries a status is built
// separately, through NetError::statusCode.
HttpResult answer(int status, std::string body) {
  HttpResponse r;
  r.statusCode = status;
  r.body = std::move(body);
  return HttpResult::success(std::move(r));
}

// A transport failure carries no response, which is why the tests expect status 0 for it.
HttpResult offline() {
  return HttpResult::failure(NetError::transport(TransportError::make(TransportError::Code::NotConnectedToInternet)));
}

// What a caller sees, condensed.
enum class ErrorKind { none, service, statusCode, jsonMapping, transport };

// Service errors are looked at first, and an empty error list still counts as one because only its
// presence is tested. The result none also covers an error that fits no other kind, such as a
// request that could not be built, so a test that needs an error there has to assert it
// separately.
ErrorKind kindOf(const std::optional<DataServiceError>& e) {
  if (!e) return ErrorKind::none;
  if (e->errors) return ErrorKind::service;
  if (!e->networkError) return ErrorKind::none;
  switch (e->networkError->kind()) {
    case NetError::Kind::StatusCode: return ErrorKind::statusCode;
    case NetError::Kind::JsonMapping: return ErrorKind::jsonMapping;
    case NetError::Kind::Transport: return ErrorKind::transport;
    default: return ErrorKind::none;
  }
}

// Drives the result handlers by hand on two run loops. Nothing runs on a loop until the test asks
// for it, so each step of the path, mapping on the utility loop and completion on the main loop,
// can be counted and checked in turn.
class ResultPathTest : public ::testing::Test {
 protected:
  ServiceQueues queues() { return {main_, utility_}; }

  // Maps on the utility loop, then completes on the main loop, checking each step's queue.
  template <class T, class Start>
  std::pair<std::optional<T>, std::optional<DataServiceError>> run(Start start) {
    // The outer optional says whether the completion has run at all; the inner ones say whether it
    // brought a record or an error. Without the outer one, a completion with neither would look
    // like no completion.
    std::optional<std::pair<std::optional<T>, std::optional<DataServiceError>>> got;
    start([&](std::optional<T> record, std::optional<DataServiceError> error) {
      EXPECT_TRUE(main_.isCurrent());
      EXPECT_FALSE(got) << "completed twice";
      got.emplace(std::move(record), std::move(error));
    });
    // The handler must only have queued work so far. The main loop is run first to show that the
    // completion is not queued before the mapping has happened.
    EXPECT_FALSE(got) << "an answer completes later";
    EXPECT_EQ(main_.runUntilIdle(), 0u) << "nothing on the main queue before the mapping";
    // Exactly one task, the mapping. It must not complete by itself, so got is still empty until
    // the main loop runs its own single task.
    EXPECT_EQ(utility_.runUntilIdle(), 1u);
    EXPECT_FALSE(got);
    EXPECT_EQ(main_.runUntilIdle(), 1u);
    // The expectations above do not stop the test, so a completion that did not come is turned
    // into an empty pair instead of reading an empty optional.
    if (!got) return {};
    return std::move(*got);
  }

  // Declared before the loops, which are constructed with it; it is therefore also destroyed after
  // them.
  platform::ManualClock clock_;
  platform::RunLoop main_{clock_};
  platform::RunLoop utility_{clock_};
};

TEST_F(ResultPathTest, AnswersGiveRecordAndError) {
  struct Case {
    int status;
    std::string body;
    std::optional<std::int64_t> id;  // the record's id, when there is a record
    ErrorKind error;
    // Compared only when the error carries a list, so rows with other errors leave it at 0.
    std::size_t serviceErrors = 0;
  };
  // Nested deeper than any reader accepts: unreadable like any other malformed body.
  const std::string deep = R"({"id":5,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // Record and error are decided separately. A body that is a JSON object gives a record, with id
  // 0 when it has none, even next to an error: 500 with {"id":3} yields both. Any other body gives
  // no record, with a mapping error for 200 or 204 and a status error for 302, 400, 500 or 502.
  // Service errors take precedence over the status, as 400 with an errors list shows, but they
  // need the right form: a list of plain texts or a numeric error_code is not counted, so 402 with
  // code 5 remains a status error.
  const Case cases[] = {
      {200, deep, std::nullopt, ErrorKind::jsonMapping},
      {400, deep, std::nullopt, ErrorKind::statusCode},
      {200, R"({"id":5,"content_id":9})", 5, ErrorKind::none},
      {201, R"({"id":6})", 6, ErrorKind::none},
      {200, R"({"errors":[]})", 0, ErrorKind::service, 0},
      {200, R"({"id":5,"errors":[{"message":"Bad URL","code":"invalid"},{"code":"x"}]})", 5, ErrorKind::service, 2},
      {200, R"({"errors":["text"]})", 0, ErrorKind::none},
      {200, R"({"error_code":"quota"})", 0, ErrorKind::service, 1},
      {200, R"({"error_code":12})", 0, ErrorKind::none},
      {200, "", std::nullopt, ErrorKind::jsonMapping},
      {204, "", std::nullopt, ErrorKind::jsonMapping},
      {200, "<html><body>Bad gateway</body></html>", std::nullopt, ErrorKind::jsonMapping},
      {200, "42", std::nullopt, ErrorKind::jsonMapping},
      {200, R"([{"id":1}])", std::nullopt, ErrorKind::jsonMapping},
      {500, "", std::nullopt, ErrorKind::statusCode},
      {502, "<html></html>", std::nullopt, ErrorKind::statusCode},
      {500, R"({"id":3})", 3, ErrorKind::statusCode},
      {400, R"({"errors":[{"message":"m"}]})", 0, ErrorKind::service, 1},
      {404, R"({"error_code":"not_found"})", 0, ErrorKind::service, 1},
      {402, R"({"error_code":5})", 0, ErrorKind::statusCode},
      {302, "", std::nullopt, ErrorKind::statusCode},
  };
  for (const auto& c : cases) {
    // The deeply nested body has more than 200000 characters, so the trace shows only the first
    // 60.
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body.substr(0, 60));
    auto [record, error] = run<UserSaveRequest>([&](auto done) {
      DataService::handleResult<UserSaveRequest>(answer(c.status, c.body), done, queues());
    });
    // Stops on a mismatch, so that c.id is known to hold a value wherever a record does.
    ASSERT_EQ(record.has_value(), c.id.has_value());
    if (record) {
      EXPECT_EQ(record->id, *c.id);
    }
    EXPECT_EQ(kindOf(error), c.error);
    if (error) {
      // The status is passed on with every kind of error, including 200 when the body could not be
      // mapped.
      EXPECT_EQ(error->statusCode, c.status);
      if (error->errors) {
        EXPECT_EQ(error->errors->size(), c.serviceErrors);
        // A caller sees either service errors or a network error, not both, even when the status
        // was 400.
        EXPECT_FALSE(error->networkError);
      }
      if (error->networkError) {
        // The network error keeps the response it came from, so its status must agree with the one
        // next to it.
        ASSERT_TRUE(error->networkError->response());
        EXPECT_EQ(error->networkError->response()->statusCode, c.status);
      }
    }
  }
}

TEST_F(ResultPathTest, ServiceErrorsKeepTheirFields) {
  auto [record, error] = run<UserSaveRequest>([&](auto done) {
    // Holds both forms of service error. The list wins and error_code adds no second entry, hence
    // the size of 1 below.
    DataService::handleResult<UserSaveRequest>(
        answer(400, R"({"errors":[{"message":"Bad URL","code":"invalid"}],"error_code":"ignored"})"), done, queues());
  });
  ASSERT_TRUE(error && error->errors);
  ASSERT_EQ(error->errors->size(), 1u);
  EXPECT_EQ((*error->errors)[0].message, "Bad URL");
  EXPECT_EQ((*error->errors)[0].code, "invalid");
  // The description joins both fields as message and then code in parentheses.
  EXPECT_EQ(error->description(), "Bad URL (invalid)");

  auto [r2, codeOnly] = run<UserSaveRequest>([&](auto done) {
    DataService::handleResult<UserSaveRequest>(answer(200, R"({"error_code":"quota"})"), done, queues());
  });
  ASSERT_TRUE(codeOnly && codeOnly->errors);
  // An error_code alone becomes a list of one error that has a code and no message.
  EXPECT_EQ((*codeOnly->errors)[0].code, "quota");
  EXPECT_FALSE((*codeOnly->errors)[0].message);
}

TEST_F(ResultPathTest, FailuresCompleteAtOnce) {
  struct Case {
    const char* what;
    HttpResult result;
    ErrorKind error;
    std::int64_t status;
  };
  HttpResponse unavailable;
  unavailable.statusCode = 503;
  // None of these has a body to map, so the handler is expected to call back directly without
  // using either queue. Only the 503 failure has a response to take a status from; the other two
  // report 0.
  const Case cases[] = {
      {"offline", offline(), ErrorKind::transport, 0},
      {"a status-code failure", HttpResult::failure(NetError::statusCode(unavailable)), ErrorKind::statusCode, 503},
      {"a request that could not be built", HttpResult::failure(NetError::requestMapping("bad path")), ErrorKind::none,
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    DataService::handleResult<UserSaveRequest>(
        c.result,
        [&](std::optional<UserSaveRequest> record, std::optional<DataServiceError> error) {
          ++calls;
          EXPECT_FALSE(record);
          ASSERT_TRUE(error);
          EXPECT_EQ(kindOf(error), c.error);
          EXPECT_EQ(error->statusCode, c.status);
          EXPECT_FALSE(error->errors);
        },
        queues());
    // Checked before any loop is run, so the single call must have come from inside handleResult.
    EXPECT_EQ(calls, 1);
    // Neither loop may hold a leftover task, which would be a second completion or a needless
    // mapping.
    EXPECT_EQ(utility_.runUntilIdle() + main_.runUntilIdle(), 0u);
  }
  int calls = 0;
  DataService::handleResult<UserSaveRequest>(
      offline(),
      [&](auto, std::optional<DataServiceError> error) {
        ++calls;
        ASSERT_TRUE(error);
        EXPECT_EQ(error->description(), "The Internet connection appears to be offline.");
      },
      queues());
  EXPECT_EQ(calls, 1);
}

TEST_F(ResultPathTest, ObjectsAtAKeyPath) {
  auto [content, none] = run<Content>([&](auto done) {
    // The record is taken from the object under "content", not from the top of the body; the key
    // path is the second argument.
    DataService::handleObjectResult<Content>(answer(200, R"({"content":{"id":3,"title":"T"}})"), "content", done,
                                             queues());
  });
  ASSERT_TRUE(content);
  EXPECT_EQ(content->id, 3);
  EXPECT_EQ(content->title, "T");
  EXPECT_FALSE(none);

  auto [nested, alsoNone] = run<UserSaveRequest>([&](auto done) {
    // Dots step through nested objects, as in the records' own keys: "a.b" finds {"id":4} two
    // levels down.
    DataService::handleObjectResult<UserSaveRequest>(answer(200, R"({"a":{"b":{"id":4}}})"), "a.b", done, queues());
  });
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->id, 4);
  EXPECT_FALSE(alsoNone);

  // A number, a missing key and an array at the path all give a mapping error and no record,
  // although the status is 200 and the body is valid JSON.
  for (const char* body : {R"({"content":5})", R"({})", R"({"content":[{"id":1}]})"}) {
    SCOPED_TRACE(body);
    auto [missing, error] = run<Content>(
        [&](auto done) { DataService::handleObjectResult<Content>(answer(200, body), "content", done, queues()); });
    EXPECT_FALSE(missing);
    EXPECT_EQ(kindOf(error), ErrorKind::jsonMapping);
  }
}

TEST_F(ResultPathTest, TagLists) {
  struct Case {
    const char* body;
    std::optional<std::vector<std::string>> names;
    ErrorKind error;
  };
  // An empty array is a valid, empty list, while a missing key or an object in its place gives no
  // list. One element that is not an object rejects the whole list. An errors key does not remove
  // the tags: both are delivered. The names "b", "a" show that the order of the answer is kept.
  const Case cases[] = {
      {R"({"tags":[{"name":"b"},{"name":"a"}]})", std::vector<std::string>{"b", "a"}, ErrorKind::none},
      {R"({"tags":[]})", std::vector<std::string>{}, ErrorKind::none},
      {R"({"tags":[{"name":"a"}],"errors":[]})", std::vector<std::string>{"a"}, ErrorKind::service},
      {R"({})", std::nullopt, ErrorKind::jsonMapping},
      {R"({"tags":[{"name":"a"},1]})", std::nullopt, ErrorKind::jsonMapping},
      {R"({"tags":{"name":"a"}})", std::nullopt, ErrorKind::jsonMapping},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto [tags, error] =
        run<List<Tag>>([&](auto done) { DataService::handleTagsResult(answer(200, c.body), done, queues()); });
    ASSERT_EQ(tags.has_value(), c.names.has_value());
    if (tags) {
      std::vector<std::string> names;
      // The name is optional; "?" stands in for a tag without one, so the lists still have equal
      // length and the gap is visible.
      for (const auto& t : *tags) names.push_back(t.name.value_or("?"));
      EXPECT_EQ(names, *c.names);
    }
    EXPECT_EQ(kindOf(error), c.error);
  }
}

TEST_F(ResultPathTest, LoginsMapAtOnce) {
  struct Case {
    const char* what;
    HttpResult result;
    std::optional<std::string> access;  // the login's token, when there is a login
    ErrorKind error;
  };
  // A login exists only for the answer with tokens. The 401 body has no errors or error_code key,
  // so its status decides, while error_code is reported as a service error even with status 200.
  const Case cases[] = {
      {"new tokens", answer(200, R"({"access_token":"A","refresh_token":"R"})"), "A", ErrorKind::none},
      {"a 401 with a body", answer(401, R"({"detail":"expired"})"), std::nullopt, ErrorKind::statusCode},
      {"an error body", answer(200, R"({"error_code":"token_not_valid"})"), std::nullopt, ErrorKind::service},
      {"an empty answer", answer(200, ""), std::nullopt, ErrorKind::jsonMapping},
      {"offline", offline(), std::nullopt, ErrorKind::transport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    // Takes no queues, unlike the other mapping handlers: mapping and completion both happen
    // inside the call, so the count can be checked right after it.
    DataService::handleLoginResult(c.result, [&](std::optional<Login> login, std::optional<DataServiceError> error) {
      ++calls;
      if (c.access) {
        ASSERT_TRUE(login);
        EXPECT_EQ(login->access_token, c.access);
      }
      EXPECT_EQ(kindOf(error), c.error);
    });
    EXPECT_EQ(calls, 1) << "synchronous";
  }
}

TEST_F(ResultPathTest, EmptyResultsOnlyReportErrors) {
  struct Case {
    const char* what;
    HttpResult result;
    ErrorKind error;
  };
  // The body is not required to be JSON here. An empty or HTML answer with status 200 is no error,
  // while handleResult reports a mapping error for the same answers; an error_code in the body is
  // still found.
  const Case cases[] = {
      {"an empty 200", answer(200, ""), ErrorKind::none},
      {"an HTML 200", answer(200, "<html></html>"), ErrorKind::none},
      {"an error code", answer(200, R"({"error_code":"x"})"), ErrorKind::service},
      {"a 500", answer(500, ""), ErrorKind::statusCode},
      {"offline", offline(), ErrorKind::transport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int calls = 0;
    DataService::handleEmptyResult(c.result, [&](std::optional<DataServiceError> error) {
      ++calls;
      EXPECT_EQ(kindOf(error), c.error);
    });
    // No loop has been run, so the completion must have been called inside handleEmptyResult.
    EXPECT_EQ(calls, 1);
    DataService::handleEmptyResult(c.result);  // without a completion: ignored
  }
}

}  // namespace
}  // namespace lexora
