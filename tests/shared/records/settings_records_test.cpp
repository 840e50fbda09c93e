// Departures of the settings and configuration records from the common rules.
#include <gtest/gtest.h>

#include "round_trip.h"

#include <stdlib.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "common/temp_folder.h"
#include "shared/context/process_options.h"
#include "shared/records/configuration.h"
#include "shared/records/settings.h"

namespace lexora {
namespace {

// Every key of the record, in mapping order: written back it gives the same text, and the
// store's values give the same record.
TEST(SettingsRecords, RoundTripOfEveryKey) {
  struct Row {
    const char* className;
    const char* json;
  };
  // The Settings row uses values a fresh record does not have, such as audioAutoplay false and
  // playbackRate 1.5 against true and 1.0, so a key that is not read would show up as its default.
  const Row rows[] = {
      {"Settings",
       R"({"darkMode":2,"styleFont":"Georgia","styleFontSizeMultiplier":1.25,"styleSpacing":3.5,)"
       R"("libraryUpdatesRefreshNextPage":4,"libraryUpdatesFeedTimestamp":"2024-03-04T05:06:07Z",)"
       R"("libraryUpdatesFeedSyncComplete":true,"libraryUpdatesFullSyncNextPage":9,)"
       R"("inboxLastAccess":"2024-03-05T00:00:00Z","playbackRate":1.5,"libraryVersion":17,)"
       R"("audioAutoplay":false,"audioAutoArchive":true,"queueSortOrder":1,"inboxSourcesSortOrder":2,)"
       R"("articleMaxReadableWidth":500.5,"queueIsShowingInProgress":true})"},
      {"NotificationSettings",
       R"({"id":12,"roundup":true,"your_writers":false,"new_follower":true,"new_reply":false,"new_like":true})"},
      {"OnboardingTopic", R"({"id":3,"name":"Science","order":2})"},
      {"OnboardingWriter",
       R"({"id":4,"avatar_photo":"https://a/p.png","name":"Ada L","first_name":"Ada","last_name":"L","topics":[3,7]})"},
      {"OnboardingConfig",
       R"({"topics":[{"id":3,"name":"Science","order":0},{"id":1,"name":"Art","order":1}],)"
       R"("writers":[{"id":4,"avatar_photo":"","name":"W","first_name":"","last_name":"","topics":[]}]})"},
      {"ForceUpgrade", R"({"must_upgrade":true,"app_store_link":"https://store/app"})"},
      {"ClientConfig", R"({"force_upgrade":{"must_upgrade":false,"app_store_link":"https://store/app"}})"},
  };
  for (const auto& row : rows) testing::expectRoundTrip(row.className, row.json);
}

TEST(Settings, ReadableWidthFollowsTheMainScreenUpTo650) {
  struct Case {
    double screen;
    float width;
  };
  // Widths below the cap pass unchanged, fractions included, and 1024 is cut to 650. Comparisons
  // with NaN are false, so the result of a cap depends on how it is written; this case fixes it at
  // 650, like the infinite width.
  const Case cases[] = {{390, 390}, {649.5, 649.5F}, {650, 650}, {1024, 650}, {std::nan(""), 650}, {HUGE_VAL, 650}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screen);
    EXPECT_EQ(Settings(c.screen).raw_articleMaxReadableWidth, c.width);
  }
  // Reading keeps the width of the screen the record was made for.
  Settings s(1024);
  // A null width is unusable. The expected 650 comes from the 1024 passed to the constructor;
  // falling back to a default-made record would give 393.
  readInto(s, Json::parse(R"({"articleMaxReadableWidth": null})"));
  EXPECT_EQ(s.articleMaxReadableWidth(), 650);
}

// A device root for this process holding device.json, restored afterwards.
class DeviceRoot {
 public:
  DeviceRoot() {
    // Read before the variable is overwritten. The folder already exists by then, because members
    // are built before the constructor body runs.
    old_ = processEnvironment()("LEXORA_HOME");
    ::setenv("LEXORA_HOME", root_.path().c_str(), 1);
  }
  ~DeviceRoot() {
    // Sets the old value again or, if there was none, removes the variable, since unset and empty
    // are different states. This runs before the folder member is destroyed, so the variable stops
    // naming it first.
    if (old_) {
      ::setenv("LEXORA_HOME", old_->c_str(), 1);
    } else {
      ::unsetenv("LEXORA_HOME");
    }
  }
  // A copy would restore the environment a second time, possibly after later changes.
  DeviceRoot(const DeviceRoot&) = delete;
  DeviceRoot& operator=(const DeviceRoot&) = delete;

  // The test asserts this before writing, as the path of device.json is built from the folder's
  // path.
  bool made() const { return !root_.path().empty(); }

  void setScreenWidth(int width) const {
    // The temporary stream closes at the end of the statement, so the file is complete on return;
    // a second call replaces the earlier content.
    std::ofstream(root_ / "device.json") << R"({"screenWidth": )" << width << "}";
  }

 private:
  testing::TempFolder root_{"lexora-device"};
  // Empty when LEXORA_HOME was not set beforehand.
  std::optional<std::string> old_;
};

// The device's screen reaches a record only through a screen that asks its context for the width
// (mainScreenWidth()): a device with another screen, whatever LEXORA_HOME says, never changes
// what records write.
TEST(Settings, WrittenFormsNeverDependOnTheDevice) {
  // Taken before the device root is in place, as the text that later ones must equal.
  const std::string before = toJson(Settings()).dump();
  DeviceRoot device;
  ASSERT_TRUE(device.made());
  device.setScreenWidth(1024);
  EXPECT_EQ(Settings().raw_articleMaxReadableWidth, 393);  // a device without settings
  EXPECT_EQ(toJson(Settings()).dump(), before);
  EXPECT_EQ(fromJson<Settings>(Json::object()).raw_articleMaxReadableWidth, 393);
  // Both device widths would be visible if they leaked in: 1024 would give 650 and 320 would give
  // 320, neither of them 393.
  device.setScreenWidth(320);
  EXPECT_EQ(toJson(fromJson<Settings>(Json::object())).dump(), before);
}

TEST(Settings, DefaultsThatAreNotTheCommonOnes) {
  Settings s(390);
  EXPECT_EQ(s.raw_styleFont, "NewYork");
  EXPECT_EQ(s.raw_styleFontSizeMultiplier, 1.06F);
  EXPECT_EQ(s.raw_styleSpacing, 4.0F);
  EXPECT_EQ(s.raw_playbackRate, 1.0F);
  EXPECT_TRUE(s.raw_audioAutoplay);

  // Unusable values keep these defaults; an unusable optional cursor becomes absent.
  s.raw_libraryUpdatesRefreshNextPage = 3;
  // Only darkMode is usable here, cut from 2.7 to 2. Text is not converted to a number or a flag,
  // so "2" leaves playbackRate at 1.0, and "4" clears the cursor set to 3 above.
  readInto(s, Json::parse(R"({"darkMode": 2.7, "styleFont": null, "audioAutoplay": "no", "playbackRate": "2",)"
                          R"( "libraryUpdatesRefreshNextPage": "4"})"));
  EXPECT_EQ(s.raw_darkMode, 2);
  EXPECT_EQ(s.raw_styleFont, "NewYork");
  EXPECT_TRUE(s.raw_audioAutoplay);
  EXPECT_EQ(s.raw_playbackRate, 1.0F);
  EXPECT_FALSE(s.raw_libraryUpdatesRefreshNextPage);
}

TEST(Settings, CompanionsModifyTheStoredValue) {
  Settings s(390);
  // Assigning through the accessor has to reach the value that toJson writes; on a returned copy
  // the assignment would be lost.
  s.queueSortOrder() = 2;
  s.styleFont() = "Charter";
  EXPECT_EQ(toJson(s)["queueSortOrder"], 2);
  EXPECT_EQ(toJson(s)["styleFont"], "Charter");
}

TEST(NotificationSettings, EqualByIdAlone) {
  // The two records share an id but have different switches on, so comparing any of those would
  // make them unequal. Equal records also have to give equal hashes.
  auto a = fromJson<NotificationSettings>(Json::parse(R"({"id": 3, "roundup": true})"));
  auto b = fromJson<NotificationSettings>(Json::parse(R"({"id": 3, "new_like": true})"));
  EXPECT_TRUE(a.isEqual(&b));
  EXPECT_EQ(a.hashValue(), b.hashValue());
  b.id = 4;
  EXPECT_FALSE(a.isEqual(&b));
  // The persisted names are not keys.
  auto c = fromJson<NotificationSettings>(Json::parse(R"({"notification_roundup": true})"));
  EXPECT_FALSE(c.notification_roundup);
}

TEST(InboxContentSortOrder, ExactlyTheTwoRawStrings) {
  for (auto order : {InboxContentSortOrder::reverse_chron, InboxContentSortOrder::magic}) {
    // Each value must survive the way to its raw string and back.
    EXPECT_EQ(inboxContentSortOrderFromRaw(rawValue(order)), order);
  }
  EXPECT_EQ(rawValue(InboxContentSortOrder::reverse_chron), "reverse_chron");
  // Matching is exact: other case, a trailing space, a hyphen for the underscore and the empty
  // string all give no value.
  for (const char* raw : {"Magic", "MAGIC", "magic ", "", "reverse-chron", "0"}) {
    EXPECT_FALSE(inboxContentSortOrderFromRaw(raw)) << raw;
  }
}

TEST(ForceUpgrade, StorePageIsReadOnlyFromItsLinkKey) {
  auto f = fromJson<ForceUpgrade>(Json::parse(R"({"must_upgrade": true, "app_store_url": "y"})"));
  EXPECT_TRUE(f.must_upgrade);
  // The property is called app_store_url but its key is app_store_link, so a key with the
  // property's own name is ignored.
  EXPECT_FALSE(f.app_store_url);
  f = fromJson<ForceUpgrade>(Json::parse(R"({"app_store_link": "x", "app_store_url": "y"})"));
  // With both keys present the link key supplies the value, "x" and not "y".
  EXPECT_EQ(f.app_store_url, "x");
}

}  // namespace
}  // namespace lexora
