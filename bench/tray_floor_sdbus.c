/* The tray floor of bench/tray_floor.c on sd-bus instead of libdbus: the same bare
 * StatusNotifierItem (the name org.kde.StatusNotifierItem-PID-1, one registration with
 * org.kde.StatusNotifierWatcher, every 50 ms the host's Properties.Get of IconPixmap answered with
 * a fresh 16 x 16, 22 x 22 and 64 x 64 entry, then NewIcon), so that the two libraries' cost for
 * the tray's traffic can be set side by side. Here the object is a vtable, which gives Properties,
 * Introspect and the argument checks, and each tick calls sd_bus_process until it has nothing
 * left; the socket is never polled. No toolkit, no scaling, no menu.
 *
 * Usage: fracticon_tray_floor_sdbus [--idle] [SECONDS]   (runs until killed without a duration)
 *   --idle   only the 50 ms timer, no bus at all
 * Prints "frames N pixmaps_sent M" when the time is up. */
#define _POSIX_C_SOURCE 200809L
#include <systemd/sd-bus.h>

#include "tray_floor_frames.h"

/* 0 while the watcher has not answered, 1 once it took the item, -1 when it refused it. */
static int registered;

static int append_entry(sd_bus_message* reply, int side, const uint32_t* words) {
  int r = sd_bus_message_open_container(reply, 'r', "iiay");
  if (r >= 0) r = sd_bus_message_append(reply, "ii", (int32_t)side, (int32_t)side);
  if (r >= 0)
    r = sd_bus_message_append_array(reply, 'y', words, sizeof *words * (size_t)(side * side));
  if (r >= 0) r = sd_bus_message_close_container(reply);
  return r;
}

/* IconPixmap, a(iiay): sd-bus wraps it in the variant and answers Get and GetAll with it. */
static int get_icon_pixmap(sd_bus* bus, const char* path, const char* interface,
                           const char* property, sd_bus_message* reply, void* data,
                           sd_bus_error* error) {
  (void)bus, (void)path, (void)interface, (void)property, (void)data, (void)error;
  int r = sd_bus_message_open_container(reply, 'a', "(iiay)");
  if (r >= 0) r = append_entry(reply, kTinySide, tiny_icon);
  if (r >= 0) r = append_entry(reply, kSmallSide, small_icon);
  if (r >= 0) r = append_entry(reply, kLargeSide, large_icon);
  if (r >= 0) r = sd_bus_message_close_container(reply);
  if (r >= 0) ++pixmaps_sent;
  return r;
}

/* The few text properties every host looks at; the property's own name picks the text. */
static int get_text(sd_bus* bus, const char* path, const char* interface, const char* property,
                    sd_bus_message* reply, void* data, sd_bus_error* error) {
  (void)bus, (void)path, (void)interface, (void)data, (void)error;
  const char* text = strcmp(property, "Category") == 0 ? "ApplicationStatus"
                     : strcmp(property, "Status") == 0 ? "Active"
                                                       : "fracticon_tray_floor";
  return sd_bus_message_append(reply, "s", text);
}

static const sd_bus_vtable kItem[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Category", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Id", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Title", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("Status", "s", get_text, 0, SD_BUS_VTABLE_PROPERTY_CONST),
    SD_BUS_PROPERTY("IconPixmap", "a(iiay)", get_icon_pixmap, 0, 0),
    SD_BUS_SIGNAL("NewIcon", "", 0),
    SD_BUS_VTABLE_END};

static int registration_answered(sd_bus_message* reply, void* data, sd_bus_error* error) {
  (void)data, (void)error;
  const sd_bus_error* refusal = sd_bus_message_get_error(reply);
  if (refusal != NULL) {
    fprintf(stderr, "fracticon_tray_floor_sdbus: RegisterStatusNotifierItem failed: %s\n",
            refusal->name != NULL ? refusal->name : "no reply");
    registered = -1;
  } else {
    registered = 1;
  }
  return 0;
}

static sd_bus* connect_item(void) {
  if (getenv("DBUS_SESSION_BUS_ADDRESS") == NULL) {
    fputs("fracticon_tray_floor_sdbus: DBUS_SESSION_BUS_ADDRESS is not set\n", stderr);
    return NULL;
  }
  sd_bus* bus = NULL;
  int r = sd_bus_open_user(&bus);
  if (r < 0) {
    fprintf(stderr, "fracticon_tray_floor_sdbus: cannot connect to the session bus: %s\n",
            strerror(-r));
    return NULL;
  }
  char service[64];
  snprintf(service, sizeof service, "org.kde.StatusNotifierItem-%ld-1", (long)getpid());
  /* Start-up is not what is measured: the name is asked for and waited on, as the libdbus floor
   * does. */
  r = sd_bus_request_name(bus, service, 0);
  if (r < 0) {
    fprintf(stderr, "fracticon_tray_floor_sdbus: cannot own %s: %s\n", service, strerror(-r));
    return NULL;
  }
  r = sd_bus_add_object_vtable(bus, NULL, kItemPath, kItemInterface, kItem, NULL);
  if (r >= 0) {
    /* Not waited for: the host reads IconPixmap before it answers, and that read is only answered
     * at the next tick. */
    r = sd_bus_call_method_async(bus, NULL, kWatcher, kWatcherPath, kWatcher,
                                 "RegisterStatusNotifierItem", registration_answered, NULL, "s",
                                 service);
  }
  if (r < 0) {
    fprintf(stderr, "fracticon_tray_floor_sdbus: cannot serve the item: %s\n", strerror(-r));
    return NULL;
  }
  return bus;
}

int main(int argc, char** argv) {
  int idle;
  long seconds;
  if (parse_floor_arguments(argc, argv, "fracticon_tray_floor_sdbus", &idle, &seconds) != 0)
    return 2;
  sd_bus* bus = NULL;
  if (!idle) {
    fill_icons(0);
    bus = connect_item();
    if (bus == NULL) return 1;
  }

  const int timer = open_frame_timer("fracticon_tray_floor_sdbus");
  if (timer < 0) return 1;
  const long frames = seconds * 20;
  uint32_t frame = 0;
  while (frames == 0 || frame < (uint32_t)frames) {
    if (!wait_for_frame(timer)) continue;
    ++frame;
    if (idle) continue;
    fill_icons(frame);
    /* The reads that followed the last NewIcon get this frame; sd_bus_process handles one message
     * a call, writes what waits, and never blocks. */
    int r;
    while ((r = sd_bus_process(bus, NULL)) > 0) {
    }
    if (r < 0) {
      fprintf(stderr, "fracticon_tray_floor_sdbus: the session bus went away: %s\n", strerror(-r));
      return 1;
    }
    if (registered < 0) return 1;
    /* A bus that has not yet taken the last frames gets no more until it has. */
    uint64_t queued = 0;
    if (sd_bus_get_n_queued_write(bus, &queued) >= 0 && queued == 0) {
      sd_bus_emit_signal(bus, kItemPath, kItemInterface, "NewIcon", "");
    }
  }
  printf("frames %lu pixmaps_sent %ld\n", (unsigned long)frame, pixmaps_sent);
  if (bus != NULL) sd_bus_flush_close_unref(bus);
  return 0;
}
