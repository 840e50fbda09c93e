// Login: the signed-in login that the containing app leaves in the app group's shared defaults,
// and its stored form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/defaults/user_defaults.h"
#include "shared/records/profiles.h"
#include "shared/records/record.h"

namespace lexora {

// The key of the stored login in the shared defaults.
inline constexpr std::string_view kCurrentLoginKey = "CurrentLogin";

// The signed-in login. Any string-keyed dictionary maps to one; missing keys keep the defaults.
// Written back it holds `account_id`, both flags, the present tokens and key, and the profile
// under "current_profile" as the profile's own mapping writes it.
class Login final : public ObjectRecord {
  LEX_REGISTERED_RECORD(Login)
  std::int64_t account_id = -1;
  std::optional<std::string> api_key;
  bool is_first_apple_sign_in = false;
  bool is_new_account = false;
  Link<CurrentUser> current_profile;
  std::optional<std::string> access_token;
  std::optional<std::string> refresh_token;

  LEX_MAP(self, m) {
    m(LEX_P(account_id), PrimaryKey);  // read two-way, written to-JSON-only
    m(LEX_P(api_key));
    m(LEX_P(is_first_apple_sign_in));
    m(LEX_P(is_new_account));
    m(LEX_P(current_profile));
    m(LEX_P(access_token));
    m(LEX_P(refresh_token));
  }
};

// The stored form of a login: the property-list dictionary of its JSON. This is the one writer
// of what "CurrentLogin" holds. Absent only if the JSON has no property-list form (never for a
// mapped login).
std::optional<platform::PlistValue> storedForm(const Login& login);

// The login that a stored value maps to: only a string-keyed dictionary gives one. Values
// without a JSON form inside it (data, dates) read like any other unusable value.
std::optional<Login> loginFromStored(const platform::PlistValue& value);

// A token that can travel in a header field as it is: not empty, no control characters.
bool isUsableToken(const std::string& token);

// Compiled once, where each class is registered.
LEX_EXTERN_RECORD(Login)

}  // namespace lexora
