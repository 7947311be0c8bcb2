/*
 * Runs a private libdbus connection without an event loop. libdbus hands its socket watches to the
 * constructor's callbacks, and pump() works them by hand and then dispatches, so name watchers,
 * served objects and finished calls run on the stack of whoever pumps. send() and call() take over
 * the caller's reference to a message, while reply() and reply_error() only borrow the call they
 * answer. request_name() and name_has_owner() block for their answer instead. Failures show only
 * in return values, since no libdbus call here is given an error to fill.
 */
#include "platform/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace fracticon::platform {
namespace {

constexpr char kBus[] = "org.freedesktop.DBus";
constexpr char kBusPath[] = "/org/freedesktop/DBus";
constexpr int kCallTimeoutMs = 25'000;  // libdbus's own default for a method call

// A variable that is present but empty counts as missing, so an empty DBUS_SESSION_BUS_ADDRESS
// still falls through to XDG_RUNTIME_DIR.
bool set(const char* value) { return value != nullptr && *value != '\0'; }

// The address of the user's session bus, or "" when none is known.
std::string session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (set(address)) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!set(runtime)) return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat status {};
  if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
  // In a D-Bus address, characters such as ',' and ';' are separators, so the path is escaped:
  // /run/user/1000/bus stays as it is, but a space would become %20. The result comes from
  // libdbus's allocator and must go back through dbus_free.
  char* escaped = dbus_address_escape_value(socket.c_str());
  if (escaped == nullptr) return {};
  std::string result = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return result;
}

// Sends `call` to the bus daemon and waits for its reply; nullptr on error.
DBusMessage* ask_bus(DBusConnection* connection, DBusMessage* call) {
  // Null here means the message could not be built; accepting it lets callers pass a failed
  // allocation straight through.
  if (call == nullptr) return nullptr;
  DBusMessage* reply =
      dbus_connection_send_with_reply_and_block(connection, call, kCallTimeoutMs, nullptr);
  // The caller's reference ends here whether or not a reply came. An error reply also comes back
  // as nullptr.
  dbus_message_unref(call);
  return reply;
}

}  // namespace

std::unique_ptr<SessionBus> SessionBus::connect() {
  const std::string address = session_bus_address();
  if (address.empty()) return nullptr;
  // Private, so no other user of libdbus in the process shares it: its filter and watches are
  // ours, and it may be closed, which a shared connection must not be.
  DBusConnection* connection = dbus_connection_open_private(address.c_str(), nullptr);
  if (connection == nullptr) return nullptr;
  // A lost bus ends the tray icon, not the program.
  dbus_connection_set_exit_on_disconnect(connection, FALSE);
  // Registering waits for the daemon to assign the unique name, which has to happen before other
  // messages are sent. On failure the connection is closed before its last reference goes, as
  // libdbus requires of a private one.
  if (!dbus_bus_register(connection, nullptr)) {
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
    return nullptr;
  }
  return std::unique_ptr<SessionBus>(new SessionBus(connection));
}

SessionBus::SessionBus(DBusConnection* connection) : connection_(connection) {
  dbus_connection_add_filter(connection_, &SessionBus::filter, this, nullptr);
  // libdbus calls this at once for watches that already exist, so both pointers can be filled
  // before the constructor returns. One watch carrying both flags fills both.
  const auto add = [](DBusWatch* watch, void* self) -> dbus_bool_t {
    auto* bus = static_cast<SessionBus*>(self);
    const unsigned flags = dbus_watch_get_flags(watch);
    if (flags & DBUS_WATCH_READABLE) bus->read_watch_ = watch;
    if (flags & DBUS_WATCH_WRITABLE) bus->write_watch_ = watch;
    return TRUE;
  };
  // Clears only a pointer that still names this watch, so removing an old watch cannot drop its
  // successor, and pump() never handles a freed one.
  const auto remove = [](DBusWatch* watch, void* self) {
    auto* bus = static_cast<SessionBus*>(self);
    if (bus->read_watch_ == watch) bus->read_watch_ = nullptr;
    if (bus->write_watch_ == watch) bus->write_watch_ = nullptr;
  };
  dbus_connection_set_watch_functions(connection_, add, remove, nullptr, this, nullptr);
}

SessionBus::~SessionBus() {
  // The callbacks, the filter and the object paths hold raw pointers into this object, so all are
  // detached while the members still exist and before the connection closes.
  dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
  dbus_connection_remove_filter(connection_, &SessionBus::filter, this);
  for (const auto& [path, handler] : objects_) {
    dbus_connection_unregister_object_path(connection_, path.c_str());
  }
  dbus_connection_close(connection_);
  dbus_connection_unref(connection_);
}

bool SessionBus::connected() const { return dbus_connection_get_is_connected(connection_); }

const char* SessionBus::unique_name() const { return dbus_bus_get_unique_name(connection_); }

bool SessionBus::request_name(const char* name) {
  // Without queueing, a name held by another process gives false at once instead of a place in
  // line that could make it ours later.
  return dbus_bus_request_name(connection_, name, DBUS_NAME_FLAG_DO_NOT_QUEUE, nullptr) ==
         DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER;
}

bool SessionBus::name_has_owner(const char* name) {
  DBusMessage* call = dbus_message_new_method_call(kBus, kBusPath, kBus, "NameHasOwner");
  if (call != nullptr) dbus_message_append_args(call, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID);
  DBusMessage* reply = ask_bus(connection_, call);
  if (reply == nullptr) return false;
  dbus_bool_t owned = FALSE;
  if (!dbus_message_get_args(reply, nullptr, DBUS_TYPE_BOOLEAN, &owned, DBUS_TYPE_INVALID)) {
    owned = FALSE;
  }
  dbus_message_unref(reply);
  return owned;
}

void SessionBus::watch_name(const char* name, std::function<void(bool owned)> changed) {
  // One callback is kept for each name; a later watch replaces it. The present owner is not
  // reported, only changes, so name_has_owner() has to be asked for the starting state.
  watched_names_[name] = std::move(changed);
  const std::string rule = std::string(
                               "type='signal',sender='org.freedesktop.DBus',"
                               "interface='org.freedesktop.DBus',member='NameOwnerChanged',"
                               "arg0='") +
                           name + "'";
  dbus_bus_add_match(connection_, rule.c_str(), nullptr);  // no error wanted: no waiting
}

void SessionBus::serve(const char* path, ObjectHandler handler) {
  // libdbus keeps the bare address of the handler, so it lives in its own heap block, which stays
  // put when the pointer moves into the map.
  auto owned = std::make_unique<ObjectHandler>(std::move(handler));
  static const DBusObjectPathVTable vtable = {
      nullptr, &SessionBus::object_message, nullptr, nullptr, nullptr, nullptr};
  if (dbus_connection_register_object_path(connection_, path, &vtable, owned.get())) {
    objects_[path] = std::move(owned);
  }
}

void SessionBus::send(DBusMessage* message) {
  if (message == nullptr) return;
  dbus_connection_send(connection_, message, nullptr);
  dbus_message_unref(message);
}

void SessionBus::call(DBusMessage* message, std::function<void(bool ok)> done) {
  if (message == nullptr) return;
  DBusPendingCall* pending = nullptr;
  // On a closed connection libdbus can return TRUE yet leave the pending call null, so both are
  // tested. `done` then runs before call() returns.
  if (!dbus_connection_send_with_reply(connection_, message, &pending, kCallTimeoutMs) ||
      pending == nullptr) {
    dbus_message_unref(message);
    done(false);
    return;
  }
  dbus_message_unref(message);
  // Outlives this function on the heap; the free function passed below deletes it with the pending
  // call.
  auto* callback = new std::function<void(bool)>(std::move(done));
  dbus_pending_call_set_notify(
      pending,
      [](DBusPendingCall* finished, void* data) {
        DBusMessage* reply = dbus_pending_call_steal_reply(finished);
        const bool ok =
            reply != nullptr && dbus_message_get_type(reply) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
        if (reply != nullptr) dbus_message_unref(reply);
        (*static_cast<std::function<void(bool)>*>(data))(ok);
      },
      callback, [](void* data) { delete static_cast<std::function<void(bool)>*>(data); });
  // Nothing is read before the next pump(), so the reply cannot have come yet.
  dbus_pending_call_unref(pending);
}

bool SessionBus::backlogged() const { return dbus_connection_has_messages_to_send(connection_); }

void SessionBus::pump() {
  if (!connected()) return;
  // What the socket did not take last time goes first; then all that has come is read (libdbus
  // reads until the socket is empty) and answered. Answers are written as they are sent.
  if (write_watch_ != nullptr && backlogged() && dbus_watch_get_enabled(write_watch_)) {
    dbus_watch_handle(write_watch_, DBUS_WATCH_WRITABLE);
  }
  if (read_watch_ != nullptr && dbus_watch_get_enabled(read_watch_)) {
    dbus_watch_handle(read_watch_, DBUS_WATCH_READABLE);
  }
  // Each dispatch handles at most one message, so the loop empties the queue that the read above
  // filled.
  while (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) {
  }
}

void SessionBus::reply(DBusMessage* call, const std::function<void(DBusWriter&)>& write) {
  if (dbus_message_get_no_reply(call)) return;
  DBusMessage* message = dbus_message_new_method_return(call);
  if (message == nullptr) return;
  DBusWriter out(message);
  if (write) write(out);
  if (out.ok()) {
    send(message);
  } else {
    // send() would have released the reply; an incomplete one never gets there, so it is released
    // here.
    dbus_message_unref(message);
  }
}

void SessionBus::reply_error(DBusMessage* call, const char* error, const char* text) {
  if (dbus_message_get_no_reply(call)) return;
  send(dbus_message_new_error(call, error, text));
}

DBusHandlerResult SessionBus::filter(DBusConnection*, DBusMessage* message, void* self) {
  auto* bus = static_cast<SessionBus*>(self);
  if (dbus_message_is_signal(message, kBus, "NameOwnerChanged") &&
      dbus_message_has_sender(message, kBus)) {
    const char* name = nullptr;
    const char* old_owner = nullptr;
    const char* new_owner = nullptr;
    if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING,
                              &old_owner, DBUS_TYPE_STRING, &new_owner, DBUS_TYPE_INVALID)) {
      const auto watched = bus->watched_names_.find(name);
      // An empty new owner means the name was lost: owners ":1.5" then "" give false, "" then
      // ":1.9" give true, and so does a handover from ":1.5" to ":1.9".
      if (watched != bus->watched_names_.end()) watched->second(*new_owner != '\0');
    }
  }
  // Returned even for a matched signal, so the filter only listens and later handlers still see
  // the message.
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

DBusHandlerResult SessionBus::object_message(DBusConnection*, DBusMessage* message, void* handler) {
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  // Not handled: libdbus answers with UnknownMethod.
  return (*static_cast<ObjectHandler*>(handler))(message) ? DBUS_HANDLER_RESULT_HANDLED
                                                          : DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

}  // namespace fracticon::platform
