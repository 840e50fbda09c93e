#include "shared/service/core/login_record.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <variant>

namespace lexora {
namespace {

using platform::PlistValue;

// JSON of a property-list value for the record reader. A value that JSON cannot hold (data,
// a date, a dictionary with other keys, a non-finite number) becomes an empty array: present,
// but unusable under every reading rule, as the original value is.
Json readableJson(const PlistValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, bool> || std::is_same_v<V, std::int64_t> ||
                      std::is_same_v<V, std::uint64_t> || std::is_same_v<V, std::string>) {
          return Json(v);
        } else if constexpr (std::is_same_v<V, double>) {
          return std::isfinite(v) ? Json(v) : Json::array();
        } else if constexpr (std::is_same_v<V, platform::PlistArray>) {
          Json out = Json::array();
          for (const auto& e : v) out.push_back(readableJson(e));
          return out;
        } else if constexpr (std::is_same_v<V, platform::PlistDictionary>) {
          Json out = Json::object();
          for (const auto& [key, e] : v) out[key] = readableJson(e);
          return out;
        } else {
          return Json::array();
        }
      },
      value.variant());
}

}  // namespace

LEX_REGISTER(Login)

std::optional<PlistValue> storedForm(const Login& login) {
  // The writer never emits null, so the plain conversion always succeeds.
  return platform::fromJson(Json(toJson(login)));
}

std::optional<Login> loginFromStored(const PlistValue& value) {
  if (!value.is<platform::PlistDictionary>()) return std::nullopt;
  return fromJson<Login>(readableJson(value));
}

bool isUsableToken(const std::string& token) {
  return !token.empty() &&
         std::none_of(token.begin(), token.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

}  // namespace lexora
