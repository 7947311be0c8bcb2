// The Exec key of a desktop entry: a command line, quoted as the Desktop Entry rules say.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fracticon::platform {

// The value of an Exec key that runs `arguments` (bytes, UTF-8), as it is written in the file:
// each argument that holds a reserved character (space, tab, newline, " ' \ > < ~ | & ; $ * ? #
// ( ) `) in double quotes, with " ` $ \ inside them escaped by a backslash; a % doubled, as the
// key's field codes start with one; then the string escapes every value of the file takes (\\ for
// a backslash, \n, \t, \r). Nothing when an argument is empty, holds a byte that is not UTF-8 or a
// control other than tab and newline: no Exec line runs that. Hand-written: the rules are a page
// long, and the libraries that write desktop entries (GLib's GKeyFile and GIO) are not among this
// program's, nor do they quote an Exec line's arguments.
std::optional<std::string> desktop_exec_value(const std::vector<std::string>& arguments);

}  // namespace fracticon::platform
