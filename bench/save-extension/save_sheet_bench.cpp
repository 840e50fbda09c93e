// The save sheet's speed.
// - FirstScreenLine: from process start to the first "screen:" line of LexoraShare, signed in,
//   sharing a URL. Each iteration starts the real executable on a device of its own (the service
//   is never reached: the sheet is closed as soon as its first screen is out).
// - TypeNoteInOneLine: a note of 1 MiB (words, some of them not ASCII, no line break) typed into
//   the note editor in one `type`, as the sheet's text input takes it: one insertion, the height
//   rule measuring the text once.
// - TypeTenThousandTagsInOneLine: 10,000 tags in one `type` into the add-tags screen, 2,000 tags
//   known (target: at most 1 s).
// - TypeNoteThroughTheSheet: the same line given to LexoraShare on its standard input, from
//   writing it to the note editor's screen line showing all of it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/containers/bundle.h"
#include "platform/containers/containers.h"
#include "platform/defaults/user_defaults.h"
#include "platform/dispatch/clock.h"
#include "platform/dispatch/run_loop.h"
#include "platform/notifications/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/resources.h"
#include "platform/ui/sheet.h"
#include "save-extension/add_tags_view_controller.h"
#include "save-extension/article_note_view_controller.h"
#include "save-extension/edit_screen_resources.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// A signed-in device of its own and the environment to start LexoraShare on it.
struct Device {
  fs::path home = fs::temp_directory_path() / ("save-sheet-bench-" + std::to_string(::getpid()));
  std::vector<std::string> env;
  std::vector<char*> cenv;

  bool prepare() {
    fs::remove_all(home);
    auto defaults = lexora::platform::UserDefaults::open(lexora::platform::Containers(home),
                                                          lexora::platform::kAppGroupIdentifier,
                                                          lexora::platform::kAppBundleIdentifier);
    if (!defaults ||
        !defaults->set("CurrentLogin", lexora::platform::PlistDictionary{{"account_id", 1}, {"access_token", "a"}})
             .ok()) {
      return false;
    }
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("LEXORA_HOME=" + home.string());
    env.push_back("LEXORA_TEST_API_ROOT=http://127.0.0.1:9");
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    return true;
  }
  ~Device() { fs::remove_all(home); }
};

// LexoraShare sharing a URL, its standard input and output on pipes.
struct SheetProcess {
  pid_t pid = -1;
  int in = -1;
  int out = -1;

  bool start(Device& device) {
    std::string exe = LEXORA_SHARE_EXE, url = "--url", value = "https://example.org/a";
    char* argv[] = {exe.data(), url.data(), value.data(), nullptr};
    int outPipe[2];
    int inPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(inPipe, O_CLOEXEC) != 0) return false;
    pid = ::fork();
    if (pid == 0) {
      ::dup2(outPipe[1], STDOUT_FILENO);
      ::dup2(inPipe[0], STDIN_FILENO);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, STDERR_FILENO);
      ::execve(argv[0], argv, device.cenv.data());
      ::_exit(127);
    }
    ::close(outPipe[1]);
    ::close(inPipe[0]);
    out = outPipe[0];
    in = inPipe[1];
    return pid > 0;
  }
  std::string buffered;

  // The next line of its standard output; empty at its end.
  std::string readLine() {
    for (;;) {
      if (const auto end = buffered.find('\n'); end != std::string::npos) {
        std::string line = buffered.substr(0, end);
        buffered.erase(0, end + 1);
        return line;
      }
      char chunk[65536];
      const ssize_t n = ::read(out, chunk, sizeof chunk);
      if (n <= 0) return std::exchange(buffered, std::string());
      buffered.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Reads lines until one starts with `prefix` and is at least `size` long; false at the end.
  bool readUntil(const std::string& prefix, std::size_t size = 0) {
    for (std::string line; !(line = readLine()).empty();) {
      if (line.rfind(prefix, 0) == 0 && line.size() >= size) return true;
    }
    return false;
  }
  bool write(const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
      const ssize_t n = ::write(in, text.data() + done, text.size() - done);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  ~SheetProcess() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (in >= 0) ::close(in);
    if (out >= 0) ::close(out);
  }
};

// 1 MiB of words, some with characters of two and three bytes, without a line break.
std::string mebibyteNote() {
  const std::string words[] = {"read", "later", "caf\xC3\xA9", "\xE6\x9D\xB1\xE4\xBA\xAC", "essays", "on", "the",
                               "long", "train", "[[ideas]]", "#notes"};
  std::string note;
  for (std::size_t i = 0; note.size() < (std::size_t{1} << 20); ++i) {
    note += words[(i * 7) % std::size(words)];
    note += ' ';
  }
  note.resize(std::size_t{1} << 20);
  while ((static_cast<unsigned char>(note.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(note.back()) >= 0xC0) {
    note.back() = 'x';  // no character cut off at the end
  }
  return note;
}

void FirstScreenLine(benchmark::State& state) {
  Device device;
  if (!device.prepare()) {
    state.SkipWithError("cannot store a login in the shared defaults");
    return;
  }
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    SheetProcess sheet;
    if (!sheet.start(device)) {
      state.SkipWithError("cannot start LexoraShare");
      break;
    }
    const std::string line = sheet.readLine();
    const auto elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    if (line.rfind("screen:", 0) != 0) state.SkipWithError("no screen line");
  }
}
BENCHMARK(FirstScreenLine)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

// A sheet of the editing screens on a manual clock, in this process.
struct ScreenWorld {
  ScreenWorld() { lexora::save::registerEditScreenResources(resources); }

  lexora::platform::ManualClock clock;
  lexora::platform::RunLoop loop{clock};
  lexora::platform::NotificationCenter notifications{loop};
  lexora::platform::ui::Resources resources;
  const lexora::platform::ui::Environment environment{loop, notifications, resources,
                                                       std::string("com.example.Bench")};
  lexora::platform::ui::RecordingApplication application;
  lexora::platform::ui::Sheet sheet{environment, application};
};

void TypeNoteInOneLine(benchmark::State& state) {
  ScreenWorld world;
  auto& loop = world.loop;
  auto& sheet = world.sheet;
  const auto& environment = world.environment;
  auto editor = std::make_shared<lexora::save::ArticleNoteViewController>(environment);
  sheet.setRootViewController(editor);
  sheet.showKeyboard(300);
  loop.runUntilIdle();
  const std::string note = mebibyteNote();
  for (auto _ : state) {
    state.PauseTiming();
    editor->textView->setText("");
    loop.runUntilIdle();
    state.ResumeTiming();
    sheet.type(note);
    loop.runUntilIdle();
  }
  if (editor->textView->text() != note) state.SkipWithError("the note was not typed whole");
  state.counters["height"] = editor->textViewHeightConstraint->constant();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * note.size()));
}
BENCHMARK(TypeNoteInOneLine)->Unit(benchmark::kMillisecond)->Iterations(10);

// 10,000 tags typed in one line (one insertion, a comma after each) into the add-tags screen,
// with 2,000 known tags, some of them typed too; the suggestions are recomputed after each tag.
void TypeTenThousandTagsInOneLine(benchmark::State& state) {
  ScreenWorld world;
  auto& loop = world.loop;
  auto& sheet = world.sheet;
  const auto& environment = world.environment;
  lexora::List<lexora::Tag> known;
  for (int i = 0; i < 2000; ++i) {
    lexora::Tag tag;
    tag.name = (i % 3 == 0 ? "R\xC3\xA9sum\xC3\xA9 " : "topic ") + std::to_string(i);
    known.push_back(std::move(tag));
  }
  std::string line;
  for (int i = 0; i < 10000; ++i) {
    line += i % 50 == 0 ? "topic " + std::to_string(i / 50) : "tag" + std::to_string(i);
    line += ',';
  }
  std::shared_ptr<lexora::save::AddTagsViewController> screen;
  for (auto _ : state) {
    state.PauseTiming();
    screen = std::make_shared<lexora::save::AddTagsViewController>(
        environment, [&known, &loop](lexora::ResultCompletion<lexora::List<lexora::Tag>> completion) {
          loop.post([&known, completion = std::move(completion)] { completion(known, std::nullopt); });
        });
    sheet.setRootViewController(screen);
    loop.runUntilIdle();
    state.ResumeTiming();
    sheet.type(line);
    loop.runUntilIdle();
  }
  if (screen->tagsField->tags().size() != 10000) state.SkipWithError("not every tag was added");
  state.counters["suggestions"] = static_cast<double>(screen->tagsListView->tagViews().size());
}
BENCHMARK(TypeTenThousandTagsInOneLine)->Unit(benchmark::kMillisecond)->Iterations(3);

void TypeNoteThroughTheSheet(benchmark::State& state) {
  Device device;
  if (!device.prepare()) {
    state.SkipWithError("cannot store a login in the shared defaults");
    return;
  }
  const std::string line = "type " + mebibyteNote() + "\n";
  for (auto _ : state) {
    SheetProcess sheet;
    if (!sheet.start(device) || !sheet.write("tap takeNoteButton\n") || !sheet.readUntil("screen: note text=")) {
      state.SkipWithError("no note editor");
      break;
    }
    const auto start = std::chrono::steady_clock::now();
    if (!sheet.write(line) || !sheet.readUntil("screen: note text=", line.size())) {
      state.SkipWithError("the note was not shown whole");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
}
BENCHMARK(TypeNoteThroughTheSheet)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
