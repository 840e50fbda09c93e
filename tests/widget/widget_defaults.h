// Fixture: a device in a temporary folder and the widget's own defaults on it, with the two
// theme settings written as the containing app would, from outside this process's objects.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "common/temp_folder.h"
#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/defaults/user_defaults.h"
#include "platform/fs/fs.h"
#include "widget/themes.h"

namespace lexora::widget {

class WidgetDefaultsTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    defaults_ = platform::UserDefaults::open(platform::Containers(folder() / "device"), platform::kWidgetBundleIdentifier,
                                             platform::kWidgetBundleIdentifier);
    ASSERT_NE(defaults_, nullptr);
    themes_ = std::make_shared<ThemeService>(defaults_);
  }

  // Replaces the whole suite file with `json` (a JSON object), as another process would.
  void writeSuite(const std::string& json) {
    ASSERT_TRUE(platform::writeFileAtomically(defaults_->file(), json).ok());
  }
  void storeThemes(const std::string& light, const std::string& dark) {
    writeSuite(R"({")" + std::string(kSelectedLightThemeKey) + R"(": )" + light + R"(, ")" +
               std::string(kSelectedDarkThemeKey) + R"(": )" + dark + "}");
  }

  std::shared_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<ThemeService> themes_;
};

}  // namespace lexora::widget
