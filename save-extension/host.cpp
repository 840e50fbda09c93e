#include "save-extension/host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/dispatch/global_queue.h"
#include "platform/dispatch/main_loop.h"
#include "platform/dispatch/run_loop.h"
#include "platform/extension/extension_context.h"
#include "platform/extension/item_provider.h"
#include "platform/fs/fs.h"
#include "platform/notifications/notification_center.h"
#include "platform/ui/application.h"
#include "platform/ui/haptics.h"
#include "platform/ui/resources.h"
#include "platform/ui/sheet.h"
#include "save-extension/action_view_controller.h"
#include "save-extension/add_tags_view_controller.h"
#include "save-extension/article_note_view_controller.h"
#include "save-extension/host_input.h"
#include "save-extension/interface_resources.h"
#include "shared/context/process_context.h"

namespace lexora::save {

namespace fs = std::filesystem;
namespace ui = platform::ui;
namespace ext = platform::extension;

std::string usage(const std::string& program) {
  return "usage: " + program +
         " [--url URL] [--text TEXT] [--pdf PATH] [--page URL [--html FILE] [--user-agent UA]] [--dark]\n"
         "\n"
         "Shares an item with the extension and shows its sheet. Each of --url, --text, --pdf and --page\n"
         "adds one attachment, in order; --html and --user-agent belong to the --page before them.\n"
         "--dark starts in the dark appearance.\n"
         "\n"
         "Standard output, one line per event:\n"
         "  screen: <screen> status=\"...\" ...   what the sheet shows, whenever it changes\n"
         "  screen: add-tags tags=[...] entry=\"...\" suggestions=[...]   the add-tags screen, when shown\n"
         "  screen: note text=\"...\" caret=<n> height=<points>       the note editor, when shown\n"
         "  haptic: <type>                      a haptic played\n"
         "  open: <url>                         a URL the extension opened\n"
         "  completed                           the extension completed its request (exit 0)\n"
         "\n"
         "Input: with a terminal, one key per button (listed on standard error); in the add-tags screen\n"
         "and the note editor keys type, and pasted text is typed whole, line breaks included; arrow keys\n"
         "and other escape sequences are ignored. Otherwise one command a line (type `help` for the list),\n"
         "each line at most 4 MiB (a longer one is refused and skipped) and a carriage return at its end\n"
         "dropped; text is read as UTF-8. Unknown or malformed commands are reported on standard error\n"
         "and skipped.\n"
         "At the end of input (or Ctrl-D on a terminal) a shown add-tags screen or note editor is closed\n"
         "without sending what it holds (standard error says what), and the sheet runs until it completes\n"
         "itself; the signed-out screen is closed then.\n"
         "\n"
         "Exit status: 0 when the request completed or the sheet was closed, whatever became of the save\n"
         "(the sheet shows that); 1 when the sheet could not be shown; 2 on a usage error. Ended by a\n"
         "signal (Ctrl-C, SIGTERM, SIGHUP, SIGQUIT), it restores the terminal and ends by that signal.\n";
}

namespace {

const char* kCommandHelp =
    "commands:\n"
    "  tap <name>          tap a view by its outlet name, or a control by its action's name;\n"
    "                      a tapped field (textView, tagsField) takes the keyboard\n"
    "  tap background      tap an empty spot of the sheet\n"
    "  tap suggestion <title>  tap a suggested tag in the add-tags screen\n"
    "  type <text>         type text into the focused field (one insertion)\n"
    "  key <name>[+<modifier>]  press return, comma or backspace, with shift or option\n"
    "  keyboard show <height>|hide  the software keyboard comes up or goes down\n"
    "  bar send|hash|bracket  tap a button of the note editor's keyboard bar\n"
    "  wait <seconds>      let the sheet run before the next command\n"
    "  style dark|light    change the appearance\n"
    "  close               the system closes the sheet (exit 0, not completed)\n"
    "  help                this list\n";

}  // namespace

std::optional<std::string> unusableDeviceFolder(const fs::path& root) {
  if (root.empty()) return std::nullopt;  // no device folder named at all: no containers
  const std::string why = "the device folder " + root.string() + " cannot be used: ";
  if (const platform::Status made = platform::ensureFolder(root); !made.ok()) return why + made.toString();
  if (::access(root.c_str(), W_OK | X_OK) != 0) return why + std::strerror(errno);
  return std::nullopt;
}

namespace {

// Whether `path` can be read as a regular file; otherwise `error` says why.
bool isReadableRegularFile(const std::string& path, std::string& error) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat info {};
  const int openError = errno;
  const bool regular = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (fd >= 0) ::close(fd);
  if (regular) return true;
  if (fd < 0 && openError == ENOENT) {
    error = "no such file: " + path;
  } else if (fd < 0) {
    error = "cannot read " + path + ": " + std::strerror(openError);
  } else {
    error = "not a regular file: " + path;
  }
  return false;
}

}  // namespace

std::optional<HostOptions> parseHostOptions(const std::vector<std::string>& args, std::string& error) {
  HostOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    if (option == "--dark") {
      options.dark = true;
      continue;
    }
    const bool takesValue = option == "--url" || option == "--text" || option == "--pdf" || option == "--page" ||
                            option == "--html" || option == "--user-agent";
    if (!takesValue) {
      error = "unknown option: " + option;
      return std::nullopt;
    }
    if (i + 1 >= args.size()) {
      error = option + " needs a value";
      return std::nullopt;
    }
    const std::string& value = args[++i];
    HostAttachment* page = !options.attachments.empty() && options.attachments.back().kind == HostAttachment::Kind::page
                               ? &options.attachments.back()
                               : nullptr;
    if (option == "--url") {
      if (!ext::Url::parse(value)) {
        error = "--url: not a URL: " + value;
        return std::nullopt;
      }
      options.attachments.push_back({HostAttachment::Kind::url, value, {}, {}});
    } else if (option == "--text") {
      options.attachments.push_back({HostAttachment::Kind::text, value, {}, {}});
    } else if (option == "--pdf") {
      std::error_code ec;
      const fs::path path = fs::absolute(value, ec);
      if (ec || !fs::exists(path, ec)) {
        error = "--pdf: no such file: " + value;
        return std::nullopt;
      }
      // Kept as given, not normalised: "link/.." is resolved by the kernel, as the file is opened.
      options.attachments.push_back({HostAttachment::Kind::pdf, path.string(), {}, {}});
    } else if (option == "--page") {
      options.attachments.push_back({HostAttachment::Kind::page, value, {}, {}});
    } else if (page == nullptr) {
      error = option + " must follow a --page";
      return std::nullopt;
    } else if (option == "--html") {
      // Checked now; read when the extension loads the page, so the process holds it once.
      std::string why;
      if (!isReadableRegularFile(value, why)) {
        error = "--html: " + why;
        return std::nullopt;
      }
      page->htmlFile = value;
    } else {
      page->userAgent = value;
    }
  }
  return options;
}

namespace {

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

// The terminal while the sheet runs: keys one by one, bracketed paste on. restore() puts it back
// as it was found; it runs when the sheet ends and from the handlers of the signals that end the
// process. Job control: Ctrl-Z (SIGTSTP) puts the terminal back, then stops the process; once it
// is continued (SIGCONT, or at once when the stop does not happen) the sheet takes the terminal
// again, as it finds it then, and prints nothing anew. The handlers do only what is safe in a
// signal handler (tcgetattr, tcsetattr, write, sigaction, raise).
struct TerminalMode {
  static inline termios found{};                          // the terminal as the sheet found it
  static inline volatile std::sig_atomic_t raw = 0;        // the terminal is in the sheet's mode
  static inline volatile std::sig_atomic_t holding = 0;    // the sheet runs on the terminal
  static inline std::atomic<int> givenBackForStop{0};      // put back by a stop, not yet taken again
  static inline int control = -1;  // where control sequences go: the terminal itself

  static void restore() {
    holding = 0;
    giveBack();
  }

  static void enterRaw() {
    control = terminalForControl();
    holding = 1;
    // The handlers come first: a signal that arrives once the terminal is taken finds them.
    struct sigaction action {};
    action.sa_handler = [](int signal) {
      restore();
      ::raise(signal);  // the default action, restored by SA_RESETHAND, ends the process
    };
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(signal, &action, nullptr);
    handle(SIGTSTP, stop);
    handle(SIGCONT, [](int) {
      const int savedErrno = errno;
      resume();
      errno = savedErrno;
    });
    take();
  }

 private:
  static void handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }

  // Takes the terminal as it is now: keys one by one, unechoed; Ctrl-S, Ctrl-Q, Ctrl-O and Ctrl-V
  // reach the sheet instead of the terminal's flow control and line editing, and a carriage
  // return stays one (a pasted CR LF is one line break). Ctrl-C still interrupts.
  static bool take() {
    termios now{};
    if (::tcgetattr(STDIN_FILENO, &now) != 0) return false;
    termios mode = now;
    mode.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
    mode.c_iflag &= static_cast<tcflag_t>(~(IXON | IXOFF | ICRNL));
    mode.c_cc[VMIN] = 1;
    mode.c_cc[VTIME] = 0;
    found = now;
    if (::tcsetattr(STDIN_FILENO, TCSANOW, &mode) != 0) return false;
    raw = 1;
    if (control >= 0) writeAll(control, "\x1b[?2004h");
    return true;
  }

  static void giveBack() {
    if (raw == 0) return;
    raw = 0;
    if (control >= 0) writeAll(control, "\x1b[?2004l");
    ::tcsetattr(STDIN_FILENO, TCSANOW, &found);
  }

  // SIGTSTP: the terminal goes back, then the process stops by the default action.
  static void stop(int) {
    const int savedErrno = errno;
    if (raw != 0) {
      giveBack();
      givenBackForStop = 1;
    }
    struct sigaction byDefault {};
    byDefault.sa_handler = SIG_DFL;
    sigemptyset(&byDefault.sa_mask);
    ::sigaction(SIGTSTP, &byDefault, nullptr);
    sigset_t stopSignal;
    sigemptyset(&stopSignal);
    sigaddset(&stopSignal, SIGTSTP);
    ::pthread_sigmask(SIG_UNBLOCK, &stopSignal, nullptr);
    // Stops here until continued; a process group that no shell can continue (an orphaned one)
    // is not stopped at all, and goes on at once.
    ::raise(SIGTSTP);
    handle(SIGTSTP, stop);
    resume();
    errno = savedErrno;
  }

  // After a stop: the terminal is taken again, once, while the sheet still runs.
  static void resume() {
    if (givenBackForStop.exchange(0) == 0) return;
    if (holding != 0) take();
  }

  // Standard input's terminal, for writing: itself when it is open for writing, else its device.
  static int terminalForControl() {
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY) return STDIN_FILENO;
    const char* name = ::ttyname(STDIN_FILENO);
    return name != nullptr ? ::open(name, O_WRONLY | O_NOCTTY | O_CLOEXEC) : -1;
  }
};

std::string quote(const std::optional<std::string>& text) { return printableQuoted(text.value_or("")); }

// One line on standard output. Once a write fails (the reader went away: EPIPE, as SIGPIPE is
// ignored), what follows is dropped, said once on standard error, and the sheet goes on.
void printLine(const std::string& line) {
  static bool dropped = false;
  if (dropped) return;
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return;
  const int error = errno;
  dropped = true;
  std::cerr << "standard output cannot be written (" << std::strerror(error)
            << "): the sheet's lines are dropped from now on; the sheet goes on" << std::endl;
}

std::shared_ptr<ext::ExtensionContext> makeContext(const HostOptions& options, platform::Executor& queue) {
  ext::ExtensionItem item;
  for (const auto& attachment : options.attachments) {
    auto provider = std::make_shared<ext::ItemProvider>(queue);
    switch (attachment.kind) {
      case HostAttachment::Kind::url:
        provider->registerItem(std::string(ext::types::kUrl), *ext::Url::parse(attachment.value));
        break;
      case HostAttachment::Kind::text:
        provider->registerItem(std::string(ext::types::kPlainText), platform::PlistValue(attachment.value));
        break;
      case HostAttachment::Kind::pdf:
        if (auto url = ext::Url::fileUrl(attachment.value)) {
          provider->registerItem(std::string(ext::types::kFileUrl), *url);
        }
        break;
      case HostAttachment::Kind::page:
        // As a browser shares a page: the preprocessing results, and the page's URL.
        provider->registerItem(std::string(ext::types::kPropertyList),
                               [url = attachment.value, file = attachment.htmlFile, agent = attachment.userAgent] {
                                 std::optional<std::string> html;
                                 if (file) {
                                   auto read = platform::readRegularFile(*file);
                                   if (read.ok()) html = std::move(read->bytes);
                                 }
                                 return ext::Item(ext::javaScriptPreprocessingItem(url, std::move(html), agent));
                               });
        if (auto url = ext::Url::parse(attachment.value)) provider->registerItem(std::string(ext::types::kUrl), *url);
        break;
    }
    item.attachments.push_back(std::move(provider));
  }
  std::vector<ext::InputItem> items;
  if (!options.attachments.empty()) items.emplace_back(std::move(item));
  return std::make_shared<ext::ExtensionContext>(std::move(items));
}

// The sheet and the person (or script) in front of it.
class Host {
 public:
  Host(const HostOptions& options, SaveService& service, ProcessContext& context)
      : loop_(context.mainLoop()),
        environment_{loop_, context.notifications(), resources_, context.device().bundle().identifier},
        services_{service, haptics_, context.queue(platform::QoS::Default)},
        sheet_(environment_, application_),
        interactive_(::isatty(STDIN_FILENO) == 1),
        dark_(options.dark) {
    registerSaveExtensionResources(resources_);
    context_ = makeContext(options, services_.background);
  }
  // The reader thread never outlives the host, however run() ended.
  ~Host() { stopInput(); }
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  int run() {
    // Once the sheet has ended nothing is on screen: what its screens still do while the process
    // lets its work end (a save answered late sends the edits) prints nothing after "completed".
    haptics_.setOnEvent([this](const std::string& name) {
      if (!finished_) printLine("haptic: " + name);
    });
    application_.setOnOpen([this](const std::string& url) {
      if (!finished_) printLine("open: " + printable(url));
    });
    context_->setOnCompleted([this] {
      printLine("completed");
      finish(0);
    });
    sheet_.setOnChange([this] { showScreen(); });
    if (dark_) sheet_.setAppearance(ui::UserInterfaceStyle::dark);
    root_ = std::make_shared<ActionViewController>(environment_, services_);
    root_->setExtensionContext(context_);
    try {
      sheet_.setRootViewController(root_);
    } catch (const std::exception& e) {
      std::cerr << "the sheet could not load: " << printable(e.what()) << '\n';
      return 1;
    }
    showScreen();
    startInput();
    loop_.run();
    return status_;
  }

 private:
  enum class Screen { none, save, signedOut };

  Screen screen() const {
    if (root_->children().empty()) return Screen::none;
    auto* child = root_->children().front().get();
    if (dynamic_cast<DoneViewController*>(child) != nullptr) return Screen::save;
    return Screen::signedOut;
  }

  // One line of what the sheet shows; printed when it differs from the last one.
  void showScreen() {
    if (finished_) return;
    std::ostringstream line;
    std::string childLine;
    const Screen now = screen();
    const auto* title = dynamic_cast<ui::Label*>(sheet_.find("titleLabel"));
    if (now == Screen::save) {
      auto& save = static_cast<DoneViewController&>(*root_->children().front());
      line << "screen: save status=" << quote(title ? title->text() : std::nullopt);
      line << " description=" << quote(save.descriptionLabel ? save.descriptionLabel->text() : std::nullopt);
      std::string animation = "none";
      if (auto* spinner = save.spinnerView.get()) {
        if (spinner->isAnimationPlaying()) {
          animation = spinner->isLooping() ? "looping" : "playing";
        } else {
          animation = spinner->currentProgress() >= 1 ? "finished" : "stopped";
        }
      }
      line << " animation=" << animation;
      std::string readNow = "disabled";
      if (auto* button = save.readNowButton.get()) {
        if (button->isSpinnerShown()) {
          readNow = "spinner";
        } else if (button->isEnabled()) {
          readNow = "enabled";
        }
      }
      line << " read-now=" << readNow;
      if (!save.children().empty()) line << " child=" << save.children().front()->className();
      childLine = childScreenLine(save);
    } else if (now == Screen::signedOut) {
      const auto* message = dynamic_cast<ui::Label*>(sheet_.find("messageLabel"));
      line << "screen: signed-out status=" << quote(title ? title->text() : std::nullopt)
           << " message=" << quote(message ? message->text() : std::nullopt);
    } else {
      line << "screen: empty";
    }
    line << " style=" << (sheet_.appearance() == ui::UserInterfaceStyle::dark ? "dark" : "light");
    if (childLine != lastChildLine_) {
      lastChildLine_ = childLine;
      if (!childLine.empty()) printLine(childLine);
    }
    if (line.str() == lastLine_) return;
    lastLine_ = line.str();
    printLine(lastLine_);
    if (interactive_ && now != shownKeys_) {
      shownKeys_ = now;
      std::cerr << keyLegend() << std::endl;
    }
  }

  // The shown child screen's line; empty when none is shown.
  static std::string childScreenLine(const DoneViewController& save) {
    if (save.children().empty()) return "";
    auto* child = save.children().front().get();
    std::ostringstream line;
    if (auto* tags = dynamic_cast<AddTagsViewController*>(child)) {
      line << "screen: add-tags tags=[";
      if (auto* field = tags->tagsField.get()) {
        const char* sep = "";
        for (const auto& tag : field->tags()) {
          line << sep << quote(tag.text);
          sep = ",";
        }
        line << "] entry=" << quote(field->textField().text());
      } else {
        line << "] entry=\"\"";
      }
      line << " suggestions=[";
      if (auto* list = tags->tagsListView.get()) {
        const char* sep = "";
        for (const auto& view : list->tagViews()) {
          line << sep << quote(view->title());
          sep = ",";
        }
      }
      line << "]";
    } else if (auto* note = dynamic_cast<ArticleNoteViewController*>(child)) {
      line << "screen: note text=" << quote(note->textView ? std::optional(note->textView->text()) : std::nullopt);
      line << " caret=" << (note->textView ? note->textView->selectedRange().location : 0);
      if (note->textView && note->textView->selectedRange().length > 0) {
        line << " selection=" << note->textView->selectedRange().length;
      }
      line << " height=" << (note->textViewHeightConstraint ? note->textViewHeightConstraint->constant() : 0.0);
    } else {
      line << "screen: " << child->className();
    }
    return line.str();
  }

  // The shown save screen's child, or null.
  ui::ViewController* shownChild() const {
    if (screen() != Screen::save) return nullptr;
    auto& save = static_cast<DoneViewController&>(*root_->children().front());
    return save.children().empty() ? nullptr : save.children().front().get();
  }

  std::string keyLegend() const {
    if (screen() == Screen::signedOut) return "keys: c close button, d dark/light, q close the sheet, ? help";
    if (auto* child = shownChild()) {
      if (dynamic_cast<AddTagsViewController*>(child) != nullptr) {
        return "keys: type a tag, Return or comma adds it, Backspace, Tab picks the first suggestion, Ctrl-O done";
      }
      return "keys: type the note, Return sends, Ctrl-B [[]], Ctrl-G #, Ctrl-S send, Ctrl-O close";
    }
    return "keys: r read now, t add tags, n take note, a archive, space tap anywhere, d dark/light, "
           "q close the sheet, ? help";
  }

  // The field of the shown child screen to tap before `command` types into it, when nothing has
  // the keyboard (a later showing of a child does not bring it up by itself).
  std::optional<std::string> fieldToFocus(const std::string& command) const {
    auto* child = shownChild();
    if (child == nullptr || sheet_.firstResponder() != nullptr) return std::nullopt;
    if (command.rfind("type ", 0) != 0 && command.rfind("key ", 0) != 0) return std::nullopt;
    return dynamic_cast<AddTagsViewController*>(child) != nullptr ? "tagsField" : "textView";
  }

  // What a key (one character) stands for, as a command; empty for a key without one.
  std::string commandForKey(const std::string& key) const {
    const char c = key.size() == 1 ? key[0] : '\0';
    if (key == kAltReturn) return shownChild() != nullptr ? "key return+option" : "";
    if (auto* child = shownChild()) {
      const bool tags = dynamic_cast<AddTagsViewController*>(child) != nullptr;
      switch (c) {
        case '\r':
        case '\n': return "key return";
        case 127:
        case '\b': return "key backspace";
        case 15: return tags ? "tap doneTapped" : "tap closeButtonTapped";  // Ctrl-O
        case '\t': return tags ? "pick first suggestion" : "";
        case 2: return tags ? "" : "bar bracket";  // Ctrl-B
        case 7: return tags ? "" : "bar hash";     // Ctrl-G
        case 19: return tags ? "" : "bar send";    // Ctrl-S
        default: break;
      }
      if (key.size() > 1 || static_cast<unsigned char>(c) >= 32) return "type " + key;
      return "";
    }
    const bool signedOut = screen() == Screen::signedOut;
    switch (c) {
      case 'r': return signedOut ? "" : "tap readNowButton";
      case 't': return signedOut ? "" : "tap addTagsButton";
      case 'n': return signedOut ? "" : "tap takeNoteButton";
      case 'a': return signedOut ? "" : "tap archiveButton";
      case ' ': return "tap background";
      case 'c': return signedOut ? "tap closeButton" : "";
      case 'd': return sheet_.appearance() == ui::UserInterfaceStyle::dark ? "style light" : "style dark";
      case 'q': return "close";
      case '?': return "help";
      default: return "";
    }
  }

  // What the reader thread hands to the sheet: a command line, a key, a paste, a refused line, or
  // the end of input (with why, when it was not a plain end).
  struct InputEvent {
    enum class Kind { line, key, paste, refused, end };
    Kind kind = Kind::line;
    std::string text;
    std::size_t number = 0;
  };

  // Reads standard input on a thread of its own and hands each event over once the sheet has
  // taken the one before (one event waits at most): a fast writer is held back instead of
  // queueing work on the main loop, so its timers keep their turn. The thread ends at the end of
  // input, or when the sheet ends (stopInput()).
  void startInput() {
    if (interactive_) TerminalMode::enterRaw();
    if (::pipe2(wake_, O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
    reader_ = std::thread([this] { readInput(); });
  }

  void readInput() {
    LineSplitter lines;
    TerminalDecoder keys;
    std::vector<ScriptLine> newLines;
    std::vector<TerminalEvent> newKeys;
    std::string why;
    std::vector<char> buffer(65536);
    for (bool ended = false; !ended;) {
      pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      const bool escape = interactive_ && keys.awaitsEscape();
      const int ready = ::poll(fds, wake_[0] >= 0 ? 2 : 1, escape ? static_cast<int>(kEscapeWait.count()) : -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready == 0) {  // nothing followed the Escape: the Escape key alone
        keys.escapeAlone();
        continue;
      }
      if (ready < 0 || (fds[1].revents & POLLIN) != 0) return;  // the sheet has ended
      const ssize_t n = ::read(STDIN_FILENO, buffer.data(), buffer.size());
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) why = std::string("standard input cannot be read: ") + std::strerror(errno);
      const std::string_view bytes(buffer.data(), n > 0 ? static_cast<std::size_t>(n) : 0);
      ended = n <= 0;
      newLines.clear();
      newKeys.clear();
      if (interactive_) {
        keys.feed(bytes, newKeys);
        if (ended) keys.finish(newKeys);
      } else {
        lines.feed(bytes, newLines);
        if (ended) {
          if (auto last = lines.finish()) newLines.push_back(std::move(*last));
        }
      }
      for (auto& line : newLines) {
        const auto kind = line.tooLong ? InputEvent::Kind::refused : InputEvent::Kind::line;
        if (!handOver({kind, std::move(line.text), line.number})) return;
      }
      for (auto& key : newKeys) {
        if (key.kind == TerminalEvent::Kind::endOfInput) {
          ended = true;
          break;
        }
        const auto kind = key.kind == TerminalEvent::Kind::paste ? InputEvent::Kind::paste : InputEvent::Kind::key;
        if (!handOver({kind, std::move(key.text), 0})) return;
      }
    }
    handOver({InputEvent::Kind::end, std::move(why), 0});
  }

  // Waits until the sheet has taken the last event, then leaves this one for it; false once the
  // sheet has ended.
  bool handOver(InputEvent event) {
    {
      std::unique_lock lock(mailboxMutex_);
      mailboxFree_.wait(lock, [this] { return !mailbox_ || stopping_; });
      if (stopping_) return false;
      mailbox_ = std::move(event);
    }
    loop_.post([this] { pump(); });
    return true;
  }

  std::optional<InputEvent> takeEvent() {
    std::optional<InputEvent> event;
    {
      std::lock_guard lock(mailboxMutex_);
      event.swap(mailbox_);
    }
    if (event) mailboxFree_.notify_one();
    return event;
  }

  // Ends the reader thread: wakes it wherever it waits and joins it.
  void stopInput() {
    if (!reader_.joinable()) return;
    {
      std::lock_guard lock(mailboxMutex_);
      stopping_ = true;
    }
    mailboxFree_.notify_one();
    if (wake_[1] >= 0) writeAll(wake_[1], "x");
    reader_.join();
  }

  // Turns an event into commands for the sheet.
  void accept(InputEvent event) {
    switch (event.kind) {
      case InputEvent::Kind::line:
        pending_.push_back({std::move(event.text), false});
        break;
      case InputEvent::Kind::refused:
        complain("line " + std::to_string(event.number) + ": longer than " + std::to_string(kMaxLineBytes) +
                 " bytes: skipped");
        break;
      case InputEvent::Kind::key: {
        auto command = commandForKey(event.text);
        if (command.empty()) break;
        // A key typed while no field has the keyboard taps the field first, as a finger would.
        if (auto field = fieldToFocus(command)) pending_.push_back({"tap " + *field, false});
        pending_.push_back({std::move(command), false});
        break;
      }
      case InputEvent::Kind::paste:
        if (auto field = fieldToFocus("type ")) pending_.push_back({"tap " + *field, false});
        pending_.push_back({std::move(event.text), true});
        break;
      case InputEvent::Kind::end:
        if (!event.text.empty()) complain(event.text);
        endOfInput_ = true;
        break;
    }
  }

  // Runs the commands of one input event at a time, on the main loop; `wait` and transitions hold
  // them back. Each event comes with a task of its own, so timers that fall due between two events
  // run between them.
  void pump() {
    platform::assertOnMainLoop();
    if (finished_ || waiting_) return;
    bool took = false;
    for (;;) {
      if (sheet_.isTransitioning()) {
        waiting_ = true;
        loop_.postAfter(std::chrono::milliseconds(20), [this] {
          waiting_ = false;
          pump();
        });
        return;
      }
      if (pending_.empty()) {
        if (took) break;
        auto event = takeEvent();
        if (!event) break;
        took = true;
        accept(std::move(*event));
        continue;
      }
      Pending command = std::move(pending_.front());
      pending_.pop_front();
      if (command.paste) {
        paste(command.text);
      } else {
        execute(command.text);
      }
      // Typing changes a field without a display pass: show what it changed now.
      if (auto* tags = dynamic_cast<AddTagsViewController*>(shownChild())) tags->applySuggestions();
      if (!finished_) showScreen();
      if (finished_ || waiting_) return;
    }
    if (endOfInput_ && pending_.empty()) endInput();
  }

  // The end of input: a shown child screen is closed without sending what it holds, and the sheet
  // runs on until it completes itself; nothing closes the signed-out screen but the person, so
  // the end of input does.
  void endInput() {
    if (endHandled_) return;
    endHandled_ = true;
    typeHeldBytes();
    if (auto* child = shownChild()) closeChild(*child);
    if (screen() != Screen::save) finish(0);
  }

  void closeChild(ui::ViewController& child) {
    if (auto* tags = dynamic_cast<AddTagsViewController*>(&child)) {
      std::string what = "end of input: closed the add-tags screen without sending its tags [";
      if (auto* field = tags->tagsField.get()) {
        const char* sep = "";
        for (const auto& tag : field->tags()) {
          what += sep + printableQuoted(tag.text);
          sep = ",";
        }
        what += "]";
        const std::string& entry = field->textField().text();
        if (!entry.empty()) what += " and its entry " + printableQuoted(entry);
        field->endEditing();
      } else {
        what += "]";
      }
      complain(what);
      if (tags->doneEditingTags) tags->doneEditingTags({});
    } else if (auto* note = dynamic_cast<ArticleNoteViewController*>(&child)) {
      complain("end of input: closed the note editor without sending its text " +
               quote(note->textView ? std::optional(note->textView->text()) : std::nullopt));
      if (sheet_.tap("closeButtonTapped") != ui::TapResult::control) note->doneEditingNote(std::nullopt);
    }
    showScreen();
  }

  // Types text into the shown field, as pasted: one insertion, line breaks typed, never keys.
  void paste(const std::string& text) {
    if (dynamic_cast<ui::TextInput*>(sheet_.firstResponder()) == nullptr) {
      complain("paste: no field takes text now");
      return;
    }
    sheet_.type(text);
  }

  // Types what a `type` line left of a character cut off at its end (bytes that no character
  // completed: U+FFFD), before anything else happens.
  void typeHeldBytes() {
    if (!typing_.holdsPart()) return;
    const std::string rest = typing_.finish();
    if (dynamic_cast<ui::TextInput*>(sheet_.firstResponder()) != nullptr) sheet_.type(rest);
  }

  void execute(const std::string& line) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb.empty() || verb[0] == '#') return;
    if (verb != "type") typeHeldBytes();
    std::string rest;
    std::getline(in >> std::ws, rest);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\r' || rest.back() == '\t')) rest.pop_back();
    if (verb == "tap" && rest.rfind("suggestion ", 0) == 0) {
      tapSuggestion(rest.substr(11));
    } else if (verb == "pick" && rest == "first suggestion") {
      tapSuggestion(std::nullopt);
    } else if (verb == "type") {
      // The text is what follows "type ", spaces kept.
      const std::string text = line.size() > line.find("type") + 5 ? line.substr(line.find("type") + 5) : "";
      if (text.empty()) return complain("type: what text? (type <text>)");
      if (dynamic_cast<ui::TextInput*>(sheet_.firstResponder()) == nullptr) {
        typing_.finish();
        return complain("type: no field takes text now");
      }
      // A character cut off at the end of the line waits for the next line to complete it.
      const std::string whole = typing_.feed(text);
      if (!whole.empty()) sheet_.type(whole);
    } else if (verb == "key") {
      auto key = parseKey(rest);
      if (!key) return complain("key: return, comma or backspace, optionally +shift or +option: '" + rest + "'");
      if (!sheet_.pressKey(*key)) complain("key: nothing takes keys now");
    } else if (verb == "keyboard") {
      if (rest == "hide") {
        sheet_.hideKeyboard();
      } else if (rest.rfind("show ", 0) == 0) {
        double height = -1;
        const std::string value = rest.substr(5);
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), height);
        if (ec != std::errc() || end != value.data() + value.size() || !(height >= 0) || height > 10000) {
          return complain("keyboard: give a height in points (0 to 10000): '" + value + "'");
        }
        sheet_.showKeyboard(height);
      } else {
        complain("keyboard: show <height> or hide, not '" + rest + "'");
      }
    } else if (verb == "bar") {
      static const std::map<std::string, std::string, std::less<>> actions{
          {"send", "sendTapped"}, {"hash", "tagTapped"}, {"bracket", "bracketTapped"}};
      const auto it = actions.find(rest);
      if (it == actions.end()) return complain("bar: send, hash or bracket, not '" + rest + "'");
      if (dynamic_cast<ArticleNoteViewController*>(shownChild()) == nullptr || sheet_.inputAccessoryView() == nullptr) {
        return complain("bar: the note editor's keyboard bar is not shown");
      }
      report("bar", rest, sheet_.tap(it->second));
    } else if (verb == "tap") {
      if (rest.empty()) return complain("tap: which view? (tap <name> or tap background)");
      report("tap", rest, rest == "background" ? sheet_.tapBackground() : sheet_.tap(rest));
    } else if (verb == "wait") {
      double seconds = -1;
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), seconds);
      if (ec != std::errc() || end != rest.data() + rest.size() || !(seconds >= 0) || seconds > 86400) {
        return complain("wait: give a number of seconds (0 to 86400): '" + rest + "'");
      }
      waiting_ = true;
      loop_.postAfter(std::chrono::duration_cast<platform::Clock::Duration>(std::chrono::duration<double>(seconds)),
                      [this] {
                        waiting_ = false;
                        pump();
                      });
    } else if (verb == "style") {
      if (rest == "dark") {
        sheet_.setAppearance(ui::UserInterfaceStyle::dark);
      } else if (rest == "light") {
        sheet_.setAppearance(ui::UserInterfaceStyle::light);
      } else {
        complain("style: dark or light, not '" + rest + "'");
      }
    } else if (verb == "close") {
      finish(0);
    } else if (verb == "help") {
      std::cerr << kCommandHelp;
      if (interactive_) std::cerr << keyLegend() << '\n';
      std::cerr.flush();
    } else {
      complain("unknown command: " + line + " (help lists the commands)");
    }
  }

  // Reports on standard error; what the input or the service put in it cannot drive the terminal.
  static void complain(const std::string& text) { std::cerr << printable(text) << std::endl; }

  static void report(const std::string& verb, const std::string& name, ui::TapResult result) {
    if (result == ui::TapResult::notFound) complain(verb + ": nothing called '" + name + "' on screen");
    if (result == ui::TapResult::ignored) complain(verb + ": '" + name + "' takes no tap now");
  }

  // return, comma or backspace, with +shift or +option.
  static std::optional<ui::Key> parseKey(const std::string& text) {
    const auto plus = text.find('+');
    const std::string name = text.substr(0, plus);
    unsigned modifiers = 0;
    if (plus != std::string::npos) {
      const std::string modifier = text.substr(plus + 1);
      if (modifier == "shift") {
        modifiers = ui::kShift;
      } else if (modifier == "option") {
        modifiers = ui::kOption;
      } else {
        return std::nullopt;
      }
    }
    if (name == "return") return ui::Key::returnKey(modifiers);
    if (name == "backspace") return ui::Key::backspace(modifiers);
    if (name == "comma") return ui::Key::character(",", modifiers);
    return std::nullopt;
  }

  // Taps the suggested tag titled `title` (the first one when none) in the add-tags screen.
  void tapSuggestion(const std::optional<std::string>& title) {
    auto* tags = dynamic_cast<AddTagsViewController*>(shownChild());
    if (tags == nullptr || !tags->tagsListView) return complain("tap suggestion: the add-tags screen is not shown");
    for (const auto& view : tags->tagsListView->tagViews()) {
      if (!title || view->title() == *title) {
        report("tap suggestion", title.value_or("(first)"), sheet_.tap(*view));
        return;
      }
    }
    complain("tap suggestion: no suggestion '" + title.value_or("") + "' is shown");
  }

  void finish(int status) {
    if (finished_) return;
    finished_ = true;
    status_ = status;
    stopInput();
    std::fflush(stdout);
    TerminalMode::restore();
    loop_.stop();
  }

  platform::RunLoop& loop_;
  ui::Resources resources_;
  ui::Environment environment_;
  ui::RecordingHaptics haptics_;
  ui::RecordingApplication application_;
  SaveScreenServices services_;
  ui::Sheet sheet_;
  std::shared_ptr<ext::ExtensionContext> context_;
  std::shared_ptr<ActionViewController> root_;
  const bool interactive_;
  const bool dark_;
  std::string lastLine_;
  std::string lastChildLine_;
  Screen shownKeys_ = Screen::none;

  struct Pending {
    std::string text;
    bool paste = false;  // text to type as pasted, not a command
  };
  std::deque<Pending> pending_;  // the commands of the event being run
  platform::extension::Utf8Joiner typing_;

  std::thread reader_;
  int wake_[2] = {-1, -1};
  std::mutex mailboxMutex_;
  std::condition_variable mailboxFree_;
  std::optional<InputEvent> mailbox_;
  bool stopping_ = false;

  bool waiting_ = false;
  bool endOfInput_ = false;
  bool endHandled_ = false;
  bool finished_ = false;
  int status_ = 0;
};

}  // namespace

int runHost(const HostOptions& options, SaveService& service, ProcessContext& context) {
  // The host and its screens live until the process ends: a save answered while the process lets
  // its work end still sends the edits made on the sheet.
  static Host* host = nullptr;
  host = new Host(options, service, context);
  return host->run();
}

}  // namespace lexora::save
