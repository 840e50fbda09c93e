// Object graphs in and out of the tables of a Catalog. Internal to the object store; callers
// hold the connection's lock and, for writes, an open transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/objectstore/layout.h"

namespace lexora::platform::store::graph {

// Writes `object` of class `c` with everything it links to: a class with a primary key is
// updated in place when an object with that key is stored (its old embedded objects and list
// entries replaced), any other object is added. `rowid` gets the object's row id.
Status write(sql::Connection& db, const layout::ClassLayout& c, const Object& object, std::int64_t* rowid);

// The object at `rowid` with everything it links to, as a plain copy. NotFound without a row.
Status read(sql::Connection& db, const layout::ClassLayout& c, std::int64_t rowid, std::unique_ptr<Object>* out);

// The object at `rowid` with only the column properties `columns` (indexes into the class's
// properties) read; the others keep the defaults of a new object. Of a text longer than
// `maxTextBytes` only its first bytes are read, cut back to a whole character. NotFound
// without a row.
Status readColumns(sql::Connection& db, const layout::ClassLayout& c, std::int64_t rowid,
                   const std::vector<std::size_t>& columns, std::size_t maxTextBytes, std::unique_ptr<Object>* out);

// The row id of the object whose primary key is `key` (null matches a null key); none when no
// such object is stored. InvalidArgument when the class has no primary key or `key` is of the
// wrong kind.
Status findKey(sql::Connection& db, const layout::ClassLayout& c, const Value& key, std::optional<std::int64_t>* rowid);

// Deletes the embedded objects and list entries that the row owns, not the row itself.
Status deleteOwned(sql::Connection& db, const layout::ClassLayout& c, std::int64_t rowid);

}  // namespace lexora::platform::store::graph
