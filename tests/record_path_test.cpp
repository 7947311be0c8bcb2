// How the path given to --record picks the format, and how PNG patterns name their frames.
#include "platform/record/record_path.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "platform/messages/quoted_name.h"

namespace fracticon::platform {
namespace {

using Kind = RecordTarget::Kind;

// The extension decides the format whatever its case, so "out.RGBA" and "%d.PNG" match like their
// lower-case forms, while "-" alone means standard output.
TEST(RecordPath, FormIsPickedByThePath) {
  const struct {
    const char* path;
    Kind kind;
  } cases[] = {
      {"-", Kind::kRawStdout},
      {"out.rgba", Kind::kRawFile},
      {"/tmp/a/out.RGBA", Kind::kRawFile},
      {"docs/fracticon.gif", Kind::kGif},
      {"100%.gif", Kind::kGif},  // '%' is only special in PNG patterns
      {"out/frame-%04d.png", Kind::kPngFrames},
      {"%d.PNG", Kind::kPngFrames},
      {"50%%/f%d.png", Kind::kPngFrames},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const RecordTarget target = parse_record_target(c.path);
    EXPECT_EQ(target.kind, c.kind);
    // The target keeps the path as it was typed: "50%%/f%d.png" still holds both percent signs
    // here, and they become one only when frame_path() builds a name.
    EXPECT_EQ(target.path, c.path);
  }
}

// The field follows printf's rules. A width is a minimum, so %04d turns 7 into 0007 but leaves
// 12345 whole. "%%" is consumed as a pair from the left, so "%%d%d.png" with frame 2 gives a
// literal "%d" and then the number.
TEST(RecordPath, PatternNamesEachFrame) {
  const struct {
    const char* pattern;
    int frame;
    const char* name;
  } cases[] = {
      {"out/frame-%04d.png", 7, "out/frame-0007.png"},
      {"out/frame-%04d.png", 12345, "out/frame-12345.png"},
      {"f%d.png", 0, "f0.png"},
      {"f%i.png", 31, "f31.png"},
      {"f%-4d.png", 5, "f5   .png"},
      {"f%+d.png", 5, "f+5.png"},
      {"f% 3d.png", 5, "f  5.png"},
      {"100%%-%03d-%%.png", 9, "100%-009-%.png"},
      {"%%d%d.png", 2, "%d2.png"},
      {"50%%/f%d.png", 3, "50%/f3.png"},
      {"\xff\xfe/\xe9-%03d-\x80.png", 4, "\xff\xfe/\xe9-004-\x80.png"},  // bytes, not text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(parse_record_target(c.pattern).frame_path(c.frame), c.name);
  }
}

TEST(RecordPath, AnythingElseIsRefusedWithTheReason) {
  const struct {
    const char* path;
    // A fragment the message has to contain, not its whole text, so the wording around it can
    // change.
    const char* reason;
  } cases[] = {
      {"out.txt", ".rgba"},  // the message lists the forms
      {"out", ".gif"},
      {"", "not a file name"},
      {"dir/", "not a file name"},
      {"frames.png", "one integer field"},
      {"f%%d.png", "one integer field"},  // %% is a literal '%': no field is left
      {"f%d-%d.png", "exactly one"},
      {"f%s.png", "'%s' is not an integer field"},
      {"f%n.png", "not an integer field"},
      {"f%5.2d.png", "not an integer field"},
      {"f%ld.png", "not an integer field"},
      {"f%*d.png", "not an integer field"},
      {"f%x.png", "not an integer field"},
      {"f%.png", "not an integer field"},
      {"f%04", "unknown kind of file"},
      {"f%100d.png", "over 99"},
      {"run-%d/f.png", "file name, not in a folder name"},
      {"a\nb\x1b[0m\xff.txt", "'a\\nb\\x1b[0m\\xff.txt'"},  // shown escaped, on one line
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      parse_record_target(c.path);
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining rows
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.reason), std::string::npos) << message;
      // The path must appear in its quoted form. For the empty path that is '', so the check still
      // looks for something.
      EXPECT_NE(message.find(quoted_name(c.path)), std::string::npos) << message;
      // The row with a line feed in its path would fail here if the raw name went into the
      // message.
      EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
  }
}

}  // namespace
}  // namespace fracticon::platform
