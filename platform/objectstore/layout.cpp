/*
 * Maps class schemas onto SQLite tables and holds the rules both sides share: names, column types,
 * statements and value conversion. A schema list is checked by validate, written and read back as
 * JSON text, and turned by Catalog::make into one ClassLayout per class. The layout sorts
 * properties into columns and lists and resolves link targets, and the statement builders and
 * sql() work from those results. Row values pass through bindValue on the way in and columnValue
 * or appendListValue on the way out, which must agree on how each type is stored. Triggers on each
 * class table keep the row count and the "_positions" table in step with its rows.
 */
#include "platform/objectstore/layout.h"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include "platform/json/json_text.h"

namespace lexora::platform::store::layout {

namespace {

// Accepts 1 to 128 characters: an ASCII letter, then letters, digits or underscores. Because a
// name cannot begin with an underscore or hold a dot, class tables cannot clash with "_positions",
// with "_old." names or with side tables such as "Note.tags".
bool isIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(name[0])) return false;
  return std::all_of(name.begin(), name.end(),
                     [&](char c) { return alpha(c) || (c >= '0' && c <= '9') || c == '_'; });
}

// A type missing from this table can be written by schemaText but not read back, since
// typeFromString tries only these.
constexpr PropertyType kTypes[] = {PropertyType::Int,    PropertyType::Bool,     PropertyType::Float,
                                   PropertyType::Double, PropertyType::String,   PropertyType::Date,
                                   PropertyType::Link,   PropertyType::LinkList, PropertyType::IntList,
                                   PropertyType::StringList};

// Inverts toString by comparing with the name of each type, so the two cannot drift apart. `out`
// is left alone when nothing matches.
bool typeFromString(std::string_view text, PropertyType* out) {
  for (auto t : kTypes) {
    if (text == toString(t)) {
      *out = t;
      return true;
    }
  }
  return false;
}

}  // namespace

bool isList(PropertyType type) {
  return type == PropertyType::LinkList || type == PropertyType::IntList || type == PropertyType::StringList;
}

// Tells whether values stored for one property can stay as they are for the other. The target
// counts for links alone, as a link means something only within its target class. Differences in
// optional, primaryKey or indexed do not count: columns are declared without NOT NULL, and keys
// and indexes are separate statements.
bool sameStorage(const Property& a, const Property& b) {
  bool links = a.type == PropertyType::Link || a.type == PropertyType::LinkList;
  return a.type == b.type && (!links || a.target == b.target);
}

// Returns the first broken rule found. Later code leans on these rules: names go into SQL and JSON
// text, and links may be left out of an insert because they are always optional.
Status validate(const std::vector<ObjectSchema>& classes) {
  // All class names are gathered before any property is looked at, so a class may link to itself
  // or to one later in the list. The keys are views into `classes`, which must not change
  // meanwhile.
  std::map<std::string_view, const ObjectSchema*> byName;
  for (const auto& c : classes) {
    if (!isIdentifier(c.name)) return invalid("class name '" + c.name + "' is not an identifier");
    if (!byName.emplace(c.name, &c).second) return invalid("class " + c.name + " is given twice");
  }
  std::vector<std::string_view> names;
  for (const auto& c : classes) {
    names.clear();
    int keys = 0;
    for (const auto& p : c.properties) {
      auto where = [&] { return c.name + "." + p.name; };
      if (!isIdentifier(p.name)) return invalid("property name '" + where() + "' is not an identifier");
      if (std::find(names.begin(), names.end(), p.name) != names.end()) {
        return invalid("property " + where() + " is given twice");
      }
      names.push_back(p.name);
      if (p.type == PropertyType::Link || p.type == PropertyType::LinkList) {
        if (!byName.contains(p.target)) return invalid(where() + " links to the unknown class '" + p.target + "'");
      }
      if (p.type == PropertyType::Link && !p.optional) return invalid(where() + ": a link is always optional");
      if (p.primaryKey) {
        ++keys;
        if (p.type != PropertyType::Int && p.type != PropertyType::String) {
          return invalid(where() + ": a primary key is an integer or a string");
        }
      }
      if (isList(p.type) && (p.indexed || p.optional)) return invalid(where() + ": a list is never indexed or null");
    }
    if (keys > 1) return invalid("class " + c.name + " has more than one primary key");
    if (keys == 1 && c.embedded) return invalid("embedded class " + c.name + " has a primary key");
  }
  return Status();
}

// Classes are sorted by name, so their order in the input does not change the text or its digest.
// The order of properties within a class does.
std::string schemaText(const std::vector<ObjectSchema>& classes) {
  // Built by hand: it runs at every open, and names are identifiers (checked by validate), so
  // nothing needs escaping. parseSchemaText reads it as JSON.
  std::vector<const ObjectSchema*> sorted;
  for (const auto& c : classes) sorted.push_back(&c);
  std::sort(sorted.begin(), sorted.end(), [](const auto* a, const auto* b) { return a->name < b->name; });
  std::string out = "[";
  out.reserve(classes.size() * 4096);
  auto add = [&out](std::initializer_list<std::string_view> parts) {
    for (auto part : parts) out.append(part);
  };
  auto flag = [](bool b) -> std::string_view { return b ? "true" : "false"; };
  for (const auto* cp : sorted) {
    const auto& c = *cp;
    // More than the opening bracket in `out` means a class has already been written, so a comma is
    // due.
    if (out.size() > 1) out += ',';
    add({"{\"name\":\"", c.name, "\",\"base\":\"", c.base, "\",\"embedded\":", flag(c.embedded), ",\"properties\":["});
    bool first = true;
    for (const auto& p : c.properties) {
      if (!first) out += ',';
      first = false;
      add({"{\"name\":\"", p.name, "\",\"type\":\"", toString(p.type), "\",\"optional\":", flag(p.optional),
           ",\"target\":\"", p.target, "\",\"primaryKey\":", flag(p.primaryKey), ",\"indexed\":", flag(p.indexed), "}"});
    }
    out += "]}";
  }
  out += "]";
  return out;
}

// Gives the SHA-256 of the text as 64 lowercase hex digits. An empty string means that hashing
// failed and must not be taken for a digest.
std::string schemaDigest(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte goes first: 0xAF gives "a" (10), then "f" (15).
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0xF];
  }
  return out;
}

// Reads what schemaText writes. On failure `out` may hold the classes read so far, so it is of use
// only when the status is ok.
Status parseSchemaText(const std::string& text, std::vector<ObjectSchema>* out) {
  auto json = parseJson(text);
  auto bad = [] { return Status(Status::Code::unreadable, "the stored schema cannot be read"); };
  if (!json.is_array()) return bad();
  out->clear();
  // at() throws for a missing member and get() for one of the wrong type, so both end in the same
  // unreadable status as an unknown property type.
  try {
    for (const auto& c : json) {
      ObjectSchema schema;
      schema.name = c.at("name").get<std::string>();
      schema.base = c.at("base").get<std::string>();
      schema.embedded = c.at("embedded").get<bool>();
      for (const auto& p : c.at("properties")) {
        Property prop;
        prop.name = p.at("name").get<std::string>();
        if (!typeFromString(p.at("type").get<std::string>(), &prop.type)) return bad();
        prop.optional = p.at("optional").get<bool>();
        prop.target = p.at("target").get<std::string>();
        prop.primaryKey = p.at("primaryKey").get<bool>();
        prop.indexed = p.at("indexed").get<bool>();
        schema.properties.push_back(std::move(prop));
      }
      out->push_back(std::move(schema));
    }
  } catch (const nlohmann::json::exception&) {
    return bad();
  }
  // The text came from storage, so it must pass the same rules as a schema from code before its
  // names are put into SQL.
  if (!validate(*out).ok()) return bad();
  return Status();
}

// Each class numbers its rows from 0 without gaps, which lets a row be found by position through
// the primary key. The index serves the opposite search, from row to position, which the delete
// and renumber triggers need. It is not unique, because during a delete one row briefly stands at
// two positions.
std::vector<std::string> createPositionsStatements() {
  return {"CREATE TABLE IF NOT EXISTS \"_positions\" (\"class\" INTEGER NOT NULL, \"pos\" INTEGER NOT NULL, \"row\" "
          "INTEGER NOT NULL, PRIMARY KEY (\"class\", \"pos\")) WITHOUT ROWID",
          "CREATE INDEX IF NOT EXISTS \"_positions.row\" ON \"_positions\" (\"class\", \"row\")"};
}

std::string table(std::string_view cls) { return sql::quote(cls); }
std::string sideTable(std::string_view cls, std::string_view prop) {
  return sql::quote(std::string(cls) + "." + std::string(prop));
}
// Puts the prefix inside the quotes by dropping the opening quote and adding a new one: "Note"
// becomes "_old.Note", and "Note.tags" becomes "_old.Note.tags". The argument must already be
// quoted.
std::string retired(std::string_view quotedName) {
  // Quoted names start and end with '"'; the inner text never holds a quote.
  return "\"_old." + std::string(quotedName.substr(1));
}
std::string column(std::string_view prop) { return sql::quote(prop); }

// For a list this is the type of one entry in its side table, not of a column. Bool, Date and
// links fall to INTEGER, which matches the isInt checks made when values are read.
std::string declaredType(PropertyType type) {
  switch (type) {
    case PropertyType::Float:
    case PropertyType::Double: return "REAL";
    case PropertyType::String:
    case PropertyType::StringList: return "TEXT";
    default: return "INTEGER";
  }
}

// Builds the layouts in two passes, since a link may point to a class that comes later. The
// layouts sit behind unique_ptr, so the target pointers taken in the second pass stay good for as
// long as the catalog holds them.
std::unique_ptr<Catalog> Catalog::make(std::vector<ObjectSchema> classes,
                                       const std::map<std::string, const ObjectClass*, std::less<>>& objectClasses) {
  auto catalog = std::make_unique<Catalog>();
  for (auto& schema : classes) {
    auto c = std::make_unique<ClassLayout>();
    c->fileSchema = std::move(schema);
    c->schema = c->fileSchema;
    // When the app knows the class, its own schema becomes the working one, and properties that
    // only the file has are kept in fileOnly. Otherwise the file's schema serves as both and
    // fileOnly stays empty.
    if (auto it = objectClasses.find(c->fileSchema.name); it != objectClasses.end()) {
      c->objectClass = it->second;
      c->schema = it->second->schema();
      for (const auto& p : c->fileSchema.properties) {
        if (!c->schema.find(p.name)) c->fileOnly.push_back(p);
      }
    }
    auto name = c->schema.name;
    catalog->classes_.emplace(std::move(name), std::move(c));
  }
  for (auto& [name, c] : catalog->classes_) {
    auto targetOf = [&](const Property& p) -> const ClassLayout* {
      if (p.type != PropertyType::Link && p.type != PropertyType::LinkList) return nullptr;
      return catalog->find(p.target);
    };
    const auto& props = c->schema.properties;
    // Runs parallel to the properties: null for anything but a link, and for a link whose target
    // is not in the catalog.
    c->targets.assign(props.size(), nullptr);
    // `columns` and `lists` hold indexes into the properties in schema order. The statements in
    // sql() list columns in that order, so values must be bound and read in it too.
    for (std::size_t i = 0; i < props.size(); ++i) {
      c->targets[i] = targetOf(props[i]);
      if (c->targets[i] && c->targets[i]->schema.embedded) c->ownsEmbedded = true;
      (isList(props[i].type) ? c->lists : c->columns).push_back(i);
    }
    for (const auto& p : c->fileOnly) c->fileOnlyTargets.push_back(targetOf(p));
    c->table = table(name);
  }
  return catalog;
}

// Builds the statement texts on the first call and returns the cached ones afterwards, so the
// table, columns, lists and fileOnly must be final by then. It takes no lock itself; first calls
// must not overlap.
const ClassLayout::Sql& ClassLayout::sql() const {
  if (sql_) return *sql_;
  auto out = std::make_unique<Sql>();
  const auto& props = schema.properties;
  std::string cols, marks, sets;
  for (auto i : columns) {
    if (!cols.empty()) {
      cols += ", ";
      marks += ", ";
      sets += ", ";
    }
    cols += column(props[i].name);
    marks += "?";
    sets += column(props[i].name) + " = ?";
  }
  const std::string rowId = column(kRowId);
  // Without columns the row id is selected instead, so the statement stays valid and still shows
  // whether the row exists.
  out->selectRow = "SELECT " + (cols.empty() ? rowId : cols) + " FROM " + table + " WHERE " + rowId + " = ?";
  // Required values only the file knows get the default a new object of a newer app has.
  std::string fileCols, fileValues;
  for (const auto& p : fileOnly) {
    // What is skipped here can be left out of the insert: optional values and links become NULL,
    // and lists live in side tables.
    if (p.optional || isList(p.type) || p.type == PropertyType::Link) continue;
    fileCols += ", " + column(p.name);
    // The plain 0 also fits Float and Double, because a REAL column turns it into 0.0 and
    // columnValue accepts only a float there.
    fileValues += p.type == PropertyType::String ? ", ''" : ", 0";
  }
  // SQLite takes no empty column list, hence DEFAULT VALUES when there is nothing to name.
  // substr(2) cuts the leading ", " from the file-only parts. With columns title and count and a
  // required file-only string color, the last form gives ("title", "count", "color") VALUES (?, ?,
  // '').
  if (cols.empty() && fileCols.empty()) {
    out->insertRow = "INSERT INTO " + table + " DEFAULT VALUES";
  } else if (cols.empty()) {
    out->insertRow = "INSERT INTO " + table + " (" + fileCols.substr(2) + ") VALUES (" + fileValues.substr(2) + ")";
  } else {
    out->insertRow = "INSERT INTO " + table + " (" + cols + fileCols + ") VALUES (" + marks + fileValues + ")";
  }
  // The row id is the parameter after the last column, so with two columns it is number 3. The
  // text stays empty for a class without columns, as SET needs at least one.
  if (!cols.empty()) out->updateRow = "UPDATE " + table + " SET " + sets + " WHERE " + rowId + " = ?";
  // A comparison with = is never true for NULL in SQL, so a null key needs its own statement.
  if (auto pk = schema.primaryKey()) {
    std::string key = column(props[*pk].name);
    out->findKey = "SELECT " + rowId + " FROM " + table + " WHERE " + key + " = ?";
    out->findNullKey = "SELECT " + rowId + " FROM " + table + " WHERE " + key + " IS NULL";
  }
  out->deleteRow = "DELETE FROM " + table + " WHERE " + rowId + " = ?";
  out->minRow = "SELECT min(" + rowId + ") FROM " + table;
  out->maxRow = "SELECT max(" + rowId + ") FROM " + table;
  out->rowAtOffset = "SELECT " + rowId + " FROM " + table + " ORDER BY " + rowId + " LIMIT 1 OFFSET ?";
  out->allRows = "SELECT " + rowId + " FROM " + table + " ORDER BY " + rowId;
  // These are indexed by property, like `targets`; entries for properties that are not lists stay
  // empty.
  out->listSelect.assign(props.size(), {});
  out->listInsert.assign(props.size(), {});
  out->listDelete.assign(props.size(), {});
  for (auto i : lists) {
    auto side = sideTable(i);
    out->listSelect[i] = "SELECT \"value\" FROM " + side + " WHERE \"owner\" = ? ORDER BY \"pos\"";
    out->listInsert[i] = "INSERT INTO " + side + " (\"owner\", \"pos\", \"value\") VALUES (?, ?, ?)";
    out->listDelete[i] = "DELETE FROM " + side + " WHERE \"owner\" = ?";
  }
  sql_ = std::move(out);
  return *sql_;
}

const ClassLayout* Catalog::find(std::string_view name) const {
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : it->second.get();
}

ClassLayout* Catalog::find(std::string_view name) {
  auto it = classes_.find(name);
  return it == classes_.end() ? nullptr : it->second.get();
}

// The key (owner, pos) in a table WITHOUT ROWID stores the entries of one owner together and in
// order, just as listSelect reads them.
std::string createSideTable(const ClassLayout& c, std::size_t property) {
  return "CREATE TABLE " + c.sideTable(property) + " (\"owner\" INTEGER NOT NULL, \"pos\" INTEGER NOT NULL, \"value\" " +
         declaredType(c.property(property).type) + ", PRIMARY KEY (\"owner\", \"pos\")) WITHOUT ROWID";
}

// The table must come first, since side by side with it the triggers are created on it. Indexes
// are not included; createIndexStatements gives those. There is no IF NOT EXISTS, so running these
// over an existing table fails.
std::vector<std::string> createStatements(const ClassLayout& c) {
  std::string ddl = "CREATE TABLE " + c.table + " (" + column(kRowId) + " INTEGER PRIMARY KEY";
  for (auto i : c.columns) ddl += ", " + column(c.property(i).name) + " " + declaredType(c.property(i).type);
  ddl += ")";
  std::vector<std::string> out{ddl};
  for (auto i : c.lists) out.push_back(createSideTable(c, i));
  for (auto& t : createTriggerStatements(c)) out.push_back(std::move(t));
  return out;
}

// The suffixes must match those in createTriggerStatements, or an old trigger would survive and
// count rows twice.
std::vector<std::string> dropTriggerStatements(const ClassLayout& c) {
  return {"DROP TRIGGER IF EXISTS " + sql::quote(c.schema.name + ".inserted"),
          "DROP TRIGGER IF EXISTS " + sql::quote(c.schema.name + ".deleted"),
          "DROP TRIGGER IF EXISTS " + sql::quote(c.schema.name + ".renumbered")};
}

// The class id is fixed in the trigger text, so c.id must be set before this runs, and a changed
// id calls for new triggers. The "_classes" row with that id must exist, or the count update
// matches nothing.
std::vector<std::string> createTriggerStatements(const ClassLayout& c) {
  // The class id is our own integer, so it may stand in the trigger's text.
  const std::string id = std::to_string(c.id);
  const std::string count = "UPDATE \"_classes\" SET \"row_count\" = \"row_count\" ";
  const std::string ofClass = " WHERE \"id\" = " + id + "; ";
  // Found through the primary key of "_positions", without a scan of the class. It yields NULL
  // while the class has no positions, which coalesce turns into 0 for the first row.
  const std::string last = "(SELECT \"pos\" FROM \"_positions\" WHERE \"class\" = " + id + " ORDER BY \"pos\" DESC LIMIT 1)";
  const std::string lastRow =
      "(SELECT \"row\" FROM \"_positions\" WHERE \"class\" = " + id + " ORDER BY \"pos\" DESC LIMIT 1)";
  const std::string rowId = column(kRowId);
  auto trigger = [&](const char* suffix, const std::string& event, const std::string& body) {
    return "CREATE TRIGGER " + sql::quote(c.schema.name + suffix) + " AFTER " + event + " ON " + c.table + " BEGIN " +
           body + "END";
  };
  // Deleting moves one row instead of shifting all later ones: with rows 10, 11, 12 at positions
  // 0, 1, 2, deleting 11 puts 12 at position 1 and removes position 2. The update must run before
  // the delete, which takes away the place lastRow reads. If the last row itself is deleted, the
  // update changes nothing. Positions therefore do not follow row id order after a delete.
  return {
      trigger(".inserted", "INSERT",
              count + "+ 1" + ofClass + "INSERT INTO \"_positions\" (\"class\", \"pos\", \"row\") VALUES (" + id +
                  ", coalesce(" + last + " + 1, 0), NEW." + rowId + "); "),
      // The last row takes the deleted one's place, then the last place goes.
      trigger(".deleted", "DELETE",
              count + "- 1" + ofClass + "UPDATE \"_positions\" SET \"row\" = " + lastRow + " WHERE \"class\" = " + id +
                  " AND \"row\" = OLD." + rowId + "; DELETE FROM \"_positions\" WHERE \"class\" = " + id +
                  " AND \"pos\" = " + last + "; "),
      trigger(".renumbered", "UPDATE OF " + rowId,
              "UPDATE \"_positions\" SET \"row\" = NEW." + rowId + " WHERE \"class\" = " + id + " AND \"row\" = OLD." +
                  rowId + "; "),
  };
}

// Can be run again at will, as existing indexes are left alone. A property that is both key and
// indexed gets just the unique index. SQLite treats NULLs as distinct, so that index keeps only
// non-null keys unique.
std::vector<std::string> createIndexStatements(const ClassLayout& c) {
  std::vector<std::string> out;
  c.forEachStored([&](const Property& p, const ClassLayout*) {
    if (isList(p.type)) return;
    if (p.primaryKey) {
      out.push_back("CREATE UNIQUE INDEX IF NOT EXISTS " + sql::quote(c.schema.name + "." + p.name + ".key") + " ON " +
                    c.table + " (" + column(p.name) + ")");
    } else if (p.indexed) {
      out.push_back("CREATE INDEX IF NOT EXISTS " + sql::quote(c.schema.name + "." + p.name + ".index") + " ON " +
                    c.table + " (" + column(p.name) + ")");
    }
  });
  return out;
}

// Binds only the exact alternative for the property's type, with no conversion: an int64 for a
// Double is refused. `cls` serves the error message alone. Nothing is bound when the result is an
// error.
Status bindValue(sql::Statement& s, int index, const Property& p, const Value& value, std::string_view cls) {
  auto wrongKind = [&] {
    return Status(Status::Code::invalidValue,
                  std::string(cls) + "." + p.name + ": a value of the wrong kind for a " + toString(p.type) +
                      (p.optional ? "" : " (not optional)"));
  };
  // Null is settled before the type, so an empty optional link passes here, while any other value
  // for a link or list ends as the wrong kind.
  if (std::holds_alternative<std::monostate>(value)) {
    if (!p.optional) return wrongKind();
    s.bindNull(index);
    return Status();
  }
  switch (p.type) {
    case PropertyType::Int:
      if (auto* v = std::get_if<std::int64_t>(&value)) {
        s.bindInt(index, *v);
        return Status();
      }
      break;
    case PropertyType::Bool:
      if (auto* v = std::get_if<bool>(&value)) {
        s.bindInt(index, *v ? 1 : 0);
        return Status();
      }
      break;
    case PropertyType::Float:
      if (auto* v = std::get_if<float>(&value)) {
        // Widening a float to double is exact, so the cast back in columnValue gives the same
        // float.
        s.bindDouble(index, static_cast<double>(*v));
        return Status();
      }
      break;
    case PropertyType::Double:
      if (auto* v = std::get_if<double>(&value)) {
        s.bindDouble(index, *v);
        return Status();
      }
      break;
    case PropertyType::String:
      if (auto* v = std::get_if<std::string>(&value)) {
        s.bindText(index, *v);
        return Status();
      }
      break;
    case PropertyType::Date:
      if (auto* v = std::get_if<Timestamp>(&value)) {
        // Stores the bare tick count, which columnValue takes as microseconds; the two must use
        // the same unit.
        s.bindInt(index, v->time_since_epoch().count());
        return Status();
      }
      break;
    default: break;
  }
  return wrongKind();
}

// Checks the stored kind before reading, so SQLite's own conversions never come into play. A value
// of another kind gives monostate, just as NULL does, and the caller cannot tell the two apart.
Value columnValue(const sql::Statement& s, int column, PropertyType type) {
  if (s.isNull(column)) return std::monostate{};
  switch (type) {
    case PropertyType::Int:
      if (s.isInt(column)) return s.intAt(column);
      break;
    case PropertyType::Bool:
      if (s.isInt(column)) return s.intAt(column) != 0;
      break;
    case PropertyType::Float:
      if (s.isFloat(column)) return static_cast<float>(s.doubleAt(column));
      break;
    case PropertyType::Double:
      if (s.isFloat(column)) return s.doubleAt(column);
      break;
    case PropertyType::String:
      if (s.isText(column)) return s.textAt(column);
      break;
    case PropertyType::Date:
      if (s.isInt(column)) return Timestamp(std::chrono::microseconds(s.intAt(column)));
      break;
    default: break;
  }
  return std::monostate{};
}

// The caller must have set `list` to the vector for this type, or std::get throws. An entry of
// another kind, NULL included, is left out, so the list can be shorter than its stored rows. Link
// lists are not handled here and add nothing.
void appendListValue(const sql::Statement& s, int column, PropertyType type, Value& list) {
  if (type == PropertyType::IntList) {
    if (s.isInt(column)) std::get<std::vector<std::int64_t>>(list).push_back(s.intAt(column));
  } else if (type == PropertyType::StringList) {
    if (s.isText(column)) std::get<std::vector<std::string>>(list).push_back(s.textAt(column));
  }
}

}  // namespace lexora::platform::store::layout
