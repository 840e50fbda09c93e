// The operations that callers use on top of the provider: the data service's save, save update
// and reader view, and analytics events, each against the scripted service.
#include <gtest/gtest.h>

#include <set>

#include "provider_world.h"
#include "shared/service/provider/analytics.h"
#include "shared/service/core/data_service.h"

namespace lexora::testing {
namespace {

using SaveResult = std::pair<std::optional<UserSaveRequest>, std::optional<DataServiceError>>;
using ContentResult = std::pair<std::optional<Content>, std::optional<DataServiceError>>;

// service_ is declared before world_ because world_ is built from its base URL. Members are
// destroyed in reverse, so the world goes first and the service outlives the client that talks to
// it.
class OperationsTest : public ::testing::Test {
 protected:
  void SetUp() override { world_.appStores(storedLogin(42, std::string("acc-x"), std::string("ref-x"))); }

  // Scripts one fixed reply for whatever request comes next. The lambda holds copies of status and
  // body because it runs after this call has returned. Calling it again between requests changes
  // the answer, which the reader view test does for each of its rows.
  void answer(int status, std::string body) {
    service_.script([status, body](const Received&) { return Reply{status, body}; });
  }

  // Result cannot be deduced from the arguments, so callers name it, as in run<SaveResult>. Start
  // receives the completion and must pass it to exactly one operation.
  template <class Result, class Start>
  Result run(Start start) {
    Calls<Result> calls(1);
    start(calls.pairCompletion(0, world_.main()));
    // EXPECT is used because the ASSERT macros can only return from a void function. A timeout is
    // recorded as a failure and the function still returns.
    EXPECT_TRUE(world_.pump([&] { return calls.allDone(); }));
    world_.main().runUntilIdle();  // a second completion would be queued by now
    calls.expectEachOnce();
    // If no completion ran, the caller gets a pair of two empty optionals, so a test's
    // ASSERT_TRUE(record) stops it before it reads a missing record.
    return calls[0].value_or(Result{});
  }

  ScriptedService service_;
  ProviderWorld world_{service_.baseUrl()};
};

TEST_F(OperationsTest, SaveSendsTheUrlAndMapsTheWholeAnswer) {
  answer(201, R"({"id":5,"content_id":9})");
  auto [record, error] = run<SaveResult>([&](auto done) {
    DataService::save(world_.provider(), "https://example.com/a", std::nullopt, std::nullopt, std::nullopt, done);
  });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, 5);
  // The answer's two ids differ, 5 and 9, so a mapping that swapped them would be noticed.
  EXPECT_EQ(record->content_id, 9);
  EXPECT_FALSE(error);
  auto sent = service_.received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path, "/api/v18/save/");
  // The comparison is exact: the three arguments passed as nullopt must leave no key in the body,
  // not even a null one.
  EXPECT_EQ(sent[0].bodyJson(), (json{{"url", "https://example.com/a"}}));
}

TEST_F(OperationsTest, SaveWithHtmlAndAnErrorList) {
  // A 200 whose body has both an id and an error list fills both halves of the pair. Callers
  // therefore cannot take a present record to mean that there was no error.
  answer(200, R"({"errors":[{"message":"m","code":"c"}],"id":5})");
  auto [record, error] = run<SaveResult>([&](auto done) {
    DataService::save(world_.provider(), "https://example.com/a", std::string("<p>"), std::string("UA/1"), std::nullopt,
                      done);
  });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, 5);
  // Two optionals are tested here, the error and its list, since an error can also come without a
  // list. Both must be set before the list is dereferenced below.
  ASSERT_TRUE(error && error->errors);
  ASSERT_EQ(error->errors->size(), 1u);
  EXPECT_EQ((*error->errors)[0].message, "m");
  EXPECT_EQ(error->statusCode, 200);
  EXPECT_EQ(service_.received()[0].bodyJson(),
            (json{{"url", "https://example.com/a"}, {"html", "<p>"}, {"user_agent", "UA/1"}}));
}

TEST_F(OperationsTest, SavePutAddressesTheSavedItem) {
  answer(200, R"({"id":42,"content_id":9})");
  ContentSaveDetails details;
  // Only the library state is set; archived goes out as the number 2.
  details.libraryState = LibraryState::archived;
  auto [record, error] =
      run<SaveResult>([&](auto done) { DataService::savePut(world_.provider(), 42, details, done); });
  ASSERT_TRUE(record);
  EXPECT_EQ(record->id, 42);
  EXPECT_FALSE(error);
  auto sent = service_.received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "PUT");
  EXPECT_EQ(sent[0].path, "/api/v18/save/42/");
  // Unlike a save, an update sends its unset fields as explicit nulls, so each key of the details
  // is present in the body.
  EXPECT_EQ(sent[0].bodyJson(), (json{{"library_state", 2},
                                      {"is_favorited", nullptr},
                                      {"tags", nullptr},
                                      {"note", nullptr},
                                      {"swhighlight", nullptr}}));
}

TEST_F(OperationsTest, ReaderViewMapsTheContentAtItsKey) {
  // contentId and error are separate expectations, because a record and an error can come
  // together. An unset contentId means that no record may be returned.
  struct Case {
    const char* body;
    int status;
    std::optional<std::int64_t> contentId;
    bool error;
  };
  // The rows cross the body with the status. A mappable body with status 500 gives both content 3
  // and an error, while an unmappable body with status 200 gives only an error, which still
  // carries status 200.
  const Case cases[] = {
      {R"({"content":{"id":77}})", 200, 77, false},
      {R"({"other":1})", 200, std::nullopt, true},         // nothing to map: a mapping failure
      {R"({"content":"text"})", 200, std::nullopt, true},  // the same
      {R"({"content":{"id":3}})", 500, 3, true},
      {"", 503, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    answer(c.status, c.body);
    auto [record, error] = run<ContentResult>([&](auto done) {
      // The html argument is an empty string, not nullopt. The body check after the loop expects
      // an html key with an empty value, so empty and unset must stay distinct.
      DataService::readerView(world_.provider(), "https://example.com/a", std::string(""), std::nullopt, done);
    });
    EXPECT_EQ(record.has_value(), c.contentId.has_value());
    if (record && c.contentId) {
      EXPECT_EQ(record->id, *c.contentId);
    }
    EXPECT_EQ(error.has_value(), c.error);
    if (error) {
      EXPECT_EQ(error->statusCode, c.status);
    }
  }
  // The service has kept the requests of the earlier rows too, so back() picks the one from the
  // last row.
  auto sent = service_.received();
  EXPECT_EQ(sent.back().path, "/api/v18/reader_view/");
  EXPECT_EQ(sent.back().bodyJson(), (json{{"url", "https://example.com/a"}, {"html", ""}}));
}

TEST_F(OperationsTest, ATransportFailureCompletesWithStatusZero) {
  // This test needs a world whose port accepts no connection, so it builds its own and leaves the
  // fixture's unused. No login is stored in it.
  ProviderWorld offline(closedPortUrl());
  Calls<SaveResult> calls(1);
  DataService::save(offline.provider(), "https://example.com/a", std::nullopt, std::nullopt, std::nullopt,
                    calls.pairCompletion(0, offline.main()));
  ASSERT_TRUE(offline.pump([&] { return calls.allDone(); }));
  calls.expectEachOnce();
  EXPECT_FALSE(calls[0]->first);
  ASSERT_TRUE(calls[0]->second && calls[0]->second->networkError);
  EXPECT_EQ(calls[0]->second->networkError->kind(), platform::NetError::Kind::Transport);
  // No answer arrived, so there is no HTTP status to report and the field stays 0. The cause is in
  // networkError instead.
  EXPECT_EQ(calls[0]->second->statusCode, 0);
  // The caller is told of the failure, and the save is still held in the offline queue.
  EXPECT_EQ(offline.enqueued().size(), 1u);
}

TEST(Analytics, Vocabulary) {
  std::set<std::string_view> events;
  // Casting the index works because the enumerators are numbered from 0 without gaps. Two events
  // with the same display name would collapse in the set and bring its size below 167.
  for (std::size_t i = 0; i < kTrackingEventCount; ++i) events.insert(displayName(static_cast<TrackingEvent>(i)));
  EXPECT_EQ(events.size(), 167u);
  EXPECT_EQ(displayName(TrackingEvent::onboardClaimHandle), "Onboard Claim Handle");
  EXPECT_EQ(displayName(TrackingEvent::onboardingQueueCardDismisssClick), "Onboarding Queue Card Dismisss Click");
  EXPECT_EQ(displayName(TrackingEvent::savesContent), "Saves Content");
  EXPECT_EQ(displayName(TrackingEvent::referralUserPastedLink), "Referral User Pasted Link");

  std::set<std::string_view> params;
  for (std::size_t i = 0; i < kTrackingServiceParamNameCount; ++i) {
    auto name = static_cast<TrackingServiceParamName>(i);
    params.insert(displayName(name));
    // The lookup must invert displayName for each parameter, which is possible only while no two
    // parameters share a name.
    EXPECT_EQ(trackingServiceParamName(displayName(name)), name);
  }
  EXPECT_EQ(params.size(), 29u);
  // The text is not derived from the enumerator: pushContentId is shown without the word push.
  EXPECT_EQ(displayName(TrackingServiceParamName::pushContentId), "Content Id");
  // The lookup is exact and case-sensitive: "URL" is found, while "url" and the empty string give
  // nullopt.
  EXPECT_EQ(trackingServiceParamName("URL"), TrackingServiceParamName::url);
  EXPECT_EQ(trackingServiceParamName("url"), std::nullopt);
  EXPECT_EQ(trackingServiceParamName(""), std::nullopt);
}

TEST_F(OperationsTest, TrackEventSendsDisplayNames) {
  // Unset params and empty params are different inputs: the former leaves event_params out of the
  // body, the latter sends it as an empty object. The two firstSession rows show this.
  struct Case {
    TrackingEvent event;
    std::optional<TrackingParams> params;
    json body;
  };
  const Case cases[] = {
      {TrackingEvent::activeSession,
       TrackingParams{{TrackingServiceParamName::context, "iOS Extension"}},
       {{"event_name", "Active Session"}, {"event_params", {{"Context", "iOS Extension"}}}}},
      {TrackingEvent::savesContent,
       TrackingParams{{TrackingServiceParamName::url, "https://example.com/a"},
                      {TrackingServiceParamName::saveMethod, "iOS Extension"}},
       {{"event_name", "Saves Content"},
        {"event_params", {{"URL", "https://example.com/a"}, {"Save Method", "iOS Extension"}}}}},
      {TrackingEvent::firstSession, std::nullopt, {{"event_name", "First Session"}}},
      {TrackingEvent::firstSession,
       TrackingParams{},
       {{"event_name", "First Session"}, {"event_params", json::object()}}},
  };
  answer(200, "{}");
  for (const auto& c : cases) {
    // trackEvent is given no completion, so the arrival at the service is the only sign that it
    // was sent. The count is taken first because requests of earlier rows remain in it.
    const std::size_t before = service_.count("/api/v18/track/");
    trackEvent(world_.provider(), c.event, c.params);
    ASSERT_TRUE(world_.pump([&] { return service_.count("/api/v18/track/") == before + 1; }));
    EXPECT_EQ(service_.received("/api/v18/track/").back().bodyJson(), c.body);
  }
}

}  // namespace
}  // namespace lexora::testing
