/*
 * Serves the login from memory and fills that memory from the shared defaults on demand. Cache and
 * stored value change separately: replaceCached and changeCached touch only memory, writeStored
 * only the defaults, so a caller that wants both must call both. Each new snapshot also passes
 * through rememberSecretsLocked, so secrets() can still list tokens that were since replaced.
 */
#include "shared/service/core/login_store.h"

#include <algorithm>
#include <utility>

namespace lexora {

using platform::PlistValue;

LoginStore::LoginStore(std::shared_ptr<platform::UserDefaults> defaults) : defaults_(std::move(defaults)) {}

std::shared_ptr<const Login> LoginStore::current() {
  std::lock_guard lock(mutex_);
  if (cached_ || !defaults_) return cached_;
  // Read under the lock, so a fill never overwrites a replacement made meanwhile.
  auto stored = defaults_->get(kCurrentLoginKey);
  if (!stored) return nullptr;
  auto login = loginFromStored(*stored);
  if (!login) return nullptr;
  cached_ = std::make_shared<const Login>(std::move(*login));
  rememberSecretsLocked(cached_.get());
  return cached_;
}

void LoginStore::replaceCached(std::shared_ptr<const Login> login) {
  std::lock_guard lock(mutex_);
  cached_ = std::move(login);
  rememberSecretsLocked(cached_.get());
}

std::vector<std::string> LoginStore::secrets() const {
  std::lock_guard lock(mutex_);
  return {secrets_.begin(), secrets_.end()};
}

// The caller must hold mutex_, which is not recursive. A null login keeps the earlier secrets, so
// emptying the cache forgets none.
void LoginStore::rememberSecretsLocked(const Login* login) {
  if (login == nullptr) return;
  for (const auto* secret : {&login->access_token, &login->refresh_token, &login->api_key}) {
    if (!*secret || (*secret)->empty()) continue;
    // A repeated secret keeps its old place in the queue; with 32 held, a 33rd distinct one drops
    // the oldest.
    if (std::find(secrets_.begin(), secrets_.end(), **secret) != secrets_.end()) continue;
    secrets_.push_back(**secret);
    if (secrets_.size() > kRememberedSecrets) secrets_.pop_front();
  }
}

std::shared_ptr<const Login> LoginStore::changeCached(const std::function<void(Login&)>& change) {
  std::lock_guard lock(mutex_);
  if (!cached_) return nullptr;
  // Earlier snapshots may still be in readers' hands, so the edit goes to a copy; if `change`
  // throws, cached_ stays as it was.
  auto next = std::make_shared<Login>(*cached_);
  change(*next);
  cached_ = std::move(next);
  rememberSecretsLocked(cached_.get());
  return cached_;
}

platform::Status LoginStore::writeStored(const Login* login) {
  if (!defaults_) return platform::Status::success();
  // A login without a stored form also ends in removal of the key.
  std::optional<PlistValue> form = login ? storedForm(*login) : std::nullopt;
  platform::Status status = form ? defaults_->set(kCurrentLoginKey, *form) : defaults_->remove(kCurrentLoginKey);
  platform::Status synced = defaults_->synchronize();
  // Synchronising runs even after a failed write, whose status takes precedence.
  return status.ok() ? synced : status;
}

}  // namespace lexora
