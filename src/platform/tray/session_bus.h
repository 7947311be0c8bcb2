// A connection of our own to the user's session D-Bus, through libdbus, that is read and written
// only when its owner pumps it: once a frame, in the same wake-up as the frame, so that the tray's
// traffic (a host's read after each NewIcon) costs no wake-up and no thread of its own.
//
// The bus is a peer that may be slow, hostile or gone, and nothing here ever waits for it:
// - the socket is connected on a thread of its own (a bus whose queue of connections is full makes
//   connect() wait), at most one at a time; the authentication and Hello then go as any other
//   traffic, pumped, so a bus that accepts and never answers holds up nothing;
// - each pump reads until the socket is empty (at most kMaxReadPerPump bytes), answers what came,
//   and writes until the socket takes no more;
// - while more than kMaxOutgoing bytes wait to be written, no further call is read, so a peer that
//   does not read its replies cannot grow our memory past that and one pump's answers; our own
//   signals (small, a few a frame) stop only at kMaxOutgoingSignals, so that many callers' answers
//   that the bus takes at its own pace never hold them up, and a bus that takes nothing gets no
//   more;
// - a lost connection is opened again, after 0.25 s, then twice as long each time up to 8 s, and
//   the served objects and watched names come back with it.
#pragma once

#include <dbus/dbus.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/tray/dbus_writer.h"

namespace fracticon::platform {

class SessionBus {
 public:
  using Clock = std::chrono::steady_clock;

  // Answers a method call to one object path; every call gets its answer from the handler.
  using ObjectHandler = std::function<void(DBusMessage* call)>;

  // Bounds on what one peer can make us hold (see above).
  static constexpr std::size_t kMaxOutgoing = 1 << 20;
  static constexpr std::size_t kMaxOutgoingSignals = 2 << 20;
  static constexpr std::size_t kMaxReadPerPump = 16 << 20;
  // How long connecting, and any call of ours, may take before it counts as unanswered.
  static constexpr std::chrono::milliseconds kAnswerTimeout{1500};
  // How long our own calls wait for their answer (libdbus's own default).
  static constexpr std::chrono::milliseconds kCallTimeout{25'000};

  enum class State {
    kConnecting,  // the first attempt has not finished yet, within kAnswerTimeout
    kNoAnswer,    // an attempt is taking longer than kAnswerTimeout: the bus does not answer
    kRefused,     // the last attempt failed (no bus at the address, or it shut us out)
    kConnected,
  };

  // The user's session bus, being connected to; nullptr when none is known. Only an address given
  // in DBUS_SESSION_BUS_ADDRESS or the bus at $XDG_RUNTIME_DIR/bus count: libdbus would otherwise
  // start a bus of its own for the X display (autolaunch), one that would outlive us.
  static std::unique_ptr<SessionBus> open();
  // The address open() connects to (the same rules), "" when none is known.
  static std::string user_address();

  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  State state() const;
  bool connected() const { return state() == State::kConnected; }
  const std::string& address() const { return address_; }
  // Our name on the bus, "" while not connected (known since Hello: no waiting).
  std::string unique_name() const;

  // Runs from pump() each time a connection comes up, the first and every later one: the place to
  // ask for names and to register with others again.
  void on_connected(std::function<void()> connected) { on_connected_ = std::move(connected); }

  // Calls `changed(owner)` from pump() whenever `name` gets, changes or loses an owner on the
  // current connection: `owner` is the owner's unique name, "" when there is none (so too when the
  // connection goes).
  void watch_name(const char* name, std::function<void(const std::string& owner)> changed);

  // Calls `received(signal)` from pump() for each signal `interface`.`member` that the match rule
  // `rule` lets through, on this and every later connection.
  void watch_signal(const char* interface, const char* member, std::string rule,
                    std::function<void(DBusMessage* signal)> received);

  // Method calls to `path` go to `handler`, from pump(), on this and every later connection.
  void serve(const char* path, ObjectHandler handler);

  // Queues a message (a signal, a reply) and writes what the socket takes now, never waiting.
  // Dropped while not connected.
  void send(DBusMessage* message);
  // Sends a method call; `done(reply)` runs from pump() with the reply or error once it has come,
  // or with nullptr when none came within kCallTimeout, the connection went, or the call could
  // not go out (then at once).
  void call(DBusMessage* message, std::function<void(DBusMessage* reply)> done);
  // True while earlier messages still wait for the socket (the bus is slow to read them).
  bool backlogged() const;
  // True while more than kMaxOutgoing bytes wait: no call is read until the bus has taken some.
  bool congested() const;
  // True while more than kMaxOutgoingSignals bytes wait: the bus takes nothing, and should get no
  // signal of ours either.
  bool stalled() const;

  // Reads what has come, answers it, writes what waits, connects again when it is time; returns
  // at once, never waiting.
  void pump();

  // Replies to `call`: with the arguments `write` writes (none without it), or with the error
  // `error` and its text. Nothing goes out for a call that asked for no reply, nor a reply that
  // libdbus could not write for want of memory.
  void reply(DBusMessage* call, const std::function<void(DBusWriter&)>& write = {});
  void reply_error(DBusMessage* call, const char* error, const char* text);

 private:
  struct Attempt;
  struct Pending {
    DBusPendingCall* call;
    Clock::time_point deadline;
    std::function<void(DBusMessage*)> done;
  };

  explicit SessionBus(std::string address);
  void start_attempt();
  void take(DBusConnection* connection);
  void drop(bool tell);
  void write_what_waits(int fd);
  void expire_calls();
  void add_match(const std::string& name);
  void add_rule(const std::string& rule);
  static DBusHandlerResult filter(DBusConnection*, DBusMessage* message, void* self);
  static DBusHandlerResult object_message(DBusConnection*, DBusMessage* message, void* handler);

  std::string address_;
  DBusConnection* connection_ = nullptr;
  std::shared_ptr<Attempt> attempt_;  // while a connecting thread runs
  Clock::time_point attempt_started_{};
  Clock::time_point next_attempt_{};
  std::chrono::milliseconds backoff_{250};
  bool refused_ = false;
  bool said_hello_ = false;  // the bus answered Hello: the connection is usable
  bool lost_ = false;        // Hello failed: the connection goes at the end of this pump
  std::function<void()> on_connected_;
  // libdbus's watches on the socket: never polled, handled once a pump instead.
  DBusWatch* read_watch_ = nullptr;
  DBusWatch* write_watch_ = nullptr;
  std::map<std::string, std::function<void(const std::string&)>> watched_names_;
  struct SignalWatch {
    std::string interface, member, rule;
    std::function<void(DBusMessage*)> received;
  };
  std::vector<SignalWatch> watched_signals_;
  std::map<std::string, std::unique_ptr<ObjectHandler>> objects_;
  std::map<std::uint64_t, Pending> calls_;
  std::uint64_t next_call_ = 0;
};

}  // namespace fracticon::platform
