// Schema upgrades and the migration step: new classes and properties, rebuilt tables for
// changed ones, the caller's migration, then orphaned embedded objects swept and indexes made.
#include <algorithm>
#include <set>

#include "platform/objectstore/graph.h"
#include "platform/objectstore/store_impl.h"

namespace lexora::platform::store {

using layout::ClassLayout;

namespace {

// Compares properties position by position, so the same properties in another order count as a
// different schema. change() then finds no storage to alter, but the class still has its indexes
// made again.
bool sameSchema(const ObjectSchema& a, const ObjectSchema& b) {
  if (a.name != b.name || a.base != b.base || a.embedded != b.embedded || a.properties.size() != b.properties.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.properties.size(); ++i) {
    const auto& p = a.properties[i];
    const auto& q = b.properties[i];
    if (p.name != q.name || p.type != q.type || p.optional != q.optional || p.target != q.target ||
        p.primaryKey != q.primaryKey || p.indexed != q.indexed) {
      return false;
    }
  }
  return true;
}

// Stops at the first statement that fails. Those before it stay applied until the caller's
// transaction is rolled back.
Status execAll(sql::Connection& db, const std::vector<std::string>& statements) {
  for (const auto& s : statements) {
    if (auto st = db.exec(s); !st.ok()) return st;
  }
  return Status();
}

// The default values of a class's properties, from a new object of the class.
std::vector<Value> defaultsOf(const ClassLayout& c) {
  // Without an object class no object can be made, so the result is one default-constructed Value
  // per property, and callers can still index it by property.
  if (!c.objectClass) return std::vector<Value>(c.schema.properties.size());
  auto object = c.objectClass->make();
  return c.objectClass->values(*object);
}

// Lists have no column of their own, and a link holds a row id for which a default value makes no
// sense, so fillDefault() skips both.
bool isScalarColumn(const Property& p) { return !layout::isList(p.type) && p.type != PropertyType::Link; }

bool isFileOnly(const ClassLayout& c, std::string_view name) {
  return std::any_of(c.fileOnly.begin(), c.fileOnly.end(), [&](const Property& p) { return p.name == name; });
}

}  // namespace

// What a migration works on: the old and new layouts and where the old rows now sit.
struct Migration::Impl {
  // The references point at what run() owns, so this must not outlive that call. The two sets
  // start empty and are filled by rebuild() and change().
  sql::Connection& db;
  std::uint64_t oldVersion;
  const layout::Catalog& before;  // the stored schema
  const layout::Catalog& after;   // the merged schema
  std::set<std::string> rebuilt;  // classes whose old rows sit in a retired table
  std::set<std::string> retiredLists;  // quoted side tables whose old entries sit in a retired one

  // A rebuilt class has its old rows under the retired name, while c.table is the fresh copy. For
  // other classes the old and the new object share one row of the same table.
  std::string oldTable(const ClassLayout& c) const {
    return rebuilt.contains(c.schema.name) ? layout::retired(c.table) : c.table;
  }
  // The set is keyed by the side table's name before it was retired, as change() inserts it. A
  // list can be retired although its class was not rebuilt, so the two sets are asked separately.
  std::string oldSideTable(const ClassLayout& c, std::size_t i) const {
    auto side = c.sideTable(i);
    return retiredLists.contains(side) ? layout::retired(side) : side;
  }
};

// One side of a visited pair. The old side answers from its snapshot; the new side reads and
// writes the live table. Both carry the same row id, since rebuild() copies row ids unchanged.
struct MigrationObject::Impl {
  Migration::Impl& m;
  const ClassLayout& c;
  bool isNew;
  std::int64_t rowid;
  // Without a snapshot, set() on the new object would change what the old one returns whenever the
  // class was not rebuilt, because both then sit in the same row. Empty for a new object.
  std::vector<Value> snapshot;  // the old object's values, taken when it is visited

  // Looks the name up in this side's own layout, so an index found for the old object must not be
  // used with the new one: the same property may sit at another place there.
  Status property(std::string_view name, std::size_t* index) const {
    for (std::size_t i = 0; i < c.schema.properties.size(); ++i) {
      if (c.property(i).name == name) {
        auto type = c.property(i).type;
        if (type == PropertyType::Link || type == PropertyType::LinkList) {
          return invalid(c.schema.name + "." + std::string(name) + " is a link; links are not migrated by name");
        }
        *index = i;
        return Status();
      }
    }
    return invalid(c.schema.name + " has no property '" + std::string(name) + "'" + (isNew ? "" : " in the old schema"));
  }

  // Reads a plain property of a row: from `table` for a column, `side` for a list.
  static Status readPlain(sql::Connection& db, const ClassLayout& c, std::size_t i, const std::string& table,
                          const std::string& side, std::int64_t rowid, Value* out) {
    const auto& p = c.property(i);
    sql::Statement* s = nullptr;
    // A list starts as an empty vector of its kind, so a row without entries gives an empty list
    // and not a null. For a column, *out keeps what it held when the row does not exist.
    if (layout::isList(p.type)) {
      if (auto st = db.prepare("SELECT \"value\" FROM " + side + " WHERE \"owner\" = ? ORDER BY \"pos\"", &s); !st.ok()) {
        return st;
      }
      *out = p.type == PropertyType::IntList ? Value(std::vector<std::int64_t>{}) : Value(std::vector<std::string>{});
    } else if (auto st = db.prepare("SELECT " + layout::column(p.name) + " FROM " + table + " WHERE " +
                                        layout::column(layout::kRowId) + " = ?",
                                    &s);
               !st.ok()) {
      return st;
    }
    sql::ScopedReset r(*s);
    s->bindInt(1, rowid);
    Status status;
    // step() gives false both at the end of the rows and on an error; status tells the two apart,
    // so it is what gets returned.
    while (s->step(status)) {
      if (layout::isList(p.type)) {
        layout::appendListValue(*s, 0, p.type, *out);
      } else {
        *out = layout::columnValue(*s, 0, p.type);
      }
    }
    return status;
  }
};

Status MigrationObject::get(std::string_view property, Value* out) const {
  std::size_t i = 0;
  if (auto s = impl_.property(property, &i); !s.ok()) return s;
  // The value is copied out, so the snapshot stays whole for later reads during the same visit.
  if (!impl_.isNew) {
    *out = copyValue(impl_.snapshot[i]);
    return Status();
  }
  // Read from the table each time, so a get() after a set() in the same visit sees the new value.
  return Impl::readPlain(impl_.m.db, impl_.c, i, impl_.c.table, impl_.c.sideTable(i), impl_.rowid, out);
}

// Writes at once, inside the transaction of the upgrade. A column is updated in place; a list is
// replaced as a whole, by deleting the row's entries and inserting the new ones.
Status MigrationObject::set(std::string_view property, const Value& value) {
  if (!impl_.isNew) return invalid("the old object of " + impl_.c.schema.name + " cannot be changed");
  std::size_t i = 0;
  if (auto s = impl_.property(property, &i); !s.ok()) return s;
  auto& db = impl_.m.db;
  const auto& c = impl_.c;
  const auto& p = c.property(i);
  if (!layout::isList(p.type)) {
    sql::Statement* s = nullptr;
    if (auto st = db.prepare("UPDATE " + c.table + " SET " + layout::column(p.name) + " = ? WHERE " +
                                 layout::column(layout::kRowId) + " = ?",
                             &s);
        !st.ok()) {
      return st;
    }
    sql::ScopedReset r(*s);
    // A value that bindValue() refuses returns here, before the update has run, and the row keeps
    // its old value.
    if (auto st = layout::bindValue(*s, 1, p, value, c.schema.name); !st.ok()) return st;
    s->bindInt(2, impl_.rowid);
    return s->run();
  }
  const auto* ints = std::get_if<std::vector<std::int64_t>>(&value);
  const auto* strings = std::get_if<std::vector<std::string>>(&value);
  // Checked before anything is deleted, so a value of the wrong kind leaves the old entries alone.
  // It also ensures that the pointer used for the size below is not null.
  if ((p.type == PropertyType::IntList && !ints) || (p.type == PropertyType::StringList && !strings)) {
    return invalid(c.schema.name + "." + p.name + ": a value of the wrong kind for a " + toString(p.type));
  }
  sql::Statement* del = nullptr;
  if (auto st = db.prepare(c.sql().listDelete[i], &del); !st.ok()) return st;
  {
    sql::ScopedReset r(*del);
    del->bindInt(1, impl_.rowid);
    if (auto st = del->run(); !st.ok()) return st;
  }
  sql::Statement* insert = nullptr;
  if (auto st = db.prepare(c.sql().listInsert[i], &insert); !st.ok()) return st;
  std::size_t size = ints ? ints->size() : strings->size();
  // Positions run from 0 without gaps: {"a", "b"} is stored as 0 "a" and 1 "b". Reading sorts by
  // them. An empty list inserts nothing, which leaves the row with no entries.
  for (std::size_t pos = 0; pos < size; ++pos) {
    sql::ScopedReset r(*insert);
    insert->bindInt(1, impl_.rowid);
    insert->bindInt(2, static_cast<std::int64_t>(pos));
    if (ints) {
      insert->bindInt(3, (*ints)[pos]);
    } else {
      insert->bindText(3, (*strings)[pos]);
    }
    if (auto st = insert->run(); !st.ok()) return st;
  }
  return Status();
}

std::uint64_t Migration::oldVersion() const { return impl_.oldVersion; }

// Empties the class in its new tables and in any retired ones, so that neither side of an
// enumeration finds its objects again. Embedded objects that the deleted rows held are not touched
// here; run() sweeps them after the migration step.
Status Migration::deleteAll(std::string_view className) {
  const auto* now = impl_.after.find(className);
  const auto* before = impl_.before.find(className);
  if (!now && !before) return invalid("no class '" + std::string(className) + "' in the old or new schema");
  auto& db = impl_.db;
  if (now) {
    if (auto s = db.exec("DELETE FROM " + now->table); !s.ok()) return s;
    for (auto i : now->lists) {
      if (auto s = db.exec("DELETE FROM " + now->sideTable(i)); !s.ok()) return s;
    }
    // Links to the deleted objects become null; lists drop them.
    for (const auto& [name, d] : impl_.after.all()) {
      for (std::size_t i = 0; i < d->schema.properties.size(); ++i) {
        const auto& p = d->property(i);
        // All objects of the class are gone, so each link to it dangles. That is why a whole link
        // column can be set to null and a whole link list emptied without looking at single rows.
        if (p.target != now->schema.name) continue;
        if (p.type == PropertyType::Link) {
          if (auto s = db.exec("UPDATE " + d->table + " SET " + layout::column(p.name) + " = NULL"); !s.ok()) return s;
        } else if (p.type == PropertyType::LinkList) {
          if (auto s = db.exec("DELETE FROM " + d->sideTable(i)); !s.ok()) return s;
        }
      }
    }
  }
  // Without a rebuild the old rows were in the table emptied above. Here they sit apart, and
  // enumerate() would still visit them.
  if (before && impl_.rebuilt.contains(before->schema.name)) {
    if (auto s = db.exec("DELETE FROM " + layout::retired(before->table)); !s.ok()) return s;
  }
  if (before) {
    for (auto i : before->lists) {
      auto side = before->sideTable(i);
      if (impl_.retiredLists.contains(side)) {
        if (auto s = db.exec("DELETE FROM " + layout::retired(side)); !s.ok()) return s;
      }
    }
  }
  return Status();
}

// Visits the old rows in row id order and pairs each with the new row of the same id. The ids are
// collected first and looked up again before each visit, because the visitor may change or empty
// the tables. The first visit that fails ends the walk with its status; what earlier visits wrote
// is left to the caller's transaction.
Status Migration::enumerate(std::string_view className, const Visitor& visit) {
  const auto* before = impl_.before.find(className);
  const auto* now = impl_.after.find(className);
  if (now && !now->objectClass) now = nullptr;  // only the file holds it: no new object
  if (!before && !now) return invalid("no class '" + std::string(className) + "' in the old or new schema");
  if (!before) return Status();  // a new class has no stored objects yet
  auto& db = impl_.db;
  const std::string source = impl_.oldTable(*before);
  const std::string id = layout::column(layout::kRowId);

  // Read to the end in a scope of its own, so that no query is still walking the table while the
  // visitor writes to it.
  std::vector<std::int64_t> rows;
  {
    sql::Statement* s = nullptr;
    if (auto st = db.prepare("SELECT " + id + " FROM " + source + " ORDER BY " + id, &s); !st.ok()) return st;
    sql::ScopedReset r(*s);
    Status status;
    while (s->step(status)) rows.push_back(s->intAt(0));
    if (!status.ok()) return status;
  }
  // Whether a row is (still) in a table: deleteAll may run while a class is enumerated.
  auto rowIn = [&](const std::string& table, std::int64_t rowid, bool* found) {
    sql::Statement* s = nullptr;
    if (auto st = db.prepare("SELECT 1 FROM " + table + " WHERE " + id + " = ?", &s); !st.ok()) return st;
    sql::ScopedReset r(*s);
    s->bindInt(1, rowid);
    Status status;
    *found = s->step(status);
    return status;
  };
  for (auto rowid : rows) {
    bool present = false;
    if (auto st = rowIn(source, rowid, &present); !st.ok()) return st;
    // An earlier visit deleted this row, for example through deleteAll() on the class being
    // enumerated.
    if (!present) continue;
    MigrationObject::Impl oldImpl{impl_, *before, false, rowid, std::vector<Value>(before->schema.properties.size())};
    for (std::size_t i = 0; i < before->schema.properties.size(); ++i) {
      const auto& p = before->property(i);
      // The slot in the snapshot stays a default Value. It cannot be read, because property()
      // refuses links by name.
      if (p.type == PropertyType::Link || p.type == PropertyType::LinkList) continue;
      // Table and side table are chosen one by one: the columns may come from a retired table
      // while the list is still in its live one, or the other way round.
      if (auto st = MigrationObject::Impl::readPlain(db, *before, i, source, impl_.oldSideTable(*before, i), rowid,
                                                     &oldImpl.snapshot[i]);
          !st.ok()) {
        return st;
      }
    }
    // Stays false when the caller has no such class or the new table lacks the row; the visitor
    // then gets a null new object.
    bool hasNew = false;
    if (now) {
      if (auto st = rowIn(now->table, rowid, &hasNew); !st.ok()) return st;
    }
    // This object and the new one live only for this turn of the loop, so a visitor must not keep
    // pointers to them.
    MigrationObject oldObject(oldImpl);
    if (hasNew) {
      MigrationObject::Impl newImpl{impl_, *now, true, rowid, {}};
      MigrationObject newObject(newImpl);
      if (auto st = visit(oldObject, &newObject); !st.ok()) return st;
    } else if (auto st = visit(oldObject, nullptr); !st.ok()) {
      return st;
    }
  }
  return Status();
}

namespace upgrade {

namespace {

// Registers a class in "_classes" and makes its tables and triggers.
Status addClass(sql::Connection& db, ClassLayout& c) {
  sql::Statement* s = nullptr;
  if (auto st = db.prepare("INSERT INTO \"_classes\" (\"name\", \"row_count\") VALUES (?, 0)", &s); !st.ok()) return st;
  {
    sql::ScopedReset r(*s);
    s->bindText(1, c.schema.name);
    if (auto st = s->run(); !st.ok()) return st;
  }
  // Taken before another insert on the connection can replace it, and set before
  // createStatements() gets the class.
  c.id = db.lastInsertRowid();
  return execAll(db, layout::createStatements(c));
}

// Drops the indexes on the class's own table; those on its side tables have another tbl_name and
// stay. SQLite's automatic indexes have a null "sql" and cannot be dropped, hence the filter.
Status dropIndexes(sql::Connection& db, const ClassLayout& c) {
  // The names are gathered first, since each DROP INDEX changes the sqlite_master table that the
  // query reads.
  std::vector<std::string> names;
  sql::Statement* s = nullptr;
  if (auto st = db.prepare("SELECT \"name\" FROM \"sqlite_master\" WHERE \"type\" = 'index' AND \"tbl_name\" = ? AND "
                           "\"sql\" IS NOT NULL",
                           &s);
      !st.ok()) {
    return st;
  }
  {
    sql::ScopedReset r(*s);
    s->bindText(1, c.schema.name);
    Status status;
    while (s->step(status)) names.push_back(s->textAt(0));
    if (!status.ok()) return status;
  }
  for (const auto& n : names) {
    if (auto st = db.exec("DROP INDEX " + sql::quote(n)); !st.ok()) return st;
  }
  return Status();
}

// Sets a column to its default in every row (`onlyNull`: only where it is null).
Status fillDefault(sql::Connection& db, const ClassLayout& c, std::size_t i, const Value& value, bool onlyNull) {
  // A null default needs no update: a column just added or left out of the copy is null already.
  if (std::holds_alternative<std::monostate>(value) || !isScalarColumn(c.property(i))) return Status();
  sql::Statement* s = nullptr;
  std::string col = layout::column(c.property(i).name);
  // With onlyNull and a default of 5, the rows 3, null, 7 become 3, 5, 7; without it they become
  // 5, 5, 5.
  if (auto st = db.prepare("UPDATE " + c.table + " SET " + col + " = ?" + (onlyNull ? " WHERE " + col + " IS NULL" : ""),
                           &s);
      !st.ok()) {
    return st;
  }
  sql::ScopedReset r(*s);
  if (auto st = layout::bindValue(*s, 1, c.property(i), value, c.schema.name); !st.ok()) return st;
  return s->run();
}

// Moves the old rows aside and makes the table afresh, copying the columns whose storage stayed.
Status rebuild(sql::Connection& db, const ClassLayout& before, const ClassLayout& c, Migration::Impl& m,
               const std::vector<Value>& defaults) {
  // SQLite moves a table's triggers along when it is renamed, so they are dropped first; otherwise
  // they would stay on the retired table.
  if (auto st = execAll(db, layout::dropTriggerStatements(c)); !st.ok()) return st;
  auto old = layout::retired(c.table);
  // A retired table left under this name would make the rename fail.
  if (auto st = db.exec("DROP TABLE IF EXISTS " + old); !st.ok()) return st;
  if (auto st = db.exec("ALTER TABLE " + c.table + " RENAME TO " + old); !st.ok()) return st;
  std::string ddl = "CREATE TABLE " + c.table + " (" + layout::column(layout::kRowId) + " INTEGER PRIMARY KEY";
  for (auto i : c.columns) ddl += ", " + layout::column(c.property(i).name) + " " + layout::declaredType(c.property(i).type);
  // The columns to copy. The row id is among them, so links from other tables stay valid and
  // enumerate() can pair old rows with new ones.
  std::string kept = layout::column(layout::kRowId);
  for (const auto& p : c.fileOnly) {
    if (layout::isList(p.type)) continue;
    ddl += ", " + layout::column(p.name) + " " + layout::declaredType(p.type);
    kept += ", " + layout::column(p.name);  // only the file knows it: copied as it is
  }
  ddl += ")";
  if (auto st = db.exec(ddl); !st.ok()) return st;
  if (auto st = execAll(db, layout::createTriggerStatements(c)); !st.ok()) return st;
  // The new triggers are already in place and count and index the rows again as they are copied.
  // The old count and positions must go first: 3 rows added to an old count of 3 would give 6.
  if (auto st = db.exec("UPDATE \"_classes\" SET \"row_count\" = 0 WHERE \"id\" = " + std::to_string(c.id)); !st.ok()) {
    return st;
  }
  if (auto st = db.exec("DELETE FROM \"_positions\" WHERE \"class\" = " + std::to_string(c.id)); !st.ok()) return st;
  // Say a kept its storage, b changed it and d is new: a is copied, while b and d go into fresh
  // and take their defaults. The old values of b remain readable in the retired table.
  std::vector<std::size_t> fresh;
  for (auto i : c.columns) {
    const auto* p = before.schema.find(c.property(i).name);
    if (p && !layout::isList(p->type) && layout::sameStorage(*p, c.property(i))) {
      kept += ", " + layout::column(p->name);
    } else {
      fresh.push_back(i);
    }
  }
  // The same list names the columns on both sides, so each value lands in its own column whatever
  // the order in either table.
  if (auto st = db.exec("INSERT INTO " + c.table + " (" + kept + ") SELECT " + kept + " FROM " + old); !st.ok()) return st;
  // Runs after the copy, because an update only reaches rows that exist.
  for (auto i : fresh) {
    if (auto st = fillDefault(db, c, i, defaults[i], false); !st.ok()) return st;
  }
  m.rebuilt.insert(c.schema.name);
  return Status();
}

// Changes the tables of a class whose schema changed.
Status change(sql::Connection& db, const ClassLayout& before, ClassLayout& c, Migration::Impl& m) {
  // Done before any data changes. fillDefault() may give all rows the same value, and a migration
  // may set primary keys one at a time, which a unique index would reject halfway. run() makes the
  // indexes again at the end.
  if (auto st = dropIndexes(db, c); !st.ok()) return st;
  auto defaults = defaultsOf(c);
  bool needsRebuild = false;
  // Adding columns can be done in place. A rebuild is needed when an old column is gone, became a
  // list or changed its storage. Columns that only the file knows are no reason for one, as they
  // are kept.
  for (const auto& p : before.schema.properties) {
    if (layout::isList(p.type) || isFileOnly(c, p.name)) continue;
    const auto* q = c.schema.find(p.name);
    if (!q || layout::isList(q->type) || !layout::sameStorage(p, *q)) needsRebuild = true;
  }
  if (needsRebuild) {
    if (auto st = rebuild(db, before, c, m, defaults); !st.ok()) return st;
  } else {
    for (auto i : c.columns) {
      const auto& q = c.property(i);
      const auto* p = before.schema.find(q.name);
      // A property that used to be a list has no column yet, so it is added like a new one.
      if (p && !layout::isList(p->type)) continue;  // kept as it was
      if (auto st = db.exec("ALTER TABLE " + c.table + " ADD COLUMN " + layout::column(q.name) + " " +
                            layout::declaredType(q.type));
          !st.ok()) {
        return st;
      }
      if (auto st = fillDefault(db, c, i, defaults[i], false); !st.ok()) return st;
    }
  }
  // A column that is no longer optional takes its default where it was null.
  for (auto i : c.columns) {
    const auto* p = before.schema.find(c.property(i).name);
    // Only columns whose old values were kept can still hold such nulls; one with changed storage
    // has had its default set in all rows.
    if (p && p->optional && !c.property(i).optional && layout::sameStorage(*p, c.property(i))) {
      if (auto st = fillDefault(db, c, i, defaults[i], true); !st.ok()) return st;
    }
  }
  // Lists: kept when their storage stayed, else the old entries are retired and a new table made.
  for (auto i : before.lists) {
    // A list that was removed is retired too and not dropped at once, so that the migration step
    // can still read its entries.
    const auto* q = c.schema.find(before.property(i).name);
    if (q && layout::isList(q->type) && layout::sameStorage(before.property(i), *q)) continue;
    if (isFileOnly(c, before.property(i).name)) continue;
    auto side = before.sideTable(i);
    if (auto st = db.exec("DROP TABLE IF EXISTS " + layout::retired(side)); !st.ok()) return st;
    if (auto st = db.exec("ALTER TABLE " + side + " RENAME TO " + layout::retired(side)); !st.ok()) return st;
    m.retiredLists.insert(side);
  }
  for (auto i : c.lists) {
    const auto* p = before.schema.find(c.property(i).name);
    // The same test as in the loop above, seen from the new schema: what was kept there is skipped
    // here. The retiring has to come first, since it frees the table name.
    if (p && layout::isList(p->type) && layout::sameStorage(*p, c.property(i))) continue;
    if (auto st = db.exec(layout::createSideTable(c, i)); !st.ok()) return st;
  }
  return Status();
}

// Deletes embedded objects that nothing holds any more, with their list entries.
Status sweepOrphans(sql::Connection& db, const layout::Catalog& catalog) {
  const std::string id = layout::column(layout::kRowId);
  // Deleting an object can orphan those it held, so the sweep repeats until a round deletes
  // nothing. If an orphan holds another, the first round deletes the outer one, the inner one goes
  // in that round or the next, and a last round finds nothing.
  for (int round = 0; round < 64; ++round) {
    std::int64_t deleted = 0;
    for (const auto& [name, e] : catalog.all()) {
      if (!e->schema.embedded) continue;
      // Becomes one query for all row ids of this class that something still links to, joined from
      // each link column and link list that targets it.
      std::string holders;
      for (const auto& [dname, d] : catalog.all()) {
        // Properties only the file knows hold embedded objects too.
        d->forEachStored([&](const Property& p, const ClassLayout*) {
          if (p.target != name || (p.type != PropertyType::Link && p.type != PropertyType::LinkList)) return;
          if (!holders.empty()) holders += " UNION ALL ";
          if (p.type == PropertyType::Link) {
            // The null links must be left out: in SQL, NOT IN against a set with a null is never
            // true, so a single empty link would keep all orphans.
            holders += "SELECT " + layout::column(p.name) + " FROM " + d->table + " WHERE " + layout::column(p.name) +
                       " IS NOT NULL";
          } else {
            holders += "SELECT \"value\" FROM " + layout::sideTable(d->schema.name, p.name);
          }
        });
      }
      std::string sqlText = "DELETE FROM " + e->table;
      // If no property of any class can hold this one, the condition is left out and all its rows
      // are deleted.
      if (!holders.empty()) sqlText += " WHERE " + id + " NOT IN (" + holders + ")";
      if (auto st = db.exec(sqlText); !st.ok()) return st;
      // Read before the next statement replaces the count. Only deleted objects count towards
      // another round, not list entries.
      deleted += db.changes();
      for (auto i : e->lists) {
        // Needed for the next round as well: a link list entry whose owner is gone would still
        // count as holding its target.
        if (auto st = db.exec("DELETE FROM " + e->sideTable(i) + " WHERE \"owner\" NOT IN (SELECT " + id + " FROM " +
                              e->table + ")");
            !st.ok()) {
          return st;
        }
      }
    }
    if (deleted == 0) return Status();
  }
  // Reached when all 64 rounds deleted something, so it is not known whether orphans remain.
  return Status(Status::Code::failed, "embedded objects nest too deeply (damaged file?)");
}

Status setMeta(sql::Connection& db, std::string_view key, const std::string& value) {
  sql::Statement* s = nullptr;
  if (auto st = db.prepare("INSERT OR REPLACE INTO \"_meta\" (\"key\", \"value\") VALUES (?, ?)", &s); !st.ok()) return st;
  sql::ScopedReset r(*s);
  s->bindText(1, key);
  s->bindText(2, value);
  return s->run();
}

}  // namespace

Status createMetadata(sql::Connection& db) {
  if (auto st = db.exec("CREATE TABLE \"_meta\" (\"key\" TEXT PRIMARY KEY, \"value\")"); !st.ok()) return st;
  if (auto st = db.exec("CREATE TABLE \"_classes\" (\"id\" INTEGER PRIMARY KEY, \"name\" TEXT NOT NULL UNIQUE, "
                        "\"row_count\" INTEGER NOT NULL DEFAULT 0)");
      !st.ok()) {
    return st;
  }
  if (auto st = execAll(db, layout::createPositionsStatements()); !st.ok()) return st;
  // The same mark that indexPositions() sets: a new file has the index of rows from the start and
  // needs no later build.
  if (auto st = setMeta(db, layout::kPositionsMetaKey, "1"); !st.ok()) return st;
  return setMeta(db, "format", std::to_string(layout::kFormat));
}

Status indexPositions(sql::Connection& db, const layout::Catalog& catalog) {
  if (auto st = execAll(db, layout::createPositionsStatements()); !st.ok()) return st;
  // Old entries are cleared, since every class is numbered again from 0.
  if (auto st = db.exec("DELETE FROM \"_positions\""); !st.ok()) return st;
  sql::Statement* add = nullptr;
  if (auto st = db.prepare("INSERT INTO \"_positions\" (\"class\", \"pos\", \"row\") VALUES (?, ?, ?)", &add); !st.ok()) {
    return st;
  }
  for (const auto& [name, c] : catalog.all()) {
    // Replaces the triggers the file has with the current ones, also for classes that only the
    // file holds.
    if (auto st = execAll(db, layout::dropTriggerStatements(*c)); !st.ok()) return st;
    if (auto st = execAll(db, layout::createTriggerStatements(*c)); !st.ok()) return st;
    sql::Statement* rows = nullptr;
    if (auto st = db.prepare(c->sql().allRows, &rows); !st.ok()) return st;
    sql::ScopedReset r(*rows);
    Status status;
    // Positions are dense while row ids may have gaps: if the query gives the rows 4, 9 and 12,
    // they get the positions 0, 1 and 2.
    for (std::int64_t pos = 0; rows->step(status); ++pos) {
      sql::ScopedReset a(*add);
      add->bindInt(1, c->id);
      add->bindInt(2, pos);
      add->bindInt(3, rows->intAt(0));
      if (auto st = add->run(); !st.ok()) return st;
    }
    if (!status.ok()) return status;
  }
  // Written last, once all classes are indexed.
  return setMeta(db, layout::kPositionsMetaKey, "1");
}

std::vector<ObjectSchema> merge(const std::vector<ObjectSchema>& stored, const std::vector<ObjectSchema>& target,
                                bool keepFileOnly) {
  auto find = [](const std::vector<ObjectSchema>& in, const std::string& name) -> const ObjectSchema* {
    auto it = std::find_if(in.begin(), in.end(), [&](const ObjectSchema& c) { return c.name == name; });
    return it == in.end() ? nullptr : &*it;
  };
  std::vector<ObjectSchema> out;
  for (const auto& t : target) {
    const auto* s = find(stored, t.name);
    // Without keepFileOnly, or for a class new to the file, the caller's definition is taken as it
    // is, including its order.
    if (!s || !keepFileOnly) {
      out.push_back(t);
      continue;
    }
    // In the file's order, as the caller defines them, then the caller's new ones.
    ObjectSchema merged = t;
    merged.properties.clear();
    // With a, b, c stored and c, a, d from the caller, the result is a, b, c, d: a and c as the
    // caller defines them, b as stored, d at the end.
    for (const auto& p : s->properties) {
      const auto* q = t.find(p.name);
      merged.properties.push_back(q ? *q : p);
    }
    for (const auto& q : t.properties) {
      if (!s->find(q.name)) merged.properties.push_back(q);
    }
    out.push_back(std::move(merged));
  }
  // Done in both modes: a class the caller does not know stays in the schema, even when a
  // migration drops single properties.
  for (const auto& s : stored) {
    if (!find(target, s.name)) out.push_back(s);
  }
  return out;
}

Status loadClassIds(sql::Connection& db, layout::Catalog& catalog) {
  sql::Statement* s = nullptr;
  if (auto st = db.prepare("SELECT \"id\", \"name\" FROM \"_classes\"", &s); !st.ok()) return st;
  sql::ScopedReset r(*s);
  std::set<std::string> seen;
  Status status;
  while (s->step(status)) {
    auto name = s->textAt(1);
    // A row for a class that the catalog does not have is passed over; only the reverse, a class
    // without a row, is an error.
    if (auto* c = catalog.find(name)) {
      c->id = s->intAt(0);
      seen.insert(name);
    }
  }
  if (!status.ok()) return status;
  for (const auto& [name, c] : catalog.all()) {
    if (!seen.contains(name)) return Status(Status::Code::unreadable, "the store has no table for class " + name);
  }
  return Status();
}

Status run(sql::Connection& db, const std::vector<ObjectSchema>& stored, std::uint64_t storedVersion,
           const std::vector<ObjectSchema>& target, const ClassMap& classes, std::uint64_t version,
           const MigrationStep& migration, const LogSink& log, std::unique_ptr<layout::Catalog>* catalogOut) {
  // Made without object classes: the old layout serves to find and read stored values, not to make
  // objects.
  auto before = layout::Catalog::make(stored, {});
  // At the file's own version, what only the file knows is kept; a migration drops it.
  auto merged = merge(stored, target, storedVersion == version);
  // Checked before the file is touched, because two valid schemas can still clash once they are
  // merged.
  if (auto st = layout::validate(merged); !st.ok()) {
    return invalid("the schema cannot take over the stored one: " + st.message());
  }
  auto after = layout::Catalog::make(merged, classes);
  // merge() takes over every stored class, so the lookup in the new catalog finds each one.
  if (!stored.empty()) {
    if (auto st = loadClassIds(db, *before); !st.ok()) return st;
    // Classes the file already has keep their ids; new ones get theirs from addClass.
    for (const auto& [name, c] : before->all()) after->find(name)->id = c->id;
  }
  Migration::Impl m{db, storedVersion, *before, *after, {}, {}};

  // The classes that need their indexes made at the end: new ones, and those whose indexes
  // change() has dropped.
  std::vector<ClassLayout*> reindex;
  for (const auto& [name, cptr] : after->all()) {
    ClassLayout& c = *cptr;
    if (!c.objectClass) continue;  // only the file holds it: left as it is
    const auto* old = before->find(name);
    if (!old) {
      if (auto st = addClass(db, c); !st.ok()) return st;
      reindex.push_back(&c);
    } else if (!sameSchema(old->schema, c.fileSchema)) {
      if (auto st = change(db, *old, c, m); !st.ok()) return st;
      reindex.push_back(&c);
    }
  }

  // An open with an unchanged schema and no migration step cannot have made orphans, so it is
  // spared the sweep.
  bool changed = !reindex.empty();
  if (storedVersion < version && migration) {
    if (log) log(LogLevel::Info, "migrating the store from schema version " + std::to_string(storedVersion) + " to " +
                                     std::to_string(version));
    // Runs between the table changes and the dropping of the retired tables, the only time when
    // old values and new columns can both be reached.
    Migration context(m);
    if (auto st = migration(context, storedVersion); !st.ok()) return st;
    changed = true;
  }
  if (changed) {
    // Looks at the live tables only, so an object held just by a retired row or a dropped property
    // is deleted.
    if (auto st = sweepOrphans(db, *after); !st.ok()) return st;
  }
  for (const auto& name : m.rebuilt) {
    if (auto st = db.exec("DROP TABLE " + layout::retired(layout::table(name))); !st.ok()) return st;
  }
  for (const auto& side : m.retiredLists) {
    if (auto st = db.exec("DROP TABLE " + layout::retired(side)); !st.ok()) return st;
  }
  // Indexes come last, so that unique keys are checked against the rows as the migration and the
  // sweep left them.
  for (auto* c : reindex) {
    for (const auto& ddl : layout::createIndexStatements(*c)) {
      if (auto st = db.exec(ddl); !st.ok()) {
        return Status(st.code(), "cannot index " + c->schema.name + " (objects sharing a primary key?): " + st.message());
      }
    }
  }
  // The merged schema is stored, not the caller's, so that what only the file holds is still known
  // at the next open.
  auto text = layout::schemaText(merged);
  if (auto st = setMeta(db, "schema", text); !st.ok()) return st;
  if (auto st = setMeta(db, "schema_digest", layout::schemaDigest(text)); !st.ok()) return st;
  if (auto st = db.exec("PRAGMA user_version = " + std::to_string(version)); !st.ok()) return st;
  *catalogOut = std::move(after);
  // The catalog is handed over only on this path; after a failure the caller's pointer is as it
  // was.
  return Status();
}

}  // namespace upgrade

}  // namespace lexora::platform::store
