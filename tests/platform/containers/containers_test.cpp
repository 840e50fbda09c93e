/*
 * Checks how a device root is chosen and how the folders, preference files and settings below it
 * are found. Pure checks of the environment lookup and of name rules come first; the other tests
 * build a Containers on a temporary root and compare the returned paths with what is on disk. A
 * refused name or a folder that cannot be made shows as an empty result. Several tests prepare the
 * disk before they ask, because an existing file, folder or device.json changes the answer.
 */
#include "platform/containers/containers.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "common/temp_folder.h"
#include "platform/containers/bundle.h"

namespace lexora::platform {
namespace {
namespace fs = std::filesystem;

// root_ sits one level below base_ and is not created here. A test can therefore see when the root
// first appears, and can look beside it for anything that escaped.
class TempRoot : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = temp_.path();
    root_ = base_ / "device";
  }

  // An ofstream does not create missing folders, so the parents are made first. The temporary
  // stream closes at the end of its statement, so the text is written out before the caller reads
  // the file.
  void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
  }

  lexora::testing::TempFolder temp_{"lexora-containers"};
  fs::path base_;
  fs::path root_;
};

// The mask keeps the permission, set-id and sticky bits and drops the file type: a folder with
// st_mode 040700 gives 0700. If stat fails, the test is marked failed and the zeroed struct gives
// 0.
unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(DeviceRoot, ChosenFromEnvironment) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> environment;
    std::optional<fs::path> root;
  };
  // LEXORA_HOME is used as it stands, while the other two get a suffix: "/x" becomes
  // "/x/lexora-device" and "/h" becomes "/h/.local/share/lexora-device". An empty LEXORA_HOME or a
  // relative XDG_DATA_HOME falls through to the next choice.
  const Case cases[] = {
      {"LEXORA_HOME wins", {{"LEXORA_HOME", "/d"}, {"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/d"},
      {"empty LEXORA_HOME is unset",
       {{"LEXORA_HOME", ""}, {"HOME", "/h"}},
       "/h/.local/share/lexora-device"},
      {"XDG_DATA_HOME next", {{"XDG_DATA_HOME", "/x"}, {"HOME", "/h"}}, "/x/lexora-device"},
      {"relative XDG_DATA_HOME is ignored",
       {{"XDG_DATA_HOME", "x"}, {"HOME", "/h"}},
       "/h/.local/share/lexora-device"},
      {"HOME last", {{"HOME", "/h"}}, "/h/.local/share/lexora-device"},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.environment.find(name);
      if (it == c.environment.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(deviceRootFromEnvironment(lookup), c.root) << c.what;
  }
  // A relative LEXORA_HOME is not skipped as a relative XDG_DATA_HOME is: "dev" is resolved
  // against the current folder.
  auto relative = deviceRootFromEnvironment([](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "LEXORA_HOME") return "dev";
    return std::nullopt;
  });
  ASSERT_TRUE(relative);
  EXPECT_EQ(*relative, fs::current_path() / "dev");
}

TEST(ContainerNames, UnsafeNamesAreRefused) {
  for (std::string_view name : {"", ".", "..", "a/b", "/abs", "a..b", "../x"}) {
    EXPECT_FALSE(isSafeContainerName(name)) << name;
  }
  // The explicit length keeps the NUL inside the view. Built from the bare literal, the view would
  // stop at the NUL and test just "a".
  EXPECT_FALSE(isSafeContainerName(std::string_view("a\0b", 3)));
  for (std::string_view name :
       {"group.com.Lexora.LexoraApp", "com.Lexora.LexoraApp.LexoraWidget", ".hidden", "a.b"}) {
    EXPECT_TRUE(isSafeContainerName(name)) << name;
  }
}

TEST_F(TempRoot, LayoutOfContainers) {
  Containers device(root_);
  EXPECT_FALSE(fs::exists(root_)) << "nothing is made before first use";

  auto group = device.appGroupContainer();
  ASSERT_TRUE(group);
  EXPECT_EQ(*group, root_ / "AppGroup" / "group.com.Lexora.LexoraApp");
  EXPECT_TRUE(fs::is_directory(*group));

  auto own = device.bundleContainer(kWidgetBundleIdentifier);
  ASSERT_TRUE(own);
  EXPECT_EQ(*own, root_ / "Containers" / "com.Lexora.LexoraApp.LexoraWidget");
  EXPECT_TRUE(fs::is_directory(*own / "Documents"));
  EXPECT_TRUE(fs::is_directory(*own / "Library" / "Preferences"));
  EXPECT_EQ(device.documentsFolder(kWidgetBundleIdentifier), *own / "Documents");
  EXPECT_EQ(device.documentsFile(kWidgetBundleIdentifier, "NetworkService.oq"), *own / "Documents" / "NetworkService.oq");
  EXPECT_FALSE(device.documentsFile(kWidgetBundleIdentifier, "../NetworkService.oq"));
  EXPECT_FALSE(device.documentsFile(kWidgetBundleIdentifier, ""));
  EXPECT_FALSE(device.documentsFile("", "NetworkService.oq"));

  // The suite decides the container. The app group's suite lives in the group container whichever
  // bundle asks; other suites go to the asking bundle's own container. The file is named after the
  // suite with ".json" added.
  EXPECT_EQ(device.preferencesFile(kAppGroupIdentifier, kShareBundleIdentifier),
            *group / "Library" / "Preferences" / "group.com.Lexora.LexoraApp.json");
  EXPECT_EQ(device.preferencesFile(kWidgetBundleIdentifier, kWidgetBundleIdentifier),
            *own / "Library" / "Preferences" / "com.Lexora.LexoraApp.LexoraWidget.json");
  EXPECT_EQ(device.preferencesFile("other.suite", kWidgetBundleIdentifier),
            *own / "Library" / "Preferences" / "other.suite.json");
  EXPECT_EQ(modeOf(root_), 0700u);
}

TEST_F(TempRoot, UnsafeNamesNeverLeaveTheRoot) {
  Containers device(root_);
  // Each name is tried as suite, bundle and group, since all three become part of a path.
  for (std::string_view name : {"", "..", "../../etc", "a/b"}) {
    EXPECT_FALSE(device.preferencesFile(name, kActionBundleIdentifier)) << name;
    EXPECT_FALSE(device.preferencesFile("suite", name)) << name;
    EXPECT_FALSE(device.bundleContainer(name)) << name;
    EXPECT_FALSE(device.appGroupContainer(name)) << name;
  }
  // From root_/Containers, "../../etc" would climb to base_/etc, and "a/b" would leave a folder
  // "a" behind. Neither may exist, so a refusal must also come before anything is created.
  EXPECT_FALSE(fs::exists(base_ / "etc"));
  EXPECT_FALSE(fs::exists(root_ / "Containers" / "a"));
}

TEST_F(TempRoot, KeychainFolderIsPrivate) {
  fs::create_directories(root_ / "Keychain");
  // The folder starts out open to everyone, so the 0700 below shows that an existing folder is
  // tightened, not just that a new one is made private.
  fs::permissions(root_ / "Keychain", fs::perms::all);
  Containers device(root_);
  auto keychain = device.keychainFolder();
  ASSERT_TRUE(keychain);
  EXPECT_EQ(*keychain, root_ / "Keychain");
  EXPECT_EQ(modeOf(*keychain), 0700u);
}

TEST_F(TempRoot, AppGroupUnavailable) {
  {
    SCOPED_TRACE("marker in device.json");
    writeFile(root_ / "device.json", R"({"appGroupAvailable": false})");
    Containers device(root_);
    EXPECT_FALSE(device.appGroupContainer());
    EXPECT_FALSE(device.preferencesFile(kAppGroupIdentifier, kActionBundleIdentifier));
    EXPECT_TRUE(device.bundleContainer(kActionBundleIdentifier)) << "own containers stay";
    // The blocks share root_. If the marker stayed, the next block would get its empty result from
    // the setting and not from the file in the way.
    fs::remove(root_ / "device.json");
  }
  {
    SCOPED_TRACE("a file where the folder belongs");
    writeFile(root_ / "AppGroup" / "group.com.Lexora.LexoraApp", "not a folder");
    EXPECT_FALSE(Containers(root_).appGroupContainer());
  }
  {
    SCOPED_TRACE("root cannot be made");
    // No folder can be made below a plain file, whatever the user's rights, so this fails even
    // when the tests run as root.
    writeFile(base_ / "plain-file", "x");
    Containers device(base_ / "plain-file" / "device");
    EXPECT_FALSE(device.appGroupContainer());
    EXPECT_FALSE(device.bundleContainer(kIntentsBundleIdentifier));
    EXPECT_FALSE(device.keychainFolder());
  }
  {
    SCOPED_TRACE("no root at all");
    // The braces make this an object; with parentheses the line would declare a function. An empty
    // root gives no containers at all and is not taken as the current folder.
    Containers device{fs::path()};
    EXPECT_FALSE(device.appGroupContainer());
    EXPECT_FALSE(device.preferencesFile(kAppGroupIdentifier, kIntentsBundleIdentifier));
    EXPECT_FALSE(device.keychainFolder());
  }
}

TEST_F(TempRoot, DeviceSettings) {
  struct Case {
    const char* file;  // nullptr: no device.json
    std::string model;
    double width;
    bool group;
  };
  // Each field falls back by itself: a wrong type, or a width of 0 or less, gives the default for
  // that field, as with -3 giving 393. Text that does not parse, or is not an object, gives all
  // three defaults.
  const Case cases[] = {
      {nullptr, "iPhone", 393, true},
      {R"({"modelName": "iPad", "screenWidth": 1024, "appGroupAvailable": true})", "iPad", 1024,
       true},
      {R"({"screenWidth": 390.5})", "iPhone", 390.5, true},
      {R"({"modelName": 7, "screenWidth": -3, "appGroupAvailable": "no"})", "iPhone", 393, true},
      {R"({"screenWidth": 0})", "iPhone", 393, true},
      {"garbage{", "iPhone", 393, true},
      {"[1, 2]", "iPhone", 393, true},
  };
  for (const Case& c : cases) {
    // Clears the previous row's file, so the row without one really finds none. Removing a missing
    // file is not an error.
    fs::remove(root_ / "device.json");
    if (c.file != nullptr) writeFile(root_ / "device.json", c.file);
    const DeviceSettings settings = Containers(root_).settings();
    EXPECT_EQ(settings.modelName, c.model) << (c.file ? c.file : "no file");
    EXPECT_EQ(settings.screenWidth, c.width) << (c.file ? c.file : "no file");
    EXPECT_EQ(settings.appGroupAvailable, c.group) << (c.file ? c.file : "no file");
  }
}

}  // namespace
}  // namespace lexora::platform
