// The keys read from the terminal: which bytes are keys and which are escape sequences.
#pragma once

#include <string_view>

namespace fracticon::platform {

// Reads the bytes of the terminal's input, one read after another, as a series of keys. q, Q and
// the Esc key ask to quit; everything else, Alt keys and escape sequences included, does nothing.
//
// What follows an Esc decides what it was:
// - '[' (CSI) runs to its final byte (0x40-0x7E), or to CAN or SUB; 'O' (SS3) is one byte more;
// - ']' (OSC), 'P' (DCS), 'X' (SOS), '^' (PM) and '_' (APC) start a string that is skipped whole,
//   up to its terminator: ST (Esc '\'), or BEL, or CAN or SUB, which cancel it;
// - another Esc: the first was Alt held with whatever the second starts (rxvt's Alt-Left is
//   Esc Esc [ D);
// - any other byte: Alt with that key (Alt-x is Esc x), which does nothing.
// An Esc inside a sequence cuts it short and starts a new one, as terminals do.
//
// An Esc with nothing after it is the Esc key. A terminal writes a key's whole sequence at once,
// so an Esc that ends a read is usually the key; but a reply or a sequence can come in pieces, so
// the caller waits a short while (kEscapeWaitMs) for more. More bytes go on with what was begun;
// if none come, wait_passed() decides: a lone Esc (or Esc Esc) is the key, a sequence or string
// left open is dropped.
class TerminalKeys {
 public:
  // How long to wait for the rest of what a read left open.
  static constexpr int kEscapeWaitMs = 100;

  // Takes the bytes of one read; returns whether a key among them asks to quit.
  bool quit_requested(std::string_view bytes);

  // Whether the last read ended inside an escape sequence or string (or on an Esc): then the
  // caller waits for more, and calls wait_passed() if nothing comes.
  bool waiting() const { return state_ != State::kKey; }

  // Nothing more came: returns whether what was left open was the Esc key, and forgets it.
  bool wait_passed();

 private:
  enum class State {
    kKey,              // between keys
    kEscape,           // after an Esc
    kControlSequence,  // in a CSI sequence
    kSingleShift,      // after Esc O
    kString,           // in an OSC, DCS, SOS, PM or APC string
    kStringEscape,     // after an Esc in a string: '\' ends it, anything else starts anew
  };
  void take_escaped(char byte);

  State state_ = State::kKey;
};

}  // namespace fracticon::platform
