// How a file name is shown inside a one-line message.
#include "platform/messages/quoted_name.h"

#include <gtest/gtest.h>

#include <string>

namespace fracticon::platform {
namespace {

TEST(QuotedName, ControlsAndBytesThatAreNotUtf8ShowEscaped) {
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"frame-%04d.png", "'frame-%04d.png'"},
      {"", "''"},
      {"café/ünï €𝄞.gif", "'café/ünï €𝄞.gif'"},  // UTF-8 of two, three and four bytes
      {"a\nb", "'a\\nb'"},
      {"\t\r", "'\\t\\r'"},
      {"\x1b[2J\x07\x7f", "'\\x1b[2J\\x07\\x7f'"},
      {std::string("a\0b", 3), "'a\\x00b'"},
      {"\xff.gif", "'\\xff.gif'"},
      {"\xe9t\xe9", "'\\xe9t\\xe9'"},                  // Latin-1
      {"\xc3", "'\\xc3'"},                             // cut short at the end
      {"\xc3.", "'\\xc3.'"},                           // cut short before another character
      {"\x80\xbf", "'\\x80\\xbf'"},                    // continuation bytes alone
      {"\xc0\xaf", "'\\xc0\\xaf'"},                    // an overlong '/'
      {"\xe0\x80\xaf", "'\\xe0\\x80\\xaf'"},           // another
      {"\xed\xa0\x80", "'\\xed\\xa0\\x80'"},           // a surrogate
      {"\xf4\x90\x80\x80", "'\\xf4\\x90\\x80\\x80'"},  // past U+10FFFF
      {"\xc2\x9b"
       "2J",
       "'\\u009b2J'"},  // C1 control sequence introducer
      {"a\xe2\x80\xae"
       "fig.exe",
       "'a\\u202efig.exe'"},                             // right-to-left override
      {"\xe2\x80\xa8\xe2\x81\xa6", "'\\u2028\\u2066'"},  // line separator, isolate
      {"it's a\\b", "'it\\'s a\\\\b'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(quoted_name(c.name), c.shown);
  }
}

TEST(QuotedName, EveryByteValueComesOutPrintable) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string shown = quoted_name(std::string(1, static_cast<char>(byte)));
    SCOPED_TRACE(byte);
    for (const char c : shown) {
      const auto u = static_cast<unsigned char>(c);
      EXPECT_TRUE(u >= 0x20 && u < 0x7f) << shown;  // a lone byte is never well-formed past ASCII
    }
  }
}

}  // namespace
}  // namespace fracticon::platform
