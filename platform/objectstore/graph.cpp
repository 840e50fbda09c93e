/*
 * Stores trees of objects in SQL tables, reads them back and deletes what they own, with lists
 * kept in side tables. writeAt() saves linked objects first, then clears what an existing row
 * owned, writes the row and last its lists; readAt() builds the tree from the row downwards.
 * deleteOwnedAt() and deleteRow() call each other to follow embedded objects and leave other
 * linked objects alone. A prepared statement may serve several levels of recursion, so ids are
 * gathered and the statement reset before descending. No function here opens a transaction;
 * undoing a half-done call is up to the caller.
 */
#include "platform/objectstore/graph.h"

#include "platform/objectstore/store.h"

#include <utility>
#include <vector>

namespace lexora::platform::store::graph {

namespace {

using layout::ClassLayout;

// Graphs written by this store are trees of values; a deeper one comes from a damaged file.
constexpr int kMaxDepth = 64;

std::string where(const ClassLayout& c, std::size_t i) { return c.schema.name + "." + c.property(i).name; }

// Steps the side-table rows of list property `i` of the object at `rowid`, in list order.
template <class Row>
Status forEachListRow(sql::Connection& db, const ClassLayout& c, std::size_t i, std::int64_t rowid, Row&& row) {
  sql::Statement* list = nullptr;
  if (auto s = db.prepare(c.sql().listSelect[i], &list); !s.ok()) return s;
  // The reset runs on every way out, so callers may use the same statement for another object as
  // soon as this returns. `row` itself must not, as the list is still being stepped.
  sql::ScopedReset r(*list);
  list->bindInt(1, rowid);
  Status status;
  while (list->step(status)) row(*list);
  return status;
}

Status writeAt(sql::Connection& db, const ClassLayout& c, const Object& object, int depth, std::int64_t* rowid);

// Writes a linked object (a link's target or a list element) and gives its row id.
Status writeLinked(sql::Connection& db, const ClassLayout& c, std::size_t i, const Object* target, int depth,
                   std::int64_t* rowid) {
  if (target == nullptr) return invalid(where(c, i) + ": a list holds no object");
  // Classes are compared by address, so a different class object that has the same name is refused
  // too.
  if (&target->objectClass() != c.targets[i]->objectClass) {
    return invalid(where(c, i) + ": links to a " + target->objectClass().schema().name + ", not a " +
                   c.targets[i]->schema.name);
  }
  return writeAt(db, *c.targets[i], *target, depth + 1, rowid);
}

// Puts each element in the side table as owner, position and value: for owner 5, the list {7, 9}
// becomes (5, 0, 7) and (5, 1, 9). It only inserts; writeAt() has cleared an existing row's
// entries before.
Status writeList(sql::Connection& db, const ClassLayout& c, std::size_t i, const Value& value, std::int64_t owner,
                 int depth) {
  const auto& p = c.property(i);
  // The linked objects are all written before the insert is prepared, because an element may hold
  // a list of its own that uses the same statement.
  std::vector<std::int64_t> ids;
  const std::vector<std::int64_t>* ints = nullptr;
  const std::vector<std::string>* strings = nullptr;
  if (p.type == PropertyType::LinkList) {
    const auto* list = std::get_if<ObjectList>(&value);
    if (!list) return invalid(where(c, i) + ": a value of the wrong kind for a list of objects");
    ids.reserve(list->size());
    for (const auto& element : *list) {
      std::int64_t id = 0;
      if (auto s = writeLinked(db, c, i, element.get(), depth, &id); !s.ok()) return s;
      ids.push_back(id);
    }
    ints = &ids;
  } else if (p.type == PropertyType::IntList) {
    ints = std::get_if<std::vector<std::int64_t>>(&value);
    if (!ints) return invalid(where(c, i) + ": a value of the wrong kind for a list of integers");
  } else {
    strings = std::get_if<std::vector<std::string>>(&value);
    if (!strings) return invalid(where(c, i) + ": a value of the wrong kind for a list of strings");
  }
  sql::Statement* insert = nullptr;
  if (auto s = db.prepare(c.sql().listInsert[i], &insert); !s.ok()) return s;
  std::size_t size = ints ? ints->size() : strings->size();
  for (std::size_t pos = 0; pos < size; ++pos) {
    sql::ScopedReset r(*insert);
    insert->bindInt(1, owner);
    insert->bindInt(2, static_cast<std::int64_t>(pos));
    if (ints) {
      insert->bindInt(3, (*ints)[pos]);
    } else {
      insert->bindText(3, (*strings)[pos]);
    }
    if (auto s = insert->run(); !s.ok()) return s;
  }
  return Status();
}

Status writeAt(sql::Connection& db, const ClassLayout& c, const Object& object, int depth, std::int64_t* rowid) {
  // The root has depth 0 and depth 64 is still accepted, so a chain of 65 objects passes and the
  // 66th is refused.
  if (depth > kMaxDepth) return invalid(c.schema.name + ": links nest too deeply");
  if (&object.objectClass() != c.objectClass) {
    return invalid("a " + object.objectClass().schema().name + " given as a " + c.schema.name +
                   " (not of this store's class)");
  }
  auto values = object.objectClass().values(object);
  if (values.size() != c.schema.properties.size()) return invalid(c.schema.name + ": wrong number of values");

  // Linked objects first: the row holds their row ids.
  std::vector<std::optional<std::int64_t>> linked(values.size());
  for (auto i : c.columns) {
    if (c.property(i).type != PropertyType::Link) continue;
    if (std::holds_alternative<std::monostate>(values[i])) continue;
    const auto* link = std::get_if<std::unique_ptr<Object>>(&values[i]);
    if (!link) return invalid(where(c, i) + ": a value of the wrong kind for a link");
    if (!*link) continue;
    std::int64_t id = 0;
    if (auto s = writeLinked(db, c, i, link->get(), depth, &id); !s.ok()) return s;
    linked[i] = id;
  }

  std::optional<std::int64_t> existing;
  if (auto pk = c.schema.primaryKey()) {
    // Looked up after the linked objects are written, so a row that one of them added under the
    // same key is updated, not inserted a second time.
    if (auto s = findKey(db, c, values[*pk], &existing); !s.ok()) return s;
  }
  if (existing) {
    // The stored row still points to the old embedded objects, and deleteOwned() finds them
    // through it, so this has to come before the update. If the row pointed to embedded row 30 and
    // the new object went in as row 31, 30 is deleted here and the update then puts 31 in its
    // place.
    if (auto s = deleteOwned(db, c, *existing); !s.ok()) return s;
  }

  sql::Statement* row = nullptr;
  const std::string& sqlText = existing ? c.sql().updateRow : c.sql().insertRow;
  if (!sqlText.empty()) {
    if (auto s = db.prepare(sqlText, &row); !s.ok()) return s;
    sql::ScopedReset r(*row);
    int n = 1;
    // Parameters are numbered from 1 in the order of c.columns; the update takes the row id as one
    // more at the end. With three columns that is parameter 4.
    for (auto i : c.columns) {
      if (c.property(i).type == PropertyType::Link) {
        if (linked[i]) {
          row->bindInt(n, *linked[i]);
        } else {
          row->bindNull(n);
        }
      } else if (auto s = layout::bindValue(*row, n, c.property(i), values[i], c.schema.name); !s.ok()) {
        return s;
      }
      ++n;
    }
    if (existing) row->bindInt(n, *existing);
    // Runs after the linked objects' inserts and before those of the lists, so the last insert id
    // read below is this row's own.
    if (auto s = row->run(); !s.ok()) return s;
  }
  *rowid = existing ? *existing : db.lastInsertRowid();

  for (auto i : c.lists) {
    if (auto s = writeList(db, c, i, values[i], *rowid, depth); !s.ok()) return s;
  }
  return Status();
}

// A list without entries has to read as an empty list of its type. readAt() also fetches the
// object list back with std::get, which throws when the value holds another alternative.
Value emptyList(PropertyType type) {
  switch (type) {
    case PropertyType::LinkList: return ObjectList{};
    case PropertyType::IntList: return std::vector<std::int64_t>{};
    default: return std::vector<std::string>{};
  }
}

// Reads the row, then its links, then its lists, and sets *out only when the whole tree succeeded.
// A missing row is notFound, which the level above takes as an absent object, while other errors
// end the whole read.
Status readAt(sql::Connection& db, const ClassLayout& c, std::int64_t rowid, int depth, std::unique_ptr<Object>* out) {
  if (depth > kMaxDepth) return Status(Status::Code::failed, c.schema.name + ": links nest too deeply (damaged file?)");
  if (!c.objectClass) return invalid("class " + c.schema.name + " is not in this store's schema");
  std::vector<Value> values(c.schema.properties.size());
  std::vector<std::pair<std::size_t, std::int64_t>> links;
  {
    sql::Statement* row = nullptr;
    if (auto s = db.prepare(c.sql().selectRow, &row); !s.ok()) return s;
    sql::ScopedReset r(*row);
    row->bindInt(1, rowid);
    Status status;
    if (!row->step(status)) {
      return status.ok() ? Status(Status::Code::notFound, "no " + c.schema.name + " at that row") : status;
    }
    int n = 0;
    for (auto i : c.columns) {
      auto type = c.property(i).type;
      if (type == PropertyType::Link) {
        if (row->isInt(n)) links.emplace_back(i, row->intAt(n));
      } else {
        values[i] = layout::columnValue(*row, n, type);
      }
      ++n;
    }
  }
  // The row's statement is reset before reading further: the same class may come again below.
  for (auto [i, id] : links) {
    std::unique_ptr<Object> target;
    auto s = readAt(db, *c.targets[i], id, depth + 1, &target);
    if (s.code() == Status::Code::notFound) continue;  // a link to nothing reads as null
    if (!s.ok()) return s;
    values[i] = std::move(target);
  }
  for (auto i : c.lists) {
    auto type = c.property(i).type;
    values[i] = emptyList(type);
    // Ids are only collected while the list is stepped, since reading an element may need this
    // same list statement.
    std::vector<std::int64_t> ids;
    auto listed = forEachListRow(db, c, i, rowid, [&](sql::Statement& list) {
      if (type != PropertyType::LinkList) {
        layout::appendListValue(list, 0, type, values[i]);
      } else if (list.isInt(0)) {
        ids.push_back(list.intAt(0));
      }
    });
    if (!listed.ok()) return listed;
    if (type != PropertyType::LinkList) continue;
    auto& objects = std::get<ObjectList>(values[i]);
    for (auto id : ids) {
      std::unique_ptr<Object> element;
      auto s = readAt(db, *c.targets[i], id, depth + 1, &element);
      // A missing element is dropped and the list closes up: ids 4, 9, 12 with row 9 gone give two
      // objects.
      if (s.code() == Status::Code::notFound) continue;
      if (!s.ok()) return s;
      objects.push_back(std::move(element));
    }
  }
  auto object = c.objectClass->make();
  c.objectClass->assign(*object, std::move(values));
  *out = std::move(object);
  return Status();
}

Status deleteOwnedAt(sql::Connection& db, const ClassLayout& c, std::int64_t rowid, int depth);
Status deleteRow(sql::Connection& db, const ClassLayout& c, std::int64_t rowid, int depth);

// Deletes what the row holds in properties only the file knows: their list entries and the
// embedded objects they own. An update leaves them alone; only a row that goes needs this.
Status deleteFileOnlyOwned(sql::Connection& db, const ClassLayout& c, std::int64_t rowid, int depth) {
  std::vector<std::pair<const ClassLayout*, std::int64_t>> owned;
  for (std::size_t i = 0; i < c.fileOnly.size(); ++i) {
    const auto& p = c.fileOnly[i];
    const auto* target = c.fileOnlyTargets[i];
    const bool embedded = target && target->schema.embedded;
    const bool list = layout::isList(p.type);
    // A plain value, or a link to an object that isn't embedded, sits in the row and goes with it.
    if (!list && !embedded) continue;
    const std::string side = layout::sideTable(c.schema.name, p.name);
    if (embedded) {
      sql::Statement* s = nullptr;
      const std::string select = list ? "SELECT \"value\" FROM " + side + " WHERE \"owner\" = ?"
                                      : "SELECT " + layout::column(p.name) + " FROM " + c.table + " WHERE " +
                                            layout::column(layout::kRowId) + " = ?";
      if (auto st = db.prepare(select, &s); !st.ok()) return st;
      sql::ScopedReset r(*s);
      s->bindInt(1, rowid);
      Status status;
      while (s->step(status)) {
        if (s->isInt(0)) owned.emplace_back(target, s->intAt(0));
      }
      if (!status.ok()) return status;
    }
    // Runs after the select above, which needs the entries to find the embedded objects. Entries
    // that link to other objects are deleted too, but those objects stay.
    if (list) {
      sql::Statement* del = nullptr;
      if (auto st = db.prepare("DELETE FROM " + side + " WHERE \"owner\" = ?", &del); !st.ok()) return st;
      sql::ScopedReset r(*del);
      del->bindInt(1, rowid);
      if (auto st = del->run(); !st.ok()) return st;
    }
  }
  for (auto [target, id] : owned) {
    if (auto s = deleteRow(db, *target, id, depth + 1); !s.ok()) return s;
  }
  return Status();
}

// The row goes last, because the two calls before it read the embedded objects' ids from it. The
// depth limit is checked in the first of them, which also ends a ring of embedded links in the
// file.
Status deleteRow(sql::Connection& db, const ClassLayout& c, std::int64_t rowid, int depth) {
  if (auto s = deleteOwnedAt(db, c, rowid, depth); !s.ok()) return s;
  if (auto s = deleteFileOnlyOwned(db, c, rowid, depth); !s.ok()) return s;
  sql::Statement* del = nullptr;
  if (auto s = db.prepare(c.sql().deleteRow, &del); !s.ok()) return s;
  sql::ScopedReset r(*del);
  del->bindInt(1, rowid);
  return del->run();
}

Status deleteOwnedAt(sql::Connection& db, const ClassLayout& c, std::int64_t rowid, int depth) {
  if (depth > kMaxDepth) return Status(Status::Code::failed, c.schema.name + ": links nest too deeply (damaged file?)");
  // Embedded objects the row owns, by class.
  std::vector<std::pair<const ClassLayout*, std::int64_t>> owned;
  if (c.ownsEmbedded) {
    sql::Statement* row = nullptr;
    if (auto s = db.prepare(c.sql().selectRow, &row); !s.ok()) return s;
    sql::ScopedReset r(*row);
    row->bindInt(1, rowid);
    Status status;
    if (row->step(status)) {
      int n = 0;
      for (auto i : c.columns) {
        if (c.targets[i] && c.targets[i]->schema.embedded && row->isInt(n)) owned.emplace_back(c.targets[i], row->intAt(n));
        ++n;
      }
    }
    if (!status.ok()) return status;
  }
  for (auto i : c.lists) {
    if (c.targets[i] && c.targets[i]->schema.embedded) {
      // Must run before the delete below, which removes the entries that name the embedded
      // objects.
      auto listed = forEachListRow(db, c, i, rowid, [&](sql::Statement& list) {
        if (list.isInt(0)) owned.emplace_back(c.targets[i], list.intAt(0));
      });
      if (!listed.ok()) return listed;
    }
    sql::Statement* del = nullptr;
    if (auto s = db.prepare(c.sql().listDelete[i], &del); !s.ok()) return s;
    sql::ScopedReset r(*del);
    del->bindInt(1, rowid);
    if (auto s = del->run(); !s.ok()) return s;
  }
  // By now the statements above are reset, so deleting an object of the same class may use them
  // again.
  for (auto [target, id] : owned) {
    if (auto s = deleteRow(db, *target, id, depth + 1); !s.ok()) return s;
  }
  return Status();
}

}  // namespace

Status write(sql::Connection& db, const ClassLayout& c, const Object& object, std::int64_t* rowid) {
  return writeAt(db, c, object, 0, rowid);
}

Status read(sql::Connection& db, const ClassLayout& c, std::int64_t rowid, std::unique_ptr<Object>* out) {
  return readAt(db, c, rowid, 0, out);
}

// Fills a fresh object from chosen columns; properties not asked for keep the values make() gave
// them. `columns` must name properties held in the row itself, because each goes into the SELECT
// as a column of the class's table.
Status readColumns(sql::Connection& db, const ClassLayout& c, std::int64_t rowid, const std::vector<std::size_t>& columns,
                   std::size_t maxTextBytes, std::unique_ptr<Object>* out) {
  if (!c.objectClass) return invalid("class " + c.schema.name + " is not in this store's schema");
  // A text that may be cut is read apart (only its first bytes); the row gives its type alone,
  // which SQLCipher answers without loading the text.
  const bool cutTexts = maxTextBytes != kWholeText;
  auto cut = [&](std::size_t i) { return cutTexts && c.property(i).type == PropertyType::String; };
  std::string select;
  // With a limit, asking for a text property name and an integer property age selects typeof(name)
  // and age.
  for (auto i : columns) {
    const std::string name = layout::column(c.property(i).name);
    select += (select.empty() ? "" : ", ") + (cut(i) ? "typeof(" + name + ")" : name);
  }
  // With no columns asked for, the row id is selected, so a missing row is still reported as
  // notFound.
  if (select.empty()) select = layout::column(layout::kRowId);
  sql::Statement* row = nullptr;
  if (auto s = db.prepare("SELECT " + select + " FROM " + c.table + " WHERE " + layout::column(layout::kRowId) + " = ?",
                          &row);
      !s.ok()) {
    return s;
  }
  auto object = c.objectClass->make();
  auto values = c.objectClass->values(*object);
  std::vector<std::size_t> texts;
  {
    sql::ScopedReset r(*row);
    row->bindInt(1, rowid);
    Status status;
    if (!row->step(status)) {
      return status.ok() ? Status(Status::Code::notFound, "no " + c.schema.name + " at that row") : status;
    }
    for (std::size_t n = 0; n < columns.size(); ++n) {
      if (!cut(columns[n])) {
        values[columns[n]] = layout::columnValue(*row, static_cast<int>(n), c.property(columns[n]).type);
      } else if (row->textAt(static_cast<int>(n)) == "text") {
        texts.push_back(columns[n]);
      } else {
        values[columns[n]] = std::monostate{};  // null, or a value of another kind
      }
    }
  }
  for (auto i : texts) {
    std::string text;
    if (auto s = db.readTextPrefix(c.schema.name, c.property(i).name, rowid, maxTextBytes, &text); !s.ok()) return s;
    values[i] = std::move(text);
  }
  c.objectClass->assign(*object, std::move(values));
  *out = std::move(object);
  return Status();
}

// Finding no row is a success with *rowid empty; errors before the search leave *rowid untouched.
Status findKey(sql::Connection& db, const ClassLayout& c, const Value& key, std::optional<std::int64_t>* rowid) {
  auto pk = c.schema.primaryKey();
  if (!pk) return invalid("class " + c.schema.name + " has no primary key");
  bool null = std::holds_alternative<std::monostate>(key);
  sql::Statement* find = nullptr;
  // In SQL a comparison with NULL is never true, so a null key needs a statement of its own, with
  // nothing to bind.
  if (auto s = db.prepare(null ? c.sql().findNullKey : c.sql().findKey, &find); !s.ok()) return s;
  sql::ScopedReset r(*find);
  if (!null) {
    if (auto s = layout::bindValue(*find, 1, c.property(*pk), key, c.schema.name); !s.ok()) return s;
  } else if (!c.property(*pk).optional) {
    return invalid(where(c, *pk) + ": the primary key is not optional");
  }
  Status status;
  rowid->reset();
  if (find->step(status)) *rowid = find->intAt(0);
  return status;
}

// Leaves the row in place, along with what it holds in properties only the file knows; writeAt()
// relies on that to update the row under its old id.
Status deleteOwned(sql::Connection& db, const ClassLayout& c, std::int64_t rowid) {
  return deleteOwnedAt(db, c, rowid, 0);
}

}  // namespace lexora::platform::store::graph
