// How object classes are laid out in SQL tables. Internal to the object store.
//
//   "_meta"(key, value)                   "format" = 1, "schema" = the stored schema as JSON,
//                                         "schema_digest" = its SHA-256 in hexadecimal
//   "_classes"(id, name, row_count)       one row per class table; triggers keep row_count
//   "<Class>"("_id", <columns>...)        one row per object; "_id" is the surrogate row id.
//                                         Scalars and links are columns (a link holds the
//                                         target's "_id"), in schema order, base class first.
//   "<Class>.<property>"(owner, pos, value)   a list: object row id, position, element
//                                         (an integer, a string, or a linked object's "_id")
//   "<Class>.<property>.key" / ".index"   the unique index of the primary key, other indexes
//   "_positions"(class, pos, row)         a dense index of each class's rows: positions 0 to
//                                         row_count - 1; the triggers append a new row and move
//                                         the last one into the place of a deleted one. "_meta"
//                                         "positions" = 1 says the file keeps it.
//
// Class and property names are identifiers ([A-Za-z][A-Za-z0-9_]*, checked at open) and always
// quoted; names that begin with "_" or hold a "." are the store's own, so they cannot clash.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/objectstore/object.h"
#include "platform/objectstore/sqlite.h"
#include "platform/objectstore/status.h"

namespace lexora::platform::store::layout {

inline constexpr std::string_view kRowId = "_id";
inline constexpr std::int64_t kFormat = 1;

// The dense index of rows and the "_meta" key that says a file keeps it.
inline constexpr std::string_view kPositionsMetaKey = "positions";
std::vector<std::string> createPositionsStatements();

// Lists live in side tables; everything else is a column.
bool isList(PropertyType type);
// The same SQL storage: type and target. Optionality, keys and indexes do not change storage.
bool sameStorage(const Property& a, const Property& b);

// Checks names, targets and keys of a set of classes; links must name a class of the set.
Status validate(const std::vector<ObjectSchema>& classes);

// The stored form of a schema: JSON, classes sorted by name, JSON keys left out. The store
// keeps its SHA-256 too, so an open compares 64 characters rather than reading the schema.
std::string schemaText(const std::vector<ObjectSchema>& classes);
std::string schemaDigest(const std::string& text);
Status parseSchemaText(const std::string& text, std::vector<ObjectSchema>* out);

std::string table(std::string_view cls);                          // "Cls"
std::string sideTable(std::string_view cls, std::string_view prop);  // "Cls.prop"
std::string retired(std::string_view quotedName);                 // "_old.<name>" for migrations
std::string column(std::string_view prop);                        // "prop"
std::string declaredType(PropertyType type);

// A class as the store uses it: its schema, its class object and its SQL, built once.
struct ClassLayout {
  ObjectSchema schema;  // the caller's class (its values come in this order), else the file's
  const ObjectClass* objectClass = nullptr;  // none for a class that only the file still holds
  // The class as the file keeps it: the caller's properties and, after an open at the file's
  // own schema version, those only the file knows (a newer app added them). Their columns and
  // lists are kept as they are: never read or changed here; an object added here gets their
  // defaults (null, or zero and empty for a required value) and an update leaves them alone.
  ObjectSchema fileSchema;
  std::vector<Property> fileOnly;
  std::vector<const ClassLayout*> fileOnlyTargets;  // by fileOnly property, as `targets`
  std::int64_t id = 0;                       // its row in "_classes", known while upgrading
  std::vector<std::size_t> columns;          // properties stored as columns, in schema order
  std::vector<std::size_t> lists;            // properties stored in side tables
  std::vector<const ClassLayout*> targets;   // by property: the class a link or list of links names

  std::string table;         // quoted
  bool ownsEmbedded = false;  // some link or list of links names an embedded class

  // The class's statements, made on first use (most opens touch a few classes). Callers hold
  // the store's lock, as for every use of a layout.
  struct Sql {
    std::string selectRow;    // columns of one row by "_id"
    std::string insertRow;    // columns in order
    std::string updateRow;    // columns in order, then "_id"; empty when there are no columns
    std::string findKey;      // "_id" by primary key
    std::string findNullKey;  // "_id" of the object whose primary key is null
    std::string deleteRow;
    std::string minRow, maxRow;  // smallest and largest "_id"
    std::string rowAtOffset;     // "_id" of the n-th row in "_id" order
    std::string allRows;         // every "_id" in order
    // By property, for lists only: the elements of one owner in order, add one, delete all.
    std::vector<std::string> listSelect, listInsert, listDelete;
  };
  const Sql& sql() const;

  const Property& property(std::size_t i) const { return schema.properties[i]; }
  std::string sideTable(std::size_t i) const { return layout::sideTable(schema.name, property(i).name); }

  // Calls `visit(property, target)` for every property the file holds, the caller's and those
  // only the file knows; `target` is the class a link or list of links names (null otherwise).
  template <class Visit>
  void forEachStored(Visit&& visit) const {
    for (std::size_t i = 0; i < schema.properties.size(); ++i) visit(property(i), targets[i]);
    for (std::size_t i = 0; i < fileOnly.size(); ++i) visit(fileOnly[i], fileOnlyTargets[i]);
  }

 private:
  mutable std::unique_ptr<Sql> sql_;
};

// Every class the store knows, by name.
class Catalog {
 public:
  // Builds layouts for `classes` (validated, as the file keeps them); `objectClasses` by name
  // where known. A known class's properties that its object class lacks are its fileOnly ones.
  static std::unique_ptr<Catalog> make(std::vector<ObjectSchema> classes,
                                       const std::map<std::string, const ObjectClass*, std::less<>>& objectClasses);

  const ClassLayout* find(std::string_view name) const;
  ClassLayout* find(std::string_view name);
  const std::map<std::string, std::unique_ptr<ClassLayout>, std::less<>>& all() const { return classes_; }

 private:
  std::map<std::string, std::unique_ptr<ClassLayout>, std::less<>> classes_;
};

// The DDL of a class: its table, side tables and row-count triggers (not its indexes). Indexes
// cover the properties only the file knows as well.
std::vector<std::string> createStatements(const ClassLayout& c);
std::vector<std::string> dropTriggerStatements(const ClassLayout& c);
std::vector<std::string> createTriggerStatements(const ClassLayout& c);
std::vector<std::string> createIndexStatements(const ClassLayout& c);
std::string createSideTable(const ClassLayout& c, std::size_t property);

// Binds `value` as property `p` at `index`. Links are not bound here (they are row ids).
// InvalidArgument when the value is of the wrong kind, or null for a non-optional property.
Status bindValue(sql::Statement& s, int index, const Property& p, const Value& value, std::string_view cls);
// A column read as property `p`'s kind; null, or a stored value of the wrong kind, is monostate.
Value columnValue(const sql::Statement& s, int column, PropertyType type);
// A side-table element as a plain list's element.
void appendListValue(const sql::Statement& s, int column, PropertyType type, Value& list);

}  // namespace lexora::platform::store::layout
