// The signed-in login that the containing app leaves in the app group's shared defaults, the
// shared-defaults object itself and the choice between the production and the test API root.
#pragma once

#include <atomic>
#include <deque>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lexora/build_settings.h"
#include "platform/defaults/user_defaults.h"
#include "shared/records/profiles.h"
#include "shared/records/record.h"

namespace lexora {

// The key of the stored login and the key of the API-root choice in the shared defaults.
inline constexpr std::string_view kCurrentLoginKey = "CurrentLogin";
inline constexpr std::string_view kCurrentApiRootKey = "CurrentAPIRoot";

// The signed-in login. Any string-keyed dictionary maps to one; missing keys keep the defaults.
// Written back it holds `account_id`, both flags, the present tokens and key, and the profile
// under "current_profile" as the profile's own mapping writes it.
class Login final : public ObjectRecord {
  LEX_RECORD(Login)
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

// LoginStore keeps one process's view of the stored login.
//
// The first current() that finds a dictionary under "CurrentLogin" caches its login, and every
// later call returns that same snapshot, whatever the shared defaults hold meanwhile. Until
// then every call reads the shared defaults again. Snapshots are immutable: a change replaces
// the cached snapshot as a whole, so a reader never sees half of a token change.
//
// Reads, fills, replacement and changes of the cache run under one lock. Thread-safe.
class LoginStore {
 public:
  // `defaults` may be null (shared defaults that could not be opened): no login is ever read
  // and writes reach the cache only.
  explicit LoginStore(std::shared_ptr<platform::UserDefaults> defaults);
  LoginStore(const LoginStore&) = delete;
  LoginStore& operator=(const LoginStore&) = delete;

  // The cached login, else the one stored now (which is then cached), else null.
  std::shared_ptr<const Login> current();

  // Makes `login` the cached snapshot; null empties the cache, so the next current() reads the
  // shared defaults again. The shared defaults are not touched.
  void replaceCached(std::shared_ptr<const Login> login);

  // Runs `change` on a copy of the cached login and caches the copy as the new snapshot; null
  // (and `change` not run) when nothing is cached. `change` must not call back into the store.
  std::shared_ptr<const Login> changeCached(const std::function<void(Login&)>& change);

  // Stores the stored form of `login` under "CurrentLogin" (null removes the key) and
  // synchronises the shared defaults. Without shared defaults it does nothing and reports ok.
  platform::Status writeStored(const Login* login);

  const std::shared_ptr<platform::UserDefaults>& defaults() const { return defaults_; }

  // The credentials this process has held: the access and refresh tokens and API keys of every
  // login it has cached (the latest kRememberedSecrets), for the logger to scrub. Never reads
  // the shared defaults.
  std::vector<std::string> secrets() const;
  static constexpr std::size_t kRememberedSecrets = 32;

 private:
  void rememberSecretsLocked(const Login* login);

  const std::shared_ptr<platform::UserDefaults> defaults_;
  mutable std::mutex mutex_;
  std::shared_ptr<const Login> cached_;  // guarded by mutex_
  std::deque<std::string> secrets_;      // guarded by mutex_; oldest first
};

// Whether `value` may stand for the test API root: a root on this machine ("http://" or
// "https://", a loopback host such as 127.0.0.1, an optional port, no path), so local stand-ins
// of the service can run on any free port. The production root is never moved.
bool isUsableTestApiRoot(std::string_view value);

// ApiRootSwitch answers, once per object, whether "CurrentAPIRoot" in the shared defaults
// names the test API root `testRoot`. Anything else (the production root, another string,
// another kind of value, no value, no shared defaults) selects production. The first call reads;
// later calls return the same answer, whatever the shared defaults hold by then. Thread-safe:
// two first callers may both read, and both store the same answer.
class ApiRootSwitch {
 public:
  explicit ApiRootSwitch(std::shared_ptr<platform::UserDefaults> defaults,
                         std::string testRoot = std::string(build::kTestApiRoot));

  bool usesTestRoot();
  // The chosen root: the test root or build::kProductionApiRoot.
  std::string_view root();

 private:
  static constexpr std::uint8_t kNotRead = 2;
  const std::shared_ptr<platform::UserDefaults> defaults_;
  const std::string testRoot_;
  std::atomic<std::uint8_t> state_{kNotRead};  // 0 production, 1 test
};

// The process-wide views of the installed process context (shared/context/process_context.h).

// The shared defaults on the app group suite "group.com.Lexora.LexoraApp"; null when the suite
// cannot be opened.
std::shared_ptr<platform::UserDefaults> appGroupDefaults();
LoginStore& processLoginStore();
// processLoginStore().current().
std::shared_ptr<const Login> currentLogin();
bool usesTestAPIRoot();
// The test API root of this process.
std::string_view testApiRoot();

}  // namespace lexora
