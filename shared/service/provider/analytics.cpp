/*
 * Turns analytics events into track requests. The enum values index name tables expanded from the
 * header's lists, and trackEvent translates an event with its parameters into plain text for
 * trackNamedEvent, which sends it.
 */
#include "shared/service/provider/analytics.h"

#include <array>
#include <utility>

#include "shared/service/core/data_service.h"
#include "shared/service/core/endpoint.h"
#include "shared/service/provider/provider.h"

namespace lexora {
namespace {

// Keeps only the display text of a row, so entry i belongs to the enumerator with value i.
#define LEX_TRACKING_DISPLAY(name, display) std::string_view(display),
constexpr std::array<std::string_view, kTrackingServiceParamNameCount> kParamNames{
    LEX_TRACKING_PARAMS(LEX_TRACKING_DISPLAY)};
constexpr std::array<std::string_view, kTrackingEventCount> kEventNames{LEX_TRACKING_EVENTS(LEX_TRACKING_DISPLAY)};
#undef LEX_TRACKING_DISPLAY

}  // namespace

// A value outside the table, possible only through a cast, throws std::out_of_range.
std::string_view displayName(TrackingServiceParamName name) { return kParamNames.at(static_cast<std::size_t>(name)); }

std::string_view displayName(TrackingEvent event) { return kEventNames.at(static_cast<std::size_t>(event)); }

std::optional<TrackingServiceParamName> trackingServiceParamName(std::string_view text) {
  for (std::size_t i = 0; i < kParamNames.size(); ++i) {
    if (kParamNames[i] == text) return static_cast<TrackingServiceParamName>(i);
  }
  return std::nullopt;
}

void trackEvent(LexoraApiProvider& provider, TrackingEvent event, std::optional<TrackingParams> params) {
  std::optional<std::map<std::string, std::string>> eventParams;
  if (params) {
    // Made even for empty parameters, which keeps them distinct from absent ones.
    eventParams.emplace();
    for (auto& [name, value] : *params) eventParams->insert_or_assign(std::string(displayName(name)), std::move(value));
  }
  trackNamedEvent(provider, std::string(displayName(event)), std::move(eventParams));
}

void trackNamedEvent(LexoraApiProvider& provider, std::string eventName,
                     std::optional<std::map<std::string, std::string>> params) {
  // Uses request(), so a 401 here can trigger a token refresh.
  provider.request(LexoraService::track(std::move(eventName), std::move(params)),
                   [](platform::HttpResult result) { DataService::handleEmptyResult(std::move(result)); });
}

}  // namespace lexora
