// A keychain folder in a fresh temporary directory, and the attribute sets the tests share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/temp_folder.h"
#include "platform/keychain/keychain.h"

namespace lexora::platform::keychain_test {

inline constexpr char kTeamGroup[] = "TEAM123456.com.Lexora.LexoraApp";
inline constexpr char kAppGroup[] = "group.com.Lexora.LexoraApp";
inline constexpr char kOtherTeamGroup[] = "OTHER98765.com.Lexora.LexoraApp";

// A 512-bit key item as the widget keeps it.
inline KeychainAttributes storeKey(const Bytes& value, std::optional<std::string> group = kAppGroup) {
  return {.item_class = ItemClass::Key,
          .application_tag = bytesOf("com.Lexora.LexoraApp.42"),
          .access_group = std::move(group),
          .accessibility = Accessibility::AfterFirstUnlock,
          .key_size_in_bits = 512,
          .value_data = value};
}

inline Bytes keyBytes(std::uint8_t fill) { return Bytes(64, fill); }

class KeychainFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    folder_ = root_ / "device" / "Keychain";
  }

  lexora::testing::TempFolder temp_{"lexora-keychain"};
  std::filesystem::path root_;
  std::filesystem::path folder_;
};

}  // namespace lexora::platform::keychain_test
