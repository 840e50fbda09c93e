// End to end: the real local service, the containing-app helper and the LexoraWidget
// executable, each a process of its own on one simulated device (whose path holds a space);
// this process also plays a second program on the store file.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cairo.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "common/processes.h"
#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/crashreporter/crash_reporter.h"
#include "platform/keychain/keychain.h"
#include "platform/objectstore/raw_connection.h"
#include "shared/records/content.h"
#include "shared/records/highlights.h"
#include "shared/store/app_store.h"

namespace lexora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kSignIn = "Please sign in to use this widget. Tap here to open the Lexora app.";
const std::string kNoStore =
    "Please launch the Lexora app to activate this widget. If it doesn't refresh, please try removing and readding "
    "this widget.";
const std::string kNothing = "Highlight your favorite insights, a few will appear here each day.";
const std::string kMessageLink = "url=lexora://content?content_id=-1&annotation_id=-1&viewing_source=widget";
const std::regex kEntryLine(
    R"re(entry: date=\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ content_id=(-?\d+) annotation_id=(-?\d+) title="(.*)" text="(.*)" url=(\S+))re");
const std::regex kReloadLine(R"(reload: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ)");

std::string fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The colour of a picture's top left pixel as 0xRRGGBB; none when it is not a PNG.
std::optional<std::uint32_t> cornerColor(const fs::path& png) {
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  std::optional<std::uint32_t> corner;
  if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
    cairo_surface_flush(surface);
    corner = *reinterpret_cast<const std::uint32_t*>(cairo_image_surface_get_data(surface)) & 0xFFFFFFu;
  }
  cairo_surface_destroy(surface);
  return corner;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      out.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  if (!line.empty()) out.push_back(line);
  return out;
}

class WidgetEndToEnd : public ::testing::Test {
 public:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("widget e2e-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(base_);
    fs::create_directories(base_);
    home_ = base_ / "device";
    service_ = std::make_unique<ServiceProcess>(LEXORA_SERVICE_EXE, childEnvironment({}));
    ASSERT_TRUE(service_->running());
    env_ = childEnvironment({{"LEXORA_HOME", home_.string()}, {"LEXORA_TEST_API_ROOT", service_->root()},
                             {"LANG", "en_US.UTF-8"}, {"TZ", "UTC"}});
    ASSERT_EQ(app({"defaults", "api-root", "test"}).status, 0);
  }
  void TearDown() override {
    service_.reset();
    fs::remove_all(base_);
  }

  Outcome app(std::vector<std::string> args, std::vector<std::string> env = {}) {
    args.insert(args.begin(), LEXORA_APP_EXE);
    return run(args, env.empty() ? env_ : env);
  }
  Outcome widget(std::vector<std::string> args) {
    args.insert(args.begin(), LEXORA_WIDGET_EXE);
    return run(args, env_);
  }
  void signIn() { ASSERT_EQ(app({"account", "sign-in", "--email", "reader@example.org"}).status, 0); }
  fs::path storeFile() const { return home_ / "AppGroup" / "group.com.Lexora.LexoraApp" / "datastore.realm"; }

  std::vector<Json> tracked() {
    httplib::Client client("127.0.0.1", service_->port());
    auto res = client.Get("/_control/requests");
    std::vector<Json> out;
    if (!res) return out;
    const Json journal = Json::parse(res->body);
    for (const auto& r : journal["requests"]) {
      if (r.value("path", "") == "/api/v18/track/") out.push_back(Json::parse(r.value("body", "{}")));
    }
    return out;
  }

  // The timeline's entry line, split into its fields (1 content id, 2 highlight id, 3 title,
  // 4 text, 5 link), after checking its reload line. Empty when the output is not that.
  std::vector<std::string> timelineEntry(const Outcome& outcome) {
    const auto all = lines(outcome.out);
    EXPECT_EQ(all.size(), 2u) << outcome.out << outcome.err;
    if (all.size() != 2) return {};
    EXPECT_TRUE(std::regex_match(all[1], kReloadLine)) << all[1];
    std::smatch match;
    if (!std::regex_match(all[0], match, kEntryLine)) {
      ADD_FAILURE() << all[0];
      return {};
    }
    return std::vector<std::string>(match.begin(), match.end());
  }

  // Writes an article and one highlight of it into the store as the containing app would, their
  // texts byte for byte (the JSON of `store fill` cannot hold bytes that are not UTF-8).
  void storeHighlight(const std::string& title, const std::string& text) {
    ASSERT_EQ(app({"store", "create"}).status, 0);
    const platform::Containers device(home_);
    platform::Keychain keychain(*device.keychainFolder(), {std::string(platform::kAppGroupIdentifier)});
    auto key = appStoreKey(&keychain, StoreKeyCreation::never);
    ASSERT_TRUE(key.ok());
    auto store = AppStore::openAtStoredVersion(storeFile(), *key);
    ASSERT_TRUE(store.ok()) << store.error().toString();
    Content content;
    content.id = 7;
    content.title = title;
    Annotation annotation;
    annotation.id = 701;
    annotation.content_id = 7;
    annotation.text = text;
    const platform::store::Object* objects[] = {&content, &annotation};
    ASSERT_TRUE(store->store().write(objects).ok());
  }

  // A timeline whose store did not open: exit 0, the store message, the failure logged.
  void expectStoreNotOpened(const Outcome& outcome) {
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto entry = timelineEntry(outcome);
    if (!entry.empty()) {
      EXPECT_EQ(entry[4], kNoStore);
    }
    EXPECT_NE(outcome.err.find("[ERROR] Failed to open the Realm store"), std::string::npos) << outcome.err;
  }

  // The timeline's entry fields (see timelineEntry), checked to be a real highlight: exit 0 and
  // no message in its place.
  std::vector<std::string> realHighlight(const Outcome& outcome) {
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto entry = timelineEntry(outcome);
    if (!entry.empty()) {
      EXPECT_NE(entry[1], "-1") << "a message in place of a highlight: " << entry[4];
    }
    return entry;
  }

  fs::path base_;
  fs::path home_;
  std::unique_ptr<ServiceProcess> service_;
  std::vector<std::string> env_;
};

TEST_F(WidgetEndToEnd, EveryMessagePathAnswersAndExitsZero) {
  struct Step {
    const char* name;
    std::function<void(WidgetEndToEnd&)> prepare;
    std::string text;
    std::string warning;
  };
  const std::vector<Step> steps = {
      {"signed out", [](WidgetEndToEnd&) {}, kSignIn, "Rediscover widget error: user not logged in"},
      {"no store file", [](WidgetEndToEnd& t) { t.signIn(); }, kNoStore,
       "Rediscover widget error: realm file not found at app group path"},
      {"empty store", [](WidgetEndToEnd& t) { ASSERT_EQ(t.app({"store", "create"}).status, 0); }, kNothing,
       "Rediscover widget error: Didn't find a random annotation or the matching content"},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.prepare(*this);
    const Outcome outcome = widget({"timeline", "--family", "systemMedium"});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto entry = timelineEntry(outcome);
    if (entry.empty()) continue;
    EXPECT_EQ(entry[1], "-1");
    EXPECT_EQ(entry[2], "-1");
    EXPECT_EQ(entry[3], "");
    EXPECT_EQ(entry[4], step.text);
    EXPECT_NE(outcome.out.find(kMessageLink), std::string::npos);
    EXPECT_NE(outcome.err.find("[WARN] " + step.warning), std::string::npos) << outcome.err;
  }
  EXPECT_TRUE(tracked().empty());
}

TEST_F(WidgetEndToEnd, AStoreUnderAnotherKeyIsLeftUnchanged) {
  signIn();
  ASSERT_EQ(app({"store", "create"}).status, 0);
  // A store made on another device, so under another key, takes this one's place.
  auto other = childEnvironment({{"LEXORA_HOME", (base_ / "other").string()}});
  ASSERT_EQ(app({"store", "create"}, other).status, 0);
  ASSERT_EQ(app({"store", "demo"}, other).status, 0);
  fs::copy_file(base_ / "other" / "AppGroup" / "group.com.Lexora.LexoraApp" / "datastore.realm", storeFile(),
                fs::copy_options::overwrite_existing);
  const std::string before = fileBytes(storeFile());

  const Outcome outcome = widget({"timeline", "--family", "systemLarge"});
  expectStoreNotOpened(outcome);
  EXPECT_TRUE(fileBytes(storeFile()) == before) << "the store file changed";
  EXPECT_TRUE(tracked().empty());
}

// ---- the store shared with the containing app ---------------------------------------------

// Waits (polling) until `done` holds; false after `limit`.
bool waitFor(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Reads `fd` until what it gave holds `needle` (true) or `limit` passes or the pipe closes
// (false); what was read is in `text`.
bool readUntil(int fd, const std::string& needle, std::chrono::seconds limit, std::string* text) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (text->find(needle) == std::string::npos) {
    timeval left{};
    if (!timeLeft(deadline, left)) return false;
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    const int ready = ::select(fd + 1, &set, nullptr, nullptr, &left);
    if (ready < 0) return false;
    if (ready == 0) continue;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return false;
    text->append(buf, static_cast<std::size_t>(n));
  }
  return true;
}

// Whether child `pid` has ended (it is left to be waited for).
bool hasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// Whether process `pid` holds an exclusive flock on `file` (read from /proc/locks).
bool holdsExclusiveLock(pid_t pid, const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return false;
  std::ifstream locks("/proc/locks");
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  for (std::string line; std::getline(locks, line);) {
    if (line.find("FLOCK") != std::string::npos && line.find(" WRITE " + std::to_string(pid) + " ") != std::string::npos &&
        line.find(inode) != std::string::npos) {
      return true;
    }
  }
  return false;
}

// The store key the containing-app helper put in the keychain.
platform::Bytes storeKeyOf(const fs::path& home) {
  platform::Keychain keychain(home / "Keychain", {std::string(platform::kAppGroupIdentifier)});
  auto key = appStoreKey(&keychain, StoreKeyCreation::never);
  EXPECT_TRUE(key.ok()) << key.error();
  return key.ok() ? *key : platform::Bytes(64, 0);
}

// Articles numbered from `first`, each with a highlight and a body of `bodyBytes`.
std::string articlesJson(int first, int count, std::size_t bodyBytes) {
  Json list = Json::array();
  for (int id = first; id < first + count; ++id) {
    list.push_back({{"id", id},
                    {"title", "Article " + std::to_string(id)},
                    {"article", {{"markdown", std::string(bodyBytes, static_cast<char>('a' + id % 26))}}},
                    {"my_annotations", {{{"id", id * 10}, {"content_id", id}, {"text", "passage " + std::to_string(id)}}}}});
  }
  return Json{{"Content", list}}.dump();
}

TEST_F(WidgetEndToEnd, AWidgetReadsWhileTheAppWritesAndTheAppsWriteSucceeds) {
  signIn();
  ASSERT_EQ(app({"store", "create"}).status, 0);
  ASSERT_EQ(app({"store", "demo"}).status, 0);
  const fs::path articles = base_ / "articles.json";
  std::ofstream(articles) << articlesJson(20'000, 800, 5'000);

  // The containing app writes 800 articles in one transaction; it is stopped once the write
  // has spilled out of its cache (into the log, or a rollback journal's file), so it holds the
  // write lock while the widget runs.
  const auto sizeBefore = fs::file_size(storeFile());
  int out = -1, err = -1;
  const pid_t fill = spawn({LEXORA_APP_EXE, "store", "fill", articles.string()}, env_, &out, &err);
  ASSERT_GT(fill, 0);
  const bool writing = waitFor(
      [&] {
        std::error_code ec;
        const auto log = fs::file_size(storeFile().string() + "-wal", ec);
        return (!ec && log > 1'000'000) || fs::file_size(storeFile(), ec) > sizeBefore + 1'000'000;
      },
      std::chrono::seconds(60));
  ::kill(fill, SIGSTOP);
  ASSERT_TRUE(writing) << "the fill never wrote";

  const Outcome during = widget({"timeline", "--family", "systemLarge"});
  ::kill(fill, SIGCONT);
  const Outcome filled = finish(fill, out, err);
  EXPECT_EQ(filled.status, 0) << filled.err;
  EXPECT_EQ(filled.out, "wrote 800 Content\n");

  // A busy store is not a broken one.
  EXPECT_FALSE(realHighlight(during).empty());
  EXPECT_EQ(during.err.find("Failed to open"), std::string::npos) << during.err;
  EXPECT_FALSE(realHighlight(widget({"timeline", "--family", "systemLarge"})).empty());
}

TEST_F(WidgetEndToEnd, CompactionRunsOnlyWhenNoOtherProcessHasTheStoreOpen) {
  signIn();
  ASSERT_EQ(app({"store", "create"}).status, 0);
  ASSERT_EQ(app({"store", "demo"}).status, 0);
  const platform::Bytes key = storeKeyOf(home_);
  {
    // 16 MiB that stay and 60 MiB freed again: above 50 MiB, less than half in use.
    platform::store::testing::RawConnection raw(storeFile(), key);
    ASSERT_TRUE(raw.exec("CREATE TABLE ballast(b); CREATE TABLE filler(b);"
                         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 16)"
                         " INSERT INTO ballast SELECT randomblob(1048576) FROM n;"
                         " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)"
                         " INSERT INTO filler SELECT zeroblob(1048576) FROM n; DROP TABLE filler;"));
  }
  const auto bigSize = fs::file_size(storeFile());
  ASSERT_GT(bigSize, 70u << 20);

  {
    // Another process (this one) has the store open: the widget leaves the file as it is.
    auto holder = AppStore::open(appStoreConfig(storeFile()), key);
    ASSERT_TRUE(holder.ok()) << holder.error();
    const Outcome outcome = widget({"timeline", "--family", "systemMedium"});
    EXPECT_FALSE(realHighlight(outcome).empty());
    EXPECT_NE(outcome.err.find("shouldCompact: true"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("compaction skipped"), std::string::npos) << outcome.err;
    EXPECT_EQ(fs::file_size(storeFile()), bigSize);
  }

  // Alone, it compacts; the app's write that comes meanwhile waits for it, longer than a busy
  // store would be waited for, and succeeds.
  int out = -1, err = -1;
  const pid_t compacting = spawn({LEXORA_WIDGET_EXE, "timeline", "--family", "systemMedium"}, env_, &out, &err);
  ASSERT_GT(compacting, 0);
  // Caught while it copies: it holds the lock file alone and has written into the log.
  const fs::path lock = storeFile().string() + ".lock";
  const bool caught = waitFor(
      [&] {
        std::error_code ec;
        const auto log = fs::file_size(storeFile().string() + "-wal", ec);
        return !ec && log > 1'000'000 && holdsExclusiveLock(compacting, lock);
      },
      std::chrono::seconds(60));
  if (caught) ::kill(compacting, SIGSTOP);
  int appOut = -1, appErr = -1;
  const pid_t writer = caught ? spawn({LEXORA_APP_EXE, "store", "demo"}, env_, &appOut, &appErr) : -1;
  if (caught) {
    // The writer says when it finds the compaction running; the compaction stays stopped until
    // the writer has waited past a busy store's 5 s, while it must still be waiting.
    std::string said;
    const bool waiting = readUntil(appErr, "waiting for another process's compaction", std::chrono::seconds(60), &said);
    EXPECT_TRUE(waiting) << "the writer never waited for the compaction: " << said;
    if (waiting) {
      const auto since = std::chrono::steady_clock::now();
      const bool ended = waitFor([&] { return hasEnded(writer); }, std::chrono::seconds(6));
      EXPECT_FALSE(ended) << "the writer gave up while the compaction ran";
      EXPECT_GE(std::chrono::steady_clock::now() - since, std::chrono::seconds(5));
    }
  }
  ::kill(compacting, SIGCONT);
  const Outcome compacted = finish(compacting, out, err);
  ASSERT_TRUE(caught) << "the widget never compacted: " << compacted.err;
  const Outcome written = finish(writer, appOut, appErr);
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "wrote 3 Content\n");

  EXPECT_FALSE(realHighlight(compacted).empty());
  EXPECT_NE(compacted.err.find("compacted the store"), std::string::npos) << compacted.err;
  EXPECT_LT(fs::file_size(storeFile()), bigSize / 2);
}

TEST_F(WidgetEndToEnd, WithTheKeychainGoneTheWidgetMakesNoKeyForTheStore) {
  signIn();
  ASSERT_EQ(app({"store", "create"}).status, 0);
  ASSERT_EQ(app({"store", "demo"}).status, 0);
  fs::remove_all(home_ / "Keychain");
  const std::string before = fileBytes(storeFile());

  const Outcome outcome = widget({"timeline", "--family", "systemLarge"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  auto entry = timelineEntry(outcome);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(entry[4], kNoStore);
  EXPECT_NE(outcome.err.find("[ERROR] No Realm encryption key in the keychain, but a store file exists"),
            std::string::npos)
      << outcome.err;
  EXPECT_TRUE(fileBytes(storeFile()) == before) << "the store file changed";
  platform::Keychain keychain(home_ / "Keychain", {std::string(platform::kAppGroupIdentifier)});
  auto key = appStoreKey(&keychain, StoreKeyCreation::never);
  ASSERT_FALSE(key.ok()) << "a key was made";
  EXPECT_EQ(key.error().code(), platform::Status::Code::notFound);
  EXPECT_TRUE(tracked().empty());
}

TEST_F(WidgetEndToEnd, ARealHighlightIsPrintedDrawnAndTracked) {
  signIn();
  ASSERT_EQ(app({"store", "create"}).status, 0);
  const Outcome demo = app({"store", "demo"});
  ASSERT_EQ(demo.status, 0) << demo.err;
  EXPECT_EQ(demo.out, "wrote 3 Content\n");

  const fs::path png = base_ / "w.png";
  const Outcome outcome = widget({"timeline", "--family", "systemLarge", "--appearance", "dark", "--png", png.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  auto entry = timelineEntry(outcome);
  ASSERT_FALSE(entry.empty());
  const std::string& contentId = entry[1];
  EXPECT_TRUE(contentId == "9001" || contentId == "9002" || contentId == "9003") << contentId;
  EXPECT_EQ(entry[2].substr(0, 4), contentId);
  EXPECT_FALSE(entry[3].empty());
  EXPECT_FALSE(entry[4].empty());
  EXPECT_EQ(entry[5], "lexora://content?content_id=" + contentId + "&annotation_id=" + entry[2] +
                          "&viewing_source=widget");

  // The picture: the large family at scale 2, the dark theme's background in its corner.
  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(surface), 676);
  EXPECT_EQ(cairo_image_surface_get_height(surface), 708);
  cairo_surface_destroy(surface);
  EXPECT_EQ(cornerColor(png), 0x1F2023u);  // 0.122, 0.125, 0.137

  const auto events = tracked();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], (Json{{"event_name", "Widget Refresh"},
                             {"event_params", {{"widget_kind", "Rediscover Highlights"}, {"widget_family", "systemLarge"}}}}));

  // The snapshot shows a real highlight too, and sends nothing.
  const Outcome shot = widget({"snapshot", "--family", "systemMedium"});
  EXPECT_EQ(shot.status, 0) << shot.err;
  EXPECT_EQ(shot.out.find("content_id=-1"), std::string::npos) << shot.out;
  EXPECT_EQ(tracked().size(), 1u);
}

TEST_F(WidgetEndToEnd, CommandLineContract) {
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{}, 2, "no request given"},
      {{"timeline"}, 2, "--family is required"},
      {{"refresh", "--family", "systemLarge"}, 2, "unknown request 'refresh'"},
      {{"timeline", "--family", "systemSmall"}, 2, "offered in systemMedium and systemLarge only"},
      {{"timeline", "--family", "large"}, 2, "unknown family 'large'"},
      {{"snapshot", "--family", "systemLarge", "--appearance", "sepia"}, 2, "unknown appearance 'sepia'"},
      {{"snapshot", "--family", "systemLarge", "--png"}, 2, "--png needs a value"},
      {{"snapshot", "--family", "systemLarge", "--size", "2"}, 2, "unknown option '--size'"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = widget(c.args);
    EXPECT_EQ(outcome.status, c.status) << outcome.err;
    EXPECT_NE(outcome.err.find(c.err), std::string::npos) << outcome.err;
    if (c.status == 2) {
      EXPECT_NE(outcome.err.find("usage: LexoraWidget placeholder|snapshot|timeline"), std::string::npos);
      EXPECT_TRUE(outcome.out.empty());
    }
  }
  const Outcome help = widget({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: LexoraWidget placeholder|snapshot|timeline", 0), 0u) << help.out;
  // The placeholder is an answer even when the picture cannot be written: it is still printed.
  const fs::path unwritable = base_ / "no-such-folder" / "w.png";
  const Outcome placeholder = widget({"placeholder", "--family", "systemMedium", "--png", unwritable.string()});
  EXPECT_EQ(placeholder.status, 1);
  EXPECT_NE(placeholder.err.find("LexoraWidget: cannot write " + unwritable.string()), std::string::npos)
      << placeholder.err;
  EXPECT_NE(placeholder.out.find(R"(title="Growth without Goals" text="Exploration is continuous)"), std::string::npos)
      << placeholder.out;
  EXPECT_FALSE(fs::exists(unwritable.parent_path()));
}

TEST_F(WidgetEndToEnd, StoredTextsArePrintedAsDrawnAndNeverRaw) {
  using namespace std::string_literals;
  signIn();
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  storeHighlight("Title \x1B[31m red \xC2\x9B" "2J", "a\0b \xFF\xFE end\x7F \xE6\x97\xA5"s);
  const fs::path png = base_ / "w.png";
  const Outcome outcome = widget({"timeline", "--family", "systemLarge", "--png", png.string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  auto entry = timelineEntry(outcome);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(entry[3], "Title \\u001b[31m red \\u009b2J");
  // The NUL and the bad bytes are what the picture shows in their place; controls are escaped.
  EXPECT_EQ(entry[4], "a" + r + "b " + r + r + " end\\u007f \xE6\x97\xA5");
  for (unsigned char c : outcome.out) {
    EXPECT_TRUE(c == '\n' || (c >= 0x20 && c != 0x7F)) << "a raw control byte " << int(c);
  }
  EXPECT_EQ(outcome.out.find("\xC2\x9B"), std::string::npos) << "a raw C1 control";
  EXPECT_EQ(outcome.err.find("Invalid UTF-8"), std::string::npos) << outcome.err;
}

TEST_F(WidgetEndToEnd, BidirectionalControlsArePrintedEscaped) {
  signIn();
  // An override that would show the rest of the line reversed, and an isolate.
  storeHighlight("Title \xE2\x80\xAE" "fdp.exe", "text \xE2\x81\xA7" "isolated\xE2\x81\xA9 end");
  const Outcome outcome = widget({"timeline", "--family", "systemLarge"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  auto entry = timelineEntry(outcome);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(entry[3], "Title \\u202efdp.exe");
  EXPECT_EQ(entry[4], "text \\u2067isolated\\u2069 end");
  EXPECT_EQ(outcome.out.find("\xE2\x80\xAE"), std::string::npos) << "a raw override";
}

TEST_F(WidgetEndToEnd, LongTextsAreReadAndPrintedOnlyAsFarAsShown) {
  signIn();
  // 1 MB each, in characters of 1, 3 and 4 bytes, so the cut lands inside one of them.
  std::string title = "T";
  while (title.size() < 1'000'000) title += "ab\xE2\x82\xAC\xF0\x9F\x98\x80";
  std::string text = "H" + title;
  storeHighlight(title, text);
  const Outcome outcome = widget({"timeline", "--family", "systemLarge"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Read by hand: std::regex recurses once per character of so long a line.
  const auto all = lines(outcome.out);
  ASSERT_EQ(all.size(), 2u);
  const std::string& line = all[0];
  const auto titleAt = line.find(" title=\"");
  const auto textAt = line.find("\" text=\"");
  const auto urlAt = line.rfind("\" url=lexora://content?content_id=7&annotation_id=701&");
  ASSERT_TRUE(line.rfind("entry: ", 0) == 0 && titleAt != std::string::npos && textAt != std::string::npos &&
              urlAt != std::string::npos && titleAt < textAt && textAt < urlAt);
  const std::string printedTitle = line.substr(titleAt + 8, textAt - titleAt - 8);
  const std::string printedText = line.substr(textAt + 8, urlAt - textAt - 8);
  for (const auto& [printed, stored] : {std::pair{printedTitle, title}, std::pair{printedText, text}}) {
    EXPECT_LE(printed.size(), 65'536u);
    EXPECT_GT(printed.size(), 65'536u - 4);
    EXPECT_EQ(stored.compare(0, printed.size(), printed), 0) << "not the start of the text, cut at a character";
  }
  EXPECT_LT(outcome.out.size(), 140'000u);
}

TEST_F(WidgetEndToEnd, ALinkBesideTheStoreIsNeverFollowed) {
  signIn();
  ASSERT_EQ(app({"store", "create"}).status, 0);
  ASSERT_EQ(app({"store", "demo"}).status, 0);
  // A file outside the device that a link beside the store points to.
  const fs::path outside = base_ / "outside.txt";
  const std::string victim = "someone else's file\n" + std::string(100'000, 'v');
  for (const char* suffix : {"-shm", "-wal", "-journal"}) {
    SCOPED_TRACE(suffix);
    std::ofstream(outside, std::ios::binary | std::ios::trunc) << victim;
    const fs::path link = storeFile().string() + suffix;
    fs::create_symlink(outside, link);
    const std::string before = fileBytes(storeFile());

    const Outcome outcome = widget({"timeline", "--family", "systemLarge"});
    expectStoreNotOpened(outcome);

    const Outcome shown = app({"store", "show"});
    EXPECT_EQ(shown.status, 1) << shown.out;
    EXPECT_NE(shown.err.find("symbolic link"), std::string::npos) << shown.err;

    EXPECT_TRUE(fileBytes(outside) == victim) << "the file outside changed";
    EXPECT_TRUE(fileBytes(storeFile()) == before) << "the store file changed";
    EXPECT_TRUE(fs::is_symlink(link));
    fs::remove(link);
  }
  // Without the links the store opens again.
  EXPECT_FALSE(realHighlight(widget({"timeline", "--family", "systemLarge"})).empty());
  EXPECT_TRUE(fileBytes(outside) == victim);
}

TEST_F(WidgetEndToEnd, AReadErrorIsLoggedWithItsCause) {
  signIn();
  ASSERT_EQ(app({"store", "create"}).status, 0);
  const fs::path articles = base_ / "articles.json";
  std::ofstream(articles) << articlesJson(1, 300, 2'000);
  ASSERT_EQ(app({"store", "fill", articles.string()}).status, 0);
  // The pages written last (the highlights, their index, the articles) are damaged on disk; the
  // pages that say what the store is are not, so it still opens.
  const auto size = fs::file_size(storeFile());
  ASSERT_EQ(size % 4096, 0u);
  const auto from = (size * 6 / 10) / 4096 * 4096;
  {
    std::fstream file(storeFile(), std::ios::binary | std::ios::in | std::ios::out);
    file.seekp(static_cast<std::streamoff>(from));
    const std::string damage(size - from, '\x5A');
    file.write(damage.data(), static_cast<std::streamsize>(damage.size()));
  }
  const Outcome outcome = widget({"timeline", "--family", "systemLarge"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  auto entry = timelineEntry(outcome);
  ASSERT_FALSE(entry.empty());
  EXPECT_EQ(entry[4], kNothing);
  // The cause follows: SQLCipher's word on the damaged page ("database disk image is malformed",
  // or "file is encrypted or is not a database" where a page's check fails).
  const std::regex logged(R"(\[ERROR\] Failed to read from the Realm store: statement failed: [a-z ]+\n)");
  EXPECT_TRUE(std::regex_search(outcome.err, logged)) << outcome.err;
  EXPECT_NE(outcome.err.find("[WARN] Rediscover widget error: Didn't find a random annotation"), std::string::npos);
}

TEST_F(WidgetEndToEnd, ThePictureGoesOnlyToANewFileOrOverARegularFile) {
  const fs::path target = base_ / "target.txt";
  std::ofstream(target) << "keep me";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string what;  // empty: the picture is written
  };
  const std::vector<Case> cases = {
      {"new.png", [](const fs::path&) {}, ""},
      {"old.png", [](const fs::path& p) { std::ofstream(p) << "old"; }, ""},
      {"link.png", [&](const fs::path& p) { fs::create_symlink(target, p); }, "a symbolic link"},
      {"fifo.png", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "a FIFO"},
      {"folder.png", [](const fs::path& p) { fs::create_directory(p); }, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = base_ / c.name;
    c.make(path);
    const auto type = fs::symlink_status(path).type();
    const Outcome outcome = widget({"placeholder", "--family", "systemMedium", "--png", path.string()});
    EXPECT_NE(outcome.out.find("entry: "), std::string::npos) << "the answer is printed all the same";
    if (c.what.empty()) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(fileBytes(path).substr(0, 8), "\x89PNG\r\n\x1a\n");
      continue;
    }
    EXPECT_EQ(outcome.status, 1);
    EXPECT_NE(outcome.err.find("LexoraWidget: the picture was not written: " + path.string() + " is " + c.what +
                               ", not a regular file (--png makes a new file or replaces a regular file)"),
              std::string::npos)
        << outcome.err;
    EXPECT_EQ(fs::symlink_status(path).type(), type) << "left as it was";
  }
  EXPECT_EQ(fileBytes(target), "keep me");
}

TEST_F(WidgetEndToEnd, TheThemeSettingsAndTheAppearanceChooseTheBackground) {
  const std::string bundle(platform::kWidgetBundleIdentifier);
  const fs::path preferences = home_ / "Containers" / bundle / "Library" / "Preferences";
  struct Case {
    std::string settings;    // the widget's own defaults; empty: none written
    std::string appearance;  // empty: not given (light)
    std::uint32_t corner;
  };
  const std::vector<Case> cases = {
      {"", "", 0xFFFFFF},                  // light white
      {"", "dark", 0x1F2023},              // dark carbon
      {"", "unspecified", 0x1F2023},       // drawn as dark
      {R"({"preferences_selected_light_theme": 1, "preferences_selected_dark_theme": 1})", "light", 0xFDF1E6},  // sepia
      {R"({"preferences_selected_light_theme": 1, "preferences_selected_dark_theme": 1})", "dark", 0x000000},   // black
      {R"({"preferences_selected_light_theme": 1, "preferences_selected_dark_theme": 1})", "unspecified", 0x000000},
      {R"({"preferences_selected_dark_theme": 9})", "dark", 0x1F2023},  // out of range: the default
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + " " + c.appearance);
    fs::remove_all(preferences);
    if (!c.settings.empty()) {
      fs::create_directories(preferences);
      std::ofstream(preferences / (bundle + ".json")) << c.settings;
    }
    const fs::path png = base_ / "theme.png";
    std::vector<std::string> args = {"placeholder", "--family", "systemMedium", "--png", png.string()};
    if (!c.appearance.empty()) args.insert(args.end(), {"--appearance", c.appearance});
    const Outcome outcome = widget(args);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(cornerColor(png), c.corner);
  }
}

// ---- crash reports ---------------------------------------------------------------------------

// The crash-report address of LexoraWidgetReporting, which is LexoraWidget built with one.
class CrashReportAddress {
 public:
  CrashReportAddress() {
    server_.Post("/crash-reports", [this](const httplib::Request& request, httplib::Response& response) {
      const std::lock_guard lock(mutex_);
      bodies_.push_back(request.body);
      response.status = 200;
    });
    bound_ = server_.bind_to_port("127.0.0.1", LEXORA_CRASH_REPORT_PORT);
    if (bound_) thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~CrashReportAddress() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  bool bound() const { return bound_; }
  std::vector<std::string> bodies() {
    const std::lock_guard lock(mutex_);
    return bodies_;
  }

 private:
  httplib::Server server_;
  bool bound_ = false;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> bodies_;
};

TEST_F(WidgetEndToEnd, ACrashLeavesAReportThatTheNextRunPosts) {
  signIn();
  ASSERT_EQ(app({"store", "create"}).status, 0);
  ASSERT_EQ(app({"store", "demo"}).status, 0);
  const auto container = platform::Containers(home_).bundleContainer(platform::kWidgetBundleIdentifier);
  ASSERT_TRUE(container);
  const fs::path reports = *container / "Library" / "CrashReports";

  // The widget is ended by SIGSEGV while it waits for its "Widget Refresh" to be answered.
  httplib::Client control("127.0.0.1", service_->port());
  ASSERT_TRUE(control.Post("/_control/faults", Json{{"path", "/api/v18/track/"}, {"delay_ms", 5000}}.dump(),
                           "application/json"));
  int out = -1;
  int err = -1;
  const pid_t pid = spawn({LEXORA_WIDGET_REPORTING_EXE, "timeline", "--family", "systemMedium"}, env_, &out, &err);
  ASSERT_GT(pid, 0);
  const bool waiting = waitFor([&] { return !tracked().empty(); }, std::chrono::seconds(60));
  ::kill(pid, SIGSEGV);
  const Outcome crashed = finish(pid, out, err);
  ASSERT_TRUE(waiting) << "the widget sent no event: " << crashed.err;
  EXPECT_EQ(crashed.status, -1) << "the signal still ends the process";
  const auto pending = platform::CrashReporter::pendingReports(reports);
  ASSERT_EQ(pending.size(), 1u) << crashed.err;
  const std::string report = fileBytes(pending[0]);
  EXPECT_EQ(report.rfind("signal: 11 SIGSEGV\n", 0), 0u) << report;
  EXPECT_NE(report.find("\npid: " + std::to_string(pid) + "\n"), std::string::npos) << report;

  // The next run posts it to the build's address and removes it once taken.
  CrashReportAddress address;
  ASSERT_TRUE(address.bound()) << "port " << LEXORA_CRASH_REPORT_PORT << " of 127.0.0.1 is taken";
  const Outcome next = run({LEXORA_WIDGET_REPORTING_EXE, "timeline", "--family", "systemMedium"}, env_);
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_EQ(address.bodies(), std::vector<std::string>{report});
  EXPECT_TRUE(platform::CrashReporter::pendingReports(reports).empty());

  // LexoraWidget as built by default, with no address, removes a report unsent.
  std::ofstream(pending[0], std::ios::binary) << report;
  ASSERT_EQ(platform::CrashReporter::pendingReports(reports).size(), 1u);
  EXPECT_EQ(widget({"timeline", "--family", "systemMedium"}).status, 0);
  EXPECT_TRUE(platform::CrashReporter::pendingReports(reports).empty());
  EXPECT_EQ(address.bodies().size(), 1u);
}

}  // namespace
}  // namespace lexora::testing
