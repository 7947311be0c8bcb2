/*
 * Finds q, Q and a lone Esc in terminal input by stepping over escape sequences byte by byte. The
 * state lives on between calls, so a sequence split over two reads is still skipped whole. A
 * trailing Esc stays undecided until either another byte or wait_passed settles it.
 */
#include "platform/terminal/terminal_keys.h"

namespace fracticon::platform {
namespace {

constexpr char kEsc = '\033';
constexpr char kBel = '\a';
constexpr char kCan = '\030';
constexpr char kSub = '\032';

// 'q' is in this range, so in Esc [ 1 q it ends the sequence and does not quit.
bool is_final_byte(char byte) { return byte >= 0x40 && byte <= 0x7E; }

bool starts_string(char byte) {
  return byte == ']' || byte == 'P' || byte == 'X' || byte == '^' || byte == '_';
}

}  // namespace

// The byte after an Esc.
void TerminalKeys::take_escaped(char byte) {
  if (byte == '[') {
    state_ = State::kControlSequence;
  } else if (byte == 'O') {
    state_ = State::kSingleShift;
  } else if (starts_string(byte)) {
    state_ = State::kString;
  } else if (byte == kEsc) {
    state_ = State::kEscape;  // Alt with whatever this Esc starts
  } else {
    state_ = State::kKey;  // Alt with this key: nothing to do
  }
}

bool TerminalKeys::quit_requested(std::string_view bytes) {
  // Set without returning early, so that the remaining bytes still move the state on.
  bool quit = false;
  for (const char byte : bytes) {
    switch (state_) {
      case State::kKey:
        if (byte == kEsc) {
          state_ = State::kEscape;
        } else if (byte == 'q' || byte == 'Q') {
          quit = true;
        }
        break;
      case State::kEscape:
        take_escaped(byte);
        break;
      case State::kControlSequence:
        if (byte == kEsc) {
          state_ = State::kEscape;
        } else if (is_final_byte(byte) || byte == kCan || byte == kSub) {
          state_ = State::kKey;
        }
        break;
      case State::kSingleShift:
        state_ = byte == kEsc ? State::kEscape : State::kKey;
        break;
      case State::kString:
        if (byte == kEsc) {
          state_ = State::kStringEscape;
        } else if (byte == kBel || byte == kCan || byte == kSub) {
          state_ = State::kKey;
        }
        break;
      case State::kStringEscape:
        if (byte == '\\') {
          state_ = State::kKey;
        } else {
          // An Esc without the backslash abandons the string and starts a new sequence.
          take_escaped(byte);
        }
        break;
    }
  }
  return quit;
}

// Also drops a half-received sequence, so the next byte is read as a key.
bool TerminalKeys::wait_passed() {
  const bool escape_key = state_ == State::kEscape;
  state_ = State::kKey;
  return escape_key;
}

}  // namespace fracticon::platform
