// The terminal's input read as keys and escape sequences, read by read.
#include "platform/terminal_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fracticon::platform {
namespace {

TEST(TerminalKeys, EachReadIsASeriesOfKeysAndSequences) {
  const struct {
    const char* what;
    std::vector<std::string> reads;
    std::vector<bool> quits;  // after each read
  } cases[] = {
      {"q", {"q"}, {true}},
      {"Q", {"Q"}, {true}},
      {"other keys", {"x", "1 \r\n", "\x13", "\x11"}, {false, false, false, false}},
      {"lone Esc", {"\033"}, {true}},
      {"Esc Esc in one read", {"\033\033"}, {true}},
      {"Esc then a letter (Alt)", {"\033x"}, {true}},
      {"arrow up", {"\033[A"}, {false}},
      {"up then q in one read", {"\033[Aq"}, {true}},
      {"PgUp then q in one read", {"\033[5~q"}, {true}},
      {"PgUp, F1, F5, Ctrl-Right, Home",
       {"\033[5~", "\033OP", "\033[15~", "\033[1;5C", "\033OH"},
       {false, false, false, false, false}},
      {"several sequences, then Esc", {"\033[A\033[B\033[6~\033"}, {true}},
      {"a sequence ending in q is no q", {"\033Oq", "\033[2q"}, {false, false}},
      {"sequence split after its introducer", {"\033[", "A"}, {false, false}},
      {"sequence split in its parameters", {"\033[1;", "5A", "q"}, {false, false, true}},
      {"single shift split", {"\033O", "P"}, {false, false}},
      {"q after a split sequence, same read", {"\033[1", "5~q"}, {false, true}},
      {"Esc inside a sequence starts a new one", {"\033[1\033[A"}, {false}},
      {"Esc cutting a sequence short, then nothing", {"\033[1\033"}, {true}},
      {"Esc at the end of a read is the key", {"\033", "[A"}, {true, false}},
      {"UTF-8 text", {"\xc3\xa9\xe2\x82\xac"}, {false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.reads.size(), c.quits.size());
    TerminalKeys keys;
    for (std::size_t i = 0; i < c.reads.size(); ++i) {
      EXPECT_EQ(keys.quit_requested(c.reads[i]), c.quits[i]) << "read " << i;
    }
  }
}

}  // namespace
}  // namespace fracticon::platform
