/*
 * Keeps callbacks in a registry under growing ids and delivers posts to them through the run loop.
 * addObserver() stores a callback and hands out an Observation with its id; post() queues the
 * matching ids, and the delivery looks each one up again just before calling it. The centre owns
 * the registry, while Observations and queued deliveries hold weak references, so both turn into
 * no-ops once the centre is gone.
 */
#include "platform/notifications/notification_center.h"

#include <map>
#include <mutex>
#include <utility>
#include <vector>


namespace lexora::platform {

struct NotificationCenter::Observation::Registry {
  struct Observer {
    std::string name;
    std::shared_ptr<const Callback> callback;
  };

  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, Observer> observers;  // ids grow, so map order is order of adding

  // Hands out a shared owner, so a callback removed while it runs stays alive until it returns.
  std::shared_ptr<const Callback> find(std::uint64_t id) {
    std::lock_guard lock(mutex);
    auto it = observers.find(id);
    return it == observers.end() ? nullptr : it->second.callback;
  }

  void remove(std::uint64_t id) {
    // Declared before the lock, so it is destroyed after the unlock; the destructor of captured
    // state may then itself remove an observer without deadlocking on this mutex.
    std::shared_ptr<const Callback> callback;  // released outside the lock
    std::lock_guard lock(mutex);
    auto it = observers.find(id);
    if (it == observers.end()) return;
    callback = std::move(it->second.callback);
    observers.erase(it);
  }
};

NotificationCenter::Observation::Observation(Observation&& other) noexcept
    : registry_(std::move(other.registry_)), id_(std::exchange(other.id_, 0)) {}

NotificationCenter::Observation& NotificationCenter::Observation::operator=(
    Observation&& other) noexcept {
  if (this != &other) {
    remove();
    registry_ = std::move(other.registry_);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

NotificationCenter::Observation::~Observation() { remove(); }

void NotificationCenter::Observation::remove() {
  if (auto registry = registry_.lock()) registry->remove(id_);
  registry_.reset();
  id_ = 0;
}

NotificationCenter::NotificationCenter(RunLoop& loop)
    : loop_(loop), registry_(std::make_shared<Observation::Registry>()) {}

NotificationCenter::~NotificationCenter() = default;


NotificationCenter::Observation NotificationCenter::addObserver(std::string_view name,
                                                                Callback callback) {
  std::lock_guard lock(registry_->mutex);
  const std::uint64_t id = registry_->nextId++;
  registry_->observers.emplace(
      id, Observation::Registry::Observer{std::string(name),
                                          std::make_shared<const Callback>(std::move(callback))});
  return Observation(registry_, id);
}

void NotificationCenter::post(std::string_view name, nlohmann::json userInfo) {
  std::vector<std::uint64_t> ids;
  {
    std::lock_guard lock(registry_->mutex);
    for (const auto& [id, observer] : registry_->observers) {
      if (observer.name == name) ids.push_back(id);
    }
  }
  if (ids.empty()) return;
  loop_.post([weak = std::weak_ptr(registry_), ids = std::move(ids),
              notification = Notification{std::string(name), std::move(userInfo)}] {
    for (std::uint64_t id : ids) {
      auto registry = weak.lock();
      if (!registry) return;
      auto callback = registry->find(id);
      // Neither the lock nor a registry reference is held during the callback, so it may add or
      // remove observers or destroy the centre; the next pass then finds the registry gone and
      // stops.
      registry.reset();
      if (callback && *callback) (*callback)(notification);
    }
  });
}

}  // namespace lexora::platform
