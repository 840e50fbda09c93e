// The running executable's bundle: its identifier decides its own container and, in the save
// extension, whether it behaves as the action or the share extension.
#pragma once

#include <string>
#include <string_view>

namespace lexora::platform {

inline constexpr std::string_view kAppGroupIdentifier = "group.com.Lexora.LexoraApp";
inline constexpr std::string_view kActionBundleIdentifier = "com.Lexora.LexoraApp.LexoraAction";
inline constexpr std::string_view kShareBundleIdentifier = "com.Lexora.LexoraApp.LexoraShare";
inline constexpr std::string_view kWidgetBundleIdentifier = "com.Lexora.LexoraApp.LexoraWidget";
inline constexpr std::string_view kIntentsBundleIdentifier = "com.Lexora.LexoraApp.LexoraIntents";
// The containing app; only development helpers act as it.
inline constexpr std::string_view kAppBundleIdentifier = "com.Lexora.LexoraApp";

struct Bundle {
  std::string identifier;

  // The bundle of this process; set once by the executable's main() before anything reads it.
  static const Bundle& main();
  static void setMain(std::string identifier);
};

}  // namespace lexora::platform
