// What of Qt's messages reaches standard error: quoted, once, and a flood cut short.
#include "platform/app/qt_message_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace fracticon::platform {
namespace {

// Feeds short runs of category and text pairs to a message filter and compares the lines that come
// out with the expected ones. The filter remembers what it has been given from call to call, so
// order matters and a case needs a filter of its own, which shown() makes. The second test instead
// keeps one filter through 10,000 calls, to check that the output stays bounded however many new
// kinds arrive.
struct Message {
  std::string category;
  std::string text;
};

std::vector<std::string> shown(const std::vector<Message>& messages) {
  QtMessageFilter filter;
  std::vector<std::string> lines;
  for (const Message& m : messages) {
    // line() gives an empty optional for a suppressed message, so the result can be shorter than
    // the input: six messages of one kind yield four lines.
    if (const auto line = filter.line(m.category, m.text)) lines.push_back(*line);
  }
  return lines;
}

TEST(QtMessageFilter, QuotesEachTextAndCutsAFloodShort) {
  // Escape sequences that would set a terminal's title and clear its screen, then a newline and
  // text posing as the program's own output.
  const std::string forged = "\x1b]0;PWNED\x07\x1b[2J\nfracticon: fake line";
  const struct {
    const char* name;
    std::vector<Message> messages;
    std::vector<std::string> lines;
  } cases[] = {
      {"controls and a forged line stay inside the quotes",
       {{"qt.qpa.xcb", "Unhandled WM_PROTOCOLS (" + forged + ")"}},
       {"Qt: 'Unhandled WM_PROTOCOLS (\\x1b]0;PWNED\\x07\\x1b[2J\\nfracticon: fake line)'"}},
      {"the same text twice comes once",
       {{"", "QStandardPaths: wrong permissions on runtime directory /r, 0755 instead of 0700"},
        {"", "QStandardPaths: wrong permissions on runtime directory /r, 0755 instead of 0700"}},
       {"Qt: 'QStandardPaths: wrong permissions on runtime directory /r, 0755 instead of 0700'"}},
      {"one kind with ever new values: three, then one line for the rest",
       {{"qt.qpa.xcb", "Unhandled WM_PROTOCOLS (a)"},
        {"qt.qpa.xcb", "Unhandled WM_PROTOCOLS (b)"},
        {"qt.qpa.xcb", "Unhandled WM_PROTOCOLS (c)"},
        {"qt.qpa.xcb", "Unhandled WM_PROTOCOLS (d)"},
        {"qt.qpa.xcb", "Unhandled WM_PROTOCOLS (e)"},
        {"qt.qpa.xcb", "Unhandled WM_PROTOCOLS (a)"}},
       {"Qt: 'Unhandled WM_PROTOCOLS (a)'", "Qt: 'Unhandled WM_PROTOCOLS (b)'",
        "Qt: 'Unhandled WM_PROTOCOLS (c)'",
        "Qt: further messages starting 'Unhandled WM_PROTOCOLS' suppressed"}},
      {"kinds are counted apart, by their words and by their category",
       {{"qt.qpa.xcb", "Unhandled WM_PROTOCOLS (a)"},
        {"qt.qpa.xcb", "Unhandled WM_PROTOCOLS (b)"},
        {"qt.qpa.xcb", "Unhandled WM_PROTOCOLS (c)"},
        {"qt.qpa.xcb", "Unhandled client message: 'x'"},
        {"qt.other", "Unhandled WM_PROTOCOLS (d)"},
        {"qt.qpa.xcb", "Unhandled WM_PROTOCOLS (d)"}},
       {"Qt: 'Unhandled WM_PROTOCOLS (a)'", "Qt: 'Unhandled WM_PROTOCOLS (b)'",
        "Qt: 'Unhandled WM_PROTOCOLS (c)'", "Qt: 'Unhandled client message: \\'x\\''",
        "Qt: 'Unhandled WM_PROTOCOLS (d)'",
        "Qt: further messages starting 'Unhandled WM_PROTOCOLS' suppressed"}},
      {"a text that starts with its value is a kind of its own",
       {{"", "1"}, {"", "2"}, {"", "3"}, {"", "4"}},
       {"Qt: '1'", "Qt: '2'", "Qt: '3'", "Qt: further messages like the last suppressed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(shown(c.messages), c.lines);
  }
}

// Messages whose words an X client chooses (an atom name at the start, say) make new kinds; past
// a fixed number of kinds they all count as one, so the output stays bounded.
TEST(QtMessageFilter, EndlessNewKindsStillEndInOneLine) {
  QtMessageFilter filter;
  std::vector<std::string> lines;
  for (int i = 0; i < 10000; ++i) {
    std::string words;
    // Writes i in base 26 as letters, lowest digit first, so each i gives a different word: 26
    // becomes "ab", 27 "bb". The empty() test lets 0 through once, as "a".
    for (int n = i; n > 0 || words.empty(); n /= 26) words += static_cast<char>('a' + n % 26);
    if (const auto line = filter.line("qt.qpa.xcb", words + " is unknown")) lines.push_back(*line);
  }
  // One line for each separate kind, the lines shown of the shared kind that takes the overflow,
  // and the closing notice.
  const std::size_t bound = QtMessageFilter::kKinds + QtMessageFilter::kShownOfAKind + 1;
  EXPECT_LE(lines.size(), bound);
  // Stops the test here when nothing was shown, since back() on an empty vector is undefined.
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Qt: further messages of other kinds suppressed");
}

}  // namespace
}  // namespace fracticon::platform
