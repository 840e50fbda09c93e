// What the terminal host makes of its standard input, and how it prints text.
#include "save-extension/host_input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lexora::save {
namespace {

using Kind = TerminalEvent::Kind;

// One key event holds all the bytes of that key, so a character of three bytes is still one event.
TerminalEvent key(std::string text) { return {Kind::key, std::move(text)}; }
TerminalEvent paste(std::string text) { return {Kind::paste, std::move(text)}; }
const TerminalEvent kEnd{Kind::endOfInput, {}};

// Feeds `pieces` as separate reads, then the end of the input.
std::vector<TerminalEvent> decode(const std::vector<std::string>& pieces, std::size_t maxPaste = kMaxLineBytes) {
  // One decoder takes all the pieces, so a character, sequence or paste marker may begin in one
  // read and end in another.
  TerminalDecoder decoder(maxPaste);
  std::vector<TerminalEvent> events;
  for (const auto& piece : pieces) decoder.feed(piece, events);
  // Gives out what is still held back, such as a paste without its end marker. It adds no end
  // event itself: "ab" gives two keys and nothing more, while Ctrl-D gives `kEnd`.
  decoder.finish(events);
  return events;
}

TEST(TerminalDecoderTest, KeysSequencesAndPastes) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* label;
    std::vector<std::string> reads;
    std::vector<TerminalEvent> events;
  };
  // An Escape is judged by what shares its read: with "a" behind it, it is Alt+a and both are
  // dropped, but if the read ends at the Escape, a later "a" is a key. A "[" in the next read
  // still continues a sequence. Some literals are split, as in "\x1b" "a", because "a" is a hex
  // digit and would otherwise become part of the escape.
  const Case cases[] = {
      {"plain keys", {"ab"}, {key("a"), key("b")}},
      {"a character split between reads is one key", {"\xC3", "\xA9xy"}, {key("\xC3\xA9"), key("x"), key("y")}},
      {"three-byte characters byte by byte",
       {"\xE6", "\x9D", "\xB1", "\xE4", "\xBA", "\xAC", "x"},
       {key("\xE6\x9D\xB1"), key("\xE4\xBA\xAC"), key("x")}},
      {"invalid bytes are U+FFFD", {"a\xFF", "b"}, {key("a"), key(fffd), key("b")}},
      {"a control byte cuts a character off", {"\xC3\x0F"}, {key(fffd), key("\x0F")}},
      {"control keys", {"\r\x7F\x13"}, {key("\r"), key("\x7F"), key("\x13")}},
      {"arrow keys are dropped", {"\x1b[D\x1b[A", "x"}, {key("x")}},
      {"a sequence split between reads", {"\x1b", "[", "1;5", "C", "y"}, {key("y")}},
      {"application-mode arrows (SS3) and function keys", {"\x1bOA\x1b[15~z"}, {key("z")}},
      {"Escape alone, then a key", {"\x1b", "a"}, {key("a")}},
      {"Escape twice, then a sequence", {"\x1b\x1b[Bq"}, {key("q")}},
      {"Alt+a and Alt+r: Escape and a key in one read do nothing", {"\x1b" "a\x1br", "x"}, {key("x")}},
      {"Alt with a character of several bytes drops it whole", {"\x1b\xC3\xA9x"}, {key("x")}},
      {"Alt with a control key", {"\x1b\x7F\x1b\x13y"}, {key("y")}},
      {"Alt+Return is a key of its own", {"\x1b\r\r"}, {key("\x1b\r"), key("\r")}},
      {"a character after Alt+key is a key", {"\x1b" "A\xC3\xA9"}, {key("\xC3\xA9")}},
      {"an over-long sequence is dropped whole", {"\x1b[" + std::string(40, '1') + "~k"}, {key("k")}},
      {"a control byte inside a sequence ends it", {"\x1b[1\r"}, {key("\r")}},
      {"Ctrl-D ends the input; nothing after it", {"a\x04", "b"}, {key("a"), kEnd}},
      {"a paste is one event, line breaks as \\n",
       {"\x1b[200~one\r\ntwo\rthree\nfour\x1b[201~!"},
       {paste("one\ntwo\nthree\nfour"), key("!")}},
      {"keys and Ctrl-D inside a paste are text", {"\x1b[200~a\x04\x13\x1b[201~"}, {paste("a\x04\x13")}},
      {"an escape in a paste that is not its end", {"\x1b[200~a\x1b[2x\x1b[201~"}, {paste("a\x1b[2x")}},
      {"a paste's markers and text split between reads",
       {"\x1b[20", "0~\xC3", "\xA9\r", "\nb\x1b[2", "01~"},
       {paste("\xC3\xA9\nb")}},
      {"an empty paste gives nothing", {"\x1b[200~\x1b[201~"}, {}},
      {"a paste cut off by the end of input", {"\x1b[200~abc\x1b[2"}, {paste("abc\x1b[2")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case gets a new decoder, so a sequence left open by one cannot swallow the keys of the
    // next.
    EXPECT_EQ(decode(c.reads), c.events);
  }
}

// The reader waits kEscapeWait after a read that ends in Escape; when nothing follows, what comes
// later is never part of a sequence.
TEST(TerminalDecoderTest, AnEscapeThatNothingFollowsInTimeIsTheEscapeKeyAlone) {
  TerminalDecoder decoder;
  std::vector<TerminalEvent> events;
  decoder.feed("a\x1b", events);
  // "a" is given out at once, but the Escape is held back, since it may be the start of a
  // sequence.
  EXPECT_TRUE(decoder.awaitsEscape());
  // Stands in for the wait running out, so the test needs no clock. The Escape itself produces no
  // event.
  decoder.escapeAlone();
  EXPECT_FALSE(decoder.awaitsEscape());
  // Without the call above, Escape, "[" and "b" would form one sequence and be dropped. Now they
  // are two ordinary keys.
  decoder.feed("[", events);
  decoder.feed("b", events);
  EXPECT_EQ(events, (std::vector<TerminalEvent>{key("a"), key("["), key("b")}));
  decoder.feed("\x1b[", events);
  EXPECT_FALSE(decoder.awaitsEscape()) << "a sequence under way waits for no clock";
}

TEST(TerminalDecoderTest, ALongPasteIsHandedOverInBoundedPiecesThatKeepCharacters) {
  // Pieces of at most 4 bytes: "abc\xC3" keeps its cut-off character for the next piece, and a CR LF
  // split between two pieces is still one line break.
  const auto events = decode({"\x1b[200~abc\xC3\xA9" "de\r", "\nf\x1b[201~"}, 4);
  // The first four bytes end in the middle of a character, so "abc" goes out and \xC3 waits for
  // \xA9. The CR that ends the read already gives the line break, so the LF that opens the next
  // read adds nothing and "f" stands alone.
  EXPECT_EQ(events, (std::vector<TerminalEvent>{paste("abc"), paste("\xC3\xA9" "de\n"), paste("f")}));
}

std::vector<ScriptLine> split(const std::vector<std::string>& reads, std::size_t max) {
  LineSplitter splitter(max);
  std::vector<ScriptLine> lines;
  for (const auto& read : reads) splitter.feed(read, lines);
  // finish returns a line only if something follows the last line break: "a\nclose" gives a second
  // line, "a\n" does not.
  if (auto last = splitter.finish()) lines.push_back(*last);
  return lines;
}

// Puts the result into one string for comparing: number, colon, text and a bar for each line. A
// refused line shows only that it was refused, so its text is not checked.
std::string show(const std::vector<ScriptLine>& lines) {
  std::string out;
  for (const auto& line : lines) {
    out += std::to_string(line.number) + (line.tooLong ? ":refused" : ":" + line.text) + "|";
  }
  return out;
}

TEST(LineSplitterTest, BoundedLinesWithoutTheirCarriageReturn) {
  struct Case {
    const char* label;
    std::vector<std::string> reads;
    const char* lines;
  };
  // The limit applies to the text without its line break and without one carriage return before
  // it. "12345678\r" is nine bytes and still passes, so a ninth byte alone is not enough to refuse
  // a line. A refused line keeps its number, and the next one is 2 however many reads were
  // skipped.
  const Case cases[] = {
      {"lines split between reads", {"ta", "p a\nwa", "it 1\n"}, "1:tap a|2:wait 1|"},
      {"a carriage return before the line break goes", {"go\r\n", "x\r\r\n"}, "1:go|2:x\r|"},
      {"the last line without a line break", {"a\nclose"}, "1:a|2:close|"},
      {"an empty last line is no line", {"a\n"}, "1:a|"},
      {"empty lines count", {"\n\na\n"}, "1:|2:|3:a|"},
      {"exactly the limit", {"12345678\n"}, "1:12345678|"},
      {"the limit and a carriage return", {"12345678\r\n"}, "1:12345678|"},
      {"one byte over, found at its end", {"123456789\nok\n"}, "1:refused|2:ok|"},
      {"far over: refused once, the rest skipped up to the line break",
       {"1234567890", "abcdefghij", "klm\nok"}, "1:refused|2:ok|"},
      {"far over at the end of input", {"1234567890abcdef"}, "1:refused|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(show(split(c.reads, 8)), c.lines);  // lines of at most 8 bytes
  }
}

TEST(PrintTest, ControlCharactersAreEscaped) {
  struct Case {
    std::string text;
    std::string quoted;
  };
  const Case cases[] = {
      {"Saved to Queue", "\"Saved to Queue\""},
      {"say \"hi\" \\ there", "\"say \\\"hi\\\" \\\\ there\""},
      {"two\nlines\r\tand a tab", "\"two\\nlines\\r\\tand a tab\""},
      {"\x1b[2Jred\x07", "\"\\u001b[2Jred\\u0007\""},
      {"del\x7F", "\"del\\u007f\""},
      {"C1 \xC2\x9B" "31m", "\"C1 \\u009b31m\""},  // U+009B, a CSI on some terminals
      {"caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xE6\x9D\xB1 \xF0\x9F\x98\x80\""},
      {"bad \xFF\x9B", "\"bad \\xff\\x9b\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printableQuoted(c.text), c.quoted) << c.quoted;
  }
  // Without the surrounding quotes, a quote inside the text needs no escape and stays as it is.
  // Control characters are still escaped.
  EXPECT_EQ(printable("open \x1b]0;title\x07 \"q\""), "open \\u001b]0;title\\u0007 \"q\"");
}

}  // namespace
}  // namespace lexora::save
