/* The floor of the tray path: the least a program can do to keep a live StatusNotifierItem icon in
 * a host that reads it every frame. One private libdbus connection to the session bus, the name
 * org.kde.StatusNotifierItem-PID-1, one registration with org.kde.StatusNotifierWatcher, and every
 * 50 ms (a timerfd, the only thing poll() waits on) the socket is read once, the host's
 * Properties.Get of IconPixmap that followed the previous NewIcon is answered with fresh contents
 * (a 16 x 16, a 22 x 22 and a 64 x 64 entry, different bytes each frame), and NewIcon goes out.
 * That is the shape of fracticon's own tray: the bus is only touched in the frame's wake-up. No
 * toolkit, no scaling, no menu. scripts/bench runs it beside fracticon, each with its own host, and
 * compares what the bus work costs each of them per frame.
 *
 * Usage: fracticon_tray_floor [--idle] [SECONDS]   (runs until killed when no duration is given)
 *   --idle   only the 50 ms timer, no bus at all: the baseline the tray work is measured from
 * Prints "frames N pixmaps_sent M" when the time is up. */
#define _POSIX_C_SOURCE 200809L
#include <dbus/dbus.h>

#include "tray_floor_frames.h"

static const char kProperties[] = "org.freedesktop.DBus.Properties";

static DBusWatch* read_watch;
static DBusWatch* write_watch;

static dbus_bool_t append_entry(DBusMessageIter* pictures, int side, const uint32_t* words) {
  DBusMessageIter entry, bytes;
  const dbus_int32_t width = side, height = side;
  const unsigned char* data = (const unsigned char*)words;
  const int length = 4 * side * side;
  return dbus_message_iter_open_container(pictures, DBUS_TYPE_STRUCT, NULL, &entry) &&
         dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &width) &&
         dbus_message_iter_append_basic(&entry, DBUS_TYPE_INT32, &height) &&
         dbus_message_iter_open_container(&entry, DBUS_TYPE_ARRAY, "y", &bytes) &&
         dbus_message_iter_append_fixed_array(&bytes, DBUS_TYPE_BYTE, &data, length) &&
         dbus_message_iter_close_container(&entry, &bytes) &&
         dbus_message_iter_close_container(pictures, &entry);
}

/* A variant holding IconPixmap, a(iiay). */
static dbus_bool_t append_icon_pixmap(DBusMessageIter* out) {
  DBusMessageIter variant, pictures;
  return dbus_message_iter_open_container(out, DBUS_TYPE_VARIANT, "a(iiay)", &variant) &&
         dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "(iiay)", &pictures) &&
         append_entry(&pictures, kTinySide, tiny_icon) &&
         append_entry(&pictures, kSmallSide, small_icon) &&
         append_entry(&pictures, kLargeSide, large_icon) &&
         dbus_message_iter_close_container(&variant, &pictures) &&
         dbus_message_iter_close_container(out, &variant);
}

static dbus_bool_t append_string_variant(DBusMessageIter* out, const char* value) {
  DBusMessageIter variant;
  return dbus_message_iter_open_container(out, DBUS_TYPE_VARIANT, "s", &variant) &&
         dbus_message_iter_append_basic(&variant, DBUS_TYPE_STRING, &value) &&
         dbus_message_iter_close_container(out, &variant);
}

/* GetAll: IconPixmap and the few text properties every host looks at, nothing more. */
static dbus_bool_t append_all(DBusMessageIter* out) {
  static const char* const texts[][2] = {{"Category", "ApplicationStatus"},
                                         {"Id", "fracticon_tray_floor"},
                                         {"Title", "fracticon_tray_floor"},
                                         {"Status", "Active"}};
  DBusMessageIter all, entry;
  if (!dbus_message_iter_open_container(out, DBUS_TYPE_ARRAY, "{sv}", &all)) return FALSE;
  for (size_t i = 0; i < sizeof texts / sizeof texts[0]; ++i) {
    if (!dbus_message_iter_open_container(&all, DBUS_TYPE_DICT_ENTRY, NULL, &entry) ||
        !dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &texts[i][0]) ||
        !append_string_variant(&entry, texts[i][1]) ||
        !dbus_message_iter_close_container(&all, &entry)) {
      return FALSE;
    }
  }
  static const char* const icon_pixmap = "IconPixmap";
  return dbus_message_iter_open_container(&all, DBUS_TYPE_DICT_ENTRY, NULL, &entry) &&
         dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &icon_pixmap) &&
         append_icon_pixmap(&entry) && dbus_message_iter_close_container(&all, &entry) &&
         dbus_message_iter_close_container(out, &all);
}

static void send_message(DBusConnection* c, DBusMessage* message) {
  if (message == NULL) return;
  dbus_connection_send(c, message, NULL);
  dbus_message_unref(message);
}

/* Method calls to /StatusNotifierItem: Properties.Get and GetAll; libdbus answers anything else
 * with UnknownMethod. */
static DBusHandlerResult item_message(DBusConnection* c, DBusMessage* call, void* data) {
  (void)data;
  const char* interface = NULL;
  const char* name = NULL;
  if (dbus_message_is_method_call(call, kProperties, "Get") &&
      dbus_message_get_args(call, NULL, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                            DBUS_TYPE_INVALID)) {
    if (strcmp(name, "IconPixmap") != 0) {
      send_message(c,
                   dbus_message_new_error(call, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property"));
      return DBUS_HANDLER_RESULT_HANDLED;
    }
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter out;
    if (reply == NULL) return DBUS_HANDLER_RESULT_NEED_MEMORY;
    dbus_message_iter_init_append(reply, &out);
    if (append_icon_pixmap(&out)) {
      send_message(c, reply);
      ++pixmaps_sent;
    } else {
      dbus_message_unref(reply);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  if (dbus_message_is_method_call(call, kProperties, "GetAll") &&
      dbus_message_get_args(call, NULL, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)) {
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter out;
    if (reply == NULL) return DBUS_HANDLER_RESULT_NEED_MEMORY;
    dbus_message_iter_init_append(reply, &out);
    if (append_all(&out)) {
      send_message(c, reply);
    } else {
      dbus_message_unref(reply);
    }
    return DBUS_HANDLER_RESULT_HANDLED;
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

/* The socket's watches are kept, never polled: the tick handles them (one read that may find
 * nothing costs less than a poll first). */
static dbus_bool_t add_watch(DBusWatch* watch, void* data) {
  (void)data;
  const unsigned flags = dbus_watch_get_flags(watch);
  if (flags & DBUS_WATCH_READABLE) read_watch = watch;
  if (flags & DBUS_WATCH_WRITABLE) write_watch = watch;
  return TRUE;
}

static void remove_watch(DBusWatch* watch, void* data) {
  (void)data;
  if (read_watch == watch) read_watch = NULL;
  if (write_watch == watch) write_watch = NULL;
}

/* Reads what has come, answers it, writes what waits; never waits itself. */
static void pump(DBusConnection* c) {
  if (write_watch != NULL && dbus_connection_has_messages_to_send(c) &&
      dbus_watch_get_enabled(write_watch)) {
    dbus_watch_handle(write_watch, DBUS_WATCH_WRITABLE);
  }
  if (read_watch != NULL && dbus_watch_get_enabled(read_watch)) {
    dbus_watch_handle(read_watch, DBUS_WATCH_READABLE);
  }
  while (dbus_connection_dispatch(c) == DBUS_DISPATCH_DATA_REMAINS) {
  }
}

static DBusConnection* connect_item(char* service, size_t size, DBusPendingCall** registration) {
  const char* address = getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == NULL || *address == '\0') {
    fputs("fracticon_tray_floor: DBUS_SESSION_BUS_ADDRESS is not set\n", stderr);
    return NULL;
  }
  DBusError error;
  dbus_error_init(&error);
  DBusConnection* c = dbus_connection_open_private(address, &error);
  if (c == NULL || !dbus_bus_register(c, &error)) {
    fprintf(stderr, "fracticon_tray_floor: cannot connect to the session bus: %s\n",
            error.message != NULL ? error.message : "out of memory");
    return NULL;
  }
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  snprintf(service, size, "org.kde.StatusNotifierItem-%ld-1", (long)getpid());
  if (dbus_bus_request_name(c, service, DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
      DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
    fprintf(stderr, "fracticon_tray_floor: cannot own %s\n", service);
    return NULL;
  }
  static const DBusObjectPathVTable vtable = {NULL, item_message, NULL, NULL, NULL, NULL};
  if (!dbus_connection_register_object_path(c, kItemPath, &vtable, NULL) ||
      !dbus_connection_set_watch_functions(c, add_watch, remove_watch, NULL, NULL, NULL)) {
    fputs("fracticon_tray_floor: out of memory\n", stderr);
    return NULL;
  }
  /* Not waited for: the host reads IconPixmap before it answers, and that read is only answered
   * at the next tick. */
  DBusMessage* call =
      dbus_message_new_method_call(kWatcher, kWatcherPath, kWatcher, "RegisterStatusNotifierItem");
  const char* name = service;
  if (call == NULL || !dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) ||
      !dbus_connection_send_with_reply(c, call, registration, DBUS_TIMEOUT_USE_DEFAULT) ||
      *registration == NULL) {
    fputs("fracticon_tray_floor: cannot register with the watcher\n", stderr);
    return NULL;
  }
  dbus_message_unref(call);
  return c;
}

/* Stops the program when the watcher refused the item or is not on the bus: nothing would read. */
static int registration_failed(DBusPendingCall** registration) {
  if (*registration == NULL || !dbus_pending_call_get_completed(*registration)) return 0;
  DBusMessage* reply = dbus_pending_call_steal_reply(*registration);
  dbus_pending_call_unref(*registration);
  *registration = NULL;
  const int failed =
      reply == NULL || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN;
  if (failed) {
    fprintf(stderr, "fracticon_tray_floor: RegisterStatusNotifierItem failed: %s\n",
            reply != NULL && dbus_message_get_error_name(reply) != NULL
                ? dbus_message_get_error_name(reply)
                : "no reply");
  }
  if (reply != NULL) dbus_message_unref(reply);
  return failed;
}

int main(int argc, char** argv) {
  int idle;
  long seconds;
  if (parse_floor_arguments(argc, argv, "fracticon_tray_floor", &idle, &seconds) != 0) return 2;
  DBusConnection* c = NULL;
  DBusPendingCall* registration = NULL;
  if (!idle) {
    char service[64];
    fill_icons(0);
    c = connect_item(service, sizeof service, &registration);
    if (c == NULL) return 1;
  }

  const int timer = open_frame_timer("fracticon_tray_floor");
  if (timer < 0) return 1;
  const long frames = seconds * 20;
  uint32_t frame = 0;
  while (frames == 0 || frame < (uint32_t)frames) {
    if (!wait_for_frame(timer)) continue;
    ++frame;
    if (idle) continue;
    fill_icons(frame);
    /* The reads that followed the last NewIcon get this frame. */
    pump(c);
    if (!dbus_connection_get_is_connected(c)) {
      fputs("fracticon_tray_floor: the session bus went away\n", stderr);
      return 1;
    }
    if (registration_failed(&registration)) return 1;
    /* A bus that has not yet taken the last frames gets no more until it has. */
    if (!dbus_connection_has_messages_to_send(c)) {
      send_message(c, dbus_message_new_signal(kItemPath, kItemInterface, "NewIcon"));
    }
  }
  printf("frames %lu pixmaps_sent %ld\n", (unsigned long)frame, pixmaps_sent);
  if (c != NULL) {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
  return 0;
}
