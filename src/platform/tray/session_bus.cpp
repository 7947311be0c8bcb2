#include "platform/tray/session_bus.h"

#include <poll.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "platform/tray/bus_names.h"

namespace fracticon::platform {
namespace {

using namespace bus_names;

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
  char* escaped = dbus_address_escape_value(socket.c_str());
  if (escaped == nullptr) return {};
  std::string result = std::string("unix:path=") + escaped;
  dbus_free(escaped);
  return result;
}

// True when `fd` can be read from (`events` POLLIN) or written to (POLLOUT) now.
bool ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (events | POLLHUP | POLLERR)) != 0;
}

void close_connection(DBusConnection* connection) {
  dbus_connection_close(connection);
  dbus_connection_unref(connection);
}

}  // namespace

// One connecting thread's outcome, shared with it: the thread may outlive its SessionBus.
struct SessionBus::Attempt {
  std::mutex mutex;
  bool finished = false;
  bool abandoned = false;
  DBusConnection* connection = nullptr;  // connected and said Hello; nullptr when it failed
};

std::string SessionBus::user_address() { return session_bus_address(); }

std::unique_ptr<SessionBus> SessionBus::open() {
  std::string address = session_bus_address();
  if (address.empty()) return nullptr;
  // The connecting thread and this one each use libdbus, never the same connection at once.
  if (!dbus_threads_init_default()) return nullptr;
  auto bus = std::unique_ptr<SessionBus>(new SessionBus(std::move(address)));
  bus->start_attempt();
  return bus;
}

SessionBus::SessionBus(std::string address) : address_(std::move(address)) {}

SessionBus::~SessionBus() {
  if (attempt_) {
    const std::lock_guard lock(attempt_->mutex);
    attempt_->abandoned = true;
    if (attempt_->connection != nullptr) close_connection(attempt_->connection);
    attempt_->connection = nullptr;
  }
  drop(false);
}

void SessionBus::start_attempt() {
  attempt_ = std::make_shared<Attempt>();
  attempt_started_ = Clock::now();
  // The blocking part of libdbus (connect, authenticate, Hello) on a thread of its own. It holds
  // the connection only until it hands it over; one left behind by us closes it itself.
  std::thread([attempt = attempt_, address = address_] {
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), nullptr);
    // A lost bus ends the tray icon's connection, not the program.
    if (connection != nullptr) dbus_connection_set_exit_on_disconnect(connection, FALSE);
    const std::lock_guard lock(attempt->mutex);
    attempt->finished = true;
    if (attempt->abandoned) {
      if (connection != nullptr) close_connection(connection);
    } else {
      attempt->connection = connection;
    }
  }).detach();
}

SessionBus::State SessionBus::state() const {
  if (connection_ != nullptr && said_hello_) return State::kConnected;
  if ((attempt_ || connection_ != nullptr) && Clock::now() - attempt_started_ > kAnswerTimeout) {
    return State::kNoAnswer;
  }
  if (refused_) return State::kRefused;
  return State::kConnecting;
}

void SessionBus::take(DBusConnection* connection) {
  connection_ = connection;
  said_hello_ = false;
  lost_ = false;
  dbus_connection_add_filter(connection_, &SessionBus::filter, this, nullptr);
  const auto add = [](DBusWatch* watch, void* self) -> dbus_bool_t {
    auto* bus = static_cast<SessionBus*>(self);
    const unsigned flags = dbus_watch_get_flags(watch);
    if (flags & DBUS_WATCH_READABLE) bus->read_watch_ = watch;
    if (flags & DBUS_WATCH_WRITABLE) bus->write_watch_ = watch;
    return TRUE;
  };
  const auto remove = [](DBusWatch* watch, void* self) {
    auto* bus = static_cast<SessionBus*>(self);
    if (bus->read_watch_ == watch) bus->read_watch_ = nullptr;
    if (bus->write_watch_ == watch) bus->write_watch_ = nullptr;
  };
  dbus_connection_set_watch_functions(connection_, add, remove, nullptr, this, nullptr);
  // Past this, libdbus stops reading until what came is answered: the peer waits, not our memory.
  dbus_connection_set_max_received_size(connection_, 8 << 20);
  static const DBusObjectPathVTable vtable = {
      nullptr, &SessionBus::object_message, nullptr, nullptr, nullptr, nullptr};
  for (const auto& [path, handler] : objects_) {
    dbus_connection_register_object_path(connection_, path.c_str(), &vtable, handler.get());
  }
  // Hello first, as the bus wants, and not waited for: libdbus's own (dbus_bus_register) would
  // block, holding a lock every other libdbus user in the process then waits for.
  call(dbus_message_new_method_call(kBus, kBusPath, kBus, "Hello"), [this](DBusMessage* reply) {
    const char* name = nullptr;
    if (reply == nullptr || dbus_message_get_type(reply) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
        !dbus_message_get_args(reply, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_INVALID) ||
        !dbus_bus_set_unique_name(connection_, name)) {
      lost_ = true;
      return;
    }
    said_hello_ = true;
    for (const auto& [watched, changed] : watched_names_) add_match(watched);
    for (const SignalWatch& watch : watched_signals_) add_rule(watch.rule);
    backoff_ = std::chrono::milliseconds(250);
    refused_ = false;
    if (on_connected_) on_connected_();
  });
}

void SessionBus::drop(bool tell) {
  if (connection_ == nullptr) return;
  // Our own calls end unanswered; their callbacks learn it, unless we are going.
  std::vector<std::function<void(DBusMessage*)>> unanswered;
  for (auto& [id, pending] : calls_) {
    dbus_pending_call_cancel(pending.call);
    dbus_pending_call_unref(pending.call);
    unanswered.push_back(std::move(pending.done));
  }
  calls_.clear();
  dbus_connection_set_watch_functions(connection_, nullptr, nullptr, nullptr, nullptr, nullptr);
  dbus_connection_remove_filter(connection_, &SessionBus::filter, this);
  for (const auto& [path, handler] : objects_) {
    dbus_connection_unregister_object_path(connection_, path.c_str());
  }
  read_watch_ = write_watch_ = nullptr;
  close_connection(connection_);
  connection_ = nullptr;
  said_hello_ = false;
  lost_ = false;
  if (tell) {
    for (auto& done : unanswered) done(nullptr);
  }
}

void SessionBus::add_match(const std::string& name) {
  add_rule(
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0='" +
      name + "'");
}

void SessionBus::add_rule(const std::string& rule) {
  dbus_bus_add_match(connection_, rule.c_str(), nullptr);  // no error wanted: no waiting
}

void SessionBus::watch_signal(const char* interface, const char* member, std::string rule,
                              std::function<void(DBusMessage* signal)> received) {
  if (said_hello_) add_rule(rule);
  watched_signals_.push_back({interface, member, std::move(rule), std::move(received)});
}

void SessionBus::watch_name(const char* name,
                            std::function<void(const std::string& owner)> changed) {
  watched_names_[name] = std::move(changed);
  if (said_hello_) add_match(name);
}

void SessionBus::serve(const char* path, ObjectHandler handler) {
  auto owned = std::make_unique<ObjectHandler>(std::move(handler));
  static const DBusObjectPathVTable vtable = {
      nullptr, &SessionBus::object_message, nullptr, nullptr, nullptr, nullptr};
  if (connection_ != nullptr) {
    dbus_connection_register_object_path(connection_, path, &vtable, owned.get());
  }
  objects_[path] = std::move(owned);
}

void SessionBus::send(DBusMessage* message) {
  if (message == nullptr) return;
  if (said_hello_) dbus_connection_send(connection_, message, nullptr);
  dbus_message_unref(message);
}

void SessionBus::call(DBusMessage* message, std::function<void(DBusMessage* reply)> done) {
  if (message == nullptr) return;
  DBusPendingCall* pending = nullptr;
  // libdbus's own timeout would need a timer of its own: the deadline is checked in pump().
  if (connection_ == nullptr ||
      !dbus_connection_send_with_reply(connection_, message, &pending, DBUS_TIMEOUT_INFINITE) ||
      pending == nullptr) {
    dbus_message_unref(message);
    done(nullptr);
    return;
  }
  dbus_message_unref(message);
  const std::uint64_t id = next_call_++;
  calls_[id] = Pending{pending, Clock::now() + kCallTimeout, std::move(done)};
  struct Tag {
    SessionBus* bus;
    std::uint64_t id;
  };
  dbus_pending_call_set_notify(
      pending,
      [](DBusPendingCall* finished, void* data) {
        const auto* tag = static_cast<Tag*>(data);
        const auto found = tag->bus->calls_.find(tag->id);
        if (found == tag->bus->calls_.end()) return;
        auto on_reply = std::move(found->second.done);
        tag->bus->calls_.erase(found);
        DBusMessage* reply = dbus_pending_call_steal_reply(finished);
        dbus_pending_call_unref(finished);
        on_reply(reply);
        if (reply != nullptr) dbus_message_unref(reply);
      },
      new Tag{this, id}, [](void* data) { delete static_cast<Tag*>(data); });
}

void SessionBus::expire_calls() {
  const auto now = Clock::now();
  std::vector<std::function<void(DBusMessage*)>> expired;
  for (auto it = calls_.begin(); it != calls_.end();) {
    if (it->second.deadline > now) {
      ++it;
      continue;
    }
    dbus_pending_call_cancel(it->second.call);
    dbus_pending_call_unref(it->second.call);
    expired.push_back(std::move(it->second.done));
    it = calls_.erase(it);
  }
  for (auto& done : expired) done(nullptr);
}

std::string SessionBus::unique_name() const {
  const char* name = connection_ != nullptr ? dbus_bus_get_unique_name(connection_) : nullptr;
  return name != nullptr ? name : "";
}

bool SessionBus::backlogged() const {
  return connection_ != nullptr && dbus_connection_has_messages_to_send(connection_);
}

bool SessionBus::congested() const {
  return connection_ != nullptr &&
         dbus_connection_get_outgoing_size(connection_) > static_cast<long>(kMaxOutgoing);
}

bool SessionBus::stalled() const {
  return connection_ != nullptr &&
         dbus_connection_get_outgoing_size(connection_) > static_cast<long>(kMaxOutgoingSignals);
}

void SessionBus::write_what_waits(int fd) {
  // libdbus writes about one message a handling: repeat while the socket takes more.
  while (write_watch_ != nullptr && backlogged() && dbus_watch_get_enabled(write_watch_) &&
         ready(fd, POLLOUT)) {
    if (!dbus_watch_handle(write_watch_, DBUS_WATCH_WRITABLE)) break;
  }
}

void SessionBus::pump() {
  if (connection_ == nullptr) {
    if (!attempt_) {
      if (Clock::now() >= next_attempt_) start_attempt();
      return;
    }
    DBusConnection* connection = nullptr;
    {
      const std::lock_guard lock(attempt_->mutex);
      if (!attempt_->finished) return;
      connection = std::exchange(attempt_->connection, nullptr);
    }
    attempt_.reset();
    if (connection == nullptr) {
      refused_ = true;
      next_attempt_ = Clock::now() + backoff_;
      backoff_ = std::min(backoff_ * 2, std::chrono::milliseconds(8000));
      return;
    }
    take(connection);
  }
  int fd = -1;
  dbus_connection_get_socket(connection_, &fd);
  // What the socket did not take last time goes first; then what has come is read (libdbus reads
  // 2 KiB a handling, so until the socket is empty) and answered, as long as our answers do not
  // pile up; and what the answers queued is written.
  write_what_waits(fd);
  std::size_t read = 0;
  while (!congested()) {
    if (dbus_connection_dispatch(connection_) == DBUS_DISPATCH_DATA_REMAINS) continue;
    // The first read goes without asking: one recvmsg that may find nothing costs less than a poll
    // first, and most frames bring one call.
    if (read_watch_ == nullptr || !dbus_watch_get_enabled(read_watch_) || read >= kMaxReadPerPump ||
        (read > 0 && !ready(fd, POLLIN))) {
      break;
    }
    dbus_watch_handle(read_watch_, DBUS_WATCH_READABLE);
    read += 2048;
    write_what_waits(fd);
    if (!dbus_connection_get_is_connected(connection_)) break;
  }
  write_what_waits(fd);
  expire_calls();
  if (lost_ || !dbus_connection_get_is_connected(connection_)) {
    const bool was_connected = said_hello_;
    drop(true);
    next_attempt_ = Clock::now() + backoff_;
    backoff_ = std::min(backoff_ * 2, std::chrono::milliseconds(8000));
    // Let the owners know their watched names are gone with the connection.
    if (was_connected) {
      for (const auto& [name, changed] : watched_names_) changed("");
    }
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
      if (watched != bus->watched_names_.end()) watched->second(new_owner);
    }
  }
  for (const SignalWatch& watch : bus->watched_signals_) {
    if (dbus_message_is_signal(message, watch.interface.c_str(), watch.member.c_str())) {
      watch.received(message);
    }
  }
  return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
}

DBusHandlerResult SessionBus::object_message(DBusConnection*, DBusMessage* message, void* handler) {
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL) {
    return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
  }
  (*static_cast<ObjectHandler*>(handler))(message);
  return DBUS_HANDLER_RESULT_HANDLED;
}

}  // namespace fracticon::platform
