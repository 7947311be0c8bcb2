// Where a recording goes, read from the path the user gave: the form of the path picks the format.
#pragma once

#include <string>
#include <string_view>

namespace fracticon::platform {

struct RecordTarget {
  enum class Kind {
    kRawStdout,  // "-": raw frames on standard output
    kRawFile,    // *.rgba: raw frames in one file
    kGif,        // *.gif: one animated GIF
    kPngFrames,  // a pattern such as frame-%04d.png: one PNG per frame
  };
  Kind kind = Kind::kRawStdout;
  std::string path;  // the file, or the pattern as given

  // The name of frame `number`'s PNG file (kPngFrames only).
  std::string frame_path(int number) const;

 private:
  friend RecordTarget parse_record_target(std::string_view path);
  std::string prefix_;      // literal text before the integer field, %% already turned into %
  std::string conversion_;  // the integer field rebuilt from its checked parts, e.g. "%04d"
  std::string suffix_;      // literal text after it
};

// What every form looks like, for messages.
extern const char kRecordPathForms[];

// Reads the path; throws std::invalid_argument with a one-line reason when it is none of the forms.
// A PNG pattern holds exactly one integer field: '%', any of the flags "-+ 0", a width of at most
// two digits, then 'd' or 'i', in the file name (not in a folder name); "%%" stands for '%'.
RecordTarget parse_record_target(std::string_view path);

}  // namespace fracticon::platform
