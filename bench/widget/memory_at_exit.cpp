// Runs a command and reports its memory as a phone's widget budget counts it:
//
//   memory_at_exit COMMAND [ARGS...]
//
// prints one line on standard error when the command has ended
//
//   memory: peak_rss_kib=N rss_at_exit_kib=N private_dirty_at_exit_kib=N private_dirty_peak_kib=N
//
// and exits with the command's status. The command is held at its exit (ptrace's exit stop,
// when its memory is still all there) to read its peak resident size (VmHWM), its resident size
// and its private dirty memory (/proc/<pid>/smaps_rollup): the pages it wrote itself, its heap,
// stacks and written data, while shared libraries and fonts are clean pages. Private dirty memory
// is also sampled every millisecond while the command runs, for the highest value seen.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

// The value of `field` ("Private_Dirty:") in a /proc file of key-value lines, in KiB; -1 if none.
long kibOf(const std::string& file, const std::string& field) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: memory_at_exit COMMAND [ARGS...]\n";
    return 2;
  }
  const pid_t child = ::fork();
  if (child < 0) return 2;
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::execvp(argv[1], argv + 1);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);  // its SIGSTOP
  if (::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL) != 0) {
    std::perror("memory_at_exit: ptrace");
    return 2;
  }
  const std::string proc = "/proc/" + std::to_string(child) + "/";
  std::atomic<bool> running{true};
  std::atomic<long> dirtyPeak{0};
  std::thread sampler([&] {
    while (running) {
      const long dirty = kibOf(proc + "smaps_rollup", "Private_Dirty:");
      if (dirty > dirtyPeak) dirtyPeak = dirty;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  long peakRss = -1, rssAtExit = -1, dirtyAtExit = -1;
  ::ptrace(PTRACE_CONT, child, nullptr, nullptr);
  for (;;) {
    if (::waitpid(child, &status, 0) < 0) break;
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (!WIFSTOPPED(status)) continue;
    int signal = WSTOPSIG(status);
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      peakRss = kibOf(proc + "status", "VmHWM:");
      rssAtExit = kibOf(proc + "smaps_rollup", "Rss:");
      dirtyAtExit = kibOf(proc + "smaps_rollup", "Private_Dirty:");
      signal = 0;
    } else if (signal == SIGTRAP) {
      signal = 0;  // the exec's own stop
    }
    ::ptrace(PTRACE_CONT, child, nullptr, reinterpret_cast<void*>(static_cast<long>(signal)));
  }
  running = false;
  sampler.join();
  if (dirtyAtExit > dirtyPeak) dirtyPeak = dirtyAtExit;
  std::cerr << "memory: peak_rss_kib=" << peakRss << " rss_at_exit_kib=" << rssAtExit
            << " private_dirty_at_exit_kib=" << dirtyAtExit << " private_dirty_peak_kib=" << dirtyPeak.load() << "\n";
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
