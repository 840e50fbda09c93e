/*
 * Places written values in nested JSON and keeps the process-wide class list, which static
 * initialisers fill and lookups read under one mutex.
 */
#include "shared/records/record.h"

#include <algorithm>

namespace lexora {

std::size_t Record::hashValue() const { return std::hash<const void*>{}(this); }

void JsonWriter::put(std::string_view key, OrderedJson value) {
  OrderedJson* at = &out_;
  for (auto dot = key.find('.'); dot != std::string_view::npos; dot = key.find('.')) {
    auto& next = (*at)[std::string(key.substr(0, dot))];
    // Keys "a.b" and "a.c" share one object "a"; a null or scalar already there is replaced.
    if (!next.is_object()) next = OrderedJson::object();
    at = &next;
    key.remove_prefix(dot + 1);
  }
  (*at)[std::string(key)] = std::move(value);
}

namespace {

struct Registry {
  std::mutex mutex;
  std::vector<const RecordClass*> classes;
};

Registry& registry() {
  // Built on first use, so registration works whatever order the source files' static initialisers
  // run in.
  static Registry r;
  return r;
}

}  // namespace

bool RecordRegistry::add(const RecordClass& recordClass) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (std::find(r.classes.begin(), r.classes.end(), &recordClass) == r.classes.end()) {
    r.classes.push_back(&recordClass);
  }
  return true;
}

std::vector<const RecordClass*> RecordRegistry::all() {
  auto& r = registry();
  std::vector<const RecordClass*> out;
  {
    std::lock_guard lock(r.mutex);
    out = r.classes;
  }
  // Registration order depends on static initialisation, so sorting the copy, outside the lock,
  // gives a stable order.
  std::sort(out.begin(), out.end(),
            [](const RecordClass* a, const RecordClass* b) { return a->schema().name < b->schema().name; });
  return out;
}

const RecordClass* RecordRegistry::find(std::string_view name) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  for (const auto* c : r.classes) {
    if (c->schema().name == name) return c;
  }
  return nullptr;
}

}  // namespace lexora
