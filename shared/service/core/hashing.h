// Hasher folds values into one hash, in the order they are added: the hash of an endpoint value
// and of the parameter types it carries. The same values in the same order always give the same
// hash within a process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lexora {

class Hasher {
 public:
  void add(std::size_t h) { state_ ^= h + 0x9e3779b97f4a7c15ULL + (state_ << 12) + (state_ >> 4); }

  template <class T>
  void addValue(const T& value) {
    add(std::hash<T>{}(value));
  }

  // A presence marker (0 absent, 1 present), then the value when present.
  template <class T>
  void addOptional(const std::optional<T>& value) {
    add(value ? 1 : 0);
    if (value) addValue(*value);
  }

  // The count, then each element.
  template <class T>
  void addList(const std::vector<T>& list) {
    add(list.size());
    for (const auto& e : list) addValue(e);
  }

  std::size_t value() const { return static_cast<std::size_t>(state_); }

 private:
  std::uint64_t state_ = 0;
};

}  // namespace lexora
