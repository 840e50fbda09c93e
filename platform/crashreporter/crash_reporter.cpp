#include "platform/crashreporter/crash_reporter.h"

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/fs/fs.h"

namespace lexora::platform {

namespace {

namespace fs = std::filesystem;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int kMaxFrames = 64;
constexpr std::size_t kFolderCapacity = 3072;
constexpr auto kUploadTimeout = std::chrono::seconds(30);

// Read by the signal handler: set before the handlers are installed, never freed.
char g_folder[kFolderCapacity];
std::atomic<bool> g_folderSet{false};
void* g_frames[kMaxFrames];
alignas(16) char g_altStack[64 * 1024];

std::mutex g_mutex;  // guards what follows
CrashReporterOptions g_options;
std::set<fs::path> g_inFlight;

const char* signalName(int signo) {
  switch (signo) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

// Async-signal-safe text building into a fixed buffer.
struct Line {
  char text[kFolderCapacity + 128];
  std::size_t size = 0;

  void add(const char* s) {
    while (*s && size + 1 < sizeof text) text[size++] = *s++;
  }
  void add(long long n) {
    char digits[24];
    int count = 0;
    unsigned long long v = n < 0 ? 0ULL - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    do {
      digits[count++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v && count < 24);
    if (n < 0) add("-");
    while (count > 0 && size + 1 < sizeof text) text[size++] = digits[--count];
  }
  void writeTo(int fd) const {
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd, text + done, size - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  const char* c_str() {
    text[size] = '\0';
    return text;
  }
};

void onFatalSignal(int signo, siginfo_t*, void*) {
  const int savedErrno = errno;
  if (g_folderSet.load(std::memory_order_acquire)) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long pid = ::getpid();
    Line path;
    path.add(g_folder);
    path.add("/crash-");
    path.add(static_cast<long long>(now.tv_sec));
    path.add("-");
    path.add(pid);
    path.add(".txt");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      Line head;
      head.add("signal: ");
      head.add(static_cast<long long>(signo));
      head.add(" ");
      head.add(signalName(signo));
      head.add("\ntime: ");
      head.add(static_cast<long long>(now.tv_sec));
      head.add("\npid: ");
      head.add(pid);
      head.add("\nbacktrace:\n");
      head.writeTo(fd);
      const int frames = ::backtrace(g_frames, kMaxFrames);
      ::backtrace_symbols_fd(g_frames, frames, fd);
      ::close(fd);
    }
  }
  errno = savedErrno;
  // The handler was reset to the default on entry: the signal now ends the process as it would
  // have (a fault repeats when the handler returns; a raised signal is delivered then).
  ::raise(signo);
}

void installHandlers() {
  // backtrace() loads its unwinder on first use, which is not safe inside a handler: do it now.
  ::backtrace(g_frames, kMaxFrames);
  stack_t stack{};
  stack.ss_sp = g_altStack;
  stack.ss_size = sizeof g_altStack;
  ::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_sigaction = &onFatalSignal;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signo : kFatalSignals) ::sigaction(signo, &action, nullptr);
}

bool isReportName(const std::string& name) {
  return name.rfind("crash-", 0) == 0 && name.size() > 10 && name.compare(name.size() - 4, 4, ".txt") == 0;
}

void send(const fs::path& report, const std::string& address, HttpClient& http) {
  auto read = readRegularFile(report, {.followLinks = false});
  if (!read.ok()) return;
  {
    std::lock_guard lock(g_mutex);
    if (!g_inFlight.insert(report).second) return;
  }
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = address;
  request.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  request.body = std::move(read->bytes);
  request.timeout = kUploadTimeout;
  http.send(std::move(request), [report](HttpResult result) {
    if (result.isSuccess() && result.response().statusCode / 100 == 2) {
      std::error_code ec;
      fs::remove(report, ec);
    }
    std::lock_guard lock(g_mutex);
    g_inFlight.erase(report);
  });
}

}  // namespace

std::vector<fs::path> CrashReporter::pendingReports(const fs::path& reportsFolder) {
  std::vector<std::pair<fs::file_time_type, fs::path>> found;
  std::error_code ec;
  for (fs::directory_iterator it(reportsFolder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || !isReportName(it->path().filename().string())) continue;
    found.emplace_back(it->last_write_time(typeError), it->path());
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> out;
  for (auto& [time, path] : found) out.push_back(std::move(path));
  return out;
}

void CrashReporter::start(const fs::path& reportsFolder, const std::function<HttpClient&()>& http,
                          const std::function<void(CrashReporterOptions&)>& configure) {
  CrashReporterOptions options;
  if (configure) configure(options);
  {
    std::lock_guard lock(g_mutex);
    g_options = options;
  }
  const auto pending = pendingReports(reportsFolder);
  if (options.reportingAddress.empty()) {
    for (const auto& report : pending) {
      std::error_code ec;
      fs::remove(report, ec);
    }
    return;
  }

  std::error_code ec;
  fs::create_directories(reportsFolder, ec);
  ::chmod(reportsFolder.c_str(), 0700);
  const std::string folder = reportsFolder.string();
  if (!ec && folder.size() < kFolderCapacity && !g_folderSet.load()) {
    std::memcpy(g_folder, folder.c_str(), folder.size() + 1);
    g_folderSet.store(true, std::memory_order_release);
  }
  if (g_folderSet.load()) installHandlers();
  for (const auto& report : pending) send(report, options.reportingAddress, http());
}

CrashReporterOptions CrashReporter::options() {
  std::lock_guard lock(g_mutex);
  return g_options;
}

std::size_t CrashReporter::uploadsInFlight() {
  std::lock_guard lock(g_mutex);
  return g_inFlight.size();
}

}  // namespace lexora::platform
