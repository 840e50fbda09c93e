// LoginStore: one process's cached view of the stored login.
#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/defaults/user_defaults.h"
#include "shared/service/core/login_record.h"

namespace lexora {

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

}  // namespace lexora
