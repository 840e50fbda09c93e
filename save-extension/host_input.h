// What the terminal host reads and prints, taken apart without touching the sheet.
//
// - LineSplitter: standard input as a script, one command a line. A line is at most
//   kMaxLineBytes long (without its line break and a carriage return before it, which is
//   dropped); a longer one is refused as soon as it grows past the limit and the rest of it, up to
//   the next line break, is read and thrown away. Lines are numbered from 1.
// - TerminalDecoder: the bytes of a terminal in raw mode. A character arrives as one key however
//   its UTF-8 bytes are split between reads (bytes that are no UTF-8 become U+FFFD keys); a
//   control byte is a key of its own; Ctrl-D ends the input. Escape sequences (CSI: ESC [
//   parameters final; SS3: ESC O final) are keys of no meaning and dropped, and so is a key that
//   Escape prefixes in the same read (Alt+key: ESC and one character or control byte), except
//   Alt+Return, the key kAltReturn (Option+Return on a phone's keyboard). Escape
//   alone is no key: a read that ends in it is followed by a key, or by the rest of a sequence
//   split between reads; the reader waits at most kEscapeWait for that rest (awaitsEscape()),
//   then calls escapeAlone(). Except the bracketed paste markers: the text between ESC [ 200 ~ and ESC [ 201 ~ is one paste, its line breaks
//   (CR, LF or CR LF) made "\n", handed over whole (in pieces of at most kMaxLineBytes).
// - printable() and printableQuoted(): text made safe to print on a terminal
//   (platform/extension/printable.h).
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/extension/printable.h"
#include "platform/extension/utf16.h"

namespace lexora::save {

inline constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;
// The key Alt+Return (ESC CR).
inline constexpr std::string_view kAltReturn = "\x1b\r";
// How long an Escape may wait for the rest of its sequence (a terminal writes one whole).
inline constexpr std::chrono::milliseconds kEscapeWait{100};

struct ScriptLine {
  std::size_t number = 0;
  std::string text;      // empty when refused
  bool tooLong = false;  // refused: longer than the limit
};

class LineSplitter {
 public:
  explicit LineSplitter(std::size_t maxBytes = kMaxLineBytes) : maxBytes_(maxBytes) {}

  // Appends to `lines` what `bytes` complete (a refused line as soon as it is too long).
  void feed(std::string_view bytes, std::vector<ScriptLine>& lines);
  // The end of input: the last line when it had no line break.
  std::optional<ScriptLine> finish();

 private:
  std::optional<ScriptLine> endLine();

  std::size_t maxBytes_;
  std::string partial_;
  bool inLine_ = false;      // bytes of the current line have been read
  bool discarding_ = false;  // the current line was refused
  std::size_t number_ = 0;
};

struct TerminalEvent {
  enum class Kind { key, paste, endOfInput };
  Kind kind = Kind::key;
  std::string text;  // key: one character or control byte; paste: the pasted text
  bool operator==(const TerminalEvent&) const = default;
};

class TerminalDecoder {
 public:
  explicit TerminalDecoder(std::size_t maxPaste = kMaxLineBytes) : maxPaste_(maxPaste) {}

  // Appends the events that `bytes` complete. Nothing follows an end of input.
  void feed(std::string_view bytes, std::vector<TerminalEvent>& events);
  // The input ended: a paste still open is handed over.
  void finish(std::vector<TerminalEvent>& events);
  // The bytes so far end in an Escape that nothing has followed yet.
  bool awaitsEscape() const { return state_ == State::escape; }
  // Nothing followed the Escape in time: it was the Escape key alone (no key).
  void escapeAlone() {
    if (state_ == State::escape) state_ = State::ground;
  }

 private:
  enum class State { ground, escape, csi, ss3, paste };
  void feedByte(char byte, std::vector<TerminalEvent>& events);
  void ground(char byte, std::vector<TerminalEvent>& events);
  void pasteByte(char byte, std::vector<TerminalEvent>& events);
  void flushPaste(std::vector<TerminalEvent>& events, bool whole);

  std::size_t maxPaste_;
  State state_ = State::ground;
  std::string csi_;            // parameter and intermediate bytes of the sequence being read
  platform::extension::Utf8Joiner keys_;
  std::string paste_;          // raw bytes of the paste not yet handed over
  platform::extension::Utf8Joiner pasteText_;
  std::size_t endMatched_ = 0;  // bytes of the paste's end marker matched so far
  bool lastWasCr_ = false;      // the paste's last byte so far was a carriage return
  int metaBytesLeft_ = 0;       // continuation bytes of an Alt+character still to drop
  bool escapeEndedRead_ = false;  // the last read ended in an Escape (this is the next one's first byte)
  bool ended_ = false;
};

using platform::extension::printable;
using platform::extension::printableQuoted;

}  // namespace lexora::save
