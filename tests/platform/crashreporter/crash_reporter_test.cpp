// The crash reporter in real processes: a fatal signal leaves a report in the folder, the next
// start sends it to a real HTTP server on 127.0.0.1 and removes it once taken, and without an
// address no report is kept. A folder reached through a link is left alone; reports too large to
// be ours are removed unsent; each start sends a few, oldest first, keeps a bounded number, and
// one process at a time sends.
#include <gtest/gtest.h>
#include <httplib.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "common/processes.h"
#include "platform/crashreporter/crash_reporter.h"

namespace lexora::platform {
namespace {

namespace fs = std::filesystem;
using lexora::testing::childEnvironment;
using lexora::testing::Outcome;
using lexora::testing::run;

std::string fileText(const fs::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class CrashReporterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "crash-reports-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    container_ = base_ / "container";
    folder_ = container_ / "Library" / "CrashReports";
    fs::create_directories(container_);
    server_.Post("/reports", [this](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(delay_);
      std::lock_guard lock(mutex_);
      received_.push_back(req.body);
      res.status = answer_;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!server_.is_running()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the crash report server never started";
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
    fs::remove_all(base_);
  }

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/reports"; }
  Outcome probe(const std::string& address, const std::string& mode) {
    return run({LEXORA_CRASH_PROBE, container_.string(), address, mode}, childEnvironment({}));
  }
  // A report file in the folder, written `age` seconds ago.
  void makeReport(const std::string& name, const std::string& text, int age) {
    fs::create_directories(folder_);
    std::ofstream(folder_ / name, std::ios::binary) << text;
    setAge(folder_ / name, age);
  }
  static void setAge(const fs::path& path, int age) {
    const timespec when[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
  }
  std::set<std::string> names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(folder)) out.insert(entry.path().filename().string());
    return out;
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  fs::path base_;
  fs::path container_;
  fs::path folder_;
  std::chrono::milliseconds delay_{0};
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> received_;
  int answer_ = 200;
};

TEST_F(CrashReporterTest, AFatalSignalLeavesAReportThatTheNextStartSends) {
  struct Crash {
    const char* mode;
    std::string head;
  };
  for (const Crash& crash : {Crash{"abort", "signal: 6 SIGABRT\ntime: "}, Crash{"segv", "signal: 11 SIGSEGV\ntime: "}}) {
    SCOPED_TRACE(crash.mode);
    const Outcome crashed = probe(address(), crash.mode);
    EXPECT_EQ(crashed.status, -1) << "the signal still ends the process";
    const auto reports = CrashReporter::pendingReports(folder_);
    ASSERT_EQ(reports.size(), 1u);
    const std::string report = fileText(reports[0]);
    EXPECT_EQ(report.rfind(crash.head, 0), 0u) << report;
    EXPECT_NE(report.find("\npid: "), std::string::npos);
    const auto frames = report.substr(report.find("backtrace:\n") + 11);
    EXPECT_GT(std::count(frames.begin(), frames.end(), '\n'), 1) << report;
    EXPECT_EQ(fs::status(reports[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

    // Refused: kept for the next start.
    answer_ = 500;
    EXPECT_EQ(probe(address(), "start").status, 0);
    EXPECT_EQ(CrashReporter::pendingReports(folder_).size(), 1u);
    // Taken: sent once more and removed.
    answer_ = 200;
    EXPECT_EQ(probe(address(), "start").status, 0);
    EXPECT_TRUE(CrashReporter::pendingReports(folder_).empty());
    const auto bodies = received();
    ASSERT_GE(bodies.size(), 2u);
    EXPECT_EQ(bodies.back(), report);
    received_.clear();
  }
}

TEST_F(CrashReporterTest, WithoutAnAddressNoReportIsKept) {
  ASSERT_EQ(probe(address(), "abort").status, -1);
  ASSERT_EQ(CrashReporter::pendingReports(folder_).size(), 1u);
  // A start without an address drops what an earlier start left, and a crash then leaves nothing.
  EXPECT_EQ(probe("", "start").status, 0);
  EXPECT_TRUE(CrashReporter::pendingReports(folder_).empty());
  EXPECT_EQ(probe("", "abort").status, -1);
  EXPECT_TRUE(CrashReporter::pendingReports(folder_).empty());
  EXPECT_TRUE(received().empty());
}

TEST_F(CrashReporterTest, AFolderReachedThroughALinkIsLeftAlone) {
  // Reports somewhere else, in a folder of another mode, that a link makes look like ours.
  const fs::path elsewhere = base_ / "elsewhere";
  fs::create_directories(elsewhere);
  ::chmod(elsewhere.c_str(), 0755);
  std::ofstream(elsewhere / "crash-1-1.txt") << "signal: 6 SIGABRT\n";
  struct Case {
    const char* name;
    std::function<void()> link;
  };
  const std::vector<Case> cases = {
      {"the folder is a link", [&] {
         fs::create_directories(container_ / "Library");
         fs::create_directory_symlink(elsewhere, folder_);
       }},
      {"a folder above it is a link", [&] {
         fs::create_directories(elsewhere / "CrashReports");
         ::chmod((elsewhere / "CrashReports").c_str(), 0755);
         std::ofstream(elsewhere / "CrashReports" / "crash-2-2.txt") << "signal: 6 SIGABRT\n";
         fs::create_directory_symlink(elsewhere, container_ / "Library");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(container_);
    fs::create_directories(container_);
    c.link();
    const auto before = names(elsewhere);
    for (const char* address : {"", "with"}) {
      SCOPED_TRACE(*address ? "with an address" : "without an address");
      EXPECT_EQ(probe(*address ? this->address() : "", "start").status, 0);
      EXPECT_EQ(probe(*address ? this->address() : "", "abort").status, -1);
      EXPECT_EQ(names(elsewhere), before) << "nothing made or removed there";
      EXPECT_EQ(fs::status(elsewhere).permissions() & fs::perms::all, fs::perms(0755));
      if (fs::exists(elsewhere / "CrashReports")) {
        EXPECT_EQ(names(elsewhere / "CrashReports"), std::set<std::string>{"crash-2-2.txt"});
        EXPECT_EQ(fs::status(elsewhere / "CrashReports").permissions() & fs::perms::all, fs::perms(0755));
      }
    }
    EXPECT_TRUE(received().empty());
  }
}

TEST_F(CrashReporterTest, AReportLargerThanAnyWrittenIsRemovedUnsent) {
  makeReport("crash-1-1.txt", "signal: 6 SIGABRT\n", 30);
  makeReport("crash-2-2.txt", "", 20);
  makeReport("crash-3-3.txt", "", 10);
  // One byte more than the reporter ever writes, and 512 MB (sparse: no disk is used).
  fs::resize_file(folder_ / "crash-2-2.txt", kMaxReportBytes + 1);
  fs::resize_file(folder_ / "crash-3-3.txt", 512ull << 20);
  setAge(folder_ / "crash-2-2.txt", 20);
  setAge(folder_ / "crash-3-3.txt", 10);
  EXPECT_EQ(probe(address(), "start").status, 0);
  EXPECT_EQ(received(), std::vector<std::string>{"signal: 6 SIGABRT\n"});
  EXPECT_TRUE(CrashReporter::pendingReports(folder_).empty());
}

TEST_F(CrashReporterTest, EachStartSendsAFewOldestFirstAndTheFolderKeepsABoundedNumber) {
  // 25 reports, report i written 100 - i seconds ago, and a file that is no report.
  for (int i = 1; i <= 25; ++i) makeReport("crash-" + std::to_string(i) + "-1.txt", "report " + std::to_string(i), 100 - i);
  std::ofstream(folder_ / "notes.txt") << "kept";
  answer_ = 200;
  EXPECT_EQ(probe(address(), "start").status, 0);
  // The 15 oldest went unsent; of the 10 kept, the 3 oldest were sent and removed.
  auto bodies = received();
  EXPECT_EQ(std::set<std::string>(bodies.begin(), bodies.end()),
            (std::set<std::string>{"report 16", "report 17", "report 18"}));
  auto left = CrashReporter::pendingReports(folder_);
  ASSERT_EQ(left.size(), 7u);
  EXPECT_EQ(left.front().filename(), "crash-19-1.txt");
  EXPECT_EQ(left.back().filename(), "crash-25-1.txt");
  EXPECT_TRUE(fs::exists(folder_ / "notes.txt"));

  received_.clear();
  EXPECT_EQ(probe(address(), "start").status, 0);
  bodies = received();
  EXPECT_EQ(std::set<std::string>(bodies.begin(), bodies.end()),
            (std::set<std::string>{"report 19", "report 20", "report 21"}));
}

TEST_F(CrashReporterTest, OneProcessAtATimeSends) {
  makeReport("crash-1-1.txt", "report 1", 30);
  makeReport("crash-2-2.txt", "report 2", 20);
  {
    // Another process holds the lock: this start leaves the reports to it.
    const int lock = ::open((folder_ / std::string(kLockFileName)).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX), 0);
    EXPECT_EQ(probe(address(), "start").status, 0);
    EXPECT_EQ(probe("", "start").status, 0);
    ::close(lock);
  }
  EXPECT_TRUE(received().empty());
  EXPECT_EQ(CrashReporter::pendingReports(folder_).size(), 2u);

  // Three processes start together while the address answers slowly: each report goes once.
  delay_ = std::chrono::milliseconds(500);
  std::vector<std::thread> starts;
  for (int i = 0; i < 3; ++i) starts.emplace_back([this] { EXPECT_EQ(probe(address(), "start").status, 0); });
  for (auto& t : starts) t.join();
  auto bodies = received();
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"report 1", "report 2"}));
  EXPECT_TRUE(CrashReporter::pendingReports(folder_).empty());
}

}  // namespace
}  // namespace lexora::platform
