/* What the two tray floors (tray_floor.c on libdbus, tray_floor_sdbus.c on sd-bus) share besides
 * their bus library: the item's names, its three pictures made anew each frame, the command line,
 * and the 50 ms timer that is all poll() waits on. Each floor is one C file that includes this. */
#ifndef FRACTICON_BENCH_TRAY_FLOOR_FRAMES_H
#define FRACTICON_BENCH_TRAY_FLOOR_FRAMES_H

#include <arpa/inet.h>
#include <errno.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/timerfd.h>
#include <unistd.h>

enum { kTinySide = 16, kSmallSide = 22, kLargeSide = 64 };

static const char kItemInterface[] = "org.kde.StatusNotifierItem";
static const char kItemPath[] = "/StatusNotifierItem";
static const char kWatcher[] = "org.kde.StatusNotifierWatcher";
static const char kWatcherPath[] = "/StatusNotifierWatcher";

/* This frame's pictures, 0xAARRGGBB words already in network byte order. */
static uint32_t tiny_icon[kTinySide * kTinySide];
static uint32_t small_icon[kSmallSide * kSmallSide];
static uint32_t large_icon[kLargeSide * kLargeSide];
static long pixmaps_sent;

static void fill(uint32_t* words, int count, uint32_t frame) {
  for (int i = 0; i < count; ++i)
    words[i] = htonl(0x80000000u | (frame * 2654435761u + (uint32_t)i));
}

/* Different bytes in every entry each frame, as a live icon has. */
static void fill_icons(uint32_t frame) {
  fill(tiny_icon, kTinySide * kTinySide, frame);
  fill(small_icon, kSmallSide * kSmallSide, frame);
  fill(large_icon, kLargeSide * kLargeSide, frame);
}

/* [--idle] [SECONDS]: 0 when they make sense, else the usage line and 2. */
static int parse_floor_arguments(int argc, char** argv, const char* program, int* idle,
                                 long* seconds) {
  *idle = 0;
  *seconds = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--idle") == 0) {
      *idle = 1;
    } else {
      char* end;
      *seconds = strtol(argv[i], &end, 10);
      if (*end != '\0' || *seconds < 0) {
        fprintf(stderr, "usage: %s [--idle] [SECONDS]\n", program);
        return 2;
      }
    }
  }
  return 0;
}

/* A timerfd that expires every 50 ms, or -1 after saying why. */
static int open_frame_timer(const char* program) {
  const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
  const struct itimerspec every_50ms = {{0, 50000000}, {0, 50000000}};
  if (timer < 0 || timerfd_settime(timer, 0, &every_50ms, NULL) != 0) {
    fprintf(stderr, "%s: timerfd: %s\n", program, strerror(errno));
    return -1;
  }
  return timer;
}

/* Waits for the timer's next expiry: 1 when it came, 0 when the wait was cut short. */
static int wait_for_frame(int timer) {
  struct pollfd fds[1] = {{timer, POLLIN, 0}};
  if (poll(fds, 1, -1) < 0) return 0;
  uint64_t expirations;
  return read(timer, &expirations, sizeof expirations) == sizeof expirations;
}

#endif
