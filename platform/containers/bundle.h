// A bundle: its identifier decides the executable's own container and, in the save extension,
// whether it behaves as the action or the share extension. The running executable's bundle is
// part of its process context (shared/context), set by its main().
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
};

}  // namespace lexora::platform
