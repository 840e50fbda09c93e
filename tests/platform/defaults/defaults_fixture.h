// Fixture: a device in a temporary folder and its app group suite as the action extension
// opens it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "common/temp_folder.h"
#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/defaults/user_defaults.h"
#include "plist_print.h"

namespace lexora::platform {

// Gives each test its own device folder inside a temporary directory, with handles on the app
// group suite stored there. The handle from group() and the path from groupFile() both derive from
// root_, so a test can write through one and inspect or damage the file through the other.
// GoogleTest builds a new fixture object for each test, so nothing carries over between them.
class DefaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base_ = temp_.path();
    root_ = base_ / "device";
  }

  // Calls open anew each time, which lets a test use a second handle as an independent reader or
  // writer of the same file.
  std::shared_ptr<UserDefaults> group() {
    return UserDefaults::open(device(), kAppGroupIdentifier, kActionBundleIdentifier);
  }
  Containers device() const { return Containers(root_); }
  std::filesystem::path groupFile() const {
    return root_ / "AppGroup" / "group.com.Lexora.LexoraApp" / "Library" / "Preferences" /
           "group.com.Lexora.LexoraApp.json";
  }
  static void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The preferences folder must already exist, because directory_iterator throws when it cannot
  // open it.
  std::vector<std::filesystem::path> corruptFiles() const {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(groupFile().parent_path())) {
      if (entry.path().filename().string().find(".json.corrupt-") != std::string::npos) {
        found.push_back(entry.path());
      }
    }
    return found;
  }

  lexora::testing::TempFolder temp_{"lexora-defaults"};
  std::filesystem::path base_;
  std::filesystem::path root_;
};

}  // namespace lexora::platform
