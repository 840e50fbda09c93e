/*
 * Decides when two endpoint values count as the same request and gives them a matching hash. Both
 * operations start from the endpoint and walk the payload in argument order, handing each argument
 * to samePayloadValue or hashPayloadValue, which branch on the type the variant holds. The
 * branches of the two functions belong together: a looser equality for a type needs a hash that
 * ignores the same difference, or equal requests would hash apart.
 */
#include "shared/service/endpoints/endpoint_values.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <type_traits>
#include <typeinfo>

#include "platform/json/json_text.h"
#include "shared/service/core/endpoint.h"
#include "shared/service/core/hashing.h"

namespace lexora {
namespace {

// Records of two classes are never the same argument, even where one class derives from the
// other and its equality would accept the other: the two build different requests.
bool sameRecord(const RecordRef& a, const RecordRef& b) {
  // With at least one side null, the pointer comparison is true only when both are null, and
  // nothing below dereferences null.
  if (!a || !b) return a == b;
  const Record& x = *a;
  const Record& y = *b;
  return typeid(x) == typeid(y) && x.isEqual(&y);
}

std::size_t recordHash(const RecordRef& r) {
  // Null needs its own value because typeid and hashValue both need an object.
  if (!r) return 0;
  const Record& record = *r;
  Hasher h;
  // The dynamic class goes in first, mirroring the typeid test in sameRecord.
  h.add(typeid(record).hash_code());
  h.add(record.hashValue());
  return h.value();
}

template <class F>
bool sameFloat(F a, F b) {
  // NaN is unequal to itself under ==, so without the second test a request holding NaN would not
  // equal its own copy.
  return a == b || (std::isnan(a) && std::isnan(b));
}

template <class F>
std::size_t floatHash(F f) {
  // NaNs can differ in their bits yet sameFloat treats them as equal, so they all share one fixed
  // hash.
  return std::isnan(f) ? 0x7ff8 : std::hash<F>{}(f);
}

// Order-independent: every pair of `a` has an equal pair in `b`, and the sizes agree.
bool samePairs(const RecordPairs& a, const RecordPairs& b) {
  if (a.size() != b.size()) return false;
  return std::all_of(a.begin(), a.end(), [&](const auto& x) {
    return std::any_of(b.begin(), b.end(),
                       [&](const auto& y) { return sameRecord(x.first, y.first) && sameRecord(x.second, y.second); });
  });
}

}  // namespace

bool samePayloadValue(const PayloadValue& a, const PayloadValue& b) {
  // The held types must agree before std::get below, which throws on a mismatch. An int64 1 and a
  // double 1.0 are therefore different arguments.
  if (a.index() != b.index()) return false;
  return std::visit(
      [&](const auto& x) -> bool {
        using T = std::decay_t<decltype(x)>;
        const auto& y = std::get<T>(b);
        if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          return sameFloat(x, y);
        } else if constexpr (std::is_same_v<T, RecordRef>) {
          return sameRecord(x, y);
        } else if constexpr (std::is_same_v<T, RecordPairs>) {
          return samePairs(x, y);
        } else if constexpr (std::is_same_v<T, Json>) {
          // By written form, as the hash goes: JSON's own == takes 1 and 1.0 as equal.
          return platform::jsonText(x) == platform::jsonText(y);
        } else {
          return x == y;
        }
      },
      a);
}

std::size_t hashPayloadValue(const PayloadValue& value) {
  Hasher h;
  h.add(value.index());
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        // An absent argument adds nothing beyond its variant index, hashed above.
        if constexpr (std::is_same_v<T, std::monostate>) {
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          h.add(floatHash(x));
        } else if constexpr (std::is_same_v<T, Date>) {
          h.addValue(x.time_since_epoch().count());
        } else if constexpr (std::is_same_v<T, SharedText>) {
          h.add(x.size());  // equal texts have equal sizes; hashing a page would cost its length
        } else if constexpr (std::is_same_v<T, SharedBytes>) {
          h.addValue(x.view());
        } else if constexpr (std::is_same_v<T, std::vector<std::int64_t>> || std::is_same_v<T, std::vector<std::string>> ||
                             std::is_same_v<T, std::vector<ContentImpression>>) {
          h.addList(x);
        } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
          std::size_t sum = 0;
          for (const auto& [k, v] : x) {
            Hasher pair;
            pair.addValue(k);
            pair.addValue(v);
            sum += pair.value();
          }
          h.add(sum);
        } else if constexpr (std::is_same_v<T, RecordRef>) {
          h.add(recordHash(x));
        } else if constexpr (std::is_same_v<T, RecordPairs>) {
          // Addition is commutative, so the pairs (A, B), (C, D) give the same sum in either
          // order; unsigned overflow just wraps.
          std::size_t sum = 0;
          for (const auto& [k, v] : x) {
            // A separate hasher for each pair ties a key to its own value before summing.
            Hasher pair;
            pair.add(recordHash(k));
            pair.add(recordHash(v));
            sum += pair.value();
          }
          h.add(sum);
        } else if constexpr (std::is_same_v<T, Json>) {
          h.addValue(platform::jsonText(x));  // the form equality compares
        } else {
          h.addValue(x);
        }
      },
      value);
  return h.value();
}

std::size_t LexoraService::hash() const {
  Hasher h;
  h.add(static_cast<std::size_t>(endpoint_));
  for (const auto& v : payload_) h.add(hashPayloadValue(v));
  return h.value();
}

bool LexoraService::operator==(const LexoraService& other) const {
  // Equal sizes keep the index into the other payload in range.
  if (endpoint_ != other.endpoint_ || payload_.size() != other.payload_.size()) return false;
  for (std::size_t i = 0; i < payload_.size(); ++i) {
    // Arguments compare by position: an absent value followed by 5 differs from 5 followed by an
    // absent value.
    if (!samePayloadValue(payload_[i], other.payload_[i])) return false;
  }
  return true;
}

}  // namespace lexora
