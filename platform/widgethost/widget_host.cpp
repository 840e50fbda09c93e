/*
 * Answers, from one constant table, what a widget family is called and how large it is shown, and
 * lets a host decide whether its widget may appear in a family. The lookups search kFamilies;
 * context() builds on supports(), which needs both a display size and a place in the
 * configuration's list.
 */
#include "platform/widgethost/widget_host.h"

#include <algorithm>
#include <array>

namespace lexora::platform::widgethost {
namespace {

struct FamilyInfo {
  WidgetFamily family;
  std::string_view name;
  std::optional<Size> size;
  double margin = 0;
};

// A row without a size leaves its margin at 0. Rows stay in enum order, because allFamilies()
// takes its order from here.
constexpr std::array<FamilyInfo, 7> kFamilies{{
    {WidgetFamily::systemSmall, "systemSmall", Size{158, 158}, 16},
    {WidgetFamily::systemMedium, "systemMedium", Size{338, 158}, 16},
    {WidgetFamily::systemLarge, "systemLarge", Size{338, 354}, 16},
    {WidgetFamily::systemExtraLarge, "systemExtraLarge", std::nullopt},
    {WidgetFamily::accessoryCircular, "accessoryCircular", std::nullopt},
    {WidgetFamily::accessoryRectangular, "accessoryRectangular", std::nullopt},
    {WidgetFamily::accessoryInline, "accessoryInline", std::nullopt},
}};

constexpr std::array<WidgetFamily, 7> kAllFamilies = [] {
  std::array<WidgetFamily, 7> all{};
  for (std::size_t i = 0; i < kFamilies.size(); ++i) all[i] = kFamilies[i].family;
  return all;
}();

// Each enumerator needs a row: the search result is dereferenced directly.
const FamilyInfo& info(WidgetFamily family) {
  return *std::find_if(kFamilies.begin(), kFamilies.end(),
                       [family](const FamilyInfo& entry) { return entry.family == family; });
}

}  // namespace

std::span<const WidgetFamily> allFamilies() { return kAllFamilies; }

std::string_view familyName(WidgetFamily family) { return info(family).name; }

std::optional<WidgetFamily> familyFromName(std::string_view name) {
  for (const FamilyInfo& entry : kFamilies) {
    if (entry.name == name) return entry.family;
  }
  return std::nullopt;
}

std::optional<Size> displaySize(WidgetFamily family) { return info(family).size; }

double contentMargin(WidgetFamily family) { return info(family).margin; }

bool WidgetHost::supports(WidgetFamily family) const {
  const auto& offered = configuration_.supportedFamilies;
  // Listing systemExtraLarge as supported still gives false, since its row has no size.
  return displaySize(family).has_value() && std::find(offered.begin(), offered.end(), family) != offered.end();
}

std::optional<Context> WidgetHost::context(WidgetFamily family) const {
  if (!supports(family)) return std::nullopt;
  // supports() has already required a size, so this dereference has a value.
  return Context{family, *displaySize(family)};
}

}  // namespace lexora::platform::widgethost
