#include "platform/crashreporter/crash_reporter.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>

namespace lexora::platform {

namespace {

namespace fs = std::filesystem;

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr int kMaxFrames = 64;
constexpr auto kUploadTimeout = std::chrono::seconds(30);

// Read by the signal handler: set before the handlers are installed, never closed.
std::atomic<int> g_folderFd{-1};
void* g_frames[kMaxFrames];
alignas(16) char g_altStack[64 * 1024];

std::mutex g_mutex;  // guards what follows
CrashReporterOptions g_options;
std::set<fs::path> g_inFlight;
int g_lockFd = -1;  // the posting lock, held while this process's sends run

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
  char text[256];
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
  if (const int folder = g_folderFd.load(std::memory_order_acquire); folder >= 0) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long pid = ::getpid();
    Line name;
    name.add("crash-");
    name.add(static_cast<long long>(now.tv_sec));
    name.add("-");
    name.add(pid);
    name.add(".txt");
    const int fd = ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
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
      if (::lseek(fd, 0, SEEK_END) > static_cast<off_t>(kMaxReportBytes)) {
        [[maybe_unused]] const int cut = ::ftruncate(fd, static_cast<off_t>(kMaxReportBytes));
      }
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

bool isReportName(std::string_view name) {
  return name.starts_with("crash-") && name.size() > 10 && name.ends_with(".txt");
}

// An open folder, closed when the last holder lets it go.
class Folder {
 public:
  explicit Folder(int fd) : fd_(fd) {}
  ~Folder() { ::close(fd_); }
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// `folder` inside `container`, opened one component at a time without following a link, and
// made (0700) where missing when asked; none when it cannot be, or is reached through a link.
std::shared_ptr<Folder> openFolder(const fs::path& container, const fs::path& folder, bool make) {
  int fd = ::open(container.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  for (const fs::path& part : folder) {
    const std::string name = part.string();
    if (name.empty() || name == "." || name == ".." || name == "/") {
      ::close(fd);
      return nullptr;
    }
    if (make) ::mkdirat(fd, name.c_str(), 0700);
    const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    ::close(fd);
    if (next < 0) return nullptr;
    fd = next;
  }
  return std::make_shared<Folder>(fd);
}

struct Report {
  timespec written{};
  std::string name;
};

// The reports in the open folder (regular files by their names; links are not followed),
// oldest first.
std::vector<Report> listReports(int folder) {
  std::vector<Report> found;
  const int listing = ::dup(folder);
  if (listing < 0) return found;
  DIR* dir = ::fdopendir(listing);
  if (dir == nullptr) {
    ::close(listing);
    return found;
  }
  ::rewinddir(dir);
  while (const dirent* entry = ::readdir(dir)) {
    if (!isReportName(entry->d_name)) continue;
    struct stat st {};
    if (::fstatat(folder, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    found.push_back({st.st_mtim, entry->d_name});
  }
  ::closedir(dir);
  std::sort(found.begin(), found.end(), [](const Report& a, const Report& b) {
    if (a.written.tv_sec != b.written.tv_sec) return a.written.tv_sec < b.written.tv_sec;
    if (a.written.tv_nsec != b.written.tv_nsec) return a.written.tv_nsec < b.written.tv_nsec;
    return a.name < b.name;
  });
  return found;
}

// The report's text; none when it is not a regular file or larger than any report written.
std::optional<std::string> readReport(int folder, const std::string& name) {
  const int fd = ::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> text;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= kMaxReportBytes) {
    std::string bytes(kMaxReportBytes + 1, '\0');
    std::size_t size = 0;
    for (;;) {
      const ssize_t n = ::read(fd, bytes.data() + size, bytes.size() - size);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size += static_cast<std::size_t>(n);
      if (size == bytes.size()) break;
    }
    if (size <= kMaxReportBytes) {
      bytes.resize(size);
      text = std::move(bytes);
    }
  }
  ::close(fd);
  return text;
}

// Takes the folder's posting lock without waiting: its descriptor, or -1.
int tryLock(int folder) {
  const int fd = ::openat(folder, std::string(kLockFileName).c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Lets the posting lock go once nothing is on its way. Called with g_mutex held.
void releaseLockWhenIdle() {
  if (g_inFlight.empty() && g_lockFd >= 0) {
    ::close(g_lockFd);
    g_lockFd = -1;
  }
}

void send(const std::shared_ptr<Folder>& folder, const fs::path& where, const std::string& name, std::string text,
          const std::string& address, HttpClient& http) {
  const fs::path report = where / name;
  {
    std::lock_guard lock(g_mutex);
    if (!g_inFlight.insert(report).second) return;
  }
  HttpRequest request;
  request.method = HttpMethod::Post;
  request.url = address;
  request.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  request.body = std::move(text);
  request.timeout = kUploadTimeout;
  http.send(std::move(request), [folder, report, name](HttpResult result) {
    if (result.isSuccess() && result.response().statusCode / 100 == 2) ::unlinkat(folder->fd(), name.c_str(), 0);
    std::lock_guard lock(g_mutex);
    g_inFlight.erase(report);
    releaseLockWhenIdle();
  });
}

}  // namespace

std::vector<fs::path> CrashReporter::pendingReports(const fs::path& reportsFolder) {
  std::vector<fs::path> out;
  const int fd = ::open(reportsFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return out;
  for (const Report& report : listReports(fd)) out.push_back(reportsFolder / report.name);
  ::close(fd);
  return out;
}

void CrashReporter::start(const fs::path& container, const fs::path& folder, const std::function<HttpClient&()>& http,
                          const std::function<void(CrashReporterOptions&)>& configure) {
  CrashReporterOptions options;
  if (configure) configure(options);
  {
    std::lock_guard lock(g_mutex);
    g_options = options;
  }
  const bool reporting = !options.reportingAddress.empty();
  const auto reports = openFolder(container, folder, reporting);
  if (!reports) return;  // none, or reached through a link: left alone
  if (reporting) {
    ::fchmod(reports->fd(), 0700);
    int unset = -1;
    const int handlerFolder = ::fcntl(reports->fd(), F_DUPFD_CLOEXEC, 0);
    if (handlerFolder >= 0 && !g_folderFd.compare_exchange_strong(unset, handlerFolder, std::memory_order_acq_rel)) {
      ::close(handlerFolder);
    }
    if (g_folderFd.load() >= 0) installHandlers();
  }

  std::unique_lock lock(g_mutex);
  if (g_lockFd < 0) {
    g_lockFd = tryLock(reports->fd());
    if (g_lockFd < 0) return;  // another process looks after the reports
  }
  auto pending = listReports(reports->fd());
  if (!reporting) {
    for (const Report& report : pending) ::unlinkat(reports->fd(), report.name.c_str(), 0);
    releaseLockWhenIdle();
    return;
  }
  const std::size_t surplus = pending.size() > kMaxKeptReports ? pending.size() - kMaxKeptReports : 0;
  for (std::size_t i = 0; i < surplus; ++i) ::unlinkat(reports->fd(), pending[i].name.c_str(), 0);
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(surplus));

  const fs::path where = container / folder;
  std::size_t sent = 0;
  for (const Report& report : pending) {
    if (sent == kMaxReportsPerStart) break;
    if (g_inFlight.count(where / report.name) != 0) continue;
    auto text = readReport(reports->fd(), report.name);
    if (!text) {
      ::unlinkat(reports->fd(), report.name.c_str(), 0);  // not a report this reporter wrote
      continue;
    }
    ++sent;
    lock.unlock();
    send(reports, where, report.name, std::move(*text), options.reportingAddress, http());
    lock.lock();
  }
  releaseLockWhenIdle();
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
