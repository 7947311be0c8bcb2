/*
 * Turns the path a user gives into a recording's destination and, for PNG recordings, into one
 * file name per frame. The parser picks the kind from the ending, and for a PNG pattern splits the
 * text into a prefix, one rebuilt integer conversion and a suffix. Naming a frame later formats
 * the number with that conversion and joins the three pieces. A path that fits no form ends in an
 * exception quoting it.
 */
#include "platform/record/record_path.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <stdexcept>

#include "platform/messages/quoted_name.h"

namespace fracticon::platform {
namespace {

bool ends_with_ignoring_case(std::string_view text, std::string_view ending) {
  if (text.size() < ending.size()) return false;
  return std::equal(ending.begin(), ending.end(), text.end() - ending.size(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

std::invalid_argument bad_path(std::string_view path, std::string_view reason) {
  return std::invalid_argument("cannot record to " + quoted_name(path) + ": " +
                               std::string(reason));
}

}  // namespace

const char kRecordPathForms[] =
    "'-' or a name ending in .rgba (raw frames), a name ending in .gif (animated GIF), or a name "
    "with one integer field ending in .png (one PNG per frame, e.g. frame-%04d.png)";

// For "out/frame-%04d.png", frame 7 gives "out/frame-" + "0007" + ".png".
std::string RecordTarget::frame_path(int number) const {
  // Large enough because the parser limits the width to 99 and an int needs fewer characters than
  // that.
  char digits[128];
  // The format is rebuilt from checked pieces, never taken from the user's text.
  const int length = std::snprintf(digits, sizeof digits, conversion_.c_str(), number);
  // snprintf returns a negative number on failure, which the clamp turns into an empty piece.
  return prefix_ + std::string(digits, std::clamp(length, 0, int{sizeof digits} - 1)) + suffix_;
}

RecordTarget parse_record_target(std::string_view path) {
  RecordTarget target;
  target.path = std::string(path);
  if (path == "-") {
    target.kind = RecordTarget::Kind::kRawStdout;
    return target;
  }
  if (path.empty() || path.back() == '/') {
    throw bad_path(path, std::string("not a file name; use ") + kRecordPathForms);
  }
  // Raw and GIF names return before the pattern is read, so a '%' in them is an ordinary
  // character.
  if (ends_with_ignoring_case(path, ".rgba")) {
    target.kind = RecordTarget::Kind::kRawFile;
    return target;
  }
  if (ends_with_ignoring_case(path, ".gif")) {
    target.kind = RecordTarget::Kind::kGif;
    return target;
  }
  if (!ends_with_ignoring_case(path, ".png")) {
    throw bad_path(path, std::string("unknown kind of file; use ") + kRecordPathForms);
  }

  target.kind = RecordTarget::Kind::kPngFrames;
  const std::size_t name_start =
      path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1;
  bool have_field = false;
  // Literal text goes to the prefix until the field is read, then to the suffix.
  std::string* literal = &target.prefix_;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      *literal += path[i];
      continue;
    }
    if (i + 1 < path.size() && path[i + 1] == '%') {
      *literal += '%';
      ++i;
      continue;
    }
    // From here i moves past the flags and the width and stops on the conversion letter.
    const std::size_t field_start = i++;
    std::string flags;
    while (i < path.size() && std::string_view("-+ 0").find(path[i]) != std::string_view::npos) {
      flags += path[i++];
    }
    std::string width;
    while (i < path.size() && std::isdigit(static_cast<unsigned char>(path[i]))) width += path[i++];
    // Includes the character that ended the scan, so "%5x" is quoted whole.
    const std::string_view field = path.substr(field_start, i + 1 - field_start);
    if (i >= path.size() || (path[i] != 'd' && path[i] != 'i')) {
      throw bad_path(path, quoted_name(field) +
                               " is not an integer field; write one such as %d or %04d "
                               "(and %% for a literal %)");
    }
    if (width.size() > 2) throw bad_path(path, "the integer field's width is over 99");
    if (have_field) throw bad_path(path, "a PNG pattern takes exactly one integer field");
    // In "a%d/b.png" the field starts at 1 and the name at 4, so it is refused.
    if (field_start < name_start) {
      throw bad_path(path, "the integer field must be in the file name, not in a folder name");
    }
    have_field = true;
    // Always ends in 'd', also where the pattern has 'i', to match the int that frame_path passes.
    target.conversion_ = "%" + flags + width + "d";
    literal = &target.suffix_;
  }
  if (!have_field) {
    throw bad_path(path,
                   "a PNG path needs one integer field for the frame number, e.g. "
                   "frame-%04d.png");
  }
  return target;
}

}  // namespace fracticon::platform
