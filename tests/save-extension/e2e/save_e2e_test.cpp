// End to end: the real LexoraShare and LexoraAction, driven through standard input as a script
// would, against the local service on a free port, on one simulated device with lexora-app.
#include <gtest/gtest.h>
#include <httplib.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <termios.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include <nlohmann/json.hpp>

#include "common/device_with_service.h"
#include "platform/security/codec.h"

namespace lexora::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

const std::string kShare = LEXORA_SHARE_EXE;
const std::string kAction = LEXORA_ACTION_EXE;

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

bool hasLineWith(const std::string& text, const std::string& part) {
  for (const auto& l : lines(text)) {
    if (l.find(part) != std::string::npos) return true;
  }
  return false;
}

// Whether `holds()` comes true within 60 s (asked every 5 ms).
bool eventually(const std::function<bool()>& holds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!holds()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Reads `fd` into `text` until `done()` holds; false at the end of what `fd` gives, or after 60 s.
bool readUntil(int fd, std::string& text, const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    text.append(buffer, std::size_t(n));
  }
  return true;
}

// How a TerminalSheet is started.
struct TerminalOptions {
  // As a shell with job control starts a job: the sheet in a process group of its own, the
  // terminal's foreground group, under a parent in the terminal's session that waits for it (so
  // Ctrl-Z stops it). Otherwise the sheet leads the terminal's session itself, and a stop is
  // never carried out (no shell could continue it).
  bool asJob = false;
  // Standard output on a pipe that the test reads (readOutputUntil) and may close.
  bool outputOnPipe = false;
};

// A sheet on a terminal of its own (a pseudo-terminal), driven key by key as a person would.
class TerminalSheet {
 public:
  TerminalSheet(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                TerminalOptions options = {}) {
    std::vector<char*> cargv, cenv;
    for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
    for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
    cargv.push_back(nullptr);
    cenv.push_back(nullptr);
    int outPipe[2] = {-1, -1};
    if (options.outputOnPipe && ::pipe2(outPipe, O_CLOEXEC) != 0) return;
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const rlimit noCore{0, 0};  // a sheet ended by SIGQUIT leaves no core file behind
      ::setrlimit(RLIMIT_CORE, &noCore);
      if (options.outputOnPipe) ::dup2(outPipe[1], STDOUT_FILENO);
      if (options.asJob) runAsJob(cargv.data(), cenv.data());
      ::execve(cargv[0], cargv.data(), cenv.data());
      ::_exit(127);
    }
    if (options.outputOnPipe) {
      ::close(outPipe[1]);
      out_ = outPipe[0];
    }
  }
  ~TerminalSheet() {
    if (pid_ > 0 && status_ < -1) {
      // A job outlives its parent: it goes first.
      if (const pid_t job = foreground(); job > 0 && job != pid_) ::kill(-job, SIGKILL);
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
    if (out_ >= 0) ::close(out_);
  }
  // The process group in the terminal's foreground (the sheet's, when it runs as a job).
  pid_t foreground() const { return ::tcgetpgrp(master_); }
  // Waits until the process `pid` is stopped (60 s at most).
  static bool waitUntilStopped(pid_t pid) {
    return eventually([pid] {
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      std::getline(stat, line);
      const auto state = line.rfind(')');
      return state != std::string::npos && state + 2 < line.size() && line[state + 2] == 'T';
    });
  }
  // Reads standard output (on its pipe) until `text` appears in it (60 s at most).
  bool readOutputUntil(const std::string& text) {
    return readUntil(out_, piped_, [&] { return piped_.find(text) != std::string::npos; });
  }
  // Closes the reading end of standard output's pipe: the sheet's next write fails.
  void closeOutput() {
    ::close(out_);
    out_ = -1;
  }
  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  void press(std::string_view keys) { ASSERT_EQ(::write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }
  // The terminal's modes as the sheet left them (the master reports its terminal's).
  termios modes() const {
    termios t{};
    ::tcgetattr(master_, &t);
    return t;
  }
  // The signal that ended the process, after wait(); 0 when it exited.
  int signal() const { return signal_; }
  // Reads the terminal until `text` has appeared `times` times in all of it (60 s at most).
  bool waitFor(const std::string& text, int times = 1) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count(text) < times) {
      if (std::chrono::steady_clock::now() > deadline || !readSome()) return false;
    }
    return true;
  }
  // Reads until the process has closed the terminal (or has been silent for 60 s), then its exit
  // status.
  int wait() {
    while (readSome()) {
    }
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    signal_ = WIFSIGNALED(raw) ? WTERMSIG(raw) : 0;
    return status_;
  }
  const std::string& output() const { return output_; }
  // How often `text` appears in what the terminal showed so far.
  int occurrences(const std::string& text) const { return count(text); }

 private:
  int count(const std::string& text) const {
    int n = 0;
    for (auto at = output_.find(text); at != std::string::npos; at = output_.find(text, at + 1)) ++n;
    return n;
  }
  bool readSome() {
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, std::size_t(n));
    return true;
  }

  // In the child that forkpty made (the session's leader, standing for a shell): starts the sheet
  // as a job in the foreground and ends as it ends. Only async-signal-safe calls.
  [[noreturn]] static void runAsJob(char** argv, char** envp) {
    ::signal(SIGTTOU, SIG_IGN);
    const pid_t job = ::fork();
    if (job == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      ::setpgid(0, 0);
      ::tcsetpgrp(STDIN_FILENO, ::getpid());
      ::signal(SIGTTOU, SIG_DFL);
      ::execve(argv[0], argv, envp);
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(STDIN_FILENO, job);
    int raw = 0;
    while (::waitpid(job, &raw, 0) < 0 && errno == EINTR) {
    }
    ::_exit(WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw));
  }

  int master_ = -1;
  int out_ = -1;
  pid_t pid_ = -1;
  int status_ = -2;
  int signal_ = 0;
  std::string output_;
  std::string piped_;
};

// A sheet driven through a pipe one command at a time, each sent once the sheet has printed what
// the command needs.
class PipedSheet {
 public:
  PipedSheet(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    ::signal(SIGPIPE, SIG_IGN);  // a sheet that has ended reads no more
    pid_ = spawn(argv, env, &out_, &err_, &in_);
  }
  ~PipedSheet() {
    if (pid_ > 0) finish();
  }
  PipedSheet(const PipedSheet&) = delete;
  PipedSheet& operator=(const PipedSheet&) = delete;

  // Reads standard output until `text` has been printed after what earlier waits found (60 s at
  // most).
  bool waitFor(const std::string& text) {
    std::size_t at = std::string::npos;
    if (!readUntil(out_, output_, [&] { return (at = output_.find(text, seen_)) != std::string::npos; })) return false;
    seen_ = at + text.size();
    return true;
  }
  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(::write(in_, text.data(), text.size()), ssize_t(text.size())) << line;
  }
  // Ends the input and reads to the end of the process; the output includes what waits read.
  Outcome finish() {
    ::close(in_);
    Outcome outcome = lexora::testing::finish(pid_, out_, err_);
    pid_ = -1;
    outcome.out = output_ + outcome.out;
    return outcome;
  }
  const std::string& output() const { return output_; }
  // Closes the reading end of standard output, as `| head -1` does once it has its line.
  void closeOutput() {
    ::close(out_);
    out_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // what finish() reads: nothing more
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string output_;
  std::size_t seen_ = 0;
};

class SaveEndToEnd : public DeviceWithService {
 protected:
  Outcome sheet(const std::string& exe, std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), exe);
    return run(args, env_, input);
  }
  Json queue() { return control("queue")["items"]; }
  std::vector<std::string> paths() {
    std::vector<std::string> out;
    const Json journal = control("requests");
    for (const auto& r : journal["requests"]) out.push_back(r.value("method", "") + " " + r.value("path", ""));
    return out;
  }
  fs::path writeFile(const std::string& name, const std::string& content) {
    std::ofstream(home_ / name, std::ios::binary) << content;
    return home_ / name;
  }
  // The URLs of the saves in the share extension's offline queue file, oldest first.
  std::vector<std::string> queuedSaves() {
    std::vector<std::string> urls;
    auto folder = platform::Containers(home_).documentsFolder(platform::kShareBundleIdentifier);
    if (!folder) return urls;
    std::ifstream in(*folder / "NetworkService.oq");
    const Json file = Json::parse(in, nullptr, false);
    if (!file.is_array()) return urls;
    for (const auto& entry : file) {
      if (!entry.value("url", "").ends_with("/api/v18/save/")) continue;
      // A large body is kept in a file of its own.
      std::optional<std::string> body;
      if (entry.contains("body_file")) {
        std::ifstream kept(*folder / "NetworkService.oq.bodies" / entry.value("body_file", ""), std::ios::binary);
        body = std::string(std::istreambuf_iterator<char>(kept), {});
      } else if (auto decoded = platform::base64Decode(entry.value("body", ""))) {
        body = std::string(decoded->begin(), decoded->end());
      }
      const Json save = body ? Json::parse(*body, nullptr, false) : Json();
      if (save.is_object()) urls.push_back(save.value("url", ""));
    }
    return urls;
  }

  // One step of a script given to a sheet on a pipe: once standard output shows `after` (at once
  // when empty), `then` runs and `lines` are sent.
  struct ScriptStep {
    std::string after;
    std::string lines;
    std::function<void()> then = {};
  };
  Outcome script(const std::string& exe, std::vector<std::string> args, const std::vector<ScriptStep>& steps) {
    args.insert(args.begin(), exe);
    PipedSheet piped(args, env_);
    for (const auto& step : steps) {
      if (!step.after.empty()) {
        EXPECT_TRUE(piped.waitFor(step.after)) << step.after << "\n" << piped.output();
      }
      if (step.then) step.then();
      for (const auto& line : lines(step.lines)) piped.send(line);
    }
    return piped.finish();
  }
  // Waits until the gate `name` holds `held` requests (60 s at most).
  bool gateHolds(const std::string& name, int held) {
    return eventually([&] {
      const Json listing = control("gates");
      for (const auto& gate : listing["gates"]) {
        if (gate.value("name", "") == name && gate.value("held", 0) == held) return true;
      }
      return false;
    });
  }
  void openGate(const std::string& name) { post("gates/open", {{"name", name}}); }
  // Waits until the service's journal holds a request "METHOD path" (60 s at most).
  bool arrived(const std::string& request) {
    return eventually([&] {
      const auto all = paths();
      return std::find(all.begin(), all.end(), request) != all.end();
    });
  }

  // The service received one update, the archive, and keeps the item archived.
  void expectOneArchivingUpdate() {
    const auto bodies = updateBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["library_state"], 2);
    ASSERT_EQ(queue().size(), 1u);
    EXPECT_EQ(queue()[0]["library_state"], 2);
  }

  // The bodies of the update requests the service received, in order.
  std::vector<Json> updateBodies() {
    std::vector<Json> out;
    const Json journal = control("requests");
    for (const auto& r : journal["requests"]) {
      if (r.value("method", "") != "PUT" || !r.value("path", "").starts_with("/api/v18/save/")) continue;
      const auto& body = r["body"];
      out.push_back(body.is_string() ? Json::parse(body.get<std::string>(), nullptr, false) : body);
    }
    return out;
  }
};

TEST_F(SaveEndToEnd, SharedUrlIsSavedAndTheSheetCompletesItself) {
  signIn();
  auto r = sheet(kShare, {"--url", "https://example.org/essay?utm=1"});
  EXPECT_EQ(r.status, 0) << r.err;
  auto out = lines(r.out);
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.front().rfind("screen: save status=\"Saving to Queue...\"", 0), 0u) << r.out;
  EXPECT_TRUE(hasLineWith(r.out, "status=\"Saved to Queue\"")) << r.out;
  EXPECT_TRUE(hasLineWith(r.out, "read-now=enabled")) << r.out;
  EXPECT_FALSE(hasLineWith(r.out, "Tap anywhere"));  // the share extension keeps its own text
  EXPECT_EQ(std::count(out.begin(), out.end(), "haptic: success"), 1);
  EXPECT_EQ(out.back(), "completed");
  ASSERT_EQ(queue().size(), 1u);
  EXPECT_EQ(queue()[0]["url"], "https://example.org/essay?utm=1");
  const auto sent = paths();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /api/v18/reader_view/"), 1);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /api/v18/track/"), 2);
  std::vector<std::string> events;
  const Json received = control("events");
  for (const auto& e : received["events"]) events.push_back(e.value("event_name", ""));
  std::sort(events.begin(), events.end());  // sent side by side
  EXPECT_EQ(events, (std::vector<std::string>{"Active Session", "Saves Content"}));
  // The query string never reaches the log.
  EXPECT_TRUE(hasLineWith(r.err, "Attempting to save url: https://example.org/essay")) << r.err;
  EXPECT_FALSE(hasLineWith(r.err, "utm=1"));
  EXPECT_EQ(sharedDefaults()->get("onboarding_user_saved_from_mobile_extension"), platform::PlistValue(true));
}

// A link in any script reaches the service whole, as a URL; user information is saved but never
// logged or tracked; what is no URL saves nothing.
TEST_F(SaveEndToEnd, LinksAreSavedWholeAndTheirUserInformationStaysOutOfLogsAndEvents) {
  signIn();
  // The tap once the save has started (the status animation loops), so it cannot close the
  // sheet before it.
  const std::vector<ScriptStep> tap = {{"animation=looping", "tap background"}};
  struct Shared {
    std::vector<std::string> args;
    std::string saved;
    std::string logged;
  };
  for (const auto& c : {Shared{{"--text", "lies https://b\xC3\xBC" "cher.example/artikel."},
                               "https://xn--bcher-kva.example/artikel", "https://xn--bcher-kva.example/artikel"},
                        Shared{{"--text", "\xE6\x9D\xB1\xE4\xBA\xAC https://ja.example.org/wiki/\xE6\x9D\xB1\xE4\xBA\xAC"},
                               "https://ja.example.org/wiki/%E6%9D%B1%E4%BA%AC",
                               "https://ja.example.org/wiki/%E6%9D%B1%E4%BA%AC"},
                        Shared{{"--url", "https://user:s3cret@example.org/p"}, "https://user:s3cret@example.org/p",
                               "https://example.org/p"}}) {
    const auto before = queue().size();
    auto r = script(kAction, c.args, tap);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(queue().size(), before + 1) << c.saved;
    EXPECT_EQ(queue()[before]["url"], c.saved);
    EXPECT_TRUE(hasLineWith(r.err, "Attempting to save url: " + c.logged)) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
  std::vector<std::string> tracked;
  const Json received = control("events");
  for (const auto& e : received["events"]) {
    if (e.value("event_name", "") == "Saves Content") tracked.push_back(e["event_params"].value("URL", ""));
  }
  EXPECT_EQ(tracked, (std::vector<std::string>{"https://xn--bcher-kva.example/artikel",
                                               "https://ja.example.org/wiki/%E6%9D%B1%E4%BA%AC",
                                               "https://example.org/p"}));

  for (const std::string bad : {"https://", "https:///path", "https:example.org/a", "https://example.org:65536/"}) {
    auto refused = sheet(kAction, {"--url", bad});
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_NE(refused.err.find("--url: not a URL"), std::string::npos) << refused.err;
    auto text = script(kAction, {"--text", "read " + bad}, {{"status=\"Failed to save article.", "tap background"}});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(hasLineWith(text.out, "status=\"Failed to save article.")) << bad << "\n" << text.out;
  }
  EXPECT_EQ(queue().size(), 3u);
}

TEST_F(SaveEndToEnd, BrowserPageFromTheActionExtensionAndATapAnywhere) {
  signIn();
  const auto html = writeFile("page.html", "<html><title>Essay</title><p>Words</p></html>");
  auto r = script(kAction, {"--page", "https://example.org/page", "--html", html.string(), "--user-agent", "Agent/1"},
                  {{"animation=looping", "tap background"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLineWith(r.out, "description=\"Tap anywhere to dismiss\"")) << r.out;
  EXPECT_EQ(lines(r.out).back(), "completed") << r.out << r.err;
  EXPECT_FALSE(hasLineWith(r.out, "Saved to Queue"));  // the tap ended the sheet before it was due
  ASSERT_EQ(queue().size(), 1u);
  EXPECT_EQ(queue()[0]["url"], "https://example.org/page");
  EXPECT_EQ(queue()[0]["user_agent"], "Agent/1");
  EXPECT_GT(queue()[0]["html_size"].get<int>(), 0);
}

TEST_F(SaveEndToEnd, PdfIsUploaded) {
  signIn();
  const auto pdf = writeFile("Report.pdf", "%PDF-1.4\n% a small document\n");
  for (const auto& exe : {kAction, kShare}) {
    auto r = sheet(exe, {"--pdf", pdf.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLineWith(r.out, "status=\"Saved to Queue\"")) << r.out;
    EXPECT_EQ(lines(r.out).back(), "completed");
  }
  ASSERT_GE(queue().size(), 1u);
  EXPECT_EQ(queue()[0]["from_pdf"], true);
  const auto sent = paths();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /api/v18/save_file/"), 2);
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "POST /api/v18/track/"), 0);
}

TEST_F(SaveEndToEnd, NotAPdfFailsAndCompletesAfterFiveSeconds) {
  signIn();
  const auto text = writeFile("notes.pdf", "just words");
  auto r = sheet(kShare, {"--pdf", text.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(hasLineWith(r.out, "status=\"An error has occurred. Please try again.\" description=\"Your item is on its way to your queue.\" animation=stopped")) << r.out;
  EXPECT_EQ(lines(r.out).back(), "completed");
  EXPECT_TRUE(queue().empty());
}

TEST_F(SaveEndToEnd, SignedOutShowsTheSignedOutScreen) {
  auto r = sheet(kShare, {"--url", "https://example.org/a"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(lines(r.out).size(), 1u) << r.out;
  EXPECT_EQ(r.out.rfind("screen: signed-out status=\"You're signed out\"", 0), 0u) << r.out;
  EXPECT_FALSE(hasLineWith(r.out, "completed"));  // the end of input closed it
  auto closed = sheet(kAction, {"--url", "https://example.org/a"}, "tap closeButton\n");
  EXPECT_EQ(lines(closed.out).back(), "completed");
  EXPECT_TRUE(paths().empty());
}

TEST_F(SaveEndToEnd, ServiceDownQueuesTheSaveForLater) {
  signIn();
  service_->stop();
  auto r = sheet(kShare, {"--url", "https://example.org/later"});
  EXPECT_EQ(r.status, 0) << r.err;
  // A refused connection is not the device being offline: the generic text.
  EXPECT_TRUE(hasLineWith(r.out, "status=\"An error has occurred. Please try again.\"")) << r.out;
  EXPECT_EQ(lines(r.out).back(), "completed");
  EXPECT_EQ(queuedSaves(), std::vector<std::string>{"https://example.org/later"});
}

TEST_F(SaveEndToEnd, ALargePageQueuedForLaterIsKeptOnce) {
  signIn();
  service_->stop();
  std::string page = "<html><title>Long</title><body>";
  while (page.size() < (1u << 20)) page += "<p>Ein \"Absatz\" – äöü</p>\n";
  page += "</body></html>";
  const auto html = writeFile("long.html", page);
  auto r = sheet(kShare, {"--page", "https://example.org/long", "--html", html.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(queuedSaves(), std::vector<std::string>{"https://example.org/long"});
  // The save and the reader view both carry the page: one body file holds it for both.
  const auto documents = platform::Containers(home_).documentsFolder(platform::kShareBundleIdentifier);
  ASSERT_TRUE(documents);
  std::vector<fs::path> bodyFiles;
  for (const auto& f : fs::directory_iterator(*documents / "NetworkService.oq.bodies")) bodyFiles.push_back(f.path());
  ASSERT_EQ(bodyFiles.size(), 1u);
  EXPECT_GT(fs::file_size(bodyFiles[0]), page.size());
  EXPECT_LT(fs::file_size(*documents / "NetworkService.oq"), 16u * 1024);
}

TEST_F(SaveEndToEnd, ASheetClosedOrKilledWhileItsSaveIsInFlightLeavesItQueued) {
  signIn();
  // Held past the sheet's wait for its requests, then dropped unanswered.
  fault({{"path", "/api/v18/save/"}, {"method", "POST"}, {"delay_ms", 7000}, {"drop", true}, {"count", 2}});
  auto closed = script(kShare, {"--url", "https://example.org/closed"}, {{"animation=looping", "close"}});
  EXPECT_EQ(closed.status, 0) << closed.err;
  EXPECT_FALSE(hasLineWith(closed.out, "completed")) << closed.out;

  int in = -1;
  int out = -1;
  const pid_t killed = spawn({kShare, "--url", "https://example.org/killed"}, env_, &out, nullptr, &in);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (queuedSaves().size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(killed, SIGKILL);
  ::waitpid(killed, nullptr, 0);
  ::close(in);
  ::close(out);
  EXPECT_EQ(queuedSaves(), (std::vector<std::string>{"https://example.org/closed", "https://example.org/killed"}));

  // The next sheet delivers both.
  auto next = sheet(kShare, {"--url", "https://example.org/next"});
  EXPECT_EQ(next.status, 0) << next.err;
  std::vector<std::string> saved;
  for (const auto& item : queue()) saved.push_back(item.value("url", ""));
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<std::string>{"https://example.org/closed", "https://example.org/killed",
                                             "https://example.org/next"}));
  EXPECT_TRUE(queuedSaves().empty());
}

TEST_F(SaveEndToEnd, AnEditMadeWhileTheSaveIsSlowIsSentEvenWhenTheSheetIsClosed) {
  signIn();
  fault({{"path", "/api/v18/save/"}, {"method", "POST"}, {"delay_ms", 2000}});
  auto r = sheet(kShare, {"--url", "https://example.org/archived-then-closed"}, "tap archiveButton\nclose\n");
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(updateBodies().size(), 1u) << "the save's answer sends the edit after the close";
  EXPECT_EQ(updateBodies()[0]["library_state"], 2);
  ASSERT_EQ(queue().size(), 1u);
  EXPECT_EQ(queue()[0]["library_state"], 2);
}

TEST_F(SaveEndToEnd, UpdatesOfOneItemGoOutOneAtATimeSoTheLatestEditWins) {
  signIn();
  // The first update is held; the archive made meanwhile must not overtake it.
  fault({{"path", "/api/v18/save/*"}, {"method", "PUT"}, {"gate", "update"}, {"count", 1}});
  auto r = script(kShare, {"--url", "https://example.org/ordered"},
                  {{"read-now=enabled", "tap addTagsButton\ntype slow,\ntap doneTapped"},
                   {"status=\"Tags added\"", "tap archiveButton", [&] { ASSERT_TRUE(gateHolds("update", 1)); }},
                   {"status=\"Archived\"", "", [&] { openGate("update"); }}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLineWith(r.out, "status=\"Archived\"")) << r.out;
  const auto bodies = updateBodies();
  ASSERT_EQ(bodies.size(), 2u);
  EXPECT_EQ(bodies[0]["library_state"], 1);
  EXPECT_EQ(bodies[1]["library_state"], 2);
  ASSERT_EQ(queue().size(), 1u);
  EXPECT_EQ(queue()[0]["library_state"], 2) << "the service ends as the sheet says";
  EXPECT_EQ(queue()[0]["tags"], Json::parse(R"(["slow"])"));
}

TEST_F(SaveEndToEnd, FailedUpdatesAndAnswersWithoutAnIdAreShownAsFailures) {
  signIn();
  fault({{"path", "/api/v18/save/*"}, {"method", "PUT"}, {"status", 503}, {"count", 1}});
  auto refused = script(kShare, {"--url", "https://example.org/refused-update"},
                        {{"read-now=enabled", "tap archiveButton"}, {"status=\"Archived\"", ""}});
  EXPECT_EQ(lines(refused.out).back(), "completed");
  std::string last;
  for (const auto& line : lines(refused.out)) {
    if (line.rfind("screen: save", 0) == 0) last = line;
  }
  EXPECT_NE(last.find("status=\"An error has occurred. Please try again.\""), std::string::npos) << refused.out;

  // A 2xx save answer without an id is no saved item: no update to "save/0/".
  fault({{"path", "/api/v18/save/"}, {"method", "POST"}, {"status", 200}, {"body", Json::object()}, {"count", 1}});
  auto empty = script(kShare, {"--url", "https://example.org/no-id"},
                      {{"status=\"An error has occurred. Please try again.\"", "tap archiveButton"}});
  EXPECT_TRUE(hasLineWith(empty.out, "status=\"An error has occurred. Please try again.\"")) << empty.out;
  EXPECT_FALSE(hasLineWith(empty.out, "Archived")) << empty.out;
  for (const auto& path : paths()) EXPECT_NE(path, "PUT /api/v18/save/0/");
}

TEST_F(SaveEndToEnd, ARefreshStillOnItsWayWhenTheSheetEndsIsSeenThrough) {
  signIn();
  post("tokens/expire");
  // The refresh outlasts the sheet's wait for its requests; the service rotates the token.
  fault({{"path", "/api/v18/token/refresh/"}, {"delay_ms", 6500}});
  // Closed once the refresh has reached the service.
  auto r = script(kShare, {"--url", "https://example.org/slow-refresh"},
                  {{"animation=looping", "close", [&] { ASSERT_TRUE(arrived("POST /api/v18/token/refresh/")); }}});
  EXPECT_EQ(r.status, 0) << r.err;

  // The rotated tokens were stored: the next run is still signed in and needs no refresh.
  auto next = sheet(kShare, {"--url", "https://example.org/after-refresh"});
  EXPECT_TRUE(hasLineWith(next.out, "status=\"Saved to Queue\"")) << next.out << next.err;
  int refreshes = 0;
  for (const auto& path : paths()) refreshes += path == "POST /api/v18/token/refresh/";
  EXPECT_EQ(refreshes, 1);
}

// The device offline: the sheet runs in a network namespace of its own, without a usable
// interface, so connecting to 127.0.0.1 fails with ENETUNREACH.
TEST_F(SaveEndToEnd, DeviceOfflineShowsTheOfflineTextAndQueuesTheSave) {
  const std::string unshare = "/usr/bin/unshare";
  if (!fs::exists(unshare) || run({unshare, "-n", "/bin/true"}, env_).status != 0) {
    GTEST_SKIP() << "unshare -n is not permitted here (it needs root or user namespaces): the offline device "
                    "cannot be simulated";
  }
  signIn();
  const auto before = paths();
  auto r = sheet(unshare, {"-n", kShare, "--url", "https://example.org/offline?token=x"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLineWith(r.out, "status=\"The Internet connection appears to be offline.\"")) << r.out;
  const auto out = lines(r.out);
  EXPECT_EQ(std::count(out.begin(), out.end(), "haptic: success"), 1) << r.out;
  EXPECT_FALSE(hasLineWith(r.out, "Saved to Queue")) << r.out;
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), "completed");
  EXPECT_EQ(queuedSaves(), std::vector<std::string>{"https://example.org/offline?token=x"});
  EXPECT_EQ(paths(), before);  // nothing reached the service
  EXPECT_TRUE(queue().empty());

  // The next sheet, online, delivers it.
  auto next = sheet(kShare, {"--url", "https://example.org/online"});
  EXPECT_EQ(next.status, 0) << next.err;
  std::vector<std::string> saved;
  for (const auto& item : queue()) saved.push_back(item.value("url", ""));
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(saved, (std::vector<std::string>{"https://example.org/offline?token=x", "https://example.org/online"}));
  EXPECT_TRUE(queuedSaves().empty());
}

// The edits through the sheet's own screens: two tags (one typed with Return, one with a comma),
// a note with the keyboard bar, and archive.
const char* kEditScript =
    "tap addTagsButton\n"
    "type slow\n"
    "key return\n"
    "type essays,\n"
    "tap doneTapped\n"
    "tap takeNoteButton\n"
    "keyboard show 300\n"
    "type See \n"
    "bar bracket\n"
    "type later\n"
    "bar send\n"
    "tap archiveButton\n";

TEST_F(SaveEndToEnd, EditsMadeBeforeTheAnswerReachTheServiceInOneUpdate) {
  signIn();
  // The save is held until every edit has been taken (the style line after them shows it).
  fault({{"path", "/api/v18/save/"}, {"method", "POST"}, {"gate", "save"}});
  auto r = script(kShare, {"--url", "https://example.org/edited"},
                  {{"", std::string(kEditScript) + "style dark"}, {"style=dark", "", [&] { openGate("save"); }}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLineWith(r.out, "screen: add-tags tags=[\"slow\",\"essays\"] entry=\"\"")) << r.out;
  EXPECT_TRUE(hasLineWith(r.out, "screen: note text=\"See [[later]]\" caret=11")) << r.out;
  // No edit text without an answer; archived, so "Saved to Queue" never shows.
  EXPECT_FALSE(hasLineWith(r.out, "Tags added")) << r.out;
  EXPECT_FALSE(hasLineWith(r.out, "Saved to Queue")) << r.out;
  EXPECT_EQ(lines(r.out).back(), "completed");
  const auto bodies = updateBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0], Json::parse(R"({"library_state": 2, "is_favorited": false, "tags": ["slow", "essays"],
                                       "note": "See [[later]]", "swhighlight": null})"));
  ASSERT_EQ(queue().size(), 1u);
  EXPECT_EQ(queue()[0]["library_state"], 2);
  EXPECT_EQ(queue()[0]["tags"], Json::parse(R"(["slow", "essays"])"));
  EXPECT_EQ(queue()[0]["note"], "See [[later]]");
}

TEST_F(SaveEndToEnd, EditsAfterTheAnswerEachCarryEverythingSoFar) {
  signIn();
  // The note editor opened again keeps its text and caret; a tap on it brings the keyboard back.
  auto r = script(kShare, {"--url", "https://example.org/later"},
                  {{"read-now=enabled", kEditScript},
                   {"status=\"Archived\"", "tap takeNoteButton\ntap textView\ntype !\nbar send"},
                   {"status=\"Note taken\"", ""}});
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* text : {"status=\"Tags added\"", "status=\"Note taken\"", "status=\"Archived\""}) {
    EXPECT_TRUE(hasLineWith(r.out, text)) << text << "\n" << r.out;
  }
  const auto bodies = updateBodies();
  ASSERT_EQ(bodies.size(), 4u);
  EXPECT_EQ(bodies[0], Json::parse(R"({"library_state": 1, "is_favorited": false, "tags": ["slow", "essays"],
                                       "note": "", "swhighlight": null})"));
  EXPECT_EQ(bodies[2], Json::parse(R"({"library_state": 2, "is_favorited": false, "tags": ["slow", "essays"],
                                       "note": "See [[later]]", "swhighlight": null})"));
  EXPECT_EQ(bodies[3]["note"], "See [[later!]]");  // the caret stayed inside the brackets
  EXPECT_EQ(queue()[0]["library_state"], 2);
}

TEST_F(SaveEndToEnd, ReadNowOpensTheSavedItemInTheApp) {
  signIn();
  PipedSheet piped({kShare, "--url", "https://example.org/read"}, env_);
  ASSERT_TRUE(piped.waitFor("read-now=enabled")) << piped.output();
  piped.send("tap readNowButton");
  const Outcome r = piped.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(queue().size(), 1u);
  const auto id = queue()[0]["content_id"].get<std::int64_t>();
  const auto out = lines(r.out);
  const auto open = std::find(out.begin(), out.end(), "open: lexora://content?content_id=" + std::to_string(id));
  ASSERT_NE(open, out.end()) << r.out;
  EXPECT_NE(std::find(out.begin(), out.end(), "haptic: soft"), out.end());
  // The sheet ends at once, long before its three seconds.
  EXPECT_EQ(out.back(), "completed");
  // The click reached the service before the process ended.
  const Json journal = control("requests");
  const bool clicked = std::any_of(journal["requests"].begin(), journal["requests"].end(), [](const Json& q) {
    return q.value("path", "") == "/api/v18/track/" && q["body"].dump().find("Content Click") != std::string::npos;
  });
  EXPECT_TRUE(clicked) << journal.dump();
}

// The command paths of the sheet's script language, each through standard input: a command is
// sent once the sheet shows what it needs, and each step names the line it then prints.
TEST_F(SaveEndToEnd, ScriptCommands) {
  struct Step {
    std::string command;
    std::string printed;  // a part of the line printed next; empty: nothing to wait for
  };
  struct Row {
    const char* name;
    std::vector<Step> steps;
    const char* notInErr;            // what standard error never says
    const char* notInOut = nullptr;  // what standard output never says
  };
  const Row rows[] = {
      {"keys with modifiers in the add-tags screen",
       {{"tap addTagsButton", "screen: add-tags tags=[] entry=\"\""},
        {"type essays", "entry=\"essays\""},
        {"key comma", "tags=[\"essays\"] entry=\"\""},
        {"type longx", "entry=\"longx\""},
        {"key backspace+shift", "tags=[\"essays\"] entry=\"long\""},
        {"key comma+option", "tags=[\"essays\",\"long\"] entry=\"\""}},
       "key:"},
      {"keys with modifiers and the keyboard bar in the note editor",
       {{"tap takeNoteButton", "screen: note text=\"\""},
        {"type one two", "text=\"one two\" caret=7"},
        {"key backspace+option", "text=\"one tw\" caret=6"},
        {"bar hash", "text=\"one tw#\" caret=7"},
        {"key return+shift", "text=\"one tw#\\n\" caret=8"}},
       "bar:"},
      {"the keyboard shown and hidden",
       {{"tap takeNoteButton", "screen: note text=\"\""}, {"keyboard show 300", ""}, {"keyboard hide", ""}},
       "keyboard:"},
      {"a suggestion tapped",
       {{"tap addTagsButton", "suggestions=[\"plain\",\"deep\"]"},
        {"tap suggestion deep", "tags=[\"deep\"] entry=\"\" suggestions=[\"plain\"]"}},
       "tap:"},
      {"comments", {{"# tap archiveButton", ""}, {"#tap addTagsButton", ""}}, "unknown command", "child="},
  };
  signIn();
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fault({{"path", "/api/v18/tags/"}, {"method", "GET"}, {"status", 200},
           {"body", Json::parse(R"({"tags": [{"name": "plain"}, {"name": "deep"}]})")}});
    PipedSheet piped({kShare, "--url", "https://example.org/commands"}, env_);
    ASSERT_TRUE(piped.waitFor("read-now=enabled")) << piped.output();
    for (const auto& step : row.steps) {
      piped.send(step.command);
      if (!step.printed.empty()) {
        ASSERT_TRUE(piped.waitFor(step.printed)) << step.command << "\n" << piped.output();
      }
    }
    piped.send("close");
    const Outcome r = piped.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find(row.notInErr), std::string::npos) << r.err;
    if (row.notInOut) {
      EXPECT_FALSE(hasLineWith(r.out, row.notInOut)) << r.out;
    }
    back();
  }
}

// Each option adds an attachment, in order; the save is of the last link among them.
TEST_F(SaveEndToEnd, SeveralAttachmentsAreTakenInOrder) {
  signIn();
  struct Row {
    std::vector<std::string> args;
    const char* saved;
  };
  const Row rows[] = {
      {{"--url", "https://example.org/a1", "--url", "https://example.org/a2"}, "https://example.org/a2"},
      {{"--url", "https://example.org/b2", "--url", "https://example.org/b1"}, "https://example.org/b1"},
      {{"--url", "https://example.org/c", "--text", "no link at all"}, "https://example.org/c"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.saved);
    const auto before = queue().size();
    auto r = sheet(kShare, row.args);
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(queue().size(), before + 1) << r.out;
    EXPECT_EQ(queue().back()["url"], row.saved);
  }
}

TEST_F(SaveEndToEnd, TapAnywhereClosesOnlyTheActionExtension) {
  signIn();
  // Under the note editor a tap does nothing; after it closes, the tap ends the action extension.
  auto action = script(kAction, {"--url", "https://example.org/tap"},
                       {{"animation=looping", "tap takeNoteButton\ntap background"},
                        {"screen: note text=\"\"", "tap closeButtonTapped\ntap background"}});
  EXPECT_EQ(action.status, 0) << action.err;
  EXPECT_TRUE(hasLineWith(action.out, "screen: note text=\"\"")) << action.out;
  EXPECT_EQ(lines(action.out).back(), "completed");
  EXPECT_TRUE(updateBodies().empty());  // a closed editor sends nothing
  // The share extension has no tap anywhere: it completes on its own timer.
  auto share = sheet(kShare, {"--url", "https://example.org/tap-share"}, "tap background\nclose\n");
  EXPECT_EQ(share.status, 0) << share.err;
  EXPECT_FALSE(hasLineWith(share.out, "completed")) << share.out;
}

TEST_F(SaveEndToEnd, EditCommandsRefuseWhatTheyCannotDo) {
  signIn();
  auto r = sheet(kShare, {"--url", "https://example.org/bad"},
                 "type nowhere\nkey enter\nkey return+control\nkeyboard show tall\nbar send\n"
                 "tap suggestion slow\nclose\n");
  EXPECT_EQ(r.status, 0) << r.err;
  for (const char* message : {"type: no field takes text now", "key: return, comma or backspace",
                              "keyboard: give a height", "bar: the note editor's keyboard bar is not shown",
                              "tap suggestion: the add-tags screen is not shown"}) {
    EXPECT_TRUE(hasLineWith(r.err, message)) << message << "\n" << r.err;
  }
}

// On a terminal: keys take the buttons, type into the child screens, and Ctrl-S sends the note
// (not the terminal's flow control); a key typed into the note editor shown again brings its
// keyboard back first.
TEST_F(SaveEndToEnd, KeysOnATerminal) {
  signIn();
  TerminalSheet sheet({kShare, "--url", "https://example.org/on-a-terminal"}, env_);
  if (!sheet.started()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  ASSERT_TRUE(sheet.waitFor("read-now=enabled")) << sheet.output();
  sheet.press("n");
  ASSERT_TRUE(sheet.waitFor("screen: note text=\"\"")) << sheet.output();
  sheet.press("hi");
  ASSERT_TRUE(sheet.waitFor("screen: note text=\"hi\"")) << sheet.output();
  sheet.press("\x13");  // Ctrl-S
  ASSERT_TRUE(sheet.waitFor("status=\"Note taken\"")) << sheet.output();
  sheet.press("n");
  ASSERT_TRUE(sheet.waitFor("screen: note text=\"hi\"", 2)) << sheet.output();
  sheet.press("!");
  ASSERT_TRUE(sheet.waitFor("screen: note text=\"hi!\"")) << sheet.output();
  sheet.press("\x13");
  EXPECT_EQ(sheet.wait(), 0) << sheet.output();
  EXPECT_NE(sheet.output().find("completed"), std::string::npos) << sheet.output();
  ASSERT_EQ(queue().size(), 1u);
  EXPECT_EQ(queue()[0]["note"], "hi!");
}

TEST_F(SaveEndToEnd, CommandLineContract) {
  auto help = sheet(kShare, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("usage: LexoraShare", 0), 0u);
  struct Bad {
    std::vector<std::string> args;
    const char* says;
  };
  for (const auto& bad : {Bad{{"--bogus"}, "unknown option: --bogus"}, Bad{{"--url"}, "--url needs a value"},
                          Bad{{"--url", "not a url"}, "--url: not a URL"},
                          Bad{{"--pdf", "/no/such/file.pdf"}, "--pdf: no such file"},
                          Bad{{"--page", "https://e.org", "--html", "/no/such.html"}, "--html: no such file"},
                          Bad{{"--user-agent", "UA"}, "--user-agent must follow a --page"}}) {
    auto r = sheet(kAction, bad.args);
    EXPECT_EQ(r.status, 2) << bad.says;
    EXPECT_NE(r.err.find(bad.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage: LexoraAction"), std::string::npos);
    EXPECT_TRUE(r.out.empty());
  }
  // Commands: unknown and malformed ones are reported and skipped; close ends without completing.
  signIn();
  auto r = sheet(kShare, {"--url", "https://example.org/x", "--dark"},
                 "frobnicate\nwait soon\ntap nothing\nstyle light\nhelp\nwait 0.2\nclose\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(hasLineWith(r.out, "style=dark"));
  EXPECT_TRUE(hasLineWith(r.out, "style=light"));
  EXPECT_FALSE(hasLineWith(r.out, "completed"));
  EXPECT_TRUE(hasLineWith(r.err, "unknown command: frobnicate"));
  EXPECT_TRUE(hasLineWith(r.err, "wait: give a number of seconds"));
  EXPECT_TRUE(hasLineWith(r.err, "tap: nothing called 'nothing' on screen"));
  EXPECT_TRUE(hasLineWith(r.err, "commands:"));
}


// The end of input while a child screen is shown closes it without sending what it holds, and
// the sheet then completes itself.
TEST_F(SaveEndToEnd, EndOfInputClosesAShownChildScreenWithoutSendingIt) {
  signIn();
  struct Case {
    const char* script;
    const char* says;
  };
  const Case cases[] = {
      {"wait 0.5\ntap takeNoteButton\ntype unsent words\n",
       "end of input: closed the note editor without sending its text \"unsent words\""},
      {"wait 0.5\ntap addTagsButton\ntype kept,\ntype half",
       "end of input: closed the add-tags screen without sending its tags [\"kept\"] and its entry \"half\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    auto r = sheet(kShare, {"--url", "https://example.org/unsent"}, c.script);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(hasLineWith(r.err, c.says)) << r.err;
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(lines(r.out).back(), "completed") << r.out;
    EXPECT_FALSE(hasLineWith(r.out, "Note taken")) << r.out;
    EXPECT_FALSE(hasLineWith(r.out, "Tags added")) << r.out;
  }
  EXPECT_TRUE(updateBodies().empty());
}

// Text is read as UTF-8: a character cut off at the end of a `type` line is completed by the
// next line, bytes that are no UTF-8 become U+FFFD, and a carriage return ending a line is
// dropped (a script with CR LF line ends).
TEST_F(SaveEndToEnd, TypedTextIsDecodedAsUtf8AndLinesLoseTheirCarriageReturn) {
  signIn();
  auto r = sheet(kShare, {"--url", "https://example.org/utf8"},
                 "wait 0.5\r\ntap takeNoteButton\r\ntype \xC3\r\ntype \xA9xy \xE6\x9D\xB1\xE4\xBA\r\n"
                 "type \xACx \xFF!\r\ntype  later\r\nbar send\r\nwait 0.3\r\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(hasLineWith(r.err, "unknown command")) << r.err;
  const std::string note = "\xC3\xA9xy \xE6\x9D\xB1\xE4\xBA\xACx \xEF\xBF\xBD! later";
  EXPECT_TRUE(hasLineWith(r.out, "screen: note text=\"" + note + "\" caret=16")) << r.out;
  ASSERT_EQ(updateBodies().size(), 1u) << r.out;
  EXPECT_EQ(updateBodies()[0]["note"], note);
  EXPECT_EQ(queue()[0]["note"], note);
}

// A line longer than the limit is refused and skipped whole; the script goes on after it.
TEST_F(SaveEndToEnd, AnOverlongLineIsRefusedAndSkipped) {
  signIn();
  const std::string tooLong = "type " + std::string(std::size_t{4} << 20, 'a');
  auto r = sheet(kShare, {"--url", "https://example.org/long-line"},
                 "wait 0.5\ntap takeNoteButton\n" + tooLong + "\ntype short\nbar send\nwait 0.3\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLineWith(r.err, "line 3: longer than 4194304 bytes: skipped")) << r.err.substr(0, 2000);
  ASSERT_EQ(updateBodies().size(), 1u);
  EXPECT_EQ(updateBodies()[0]["note"], "short");
}

// Input that never ends neither piles up nor holds the sheet's timers back: the sheet completes
// on its own while comments keep coming, and a line that never ends (zeros) is refused once.
TEST_F(SaveEndToEnd, EndlessInputDoesNotKeepTheSheetFromCompleting) {
  signIn();
  struct Case {
    const char* label;
    std::string command;
    const char* says;
  };
  // `timeout` is the deadline: a sheet that never completes exits 124.
  const Case cases[] = {
      {"endless comments", "yes '# comment' | exec timeout 30 \"$0\" --url https://example.org/yes", ""},
      {"endless zeros", "exec timeout 30 \"$0\" --url https://example.org/zero </dev/zero",
       "line 1: longer than 4194304 bytes: skipped"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto r = run({"/bin/sh", "-c", c.command, kShare}, env_);
    EXPECT_EQ(r.status, 0) << r.err.substr(0, 2000);
    ASSERT_FALSE(r.out.empty());
    EXPECT_EQ(lines(r.out).back(), "completed") << r.out;
    EXPECT_TRUE(hasLineWith(r.out, "status=\"Saved to Queue\"")) << r.out;
    if (*c.says != '\0') {
      EXPECT_TRUE(hasLineWith(r.err, c.says)) << r.err.substr(0, 2000);
    }
  }
}

// A path through a symbolic link and ".." names the file the kernel finds, not the one the
// text would name once ".." took the link away.
TEST_F(SaveEndToEnd, APdfPathIsOpenedAsTheKernelResolvesIt) {
  signIn();
  fs::create_directories(home_ / "real" / "sub");
  fs::create_directories(home_ / "dir");
  writeFile("real/paper.pdf", "%PDF-1.4\n% the file the path names\n");
  writeFile("dir/paper.pdf", "%PDF-1.4\n% not this one\n");
  fs::create_directory_symlink(home_ / "real" / "sub", home_ / "dir" / "link");
  auto r = sheet(kShare, {"--pdf", (home_ / "dir" / "link" / ".." / "paper.pdf").string()});
  EXPECT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(queue().size(), 1u) << r.out;
  EXPECT_EQ(queue()[0]["file_size"], fs::file_size(home_ / "real" / "paper.pdf"));
  EXPECT_EQ(queue()[0]["url"], "paper.pdf");
}

// Whatever the input or the service puts in a printed field is escaped: no byte of a terminal
// escape sequence reaches standard output or error.
TEST_F(SaveEndToEnd, PrintedFieldsCannotDriveTheTerminal) {
  signIn();
  fault({{"path", "/api/v18/tags/"}, {"method", "GET"}, {"status", 200},
            {"body", Json::parse(R"({"tags": [{"name": "\u001b[2J\u001b]0;owned\u0007"}, {"name": "plain"}]})")}});
  auto r = sheet(kShare, {"--url", "https://example.org/escapes"},
                 "wait 0.5\ntap addTagsButton\nwait 0.3\ntap doneTapped\ntap takeNoteButton\n"
                 "type a\x1b[31mb\tc\x9b\ntap nothing\x1b[5m\nbar send\nwait 0.3\n");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLineWith(r.out, "suggestions=[\"\\u001b[2J\\u001b]0;owned\\u0007\",\"plain\"]")) << r.out;
  EXPECT_TRUE(hasLineWith(r.out, "screen: note text=\"a\\u001b[31mb\\tc\xEF\xBF\xBD\"")) << r.out;
  EXPECT_TRUE(hasLineWith(r.err, "tap: nothing called 'nothing\\u001b[5m' on screen")) << r.err;
  for (const auto& text : {r.out, r.err}) {
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
  }
  ASSERT_EQ(updateBodies().size(), 1u);
  EXPECT_EQ(updateBodies()[0]["note"], "a\x1b[31mb\tc\xEF\xBF\xBD");  // sent as typed
}

// The exit status tells whether the sheet ran, not how the save went: a failed save shows its
// error and exits 0, as a completed or closed sheet does.
TEST_F(SaveEndToEnd, AFailedSaveStillExitsZero) {
  signIn();
  fault({{"path", "/api/v18/save/"}, {"method", "POST"}, {"status", 500}});
  auto r = sheet(kShare, {"--url", "https://example.org/fails"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(hasLineWith(r.out, "status=\"An error has occurred. Please try again.\"")) << r.out;
  EXPECT_EQ(lines(r.out).back(), "completed");
  auto help = sheet(kShare, {"--help"});
  EXPECT_NE(help.out.find("Exit status: 0 when the request completed or the sheet was closed, whatever became of"),
            std::string::npos)
      << help.out;
  EXPECT_NE(help.out.find("1 when the sheet could not be shown; 2 on a usage error"), std::string::npos) << help.out;
}

// On a terminal: characters arrive whole however their bytes are split, escape sequences such as
// arrow keys do nothing, a paste is typed (its line breaks too) instead of acting as keys, and
// Ctrl-D ends the input as the end of a pipe does.
TEST_F(SaveEndToEnd, PasteArrowsCharactersAndCtrlDOnATerminal) {
  signIn();
  TerminalSheet sheet({kShare, "--url", "https://example.org/pasted"}, env_);
  if (!sheet.started()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  ASSERT_TRUE(sheet.waitFor("read-now=enabled")) << sheet.output();
  EXPECT_NE(sheet.output().find("\x1b[?2004h"), std::string::npos);  // bracketed paste on
  sheet.press("n");
  ASSERT_TRUE(sheet.waitFor("screen: note text=\"\"")) << sheet.output();
  // "éxy東" with its bytes in separate writes; then an arrow key and a function key.
  for (const char* bytes : {"\xC3", "\xA9", "x", "y", "\xE6\x9D", "\xB1"}) {
    sheet.press(bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  sheet.press("\x1b[D\x1b[15~");
  ASSERT_TRUE(sheet.waitFor("screen: note text=\"\xC3\xA9xy\xE6\x9D\xB1\"")) << sheet.output();
  // Return, "a" and "r" in a paste are text: nothing is sent, archived or opened.
  sheet.press("\x1b[200~\rsee later\r\nar\x1b[201~!");
  const std::string pasted = "screen: note text=\"\xC3\xA9xy\xE6\x9D\xB1\\nsee later\\nar!\" caret=18";
  ASSERT_TRUE(sheet.waitFor(pasted)) << sheet.output();
  sheet.press("\x13");  // Ctrl-S sends
  ASSERT_TRUE(sheet.waitFor("status=\"Note taken\"")) << sheet.output();
  sheet.press("n");
  ASSERT_TRUE(sheet.waitFor(pasted, 2)) << sheet.output();
  sheet.press("\x04");  // Ctrl-D: the editor closes, the sheet completes itself
  EXPECT_EQ(sheet.wait(), 0) << sheet.output();
  const std::string out = sheet.output();
  EXPECT_NE(out.find("end of input: closed the note editor without sending its text"), std::string::npos) << out;
  EXPECT_NE(out.find("completed"), std::string::npos) << out;
  EXPECT_EQ(out.find("open:"), std::string::npos) << out;
  EXPECT_EQ(out.find("Archived"), std::string::npos) << out;
  EXPECT_NE(out.find("\x1b[?2004l"), std::string::npos);  // and off again
  const auto bodies = updateBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["note"], "\xC3\xA9xy\xE6\x9D\xB1\nsee later\nar!");
  EXPECT_EQ(bodies[0]["library_state"], 1);
}

// A sheet ended by a signal puts the terminal back as Ctrl-C does, then ends by that signal.
TEST_F(SaveEndToEnd, SignalsRestoreTheTerminal) {
  for (const int sig : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
    SCOPED_TRACE(strsignal(sig));
    TerminalSheet sheet({kShare, "--url", "https://example.org/a"}, env_);  // signed out: it waits for keys
    if (!sheet.started()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
    ASSERT_TRUE(sheet.waitFor("screen: signed-out")) << sheet.output();
    ASSERT_TRUE(sheet.waitFor("\x1b[?2004h")) << sheet.output();  // written once the terminal is raw
    EXPECT_EQ(sheet.modes().c_lflag & (ICANON | ECHO), 0u);  // raw while it runs
    ::kill(sheet.pid(), sig);
    sheet.wait();
    EXPECT_EQ(sheet.signal(), sig);
    EXPECT_EQ(sheet.modes().c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
    EXPECT_NE(sheet.output().find("\x1b[?2004l"), std::string::npos) << sheet.output();
  }
}
// Ctrl-Z: the terminal goes back to line mode with bracketed paste off while the sheet is
// stopped; `fg` (SIGCONT) takes it again, so a paste is text once more, and nothing is printed
// anew.
TEST_F(SaveEndToEnd, CtrlZGivesTheTerminalBackAndContinuingTakesItAgain) {
  signIn();
  fault({{"path", "/api/v18/save/"}, {"method", "POST"}, {"gate", "save"}});  // no answer: no timers
  TerminalSheet sheet({kShare, "--url", "https://example.org/stopped"}, env_, {.asJob = true});
  if (!sheet.started()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  ASSERT_TRUE(sheet.waitFor("\x1b[?2004h")) << sheet.output();
  ASSERT_TRUE(sheet.waitFor("screen: save")) << sheet.output();
  const pid_t job = sheet.foreground();
  ASSERT_GT(job, 0);
  ASSERT_NE(job, sheet.pid());
  const termios found = sheet.modes();
  EXPECT_EQ(found.c_lflag & (ICANON | ECHO), 0u);
  // The last whole screen line so far: a redraw would print it again, while a change of what is
  // on screen, which may still come while the save waits, prints another.
  const std::string before = sheet.output();
  const auto lineEnd = before.rfind('\n');
  const auto lineStart = before.rfind("screen:", lineEnd);
  ASSERT_NE(lineStart, std::string::npos) << before;
  const std::string shown = before.substr(lineStart, lineEnd - lineStart);
  const int screens = sheet.occurrences(shown);

  sheet.press("\x1a");  // Ctrl-Z
  ASSERT_TRUE(sheet.waitFor("\x1b[?2004l")) << sheet.output();
  ASSERT_TRUE(TerminalSheet::waitUntilStopped(job));
  EXPECT_EQ(sheet.modes().c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO)) << "line mode while stopped";

  ::kill(-job, SIGCONT);  // fg
  ASSERT_TRUE(sheet.waitFor("\x1b[?2004h", 2)) << sheet.output();
  EXPECT_EQ(sheet.modes().c_lflag & (ICANON | ECHO), 0u);
  // "archive later" and Return, pasted: text, not the keys a (archive) and r (read now).
  sheet.press("\x1b[200~archive later\r\x1b[201~");
  ASSERT_TRUE(sheet.waitFor("paste: no field takes text now")) << sheet.output();
  EXPECT_EQ(sheet.occurrences(shown), screens) << "nothing is printed anew: " << sheet.output();

  // A second stop and continue work as the first.
  sheet.press("\x1a");
  ASSERT_TRUE(sheet.waitFor("\x1b[?2004l", 2)) << sheet.output();
  ASSERT_TRUE(TerminalSheet::waitUntilStopped(job));
  ::kill(-job, SIGCONT);
  ASSERT_TRUE(sheet.waitFor("\x1b[?2004h", 3)) << sheet.output();

  post("gates/open", {{"name", "save"}});
  ASSERT_TRUE(sheet.waitFor("status=\"Saved to Queue\"")) << sheet.output();
  EXPECT_EQ(sheet.wait(), 0) << sheet.output();
  EXPECT_EQ(sheet.output().find("open:"), std::string::npos) << sheet.output();
  EXPECT_TRUE(updateBodies().empty()) << "nothing was archived";
  EXPECT_EQ(sheet.modes().c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

// A sheet that leads its terminal's session cannot be stopped (no shell could continue it): Ctrl-Z
// puts the terminal back and takes it again at once.
TEST_F(SaveEndToEnd, CtrlZWithNoShellToContinueLeavesTheTerminalTheSheets) {
  TerminalSheet sheet({kShare, "--url", "https://example.org/a"}, env_);  // signed out: it waits for keys
  if (!sheet.started()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  ASSERT_TRUE(sheet.waitFor("screen: signed-out")) << sheet.output();
  ASSERT_TRUE(sheet.waitFor("\x1b[?2004h")) << sheet.output();
  sheet.press("\x1a");
  ASSERT_TRUE(sheet.waitFor("\x1b[?2004h", 2)) << sheet.output();
  EXPECT_EQ(sheet.modes().c_lflag & (ICANON | ECHO), 0u);
  sheet.press("q");
  EXPECT_EQ(sheet.wait(), 0) << sheet.output();
  EXPECT_EQ(sheet.modes().c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
}

// Standard output closed under a sheet on a terminal: the save and the archive made before it
// go on, standard error says once that the lines are dropped, and the terminal is put back.
TEST_F(SaveEndToEnd, AClosedOutputNeverEndsTheSheetOnATerminal) {
  signIn();
  fault({{"path", "/api/v18/save/"}, {"method", "POST"}, {"gate", "save"}});
  TerminalSheet sheet({kShare, "--url", "https://example.org/closed-output"}, env_, {.outputOnPipe = true});
  if (!sheet.started()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  ASSERT_TRUE(sheet.waitFor("\x1b[?2004h")) << sheet.output();
  ASSERT_TRUE(sheet.readOutputUntil("screen: save"));
  sheet.press("a");  // archive, recorded until the answer
  sheet.press("d");
  ASSERT_TRUE(sheet.readOutputUntil("style=dark"));  // both keys taken
  sheet.closeOutput();
  post("gates/open", {{"name", "save"}});  // the answer changes the screen: a write that fails
  ASSERT_TRUE(sheet.waitFor("standard output cannot be written")) << sheet.output();
  EXPECT_EQ(sheet.wait(), 0) << sheet.output();
  EXPECT_EQ(sheet.signal(), 0);
  EXPECT_EQ(sheet.occurrences("standard output cannot be written"), 1) << sheet.output();
  EXPECT_EQ(sheet.modes().c_lflag & (ICANON | ECHO), tcflag_t(ICANON | ECHO));
  EXPECT_NE(sheet.output().find("\x1b[?2004l"), std::string::npos);
  expectOneArchivingUpdate();
}

// `… | LexoraShare --url … | head -1`: the save and the archive reach the service.
TEST_F(SaveEndToEnd, AClosedOutputNeverEndsAPipedSheet) {
  signIn();
  PipedSheet sheet({kShare, "--url", "https://example.org/head"}, env_);
  ASSERT_TRUE(sheet.waitFor("screen: save")) << sheet.output();
  sheet.closeOutput();
  sheet.send("tap archiveButton");
  const Outcome r = sheet.finish();
  EXPECT_EQ(r.status, 0) << r.err;
  std::size_t notes = 0;
  for (const auto& line : lines(r.err)) notes += line.find("standard output cannot be written") != std::string::npos;
  EXPECT_EQ(notes, 1u) << r.err;
  expectOneArchivingUpdate();
}

// Alt+key (Escape and a key in one write) does nothing: on the save screen Alt+A and Alt+R
// neither archive nor open, and in the note editor nothing is typed; Alt+Return is Option+Return.
TEST_F(SaveEndToEnd, AltKeysDoNothingOnATerminal) {
  signIn();
  fault({{"path", "/api/v18/save/"}, {"method", "POST"}, {"gate", "save"}});
  TerminalSheet sheet({kShare, "--url", "https://example.org/alt"}, env_);
  if (!sheet.started()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  ASSERT_TRUE(sheet.waitFor("screen: save")) << sheet.output();
  sheet.press("\x1b" "a");
  sheet.press("\x1br");
  sheet.press("n");
  ASSERT_TRUE(sheet.waitFor("screen: note text=\"\"")) << sheet.output();
  sheet.press("\x1bx");
  sheet.press("\x1b\xC3\xA9");
  sheet.press("\x1b\r");  // Alt+Return, as Option+Return: a line break, not sent
  sheet.press("y");
  ASSERT_TRUE(sheet.waitFor("screen: note text=\"\\ny\" caret=2")) << sheet.output();
  sheet.press("\x13");  // Ctrl-S sends the note
  ASSERT_TRUE(sheet.waitFor("child=") && sheet.waitFor("screen: save")) << sheet.output();
  post("gates/open", {{"name", "save"}});
  ASSERT_TRUE(sheet.waitFor("status=\"Saved to Queue\"")) << "not archived: " << sheet.output();
  EXPECT_EQ(sheet.wait(), 0) << sheet.output();
  EXPECT_EQ(sheet.output().find("open:"), std::string::npos) << sheet.output();
  const auto bodies = updateBodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["library_state"], 1);
  EXPECT_EQ(bodies[0]["note"], "\ny");
}

// Backspace removes a family emoji or a flag whole, and what reaches the service is whole too.
TEST_F(SaveEndToEnd, BackspaceRemovesWholeCharactersOnATerminal) {
  signIn();
  TerminalSheet sheet({kShare, "--url", "https://example.org/backspace"}, env_);
  if (!sheet.started()) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  ASSERT_TRUE(sheet.waitFor("screen: save")) << sheet.output();
  sheet.press("n");
  ASSERT_TRUE(sheet.waitFor("screen: note text=\"\"")) << sheet.output();
  const std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  const std::string france = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
  sheet.press("a" + family + france + france);
  ASSERT_TRUE(sheet.waitFor("caret=17 ")) << sheet.output();  // 1 + 8 + 4 + 4 UTF-16 units
  for (const char* caret : {"caret=13 ", "caret=9 ", "caret=1 "}) {
    sheet.press("\x7f");
    ASSERT_TRUE(sheet.waitFor(caret)) << caret << "\n" << sheet.output();
  }
  sheet.press("b");
  ASSERT_TRUE(sheet.waitFor("caret=2 ")) << sheet.output();
  sheet.press("\x13");  // "ab", sent with the save's answer or at once after it
  EXPECT_EQ(sheet.wait(), 0) << sheet.output();
  const auto bodies = updateBodies();
  ASSERT_FALSE(bodies.empty());
  EXPECT_EQ(bodies.back()["note"], "ab");
}

// Usage errors name what was wrong with the arguments escaped, as every printed text is.
TEST_F(SaveEndToEnd, UsageErrorsPrintTheirArgumentsEscaped) {
  const std::string hostile = "\x1b]0;X\x07\x1b[2J";
  const std::string escaped = "\\u001b]0;X\\u0007\\u001b[2J";
  struct Case {
    const char* label;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"--url", {"--url", "https://example.org/" + hostile}},
      {"--url that is no URL at all", {"--url", hostile}},
      {"--pdf", {"--pdf", (home_ / ("missing" + hostile)).string()}},
      {"--html", {"--page", "https://example.org/", "--html", (home_ / ("missing" + hostile)).string()}},
      {"an unknown option", {"--" + hostile}},
      {"an unknown option after good ones", {"--url", "https://example.org/", "-" + hostile}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome r = sheet(kShare, c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(escaped), std::string::npos) << r.err;
    for (const char ch : r.err) {
      const auto u = static_cast<unsigned char>(ch);
      ASSERT_TRUE(u >= 0x20 || ch == '\n') << "a control byte " << int(u) << " in: " << r.err;
    }
  }
}

// A device folder that cannot hold the device's files is a sheet that cannot be shown: exit 1
// and why, never "signed out" with exit 0.
TEST_F(SaveEndToEnd, AnUnusableDeviceFolderIsReportedWithExitOne) {
  const fs::path file = writeFile("a-file", "not a folder");
  const fs::path locked = home_ / "locked";
  fs::create_directory(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  struct Case {
    const char* label;
    fs::path home;
  };
  std::vector<Case> cases = {
      {"a regular file", file},
      {"a folder inside a regular file", file / "device"},
  };
  if (::geteuid() != 0) cases.push_back({"a folder that cannot be written", locked});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto env = env_;
    for (auto& e : env) {
      if (e.rfind("LEXORA_HOME=", 0) == 0) e = "LEXORA_HOME=" + c.home.string();
    }
    const Outcome r = run({kShare, "--url", "https://example.org/a"}, env, "");
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("the device folder " + c.home.string() + " cannot be used"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("signed-out"), std::string::npos) << r.out;
  }
  fs::permissions(locked, fs::perms::owner_all);
}

// A save answer's id counts only when it is a whole number: 7001.9 names no item (no update to
// item 7001), while 7001.0 is item 7001.
TEST_F(SaveEndToEnd, ASaveAnswerWhoseIdIsNoWholeNumberIsNoSavedItem) {
  struct Case {
    const char* label;
    Json id;
    bool usable;
  };
  const Case cases[] = {
      {"a fraction", 7001.9, false},
      {"too large for an id", 1e300, false},
      {"a whole number written with a fraction", 7001.0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    post("reset");
    signIn();
    fault({{"path", "/api/v18/save/"}, {"method", "POST"}, {"status", 200},
           {"body", {{"id", c.id}, {"content_id", 5}}}});
    PipedSheet sheet({kShare, "--url", "https://example.org/fraction"}, env_);
    if (c.usable) {
      ASSERT_TRUE(sheet.waitFor("read-now=enabled")) << sheet.output();
    } else {
      ASSERT_TRUE(sheet.waitFor("status=\"An error has occurred. Please try again.\"")) << sheet.output();
    }
    sheet.send("tap archiveButton");
    sheet.send("close");
    const Outcome r = sheet.finish();
    EXPECT_EQ(r.status, 0) << r.err;
    const auto all = paths();
    const bool updated = std::find(all.begin(), all.end(), "PUT /api/v18/save/7001/") != all.end();
    EXPECT_EQ(updated, c.usable) << r.out;
    EXPECT_EQ(hasLineWith(r.out, "status=\"Archived\""), c.usable) << r.out;
  }
}
}  // namespace
}  // namespace lexora::testing
