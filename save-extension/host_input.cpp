/*
 * Cuts raw input bytes into script lines or terminal events. Both classes keep their state between
 * calls, so a line, a character or a sequence may be split across reads. LineSplitter gathers one
 * line up to its limit; TerminalDecoder runs each byte through a state machine, where ordinary
 * bytes become keys and pasted bytes collect until the end marker or the size limit. Call finish()
 * after the last feed(), or what is still pending is lost.
 */
#include "save-extension/host_input.h"

#include <utility>

namespace lexora::save {
namespace {

using platform::extension::decodeUtf8;

// ESC occurs only as its first byte, so after a failed match a new one can begin only at the
// current byte. pasteByte relies on this.
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::size_t kMaxSequenceBytes = 16;

bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Each character of valid UTF-8 `text` as a key.
void addKeys(std::string_view text, std::vector<TerminalEvent>& events) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t bytes = decodeUtf8(text, at).bytes;
    events.push_back({TerminalEvent::Kind::key, std::string(text.substr(at, bytes))});
    at += bytes;
  }
}

}  // namespace

void LineSplitter::feed(std::string_view bytes, std::vector<ScriptLine>& lines) {
  while (!bytes.empty()) {
    const std::size_t lineBreak = bytes.find('\n');
    const std::string_view piece = bytes.substr(0, lineBreak);
    // The number rises at a line's first byte, its line break included, so empty lines count,
    // while input that ends in a line break adds no further line.
    if (!inLine_) {
      inLine_ = true;
      ++number_;
    }
    // One byte more than the limit may be the carriage return before the line break.
    if (!discarding_ && partial_.size() + piece.size() > maxBytes_ + 1) {
      lines.push_back({number_, {}, true});
      // The swap frees the buffer's memory, which clear() need not do. The refusal is reported
      // here once; endLine() then returns nothing for this line.
      std::string().swap(partial_);
      discarding_ = true;
    }
    if (!discarding_) partial_.append(piece);
    if (lineBreak == std::string_view::npos) return;
    if (auto line = endLine()) lines.push_back(std::move(*line));
    bytes.remove_prefix(lineBreak + 1);
  }
}

std::optional<ScriptLine> LineSplitter::finish() {
  if (!inLine_) return std::nullopt;
  return endLine();
}

std::optional<ScriptLine> LineSplitter::endLine() {
  inLine_ = false;
  if (std::exchange(discarding_, false)) return std::nullopt;
  std::string text = std::exchange(partial_, std::string());
  if (!text.empty() && text.back() == '\r') text.pop_back();
  // Catches the one extra byte that feed() lets through. With a limit of 4, "abcd\r" becomes
  // "abcd", "abcde" is refused here, and "abcdef" already in feed().
  if (text.size() > maxBytes_) return ScriptLine{number_, {}, true};
  return ScriptLine{number_, std::move(text), false};
}

void TerminalDecoder::feed(std::string_view bytes, std::vector<TerminalEvent>& events) {
  for (const char byte : bytes) {
    if (ended_) return;
    feedByte(byte, events);
    // Cleared after the first byte, because only that byte can follow an Escape that ended the
    // previous read.
    escapeEndedRead_ = false;
  }
  escapeEndedRead_ = state_ == State::escape;
}

void TerminalDecoder::feedByte(char byte, std::vector<TerminalEvent>& events) {
  const auto u = static_cast<unsigned char>(byte);
  switch (state_) {
    case State::ground:
      if (metaBytesLeft_ > 0 && (u & 0xC0) == 0x80) {
        --metaBytesLeft_;
        break;
      }
      metaBytesLeft_ = 0;
      ground(byte, events);
      break;
    case State::escape:
      // '[' and 'O' are tested before the read boundary, so a sequence split right after its ESC
      // is still recognised.
      if (byte == '[') {
        state_ = State::csi;
        csi_.clear();
      } else if (byte == 'O') {
        state_ = State::ss3;
      } else if (byte != '\x1b' && escapeEndedRead_) {  // the Escape key alone, then a key
        state_ = State::ground;
        ground(byte, events);
      } else if (byte == '\r') {  // Alt+Return, a key of its own
        state_ = State::ground;
        events.push_back({TerminalEvent::Kind::key, std::string(kAltReturn)});
      } else if (byte != '\x1b') {  // Alt+key, in the same read: dropped, the whole character
        state_ = State::ground;
        // The lead byte tells how many continuation bytes to drop: for ESC C3 A9, C3 sets 1 and
        // the ground state swallows A9.
        metaBytesLeft_ = u >= 0xF0 ? 3 : u >= 0xE0 ? 2 : u >= 0xC0 ? 1 : 0;
      }
      break;
    case State::csi:
      if (u >= 0x20 && u <= 0x3F) {
        // Stops growing at 17 bytes. Further bytes are still consumed, and so long a string can
        // never equal "200".
        if (csi_.size() <= kMaxSequenceBytes) csi_ += byte;
      } else if (u >= 0x40 && u <= 0x7E) {
        state_ = csi_ == "200" && byte == '~' ? State::paste : State::ground;
      } else {  // not a sequence after all
        state_ = State::ground;
        ground(byte, events);
      }
      break;
    case State::ss3:
      state_ = State::ground;
      if (u < 0x40 || u > 0x7E) ground(byte, events);
      break;
    case State::paste:
      pasteByte(byte, events);
      break;
  }
}

void TerminalDecoder::ground(char byte, std::vector<TerminalEvent>& events) {
  const auto u = static_cast<unsigned char>(byte);
  if (!isControl(u)) {
    addKeys(keys_.feed(std::string_view(&byte, 1)), events);
    return;
  }
  addKeys(keys_.finish(), events);  // a character cut off by a control byte
  if (byte == '\x1b') {
    state_ = State::escape;
  } else if (byte == '\x04') {  // Ctrl-D
    events.push_back({TerminalEvent::Kind::endOfInput, {}});
    ended_ = true;
  } else {
    events.push_back({TerminalEvent::Kind::key, std::string(1, byte)});
  }
}

void TerminalDecoder::pasteByte(char byte, std::vector<TerminalEvent>& events) {
  if (byte == kPasteEnd[endMatched_]) {
    if (++endMatched_ == kPasteEnd.size()) {
      endMatched_ = 0;
      flushPaste(events, true);
      state_ = State::ground;
    }
    return;
  }
  if (endMatched_ > 0) {  // what looked like the end marker is text
    paste_.append(kPasteEnd.substr(0, endMatched_));
    // In ESC [ 2 ESC [ 201 ~ the first three bytes become text and the second ESC starts a new
    // match.
    endMatched_ = byte == kPasteEnd[0] ? 1 : 0;
    if (endMatched_ == 1) return;
  }
  paste_ += byte;
  if (paste_.size() >= maxPaste_) flushPaste(events, false);
}

void TerminalDecoder::flushPaste(std::vector<TerminalEvent>& events, bool whole) {
  std::string text;
  text.reserve(paste_.size());
  for (const char c : paste_) {
    // The flag outlives a piece, so a CR LF cut between two pieces still gives one line break.
    if (c == '\n' && lastWasCr_) {
      lastWasCr_ = false;
      continue;
    }
    lastWasCr_ = c == '\r';
    text += lastWasCr_ ? '\n' : c;
  }
  std::string().swap(paste_);
  std::string valid = pasteText_.feed(text);
  if (whole) {
    valid += pasteText_.finish();
    lastWasCr_ = false;
  }
  if (!valid.empty()) events.push_back({TerminalEvent::Kind::paste, std::move(valid)});
}

void TerminalDecoder::finish(std::vector<TerminalEvent>& events) {
  if (ended_) return;
  if (state_ == State::paste) {
    // A marker begun but never completed was pasted text.
    paste_.append(kPasteEnd.substr(0, endMatched_));
    endMatched_ = 0;
    flushPaste(events, true);
  }
  addKeys(keys_.finish(), events);
  state_ = State::ground;
}

}  // namespace lexora::save
