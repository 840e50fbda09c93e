// lexora-app store: makes, fills, re-versions and shows the app group's object store.
#include <charconv>
#include <iostream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/fs/fs.h"
#include "platform/json/json_text.h"
#include "shared/records/record.h"
#include "shared/store/app_store.h"
#include "tools/lexora-app/command.h"

namespace lexora::tools {

namespace {

namespace fs = std::filesystem;

// The default version 158 and the default limit 3 are spelled out in this text, while the code
// takes them from kAppStoreSchemaVersion and from `limit` in show. A change to one has to be made
// in the other as well.
constexpr std::string_view kUsage =
    "usage: lexora-app store <command>\n"
    "  create [--version N]   make datastore.realm in the app group with a new key in the keychain\n"
    "                         (schema version 158 unless given; an existing store is kept)\n"
    "  fill FILE.json         add or update records: {\"ClassName\": [{...}, ...], ...}, one transaction\n"
    "                         (FILE \"-\" reads standard input)\n"
    "  demo                   add three articles with five highlights (ids 9001-9003), as the app keeps them\n"
    "  set-version N          stamp schema version N into the store without migrating it\n"
    "  show [--limit N]       count the objects of every class and print the first N (3) as JSON\n";

// Accepts plain decimal digits that fill the whole string: "158" gives 158, while "", "-1", "12x"
// and a value above 64 bits are refused. After a refusal `*out` may already hold the leading
// digits ("12x" leaves 12), so callers must not use it.
bool parseNumber(const std::string& text, std::uint64_t* out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// For a wrong command line: the message is followed by the usage text, and the exit code differs
// from the one `failed` gives for a command that was well formed but could not be carried out.
int usageError(ToolContext& c, const std::string& problem) {
  c.err << "lexora-app store: " << problem << "\n" << kUsage;
  return kExitUsage;
}

int failed(ToolContext& c, const std::string& problem) {
  c.err << "lexora-app store: " << problem << "\n";
  return kExitFailed;
}

// The store file's path, or a message for the user.
platform::Result<fs::path> storePath(ToolContext& c) {
  auto path = appStorePath(c.device);
  // Whatever the cause was, the caller gets an `unavailable` status, with the original message
  // kept and the hint added at its end.
  if (!path.ok()) return platform::Status::unavailable(path.error().message() + " (is LEXORA_HOME set?)");
  return path;
}

// The store key, or a message for the user; never key bytes.
platform::Result<platform::Bytes> storeKey(ToolContext& c, StoreKeyCreation creation) {
  auto key = appStoreKey(c.process.device().keychain(), creation);
  // A missing key alone gets the hint to run create; other keychain errors pass through unchanged,
  // since making a store would not be the answer to them.
  if (!key.ok() && key.error().code() == platform::Status::Code::notFound) {
    return platform::Status::notFound(key.error().message() + "; run 'lexora-app store create' first");
  }
  return key;
}

// The store's own lines (an upgrade, a wait for another process's compaction) on `err`.
platform::store::LogSink storeLog(ToolContext& c) {
  // The sink holds `c` by reference, so the context has to outlive each store that was opened with
  // it. The log level is dropped and all lines look alike.
  return [&c](platform::store::LogLevel, const std::string& line) { c.err << "lexora-app store: " << line << "\n"; };
}

// The store's path and key, or a message on `err`.
bool locate(ToolContext& c, StoreKeyCreation creation, fs::path* path, platform::Bytes* key) {
  // The path is settled before the keychain is asked, so with no app group directory no key is
  // looked up or made. On failure the message is already printed, which is why callers return
  // kExitFailed without adding one, and neither output is changed.
  auto found = storePath(c);
  if (!found.ok()) {
    c.err << "lexora-app store: " << found.error().message() << "\n";
    return false;
  }
  auto bytes = storeKey(c, creation);
  if (!bytes.ok()) {
    c.err << "lexora-app store: " << bytes.error().message() << "\n";
    return false;
  }
  *path = std::move(*found);
  *key = std::move(*bytes);
  return true;
}

// Running create again is harmless: an existing store that opens is reported with its own version
// and exit code 0, and a --version given then has no effect. For a new store the order is key,
// check that the key was kept, then file.
int create(ToolContext& c, std::span<const std::string> args) {
  std::uint64_t version = kAppStoreSchemaVersion;
  if (args.size() == 2 && args[0] == "--version") {
    if (!parseNumber(args[1], &version)) return usageError(c, "not a version: " + args[1]);
  } else if (!args.empty()) {
    return usageError(c, "create takes only --version N");
  }
  auto located = storePath(c);
  if (!located.ok()) return failed(c, located.error().message());
  fs::path path = *located;
  // A store file that is there already is never given a new key: it could not open it.
  if (storeKeyCreationFor(path) == StoreKeyCreation::never) {
    // The key is looked up through storeKey and not through locate, because the plain "run create
    // first" hint would mislead here: create is what is running.
    auto key = storeKey(c, StoreKeyCreation::never);
    if (!key.ok()) {
      return failed(c, "a store file is at " + path.string() +
                           ", but the keychain holds no usable key for it; no new key is made, since it could never "
                           "open that file (remove the file to start a new store)");
    }
    std::uint64_t current = 0;
    // Reading the version doubles as the test that the key fits the file.
    if (auto s = platform::store::Store::readVersion(path, *key, &current); !s.ok()) {
      return failed(c, "a file is at " + path.string() + " but it does not open with the keychain's key: " + s.message());
    }
    c.out << "store already exists at " << path.string() << " (schema version " << current << ")\n";
    return kExitOk;
  }
  platform::Bytes key;
  if (!locate(c, StoreKeyCreation::whenMissing, &path, &key)) return kExitFailed;
  // The key rules use a new key even when the keychain refused it; a store made with a key that
  // is not kept could never be opened again.
  if (auto kept = storeKey(c, StoreKeyCreation::never); !kept.ok() || *kept != key) {
    return failed(c, "the keychain did not keep the new store key; no store is made");
  }
  auto config = appStoreConfig(path, version);
  // The other commands open through openAtStoredVersion; here alone a missing file is allowed and
  // the schema version is chosen by the caller.
  config.createIfMissing = true;
  config.log = storeLog(c);
  if (auto store = AppStore::open(config, key); !store.ok()) return failed(c, store.error().toString());
  c.out << "created " << path.string() << " (schema version " << version << ", " << config.classes.size()
        << " classes)\n";
  return kExitOk;
}

int write(ToolContext& c, const Json& document);

// Reads all of the input into memory and checks that it is a JSON object. The class names and the
// records inside are checked by `write`, which demo shares.
int fill(ToolContext& c, std::span<const std::string> args) {
  if (args.size() != 1) return usageError(c, "fill takes one JSON file");
  std::string text;
  if (args[0] == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    // Only a regular file: a FIFO or a device in its place is refused, not waited on.
    auto read = platform::readRegularFile(args[0]);
    if (!read.ok()) return failed(c, "cannot read " + args[0] + " as a file");
    text = std::move(read->bytes);
  }
  // parseJson reports bad input through a discarded value, not an exception. The text is looked at
  // again afterwards just to tell too deep nesting from broken syntax.
  const Json document = platform::parseJson(text);
  if (document.is_discarded()) {
    return failed(c, "the file is not JSON" +
                         std::string(platform::jsonNestsDeeperThan(text) ? " (it nests too deeply)" : ""));
  }
  if (!document.is_object()) return failed(c, "the file must hold a JSON object of class names");
  return write(c, document);
}

// Writes `document` ({"ClassName": [{...}, ...], ...}) into the store in one transaction.
int write(ToolContext& c, const Json& document) {
  // Owns the records until the function returns. `objects` further down holds bare pointers into
  // them, so this vector must outlive the call to the store.
  std::vector<std::unique_ptr<Record>> records;
  std::map<std::string, std::size_t> perClass;
  // All records are built before the store is opened, so an unknown class or a non-object anywhere
  // in the document ends the command with nothing written.
  for (const auto& [name, value] : document.items()) {
    const auto* cls = RecordRegistry::find(name);
    if (!cls) return failed(c, "no record class named '" + name + "'");
    if (cls->schema().embedded) return failed(c, name + " is embedded: give it inside the record that holds it");
    // A single object may stand without its list: {"Content": {...}} is handled as {"Content":
    // [{...}]} and counts as one record. An empty list adds no records and gets no "wrote" line.
    const Json list = value.is_array() ? value : Json::array({value});
    for (const auto& element : list) {
      if (!element.is_object()) return failed(c, name + ": every record must be a JSON object");
      records.push_back(cls->fromJson(element));
      ++perClass[name];
    }
  }
  fs::path path;
  platform::Bytes key;
  if (!locate(c, StoreKeyCreation::never, &path, &key)) return kExitFailed;
  auto store = AppStore::openAtStoredVersion(path, key, storeLog(c));
  if (!store.ok()) return failed(c, store.error().toString());
  std::vector<const platform::store::Object*> objects;
  for (const auto& r : records) objects.push_back(r.get());
  // One call with all objects makes the whole document one transaction. The counts are printed
  // after it has succeeded, so a "wrote" line is not shown for a failed write.
  if (auto s = store->store().write(objects); !s.ok()) return failed(c, s.toString());
  for (const auto& [name, n] : perClass) c.out << "wrote " << n << " " << name << "\n";
  return kExitOk;
}

// Three articles with a few highlights each, for trying the widget.
const char* const kDemo = R"({"Content": [
  {"id": 9001, "title": "Growth without Goals", "url": "https://example.org/growth-without-goals",
   "my_annotations": [
     {"id": 900101, "content_id": 9001, "created_date": "2024-02-10T08:30:00Z",
      "text": "Exploration is continuous, there is no end point. Focusing on exploration is very rewarding all the time."},
     {"id": 900102, "content_id": 9001, "created_date": "2023-11-02T19:05:00Z",
      "text": "Things that look like end points, like achievements, are just byproducts."}]},
  {"id": 9002, "title": "The Quiet Hours of Reading", "url": "https://example.org/quiet-hours",
   "my_annotations": [
     {"id": 900201, "content_id": 9002, "created_date": "2022-06-21T06:45:00Z",
      "text": "A book read slowly gives back more than it takes; the margin is where the thinking happens."},
     {"id": 900202, "content_id": 9002, "created_date": "2024-01-15T21:10:00Z",
      "text": "Attention is the rarest and purest form of generosity."}]},
  {"id": 9003, "title": "Notes on Keeping a Commonplace Book", "url": "https://example.org/commonplace",
   "my_annotations": [
     {"id": 900301, "content_id": 9003, "created_date": "2023-08-30T12:00:00Z",
      "text": "Write down what strikes you, and you will find out what you think."}]}
]})";

int demo(ToolContext& c, std::span<const std::string> args) {
  if (!args.empty()) return usageError(c, "demo takes no arguments");
  // Json::parse throws on bad input, unlike parseJson in fill, so an edit to kDemo must leave it
  // valid JSON.
  return write(c, Json::parse(kDemo));
}

// Changes the version number and nothing else: records are not converted. It works on the path and
// key directly, without opening an AppStore.
int setVersion(ToolContext& c, std::span<const std::string> args) {
  std::uint64_t version = 0;
  if (args.size() != 1 || !parseNumber(args[0], &version)) return usageError(c, "set-version takes one number");
  fs::path path;
  platform::Bytes key;
  if (!locate(c, StoreKeyCreation::never, &path, &key)) return kExitFailed;
  if (auto s = platform::store::Store::stampVersion(path, key, version); !s.ok()) return failed(c, s.toString());
  c.out << "schema version of " << path.string() << " is now " << version << "\n";
  return kExitOk;
}

// Prints the file's figures, then goes through the registered classes. With 5 objects and the
// default limit of 3, the count line says 5 and the objects at 0, 1 and 2 follow; --limit 0 leaves
// just the counts.
int show(ToolContext& c, std::span<const std::string> args) {
  std::uint64_t limit = 3;
  if (args.size() == 2 && args[0] == "--limit") {
    if (!parseNumber(args[1], &limit)) return usageError(c, "not a number: " + args[1]);
  } else if (!args.empty()) {
    return usageError(c, "show takes only --limit N");
  }
  fs::path path;
  platform::Bytes key;
  if (!locate(c, StoreKeyCreation::never, &path, &key)) return kExitFailed;
  auto opened = AppStore::openAtStoredVersion(path, key, storeLog(c));
  if (!opened.ok()) return failed(c, opened.error().toString());
  auto& store = opened->store();
  platform::store::FileSize size;
  if (auto s = store.fileSize(&size); !s.ok()) return failed(c, s.toString());
  c.out << "store " << path.string() << "\nschema version " << store.schemaVersion() << "\nfile size "
        << size.totalBytes << " bytes, " << size.usedBytes << " in use\n";

  // Classes without objects are counted here and summed up in the last line, so the listing shows
  // just the classes that hold something.
  std::size_t empty = 0;
  for (const auto* cls : RecordRegistry::all()) {
    const auto& name = cls->schema().name;
    std::uint64_t n = 0;
    if (auto s = store.count(name, &n); !s.ok()) return failed(c, s.toString());
    if (n == 0) {
      ++empty;
      continue;
    }
    c.out << "\n" << name << ": " << n << "\n";
    for (std::uint64_t i = 0; i < std::min(n, limit); ++i) {
      std::unique_ptr<platform::store::Object> object;
      if (auto s = store.objectAt(name, i, &object); !s.ok()) return failed(c, s.toString());
      // The store hands back its general object type, while toJson needs a Record. An object that
      // is not one is still part of the count but is not printed.
      const auto* record = dynamic_cast<const Record*>(object.get());
      if (record) c.out << platform::jsonText(cls->toJson(*record), 2) << "\n";
    }
  }
  c.out << "\n" << empty << " classes hold no objects\n";
  return kExitOk;
}

int run(ToolContext& c, std::span<const std::string> args) {
  // Asking for help is a success and prints to `out`; giving no command is a usage error and
  // prints the same text to `err`.
  if (args.empty() || args[0] == "help" || args[0] == "--help") {
    (args.empty() ? c.err : c.out) << kUsage;
    return args.empty() ? kExitUsage : kExitOk;
  }
  // Drops the command's own name. The check above has made sure there is at least one argument,
  // which subspan(1) needs.
  auto rest = args.subspan(1);
  if (args[0] == "create") return create(c, rest);
  if (args[0] == "fill") return fill(c, rest);
  if (args[0] == "demo") return demo(c, rest);
  if (args[0] == "set-version") return setVersion(c, rest);
  if (args[0] == "show") return show(c, rest);
  return usageError(c, "unknown command '" + args[0] + "'");
}

}  // namespace

const CommandGroup kStoreGroup{"store", "make, fill, re-version and show the app group's object store", &run};

}  // namespace lexora::tools
