// The arguments of endpoint values, and how two arguments compare and hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/security/bytes.h"
#include "shared/records/content.h"
#include "shared/records/record.h"
#include "shared/service/core/parameters.h"
#include "shared/service/core/shared_text.h"

namespace lexora {

// A record that a payload holds by reference: compared by the record's object equality and
// hashed by its record hash.
using RecordRef = std::shared_ptr<const Record>;
// A dictionary from record to record, compared and hashed without regard to order.
using RecordPairs = std::vector<std::pair<RecordRef, RecordRef>>;

// One argument of a request. std::monostate is an optional argument that is absent; Json holds
// a caller's JSON-compatible value; SharedText a large text (a page) and SharedBytes a file, which
// bodies share. Enumerations are held by their raw value (integer or string), records by
// reference.
using PayloadValue =
    std::variant<std::monostate, bool, std::int64_t, float, double, std::string, SharedText, Date, SharedBytes,
                 std::vector<std::int64_t>, std::vector<std::string>, std::map<std::string, std::string>, Json,
                 ContentSaveDetails, std::vector<ContentImpression>, RecordRef, RecordPairs>;

// Argument equality and hash as endpoint values use them.
bool samePayloadValue(const PayloadValue& a, const PayloadValue& b);
std::size_t hashPayloadValue(const PayloadValue& value);

}  // namespace lexora
