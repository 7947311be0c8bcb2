// A file name as it may safely appear inside a one-line message.
#pragma once

#include <string>
#include <string_view>

namespace fracticon::platform {

// `name` (bytes, as the file system takes them) in single quotes, shown so that the message stays
// one line and nothing in the name reaches the terminal as a control: tab, newline and carriage
// return as \t, \n and \r; other control characters and bytes that are not UTF-8 as \xHH; C1
// controls, line and paragraph separators and bidirectional controls as \uHHHH; a backslash and a
// single quote as \\ and \'. Every other character, non-ASCII ones included, is shown as it is, so
// the quoted form reads back to exactly the bytes of the name.
std::string quoted_name(std::string_view name);

}  // namespace fracticon::platform
