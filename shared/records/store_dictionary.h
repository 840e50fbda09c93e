// A generic key → record pair of the store. Nothing creates or reads one; it is not registered,
// since it is a template and not one class of the schema.
#pragma once

#include <concepts>

#include "shared/records/record.h"

namespace lexora {

template <class D>
concept BaseStoreDictionary = requires(D d) {
  d.key = typename decltype(D::key)::value_type{};
  d.value.reset();
};

template <std::equality_comparable K, RecordType V>
class StoreDictionary final : public ObjectRecord {
  LEX_RECORD(StoreDictionary)
  std::optional<K> key;
  Link<V> value;

  LEX_MAP(self, m) {
    m(LEX_P(key));
    m(LEX_P(value));
  }
};

}  // namespace lexora
