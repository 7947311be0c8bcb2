// The terminal's input read as keys and escape sequences, read by read.
#include "platform/terminal/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fracticon::platform {
namespace {

// In a case's reads: no read for the short wait, after which TerminalKeys::wait_passed() decides.
const std::string kWait;

// Each case feeds its reads in order to one TerminalKeys and compares the answer to each with the
// entry at the same index in quits. With the reads \033[1 and 5~q, the first leaves a sequence
// open and must give false; in the second, ~ ends that sequence, so the q after it is a key and
// gives true. A lone Esc gives false at first and true only after the wait, because until then it
// may still begin a sequence.
TEST(TerminalKeys, EachReadIsASeriesOfKeysAndSequences) {
  const struct {
    const char* what;
    std::vector<std::string> reads;
    std::vector<bool> quits;  // after each read or wait
  } cases[] = {
      {"q", {"q"}, {true}},
      {"Q", {"Q"}, {true}},
      {"other keys", {"x", "1 \r\n", "\x13", "\x11"}, {false, false, false, false}},
      {"lone Esc", {"\033", kWait}, {false, true}},
      {"Esc Esc in one read", {"\033\033", kWait}, {false, true}},
      {"Esc, then Esc in a read of its own",
       {"\033", kWait, "\033", kWait},
       {false, true, false, true}},
      {"Alt-x", {"\033x", kWait}, {false, false}},
      {"Alt-q is no q", {"\033q", "\033Q"}, {false, false}},
      {"Alt with Backspace, Tab, a digit", {"\033\x7f", "\033\t", "\0335"}, {false, false, false}},
      {"Alt-x then q in one read", {"\033xq"}, {true}},
      {"rxvt's Alt-Left", {"\033\033[D", kWait}, {false, false}},
      {"rxvt's Alt-Up then q", {"\033\033[Aq"}, {true}},
      {"OSC reply ended by ST", {"\033]11;rgb:0000/0000/0000\033\\", kWait}, {false, false}},
      {"OSC reply ended by BEL, then q", {"\033]10;rgb:ffff/ffff/ffff\aq"}, {true}},
      {"q inside an OSC string is no q", {"\033]2;quit q\033\\"}, {false}},
      {"DCS reply", {"\033P1$r0;1m\033\\"}, {false}},
      {"APC, PM and SOS strings", {"\033_q\033\\\033^q\033\\\033Xq\033\\"}, {false}},
      {"OSC reply split across reads, ST split too",
       {"\033]11;rgb:00", "00/q\033", "\\", kWait, "q"},
       {false, false, false, false, true}},
      {"OSC string cancelled by CAN, then q", {"\033]11;x\030q"}, {true}},
      {"Esc in a string starts a new sequence", {"\033]11;x\033[A", kWait}, {false, false}},
      {"Esc in a string, then Esc alone", {"\033]11;x\033\033", kWait}, {false, true}},
      {"string left open is dropped after the wait", {"\033]", kWait, "q"}, {false, false, true}},
      {"arrow up", {"\033[A"}, {false}},
      {"up then q in one read", {"\033[Aq"}, {true}},
      {"PgUp then q in one read", {"\033[5~q"}, {true}},
      {"PgUp, F1, F5, Ctrl-Right, Home",
       {"\033[5~", "\033OP", "\033[15~", "\033[1;5C", "\033OH"},
       {false, false, false, false, false}},
      {"several sequences, then Esc", {"\033[A\033[B\033[6~\033", kWait}, {false, true}},
      {"a sequence ending in q is no q", {"\033Oq", "\033[2q"}, {false, false}},
      {"sequence split after its introducer", {"\033[", "A"}, {false, false}},
      {"sequence split in its parameters", {"\033[1;", "5A", "q"}, {false, false, true}},
      {"single shift split", {"\033O", "P"}, {false, false}},
      {"q after a split sequence, same read", {"\033[1", "5~q"}, {false, true}},
      {"sequence left open is dropped after the wait",
       {"\033[1", kWait, "q"},
       {false, false, true}},
      {"Esc inside a sequence starts a new one", {"\033[1\033[A"}, {false}},
      {"Esc cutting a sequence short, then nothing", {"\033[1\033", kWait}, {false, true}},
      {"Esc at the end of a read, the rest in the next",
       {"\033", "[A", kWait},
       {false, false, false}},
      {"UTF-8 text", {"\xc3\xa9\xe2\x82\xac"}, {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The loop below indexes quits by the position in reads, so a length mismatch has to end the
    // test here instead of reading past the end of quits.
    ASSERT_EQ(c.reads.size(), c.quits.size());
    // One object serves all reads of a case, because a split sequence is remembered between calls;
    // a new one per case keeps an unfinished sequence from leaking into the next.
    TerminalKeys keys;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      if (c.reads[i] == kWait) {
        // No case begins with a wait, so the unsigned i - 1 does not wrap below zero.
        EXPECT_EQ(keys.wait_passed(), c.quits[i]) << "wait after read " << i - 1;
        // The wait must close whatever was open, even when it does not mean quit: after \033[1 and
        // a wait, the next q counts as a key again.
        EXPECT_FALSE(keys.waiting()) << "still waiting after the wait";
      } else {
        EXPECT_EQ(keys.quit_requested(c.reads[i]), c.quits[i]) << "read " << i;
      }
    }
  }
}

// The caller waits only where a read left something open.
TEST(TerminalKeys, WaitsOnlyWhereAReadLeftSomethingOpen) {
  const struct {
    const char* read;
    bool waiting;
  } cases[] = {
      {"q", false},          {"\033", true},          {"\033\033", true},         {"\033x", false},
      {"\033[", true},       {"\033[1;5", true},      {"\033[A", false},          {"\033O", true},
      {"\033]11;rgb", true}, {"\033]11;x\033", true}, {"\033]11;x\033\\", false},
  };
  for (const auto& c : cases) {
    TerminalKeys keys;
    // The answer is ignored, since only the state left behind matters here: q asks to quit yet
    // leaves nothing open.
    keys.quit_requested(c.read);
    // PrintToString escapes the control bytes, so a failure message shows the sequence instead of
    // sending it to the terminal.
    EXPECT_EQ(keys.waiting(), c.waiting) << testing::PrintToString(std::string(c.read));
  }
}

}  // namespace
}  // namespace fracticon::platform
