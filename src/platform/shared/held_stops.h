// Job-control stops held off while a short section of the main thread runs: for work that a
// stopped process must not leave half done, such as a grab of the X server between two writes,
// which would freeze every other client of the display until the process is continued.
#pragma once

namespace fracticon::platform {

// From now on a job-control stop (SIGTSTP from Ctrl-Z, SIGTTIN and SIGTTOU from a background job
// using the terminal) that comes while the main thread is inside a HeldStops waits until the
// section ends, then stops the process as the signal's own default action does; outside a section
// it stops it at once, as before. A signal that is ignored or already handled is left as it is.
// Call on the main thread; calling again does nothing. (SIGSTOP cannot be held: a debugger or
// `kill -STOP` stops the process wherever it is.)
void hold_stops_in_sections();

// A section on the main thread during which job-control stops wait.
class HeldStops {
 public:
  HeldStops();
  ~HeldStops();
  HeldStops(const HeldStops&) = delete;
  HeldStops& operator=(const HeldStops&) = delete;
};

}  // namespace fracticon::platform
