// Stops a program that draws on an X display at random moments and, while it is stopped, asks the
// X server a question from a connection of its own: a server that does not answer within the
// limit is being held by the stopped program (a server grab), which freezes every client of the
// display, the user's terminal and window manager included.
//   fracticon_stop_stress PID STOPS LIMIT_MS   (DISPLAY names the display)
// Prints "N of STOPS stops left the X server without an answer for LIMIT_MS ms" and exits 1 when
// N is above 0 (2 when it cannot run).
#define _POSIX_C_SOURCE 200809L
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/types.h>
#include <time.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>  // xcb_poll_for_reply: a reply taken without waiting for it

// Waits at most `limit_ms` for the reply to `cookie`; true when it came.
static int answered_within(xcb_connection_t* connection, xcb_get_input_focus_cookie_t cookie,
                           int limit_ms) {
  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  for (;;) {
    void* reply = NULL;
    xcb_generic_error_t* error = NULL;
    if (xcb_poll_for_reply(connection, cookie.sequence, &reply, &error)) {
      free(reply);
      free(error);
      return 1;
    }
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long spent = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
    if (spent >= limit_ms) return 0;
    struct pollfd fd = {xcb_get_file_descriptor(connection), POLLIN, 0};
    poll(&fd, 1, (int)(limit_ms - spent));
  }
}

int main(int argc, char** argv) {
  if (argc != 4) {
    fputs("usage: fracticon_stop_stress PID STOPS LIMIT_MS\n", stderr);
    return 2;
  }
  const pid_t pid = (pid_t)atol(argv[1]);
  const int stops = atoi(argv[2]);
  const int limit_ms = atoi(argv[3]);
  xcb_connection_t* connection = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(connection)) {
    fputs("fracticon_stop_stress: cannot connect to the X display\n", stderr);
    return 2;
  }
  srand(7);  // the same moments on every run
  int frozen = 0;
  for (int n = 0; n < stops; ++n) {
    // Anywhere in the next 60 ms: more than a frame, so every moment of a frame is as likely.
    const struct timespec wait = {0, (long)(rand() % 60000) * 1000};
    nanosleep(&wait, NULL);
    if (kill(pid, SIGSTOP) != 0) {
      fprintf(stderr, "fracticon_stop_stress: process %ld is gone after %d stops\n", (long)pid, n);
      return 2;
    }
    const xcb_get_input_focus_cookie_t cookie = xcb_get_input_focus(connection);
    xcb_flush(connection);
    const int answered = answered_within(connection, cookie, limit_ms);
    kill(pid, SIGCONT);
    if (!answered) {
      ++frozen;
      free(xcb_get_input_focus_reply(connection, cookie, NULL));  // once the program goes on
    }
  }
  printf("%d of %d stops left the X server without an answer for %d ms\n", frozen, stops, limit_ms);
  xcb_disconnect(connection);
  return frozen > 0 ? 1 : 0;
}
