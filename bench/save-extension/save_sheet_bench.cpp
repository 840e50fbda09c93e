// From process start to the first "screen:" line of LexoraShare, signed in, sharing a URL. Each
// iteration starts the real executable on a device of its own (the service is never reached:
// the sheet is closed as soon as its first screen is out).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/defaults/user_defaults.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

void FirstScreenLine(benchmark::State& state) {
  const fs::path home = fs::temp_directory_path() / ("save-sheet-bench-" + std::to_string(::getpid()));
  fs::remove_all(home);
  auto defaults = lexora::platform::UserDefaults::open(lexora::platform::Containers(home),
                                                        lexora::platform::kAppGroupIdentifier,
                                                        lexora::platform::kAppBundleIdentifier);
  if (!defaults ||
      !defaults->set("CurrentLogin", lexora::platform::PlistDictionary{{"account_id", 1}, {"access_token", "a"}}).ok()) {
    state.SkipWithError("cannot store a login in the shared defaults");
    return;
  }
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("LEXORA_HOME=" + home.string());
  env.push_back("LEXORA_TEST_API_ROOT=http://127.0.0.1:9");
  std::vector<char*> cenv;
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  std::string exe = LEXORA_SHARE_EXE, url = "--url", value = "https://example.org/a";
  char* argv[] = {exe.data(), url.data(), value.data(), nullptr};

  for (auto _ : state) {
    int out[2];
    int in[2];
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) {
      state.SkipWithError("pipe");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(in[0], STDIN_FILENO);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDERR_FILENO);
      ::execve(argv[0], argv, cenv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    std::string line;
    for (char c; ::read(out[0], &c, 1) == 1 && c != '\n';) line.push_back(c);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    if (line.rfind("screen:", 0) != 0) state.SkipWithError("no screen line");
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    ::close(out[0]);
    ::close(in[1]);
  }
  fs::remove_all(home);
}
BENCHMARK(FirstScreenLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace

BENCHMARK_MAIN();
