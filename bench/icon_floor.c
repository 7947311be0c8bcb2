/* The floor of the live desktop path: the least a program can do to show an animated 128 x 128
 * window icon on X11. One unmapped window whose _NET_WM_ICON is replaced every 50 ms with fresh
 * contents (a different 64 KiB each time), one xcb connection, and poll() on a timerfd and the
 * connection; no toolkit. scripts/bench runs it beside fracticon on the same X server and compares
 * their CPU per frame.
 *
 * Usage: fracticon_icon_floor [SECONDS]   (runs until killed when no duration is given) */
#define _POSIX_C_SOURCE 200809L
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

enum { kSide = 128, kWords = 2 + kSide * kSide };

static xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* reply =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t atom = reply != NULL ? reply->atom : XCB_ATOM_NONE;
  free(reply);
  return atom;
}

int main(int argc, char** argv) {
  const long seconds = argc > 1 ? atol(argv[1]) : 0;
  xcb_connection_t* c = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(c)) {
    fputs("fracticon_icon_floor: cannot connect to the X display\n", stderr);
    return 1;
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 256, 256, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK, &events);
  const xcb_atom_t icon_atom = intern(c, "_NET_WM_ICON");
  if (icon_atom == XCB_ATOM_NONE) {
    fputs("fracticon_icon_floor: no _NET_WM_ICON atom\n", stderr);
    return 1;
  }
  xcb_flush(c);

  static uint32_t icon[kWords];
  icon[0] = kSide;
  icon[1] = kSide;
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  const struct itimerspec every_50ms = {{0, 50000000}, {0, 50000000}};
  timerfd_settime(timer, 0, &every_50ms, NULL);
  struct pollfd fds[2] = {{timer, POLLIN, 0}, {xcb_get_file_descriptor(c), POLLIN, 0}};
  const long frames = seconds * 20;
  for (uint32_t frame = 0; frames == 0 || frame < (uint32_t)frames;) {
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents & POLLIN) {
      xcb_generic_event_t* event;
      while ((event = xcb_poll_for_event(c)) != NULL) free(event);
    }
    if (xcb_connection_has_error(c)) return 1;
    if (fds[0].revents & POLLIN) {
      uint64_t expirations;
      if (read(timer, &expirations, sizeof expirations) != sizeof expirations) continue;
      ++frame;
      for (int i = 0; i < kSide * kSide; ++i)
        icon[2 + i] = 0x80000000u | (frame * 2654435761u + (uint32_t)i);
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, icon_atom, XCB_ATOM_CARDINAL, 32,
                          kWords, icon);
      xcb_flush(c);
    }
  }
  xcb_disconnect(c);
  return 0;
}
