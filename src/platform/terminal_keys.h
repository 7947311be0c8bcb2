// The keys read from the terminal: which bytes are keys and which are escape sequences.
#pragma once

#include <string_view>

namespace fracticon::platform {

// Reads the bytes of the terminal's input, one read after another, as a series of keys. q, Q and
// a lone Esc ask to quit; everything else, escape sequences included, does nothing.
//
// Esc followed by '[' (CSI) or 'O' (SS3) starts an escape sequence: a CSI sequence runs to its
// final byte (0x40-0x7E), an SS3 sequence is one byte more. Any other Esc is the Esc key, so Esc
// Esc quits, and so does Esc followed by a letter (what Alt sends). An Esc that is the last byte
// of a read is the Esc key: a terminal writes a key's whole sequence at once, so nothing of it is
// left for a later read. A sequence whose introducer has arrived but not yet its end is finished
// by the next read.
class TerminalKeys {
 public:
  // Takes the bytes of one read; returns whether a key among them asks to quit.
  bool quit_requested(std::string_view bytes);

 private:
  enum class State { kKey, kEscape, kControlSequence, kSingleShift };
  State state_ = State::kKey;
};

}  // namespace fracticon::platform
