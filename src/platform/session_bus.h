// A connection of our own to the user's session D-Bus, through libdbus, that is read and written
// only when its owner pumps it: once a frame, in the same wake-up as the frame, so that the tray's
// traffic (a host's read after each NewIcon) costs no wake-up and no thread of its own.
#pragma once

#include <dbus/dbus.h>

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/dbus_writer.h"

namespace fracticon::platform {

class SessionBus {
 public:
  // Answers a method call to one object path; returns false for a call it does not know (the
  // caller then gets an UnknownMethod error).
  using ObjectHandler = std::function<bool(DBusMessage* call)>;

  // The user's session bus, or nullptr when there is none. Only an address given in
  // DBUS_SESSION_BUS_ADDRESS or the bus at $XDG_RUNTIME_DIR/bus count: libdbus would otherwise
  // start a bus of its own for the X display (autolaunch), one that would outlive us.
  static std::unique_ptr<SessionBus> connect();

  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // Until the bus goes away (the session ends, the daemon dies).
  bool connected() const;
  const char* unique_name() const;

  // Asks for a well-known name and waits for the answer; true when it is ours.
  bool request_name(const char* name);
  // Asks whether a name has an owner and waits for the answer.
  bool name_has_owner(const char* name);
  // Calls `changed(owned)` from pump() whenever `name` gets or loses an owner.
  void watch_name(const char* name, std::function<void(bool owned)> changed);

  // Method calls to `path` go to `handler`, from pump().
  void serve(const char* path, ObjectHandler handler);

  // Queues a message (a signal, a reply) and writes what the socket takes now, never waiting.
  void send(DBusMessage* message);
  // Sends a method call; `done(ok)` runs from pump() once the reply or error has come, or at once
  // with false when the call cannot go out.
  void call(DBusMessage* message, std::function<void(bool ok)> done);
  // True while earlier messages still wait for the socket (the bus is slow to read them).
  bool backlogged() const;

  // Reads what has come, answers it, writes what waits; returns at once, never waiting.
  void pump();

  // Replies to `call`: with the arguments `write` writes (none without it), or with the error
  // `error` and its text. Nothing goes out for a call that asked for no reply, nor a reply that
  // libdbus could not write for want of memory.
  void reply(DBusMessage* call, const std::function<void(DBusWriter&)>& write = {});
  void reply_error(DBusMessage* call, const char* error, const char* text);

 private:
  explicit SessionBus(DBusConnection* connection);
  static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* self);
  static DBusHandlerResult object_message(DBusConnection*, DBusMessage* message, void* handler);

  DBusConnection* connection_;
  // libdbus's watches on the socket: never polled, handled once a pump instead (a read there is one
  // recvmsg that may find nothing, cheaper than a poll first).
  DBusWatch* read_watch_ = nullptr;
  DBusWatch* write_watch_ = nullptr;
  std::map<std::string, std::function<void(bool)>> watched_names_;
  std::map<std::string, std::unique_ptr<ObjectHandler>> objects_;
};

}  // namespace fracticon::platform
