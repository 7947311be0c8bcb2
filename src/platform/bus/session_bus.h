// A connection of our own to the user's session D-Bus, through sd-bus (libsystemd), driven from
// the Qt event loop: its socket is watched with QSocketNotifiers for what sd_bus_get_events asks,
// and its next deadline (a call's timeout, the authentication's) with a single-shot QTimer, each
// set again after every dispatch. No thread of our own.
//
// The bus is a peer that may be slow, hostile or gone, and nothing here ever waits for it:
// - connecting neither blocks nor waits: sd-bus's socket is non-blocking (a bus whose queue of
//   connections is full refuses at once), and the authentication and Hello go as any other
//   traffic, so a bus that accepts and never answers holds up nothing;
// - each dispatch answers at most kMaxPerDispatch messages, then lets the event loop run;
// - while more than kMaxOutgoing bytes wait to be written, no further call is read (sd-bus reads
//   one message at a time, and only when asked to), so a peer that does not read its replies
//   cannot grow our memory past that; our own signals (small, a few a frame) stop only at
//   kMaxOutgoingSignals, so that many callers' answers that the bus takes at its own pace never
//   hold them up, and a bus that takes nothing gets no more;
// - a lost connection is opened again, after 0.25 s, then twice as long each time up to 8 s, and
//   the served objects and watched names come back with it.
#pragma once

#include <systemd/sd-bus.h>

#include <QSocketNotifier>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fracticon::platform {

class SessionBus {
 public:
  using Clock = std::chrono::steady_clock;
  // Writes a message's arguments; a negative errno when sd-bus refused one (out of memory).
  using Writer = std::function<int(sd_bus_message*)>;
  // Gets a call's reply or error, or nullptr when none came (see call()).
  using Done = std::function<void(sd_bus_message* reply)>;
  // Sees each method call to a served path before its vtable does: true when it answered the call
  // (or keeps it to answer later), false to leave it to the vtable.
  using First = std::function<bool(sd_bus_message* call)>;

  // Bounds on what one peer can make us hold (see above).
  static constexpr std::size_t kMaxOutgoing = 1 << 20;
  static constexpr std::size_t kMaxOutgoingSignals = 2 << 20;
  static constexpr int kMaxPerDispatch = 256;
  // How long connecting may take before it counts as unanswered.
  static constexpr std::chrono::milliseconds kAnswerTimeout{1500};
  // How long our own calls wait for their answer.
  static constexpr std::chrono::milliseconds kCallTimeout{25'000};

  enum class State {
    kConnecting,  // the first attempt has not finished yet, within kAnswerTimeout
    kNoAnswer,    // an attempt is taking longer than kAnswerTimeout: the bus does not answer
    kRefused,     // the last attempt failed (no bus at the address, or it shut us out)
    kConnected,
  };

  // The user's session bus, being connected to; nullptr when none is known. Only an address given
  // in DBUS_SESSION_BUS_ADDRESS or the bus at $XDG_RUNTIME_DIR/bus count: never one started for
  // the X display (autolaunch), which would outlive us.
  static std::unique_ptr<SessionBus> open();
  // The address open() connects to (the same rules), "" when none is known.
  static std::string user_address();
  // A new client connection to `address`, started without waiting for the bus: the authentication
  // and Hello go as any other traffic. A negative errno when it could not start; nothing is left
  // open then.
  static int start_client(const std::string& address, sd_bus** started);

  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  State state() const;
  bool connected() const { return state() == State::kConnected; }
  const std::string& address() const { return address_; }
  // Our name on the bus, "" while not connected (known since Hello: no waiting).
  std::string unique_name() const;

  // Runs from a dispatch each time a connection comes up, the first and every later one: the
  // place to ask for names and to register with others again.
  void on_connected(std::function<void()> connected) { on_connected_ = std::move(connected); }

  // Calls `changed(owner)` whenever `name` gets, changes or loses an owner on the current
  // connection: `owner` is the owner's unique name, "" when there is none (so too when the
  // connection goes).
  void watch_name(const char* name, std::function<void(const std::string& owner)> changed);

  // Calls `received(signal)` for each signal the match rule `rule` lets through, on this and
  // every later connection, until unwatch_signal() with the number it returns.
  using WatchId = std::uint64_t;
  WatchId watch_signal(std::string rule, std::function<void(sd_bus_message* signal)> received);
  void unwatch_signal(WatchId id);

  // Publishes `vtable` (which, with `userdata`, must outlive the bus) as `interface` at `path`,
  // with `first` ahead of it, on this and every later connection.
  void serve(const char* path, const char* interface, const sd_bus_vtable* vtable, void* userdata,
             First first);

  // Emits the signal `member` of `interface` at `path`, with the arguments `write` writes.
  // Dropped while not connected.
  void send_signal(const char* path, const char* interface, const char* member,
                   const Writer& write = {});
  // The same, sent to `destination` alone (a unique name): the bus hands it to no one else. `size`
  // is about what `write` writes, for the bounds above.
  void send_signal_to(const char* destination, const char* path, const char* interface,
                      const char* member, const Writer& write, std::size_t size);
  // Calls `member` of `interface` at `path` of `destination`; `done(reply)` runs from a dispatch
  // with the reply or error once it has come, or with nullptr when none came within
  // kCallTimeout, the connection went, or the call could not go out (then at once).
  void call(const char* destination, const char* path, const char* interface, const char* member,
            const Writer& write, Done done);
  // The same to the bus itself.
  void call_bus(const char* member, const Writer& write, Done done);
  // Asks the bus for `name` without queueing (a name we cannot have at once is not worth waiting
  // for); `done(true)` once it made us the name's owner, `done(false)` on anything else.
  void request_name(const std::string& name, std::function<void(bool owner)> done);

  // Replies to `call`: with the arguments `write` writes (none without it), about `size` bytes;
  // or with the error `error` and its text. Nothing goes out for a call that asked for no reply.
  void reply(sd_bus_message* call, const Writer& write = {}, std::size_t size = 0);
  void reply_error(sd_bus_message* call, const char* error, const char* text);

  // True while earlier messages still wait for the socket (the bus is slow to read them).
  bool backlogged() const { return !queued_.empty(); }
  // True while more than kMaxOutgoing bytes wait: no call is read until the bus has taken some.
  bool congested() const { return queued_bytes_ > kMaxOutgoing; }
  // True while more than kMaxOutgoingSignals bytes wait: the bus takes nothing, and should get no
  // signal of ours either.
  bool stalled() const { return queued_bytes_ > kMaxOutgoingSignals; }
  // A reply whose values a vtable getter writes is that much larger than most (see queue_size()).
  void reply_grows(std::size_t bytes) { growth_ += bytes; }

  // Answers what has come by now and writes what waits, never waiting; the event loop does the
  // same whenever the socket is ready.
  void dispatch();
  // While true, what comes is read only by dispatch() calls of the owner's (once a frame), not
  // as soon as it comes: a host's read after each NewIcon then costs no wake-up of its own.
  // Writes and deadlines are still served from the event loop.
  void read_only_when_dispatched(bool only);

 private:
  struct Pending;
  struct Served {
    SessionBus* bus;
    std::string path, interface;
    const sd_bus_vtable* vtable;
    void* userdata;
    First first;
  };
  struct SignalWatch {
    WatchId id;
    std::string rule;
    std::function<void(sd_bus_message*)> received;
    sd_bus_slot* slot = nullptr;  // its match on the current connection
  };

  explicit SessionBus(std::string address);
  void start_attempt();
  void retry_later();
  void take(sd_bus* bus);
  void came_up();
  void drop(bool tell);
  void arm();
  sd_bus_slot* add_match(const std::string& rule, sd_bus_message_handler_t handler, void* userdata);
  void send_written(sd_bus_message* signal, const Writer& write, std::size_t size);
  void send(sd_bus_message* message, std::size_t size);
  void queue_size(std::size_t size_of_new);
  static int first_handler(sd_bus_message* call, void* served, sd_bus_error*);
  static int reply_handler(sd_bus_message* reply, void* pending, sd_bus_error*);
  static int name_handler(sd_bus_message* signal, void* self, sd_bus_error*);
  static int signal_handler(sd_bus_message* signal, void* watch, sd_bus_error*);

  std::string address_;
  sd_bus* bus_ = nullptr;
  Clock::time_point attempt_started_{};
  std::chrono::milliseconds backoff_{250};
  bool refused_ = false;
  bool said_hello_ = false;  // the bus answered Hello: the connection is usable
  bool dispatching_ = false;
  bool read_when_dispatched_ = false;
  std::function<void()> on_connected_;
  QSocketNotifier read_{QSocketNotifier::Read};
  QSocketNotifier write_{QSocketNotifier::Write};
  QTimer deadline_;  // sd-bus's next timeout, and a dispatch left unfinished
  QTimer retry_;     // the next attempt to connect
  std::map<std::string, std::function<void(const std::string&)>> watched_names_;
  std::vector<std::unique_ptr<SignalWatch>> watched_signals_;
  WatchId next_watch_ = 1;
  std::vector<std::unique_ptr<Served>> served_;
  std::vector<sd_bus_slot*> slots_;  // this connection's objects and matches
  std::map<Pending*, std::unique_ptr<Pending>> calls_;
  // The sizes of the messages waiting to be written, oldest first (see queue_size()).
  std::deque<std::size_t> queued_;
  std::size_t queued_bytes_ = 0;
  std::size_t growth_ = 0;
};

}  // namespace fracticon::platform
