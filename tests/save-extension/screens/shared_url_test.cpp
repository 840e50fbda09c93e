// The shared URL: saved as the user shared it, logged and tracked without its user information.
#include <gtest/gtest.h>

#include "save_screen_world.h"

namespace lexora::save::testing {
namespace {

namespace types = ext::types;

struct SharedUrlCase {
  const char* name;
  Representation shared;
  std::string saved;    // what the save and the reader view send
  std::string logged;   // after "Attempting to save url: "
  std::string tracked;  // the "URL" of "Saves Content" and "Content Click"
};

void PrintTo(const SharedUrlCase& c, std::ostream* os) { *os << c.name; }

class SharedUrlTable : public SaveScreenTest, public ::testing::WithParamInterface<SharedUrlCase> {};

TEST_P(SharedUrlTable, SavedWholeLoggedAndTrackedWithoutUserInformation) {
  const auto& c = GetParam();
  attachment({c.shared});
  showSaveScreen();
  ASSERT_TRUE(waitForHandOver());
  ASSERT_EQ(service.saves.size(), 1u);
  EXPECT_EQ(service.saves[0].url, c.saved);
  ASSERT_EQ(service.readerViews.size(), 1u);
  EXPECT_EQ(service.readerViews[0].url, c.saved);
  const auto* attempt = service.findLog("Attempting to save url: ");
  ASSERT_NE(attempt, nullptr);
  EXPECT_EQ(attempt->message, "Attempting to save url: " + c.logged);
  ASSERT_FALSE(service.events.empty());
  EXPECT_EQ(service.events.front(), "Saves Content URL=" + c.tracked + " Save Method=iOS Extension");

  service.saves[0].completion(answer(7001, 90001), std::nullopt);
  runFor(2);
  ASSERT_EQ(sheet->tap("readNowButton"), ui::TapResult::control);
  ASSERT_EQ(service.events.back().rfind("Content Click ", 0), 0u) << service.events.back();
  EXPECT_NE(service.events.back().find("URL=" + c.tracked + " "), std::string::npos) << service.events.back();

  for (const auto& log : service.logs) EXPECT_EQ(log.message.find("s3cret"), std::string::npos) << log.message;
  for (const auto& event : service.events) EXPECT_EQ(event.find("s3cret"), std::string::npos) << event;
}

INSTANTIATE_TEST_SUITE_P(
    SharedUrl, SharedUrlTable,
    ::testing::Values(
        SharedUrlCase{"UserAndPassword", {std::string(types::kUrl), url("https://user:s3cret@example.org/p?q=1#f")},
                      "https://user:s3cret@example.org/p?q=1#f", "https://example.org/p", "https://example.org/p?q=1#f"},
        SharedUrlCase{"PasswordWithoutUser", {std::string(types::kUrl), url("https://:s3cret@example.org:8443/p")},
                      "https://:s3cret@example.org:8443/p", "https://example.org:8443/p", "https://example.org:8443/p"},
        SharedUrlCase{"BrowserPage",
                      {std::string(types::kPropertyList),
                       ext::javaScriptPreprocessingItem("https://me:s3cret@example.org/a", "<p>x</p>", "UA/1")},
                      "https://me:s3cret@example.org/a", "https://example.org/a", "https://example.org/a"},
        SharedUrlCase{"NonAsciiLinkInText",
                      {std::string(types::kPlainText),
                       text("lies https://j\xC3\xB6rg:s3cret@b\xC3\xBC" "cher.example/caf\xC3\xA9?q=\xE6\x9D\xB1.")},
                      "https://j%C3%B6rg:s3cret@xn--bcher-kva.example/caf%C3%A9?q=%E6%9D%B1",
                      "https://xn--bcher-kva.example/caf%C3%A9", "https://xn--bcher-kva.example/caf%C3%A9?q=%E6%9D%B1"},
        SharedUrlCase{"NoUserInformation", {std::string(types::kUrl), url("https://example.org/p?mail=a@b.org")},
                      "https://example.org/p?mail=a@b.org", "https://example.org/p", "https://example.org/p?mail=a@b.org"}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace lexora::save::testing
