// Counts work under way that a process lets end before it exits: a result on its way from one
// queue to another, say. begin() hands out a token; the work counts until the last copy of the
// token is gone. Thread-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace lexora::platform {

class WorkCount {
 public:
  using Token = std::shared_ptr<void>;

  Token begin() {
    count_->fetch_add(1);
    return Token(nullptr, [count = count_](void*) { count->fetch_sub(1); });
  }
  std::size_t pending() const { return count_->load(); }

 private:
  std::shared_ptr<std::atomic<std::size_t>> count_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace lexora::platform
