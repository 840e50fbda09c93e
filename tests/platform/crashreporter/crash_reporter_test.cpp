// The crash reporter in real processes: a fatal signal leaves a report in the folder, the next
// start sends it to a real HTTP server on 127.0.0.1 and removes it once taken, and without an
// address no report is kept.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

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
    folder_ = fs::path(pattern) / "Library" / "CrashReports";
    server_.Post("/reports", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      received_.push_back(req.body);
      res.status = answer_;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
    fs::remove_all(folder_.parent_path().parent_path());
  }

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_) + "/reports"; }
  Outcome probe(const std::string& address, const std::string& mode) {
    return run({LEXORA_CRASH_PROBE, folder_.string(), address, mode}, childEnvironment({}));
  }
  std::vector<std::string> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

  fs::path folder_;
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

}  // namespace
}  // namespace lexora::platform
