#include "platform/widgethost/widget_host.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace lexora::platform::widgethost {
namespace {

using namespace std::chrono_literals;

struct TestEntry {
  EntryDate date;
  int value = 0;
};
static_assert(TimelineEntry<TestEntry>);

const EntryDate kNow = std::chrono::sys_days{std::chrono::year{2024} / 3 / 15};

// Answers as told, and keeps every context it was given.
class ScriptedProvider final : public TimelineProvider<TestEntry> {
 public:
  int answers = 1;          // completions called per request
  bool keepForLater = false;  // keep the completion instead of calling it
  std::vector<Context> contexts;
  std::function<void(TestEntry)> keptSnapshot;
  std::function<void(Timeline<TestEntry>)> keptTimeline;

  TestEntry placeholder(const Context& context) override {
    contexts.push_back(context);
    return {kNow, 0};
  }
  void getSnapshot(const Context& context, const std::function<void(TestEntry)>& completion) override {
    contexts.push_back(context);
    if (keepForLater) keptSnapshot = completion;
    for (int i = 0; i < answers && !keepForLater; ++i) completion({kNow, i + 1});
  }
  void getTimeline(const Context& context, const std::function<void(Timeline<TestEntry>)>& completion) override {
    contexts.push_back(context);
    if (keepForLater) keptTimeline = completion;
    for (int i = 0; i < answers && !keepForLater; ++i) {
      completion({{{kNow, i + 1}}, ReloadPolicy::after(kNow + 1h)});
    }
  }
};

StaticConfiguration mediumAndLarge() {
  return {"kind", "Name", "What it does", {WidgetFamily::systemMedium, WidgetFamily::systemLarge}};
}

TEST(WidgetFamilyTest, NamesAreTheSystemsAndReadBackExactly) {
  const std::vector<std::string_view> expected = {"systemSmall",       "systemMedium",         "systemLarge",
                                                  "systemExtraLarge",  "accessoryCircular",    "accessoryRectangular",
                                                  "accessoryInline"};
  ASSERT_EQ(allFamilies().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(familyName(allFamilies()[i]), expected[i]);
    EXPECT_EQ(familyFromName(expected[i]), allFamilies()[i]);
  }
  for (std::string_view other : {"", "SystemMedium", "systemmedium", "medium", "systemMedium ", "systemHuge"}) {
    EXPECT_FALSE(familyFromName(other).has_value()) << other;
  }
}

TEST(WidgetFamilyTest, StylesReadBackByName) {
  for (auto style : {UserInterfaceStyle::unspecified, UserInterfaceStyle::light, UserInterfaceStyle::dark}) {
    EXPECT_EQ(styleFromName(styleName(style)), style);
  }
  EXPECT_EQ(styleName(UserInterfaceStyle::dark), "dark");
  EXPECT_FALSE(styleFromName("Dark").has_value());
  EXPECT_FALSE(styleFromName("").has_value());
}

TEST(WidgetFamilyTest, OnlyHomeScreenFamiliesHaveADisplaySize) {
  EXPECT_EQ(displaySize(WidgetFamily::systemSmall), (Size{158, 158}));
  EXPECT_EQ(displaySize(WidgetFamily::systemMedium), (Size{338, 158}));
  EXPECT_EQ(displaySize(WidgetFamily::systemLarge), (Size{338, 354}));
  for (auto family : {WidgetFamily::systemSmall, WidgetFamily::systemMedium, WidgetFamily::systemLarge}) {
    EXPECT_EQ(contentMargin(family), 16) << familyName(family);
  }
  for (auto family : {WidgetFamily::systemExtraLarge, WidgetFamily::accessoryCircular,
                      WidgetFamily::accessoryRectangular, WidgetFamily::accessoryInline}) {
    EXPECT_FALSE(displaySize(family).has_value()) << familyName(family);
    EXPECT_EQ(contentMargin(family), 0) << familyName(family);
  }
}

TEST(WidgetHostTest, RequestsCarryTheFamilyAndItsSize) {
  WidgetHost host(mediumAndLarge());
  ScriptedProvider provider;

  auto placeholder = host.placeholder(provider, WidgetFamily::systemMedium);
  auto snapshot = host.snapshot(provider, WidgetFamily::systemLarge);
  auto timeline = host.timeline(provider, WidgetFamily::systemMedium);

  ASSERT_TRUE(placeholder && snapshot && timeline);
  EXPECT_EQ(snapshot->value, 1);
  ASSERT_EQ(timeline->entries.size(), 1u);
  EXPECT_EQ(timeline->policy, ReloadPolicy::after(kNow + 1h));
  ASSERT_EQ(provider.contexts.size(), 3u);
  EXPECT_EQ(provider.contexts[0].family, WidgetFamily::systemMedium);
  EXPECT_EQ(provider.contexts[0].displaySize, (Size{338, 158}));
  EXPECT_EQ(provider.contexts[1].family, WidgetFamily::systemLarge);
  EXPECT_EQ(provider.contexts[1].displaySize, (Size{338, 354}));
}

TEST(WidgetHostTest, FamiliesTheWidgetDoesNotOfferAreNeverAsked) {
  StaticConfiguration configuration = mediumAndLarge();
  configuration.supportedFamilies.push_back(WidgetFamily::accessoryInline);  // offered, but not shown here
  WidgetHost host(configuration);
  ScriptedProvider provider;

  for (auto family : {WidgetFamily::systemSmall, WidgetFamily::accessoryInline}) {
    EXPECT_FALSE(host.supports(family));
    EXPECT_FALSE(host.context(family).has_value());
    EXPECT_FALSE(host.placeholder(provider, family).has_value());
    EXPECT_FALSE(host.snapshot(provider, family).has_value());
    EXPECT_FALSE(host.timeline(provider, family).has_value());
  }
  EXPECT_TRUE(provider.contexts.empty());
}

TEST(WidgetHostTest, TheFirstAnswerCountsAndNoAnswerGivesNone) {
  WidgetHost host(mediumAndLarge());
  ScriptedProvider twice;
  twice.answers = 2;
  EXPECT_EQ(host.snapshot(twice, WidgetFamily::systemMedium)->value, 1);
  EXPECT_EQ(host.timeline(twice, WidgetFamily::systemMedium)->entries.at(0).value, 1);

  ScriptedProvider silent;
  silent.answers = 0;
  EXPECT_FALSE(host.snapshot(silent, WidgetFamily::systemMedium).has_value());
  EXPECT_FALSE(host.timeline(silent, WidgetFamily::systemMedium).has_value());
}

TEST(WidgetHostTest, AnAnswerAfterTheRequestReturnedIsIgnored) {
  WidgetHost host(mediumAndLarge());
  ScriptedProvider late;
  late.keepForLater = true;
  EXPECT_FALSE(host.snapshot(late, WidgetFamily::systemMedium).has_value());
  EXPECT_FALSE(host.timeline(late, WidgetFamily::systemLarge).has_value());
  // The host's requests have ended; answering now touches nothing of theirs.
  late.keptSnapshot({kNow, 9});
  late.keptTimeline({{{kNow, 9}}, ReloadPolicy::never()});
}

}  // namespace
}  // namespace lexora::platform::widgethost
