/*
 * Converts a login to and from its property-list form, keeps the current one cached, and decides
 * which API root is in use. LoginStore reads the stored login on first demand and shares it as an
 * immutable object; changes swap in a new object under the store's mutex and add its credentials
 * to a bounded list for log scrubbing. Cache and storage are changed by separate calls:
 * replaceCached and changeCached leave the defaults alone, and writeStored leaves the cache alone.
 */
#include "shared/service/login.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "lexora/build_settings.h"
#include "shared/service/offline_queue.h"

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
          // Unusable elements are converted and not skipped, so the others keep their positions.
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
  // Anything but a dictionary is refused before conversion; whether the members make a login is
  // left to the record reader.
  if (!value.is<platform::PlistDictionary>()) return std::nullopt;
  return fromJson<Login>(readableJson(value));
}

LoginStore::LoginStore(std::shared_ptr<platform::UserDefaults> defaults) : defaults_(std::move(defaults)) {}

std::shared_ptr<const Login> LoginStore::current() {
  std::lock_guard lock(mutex_);
  if (cached_ || !defaults_) return cached_;
  // Read under the lock, so a fill never overwrites a replacement made meanwhile.
  auto stored = defaults_->get(kCurrentLoginKey);
  // Neither a missing nor an unreadable login is cached, so the next call looks in the defaults
  // again.
  if (!stored) return nullptr;
  auto login = loginFromStored(*stored);
  if (!login) return nullptr;
  cached_ = std::make_shared<const Login>(std::move(*login));
  rememberSecretsLocked(cached_.get());
  return cached_;
}

void LoginStore::replaceCached(std::shared_ptr<const Login> login) {
  std::lock_guard lock(mutex_);
  // Null empties the cache, after which current() reads the defaults again. Secrets remembered
  // earlier stay, so late log lines that quote them are still scrubbed.
  cached_ = std::move(login);
  rememberSecretsLocked(cached_.get());
}

std::vector<std::string> LoginStore::secrets() const {
  std::lock_guard lock(mutex_);
  return {secrets_.begin(), secrets_.end()};
}

void LoginStore::rememberSecretsLocked(const Login* login) {
  if (login == nullptr) return;
  for (const auto* secret : {&login->access_token, &login->refresh_token, &login->api_key}) {
    if (!*secret || (*secret)->empty()) continue;
    // A secret already listed keeps its place, so storing the same login again does not push
    // others out.
    if (std::find(secrets_.begin(), secrets_.end(), **secret) != secrets_.end()) continue;
    secrets_.push_back(**secret);
    // Bounds the list by dropping the secret that was added first.
    if (secrets_.size() > kRememberedSecrets) secrets_.pop_front();
  }
}

std::shared_ptr<const Login> LoginStore::changeCached(const std::function<void(Login&)>& change) {
  std::lock_guard lock(mutex_);
  if (!cached_) return nullptr;
  // Changes a copy, so callers still holding the earlier pointer keep an unchanged login. The
  // change function runs with the mutex held, and other users of the store wait for it.
  auto next = std::make_shared<Login>(*cached_);
  change(*next);
  cached_ = std::move(next);
  rememberSecretsLocked(cached_.get());
  return cached_;
}

platform::Status LoginStore::writeStored(const Login* login) {
  if (!defaults_) return platform::Status::success();
  // A null login leaves the form empty, and the line below then removes the key.
  std::optional<PlistValue> form = login ? storedForm(*login) : std::nullopt;
  platform::Status status = form ? defaults_->set(kCurrentLoginKey, *form) : defaults_->remove(kCurrentLoginKey);
  platform::Status synced = defaults_->synchronize();
  // Synchronising is attempted even when the write failed, but the write's own error is the one
  // reported.
  return status.ok() ? synced : status;
}

ApiRootSwitch::ApiRootSwitch(std::shared_ptr<platform::UserDefaults> defaults, std::string testRoot)
    : defaults_(std::move(defaults)), testRoot_(std::move(testRoot)) {}

bool ApiRootSwitch::usesTestRoot() {
  auto state = state_.load(std::memory_order_acquire);
  // Threads that arrive together may each read the defaults; every one stores its own result.
  // After that the answer is fixed for this object, even if the stored value changes.
  if (state == kNotRead) {
    bool test = false;
    if (defaults_) {
      auto value = defaults_->get(kCurrentApiRootKey);
      const std::string* text = value ? value->get<std::string>() : nullptr;
      test = text && *text == testRoot_;
    }
    state = test ? 1 : 0;
    state_.store(state, std::memory_order_release);
  }
  return state == 1;
}

// The test root is returned as a view into testRoot_, so it must not be used after this object is
// gone.
std::string_view ApiRootSwitch::root() { return usesTestRoot() ? std::string_view(testRoot_) : build::kProductionApiRoot; }

bool isUsableTestApiRoot(std::string_view value) {
  const auto separator = value.find("://");
  if (separator == std::string_view::npos || value.find_first_of("/?#", separator + 3) != std::string_view::npos) {
    return false;
  }
  return parseUrlOrigin(value) && isLoopbackUrl(value);
}

}  // namespace lexora
