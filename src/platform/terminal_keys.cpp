#include "platform/terminal_keys.h"

namespace fracticon::platform {
namespace {

constexpr char kEsc = '\033';

bool is_final_byte(char byte) { return byte >= 0x40 && byte <= 0x7E; }

}  // namespace

bool TerminalKeys::quit_requested(std::string_view bytes) {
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
        if (byte == '[') {
          state_ = State::kControlSequence;
        } else if (byte == 'O') {
          state_ = State::kSingleShift;
        } else {
          // The Esc before was the Esc key; this byte is a key of its own.
          quit = true;
          state_ = byte == kEsc ? State::kEscape : State::kKey;
        }
        break;
      case State::kControlSequence:
        // An Esc inside a sequence cuts it short and starts a new one, as terminals do.
        if (byte == kEsc) {
          state_ = State::kEscape;
        } else if (is_final_byte(byte)) {
          state_ = State::kKey;
        }
        break;
      case State::kSingleShift:
        state_ = byte == kEsc ? State::kEscape : State::kKey;
        break;
    }
  }
  if (state_ == State::kEscape) {
    quit = true;  // an Esc at the end of a read is the key itself
    state_ = State::kKey;
  }
  return quit;
}

}  // namespace fracticon::platform
