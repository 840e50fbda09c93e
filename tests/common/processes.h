// Real processes for end-to-end tests: the executables under test and the local service, each a
// process of its own on one simulated device. A child is ended when the test process ends, so a
// failed test never leaves one behind.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace lexora::testing {

// Longest a child may take to end (or the service to say its port) before the test fails.
inline constexpr std::chrono::seconds kProcessPatience{120};

// The time left until `deadline`, for select(); false when it has passed.
inline bool timeLeft(std::chrono::steady_clock::time_point deadline, timeval& left) {
  const auto rest = std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  if (rest.count() <= 0) return false;
  left.tv_sec = static_cast<time_t>(rest.count() / 1000000);
  left.tv_usec = static_cast<suseconds_t>(rest.count() % 1000000);
  return true;
}

struct Outcome {
  int status = -1;  // the exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// The environment of a child: this process's, with `overrides` set (an empty value removes).
inline std::vector<std::string> childEnvironment(const std::map<std::string, std::string>& overrides) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    const std::string name(entry.substr(0, entry.find('=')));
    if (!overrides.count(name)) env.emplace_back(entry);
  }
  for (const auto& [name, value] : overrides) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  return env;
}

// Starts `argv` with `env`; standard output and error go to pipes when `out` / `err` are given,
// and standard input comes from a pipe when `in` is given (the caller writes and closes it).
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* out,
                   int* err = nullptr, int* in = nullptr) {
  std::vector<char*> cargv, cenv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  for (const auto& e : env) cenv.push_back(const_cast<char*>(e.c_str()));
  cargv.push_back(nullptr);
  cenv.push_back(nullptr);
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  int inPipe[2] = {-1, -1};
  if (in && ::pipe2(inPipe, O_CLOEXEC) != 0) return -1;
  if (out && ::pipe2(outPipe, O_CLOEXEC) != 0) return -1;
  if (err && ::pipe2(errPipe, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
    if (out) ::dup2(outPipe[1], STDOUT_FILENO);
    if (err) ::dup2(errPipe[1], STDERR_FILENO);
    if (in) ::dup2(inPipe[0], STDIN_FILENO);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  if (out) {
    ::close(outPipe[1]);
    *out = outPipe[0];
  }
  if (err) {
    ::close(errPipe[1]);
    *err = errPipe[0];
  }
  if (in) {
    ::close(inPipe[0]);
    *in = inPipe[1];
  }
  return pid;
}

inline std::string readAll(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return text;
}

// Reads standard output and error together, so neither pipe fills while the other is read.
inline Outcome finish(pid_t pid, int out, int err) {
  Outcome r;
  if (pid < 0) return r;
  std::string* texts[] = {&r.out, &r.err};
  int fds[] = {out, err};
  int open = 2;
  const auto deadline = std::chrono::steady_clock::now() + kProcessPatience;
  while (open > 0) {
    timeval left{};
    if (!timeLeft(deadline, left)) {
      ADD_FAILURE() << "a process did not end within " << kProcessPatience.count() << " s; it is killed";
      ::kill(pid, SIGKILL);
      for (int& fd : fds) {
        if (fd >= 0) ::close(fd);
        fd = -1;
      }
      break;
    }
    fd_set set;
    FD_ZERO(&set);
    int top = -1;
    for (int fd : fds) {
      if (fd >= 0) {
        FD_SET(fd, &set);
        top = std::max(top, fd);
      }
    }
    const int ready = ::select(top + 1, &set, nullptr, nullptr, &left);
    if (ready < 0) break;
    if (ready == 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i] < 0 || !FD_ISSET(fds[i], &set)) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i], buf, sizeof buf);
      if (n > 0) {
        texts[i]->append(buf, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i]);
        fds[i] = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

inline Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int out = -1;
  int err = -1;
  const pid_t pid = spawn(argv, env, &out, &err);
  return finish(pid, out, err);
}

// Runs `argv` with `input` on its standard input.
inline Outcome run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                   const std::string& input) {
  int out = -1;
  int err = -1;
  int in = -1;
  const pid_t pid = spawn(argv, env, &out, &err, &in);
  if (pid < 0) return {};
  // Small inputs fit the pipe; a child that stops reading early must not block the test.
  ::signal(SIGPIPE, SIG_IGN);
  for (std::size_t done = 0; done < input.size();) {
    const ssize_t n = ::write(in, input.data() + done, input.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(in);
  return finish(pid, out, err);
}

// The local service on a free port of 127.0.0.1, as a process of its own.
class ServiceProcess {
 public:
  ServiceProcess(const std::string& executable, const std::vector<std::string>& env, int port = 0) {
    int out = -1;
    pid_ = spawn({executable, "--port", std::to_string(port), "--quiet"}, env, &out);
    if (pid_ < 0) return;
    // The first line tells the port; the pipe stays open so the service never sees it closed.
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + kProcessPatience;
    for (char c;;) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(out, &set);
      timeval left{};
      if (!timeLeft(deadline, left) || ::select(out + 1, &set, nullptr, nullptr, &left) <= 0) {
        ADD_FAILURE() << "the local service did not say its port within " << kProcessPatience.count() << " s";
        break;
      }
      if (::read(out, &c, 1) != 1 || c == '\n') break;
      line.push_back(c);
    }
    out_ = out;
    const std::string prefix = "listening on 127.0.0.1:";
    if (line.rfind(prefix, 0) == 0) port_ = std::stoi(line.substr(prefix.size()));
  }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  bool running() const { return port_ > 0; }
  int port() const { return port_; }
  std::string root() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Ends the service. Its port stays bound, without listening, until this object goes: a
  // connection there is still refused, and no other test's server can take the port meanwhile.
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
      pid_ = -1;
      holdPort();
    }
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  ~ServiceProcess() {
    stop();
    if (held_ >= 0) ::close(held_);
  }

 private:
  void holdPort() {
    if (port_ <= 0) return;
    held_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;  // the service's closed connections may still be waiting on the port
    ::setsockopt(held_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port_));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (held_ < 0 || ::bind(held_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ADD_FAILURE() << "port " << port_ << " was taken as soon as the local service ended";
    }
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int port_ = 0;
  int held_ = -1;  // the stopped service's port, bound
};

}  // namespace lexora::testing
