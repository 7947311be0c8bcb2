#include "platform/bus/session_bus.h"

#include <poll.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/bus/bus_names.h"

namespace fracticon::platform {
namespace {

using namespace bus_names;

bool set(const char* value) { return value != nullptr && *value != '\0'; }

// A value in a D-Bus address: bytes other than these few go as %XX.
std::string escape_address_value(const std::string& value) {
  std::string escaped;
  for (const unsigned char c : value) {
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
        std::strchr("-_/.\\*", c) != nullptr) {
      escaped += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02x", c);
      escaped += hex;
    }
  }
  return escaped;
}

// The address of the user's session bus, or "" when none is known.
std::string session_bus_address() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (set(address)) return address;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!set(runtime)) return {};
  const std::string socket = std::string(runtime) + "/bus";
  struct stat status {};
  if (::stat(socket.c_str(), &status) != 0 || !S_ISSOCK(status.st_mode)) return {};
  return "unix:path=" + escape_address_value(socket);
}

// True when `fd` can be written to now.
bool writable(int fd) {
  pollfd entry{fd, POLLOUT, 0};
  return ::poll(&entry, 1, 0) == 1 && (entry.revents & (POLLOUT | POLLHUP | POLLERR)) != 0;
}

// What a message that sd-bus queued itself is taken to weigh: its own replies (to Introspect, to
// a property read, its errors) are all below this but the descriptions, which are a few KiB.
constexpr std::size_t kSmallMessage = 1024;

constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kIntrospectable[] = "org.freedesktop.DBus.Introspectable";
constexpr char kPeer[] = "org.freedesktop.DBus.Peer";

// The usec sd-bus takes for our timeout.
std::uint64_t usec(std::chrono::milliseconds time) {
  return static_cast<std::uint64_t>(time.count()) * 1000;
}

}  // namespace

// One call of ours waiting for its answer.
struct SessionBus::Pending {
  SessionBus* bus;
  sd_bus_slot* slot = nullptr;
  Clock::time_point deadline;
  Done done;
};

std::string SessionBus::user_address() { return session_bus_address(); }

std::unique_ptr<SessionBus> SessionBus::open() {
  std::string address = session_bus_address();
  if (address.empty()) return nullptr;
  auto bus = std::unique_ptr<SessionBus>(new SessionBus(std::move(address)));
  bus->start_attempt();
  return bus;
}

SessionBus::SessionBus(std::string address) : address_(std::move(address)) {
  QObject::connect(&read_, &QSocketNotifier::activated, [this] { dispatch(); });
  QObject::connect(&write_, &QSocketNotifier::activated, [this] { dispatch(); });
  deadline_.setSingleShot(true);
  QObject::connect(&deadline_, &QTimer::timeout, [this] { dispatch(); });
  retry_.setSingleShot(true);
  QObject::connect(&retry_, &QTimer::timeout, [this] { start_attempt(); });
}

SessionBus::~SessionBus() { drop(false); }

int SessionBus::start_client(const std::string& address, sd_bus** started) {
  sd_bus* bus = nullptr;
  int r = sd_bus_new(&bus);
  if (r >= 0) r = sd_bus_set_address(bus, address.c_str());
  // Hello, as the bus wants: sd-bus sends it once authenticated, and does not wait for it.
  if (r >= 0) r = sd_bus_set_bus_client(bus, 1);
  // A lost bus ends the connection, not the program (sd-bus's default, said here).
  if (r >= 0) r = sd_bus_set_exit_on_disconnect(bus, 0);
  if (r >= 0) r = sd_bus_start(bus);
  if (r < 0) {
    sd_bus_close_unref(bus);
    bus = nullptr;
  }
  *started = bus;
  return r;
}

void SessionBus::start_attempt() {
  attempt_started_ = Clock::now();
  sd_bus* bus = nullptr;
  if (start_client(address_, &bus) < 0) {
    refused_ = true;
    retry_later();
    return;
  }
  take(bus);
}

void SessionBus::retry_later() {
  retry_.start(backoff_);
  backoff_ = std::min(backoff_ * 2, std::chrono::milliseconds(8000));
}

SessionBus::State SessionBus::state() const {
  if (bus_ != nullptr && said_hello_) return State::kConnected;
  if (bus_ != nullptr && Clock::now() - attempt_started_ > kAnswerTimeout) return State::kNoAnswer;
  if (refused_) return State::kRefused;
  return State::kConnecting;
}

void SessionBus::take(sd_bus* bus) {
  bus_ = bus;
  said_hello_ = false;
  for (const auto& served : served_) {
    sd_bus_slot* slot = nullptr;
    if (sd_bus_add_object(bus_, &slot, served->path.c_str(), &SessionBus::first_handler,
                          served.get()) >= 0) {
      slots_.push_back(slot);
    }
    if (sd_bus_add_object_vtable(bus_, &slot, served->path.c_str(), served->interface.c_str(),
                                 served->vtable, served->userdata) >= 0) {
      slots_.push_back(slot);
    }
  }
  const int fd = sd_bus_get_fd(bus_);
  read_.setSocket(fd);
  write_.setSocket(fd);
  arm();
}

void SessionBus::came_up() {
  said_hello_ = true;
  for (const auto& [name, changed] : watched_names_) {
    slots_.push_back(
        add_match(std::string("type='signal',sender='org.freedesktop.DBus',interface='") + kBus +
                      "',member='NameOwnerChanged',arg0='" + name + "'",
                  &SessionBus::name_handler, this));
  }
  for (const auto& watch : watched_signals_) {
    watch->slot = add_match(watch->rule, &SessionBus::signal_handler, watch.get());
  }
  backoff_ = std::chrono::milliseconds(250);
  refused_ = false;
  if (on_connected_) on_connected_();
}

void SessionBus::drop(bool tell) {
  if (bus_ == nullptr) return;
  read_.setEnabled(false);
  write_.setEnabled(false);
  read_.setSocket(-1);
  write_.setSocket(-1);
  deadline_.stop();
  // Our own calls end unanswered; their callbacks learn it, unless we are going.
  std::vector<Done> unanswered;
  for (auto& [key, pending] : calls_) {
    sd_bus_slot_unref(pending->slot);
    unanswered.push_back(std::move(pending->done));
  }
  calls_.clear();
  for (sd_bus_slot* slot : slots_) sd_bus_slot_unref(slot);
  slots_.clear();
  for (const auto& watch : watched_signals_) watch->slot = sd_bus_slot_unref(watch->slot);
  sd_bus_close_unref(bus_);
  bus_ = nullptr;
  queued_.clear();
  queued_bytes_ = growth_ = 0;
  const bool was_connected = std::exchange(said_hello_, false);
  if (!tell) return;
  for (auto& done : unanswered) done(nullptr);
  // Let the owners know their watched names are gone with the connection.
  if (was_connected) {
    for (const auto& [name, changed] : watched_names_) changed("");
  }
}

sd_bus_slot* SessionBus::add_match(const std::string& rule, sd_bus_message_handler_t handler,
                                   void* userdata) {
  sd_bus_slot* slot = nullptr;
  // The bus's answer is not waited for, and its refusal (too many rules) ends nothing: without
  // an install callback of ours sd-bus would close the connection over it.
  const auto installed = [](sd_bus_message*, void*, sd_bus_error*) { return 0; };
  if (sd_bus_add_match_async(bus_, &slot, rule.c_str(), handler, installed, userdata) < 0) {
    return nullptr;
  }
  return slot;
}

SessionBus::WatchId SessionBus::watch_signal(std::string rule,
                                             std::function<void(sd_bus_message* signal)> received) {
  const WatchId id = next_watch_++;
  watched_signals_.push_back(
      std::make_unique<SignalWatch>(SignalWatch{id, std::move(rule), std::move(received)}));
  SignalWatch& watch = *watched_signals_.back();
  if (said_hello_) watch.slot = add_match(watch.rule, &SessionBus::signal_handler, &watch);
  return id;
}

void SessionBus::unwatch_signal(WatchId id) {
  const auto found = std::find_if(watched_signals_.begin(), watched_signals_.end(),
                                  [id](const auto& watch) { return watch->id == id; });
  if (found == watched_signals_.end()) return;
  // Unreferencing the slot removes the match from the bus too (sd-bus sends RemoveMatch).
  sd_bus_slot_unref((*found)->slot);
  watched_signals_.erase(found);
}

void SessionBus::watch_name(const char* name,
                            std::function<void(const std::string& owner)> changed) {
  watched_names_[name] = std::move(changed);
  if (said_hello_) {
    slots_.push_back(
        add_match(std::string("type='signal',sender='org.freedesktop.DBus',interface='") + kBus +
                      "',member='NameOwnerChanged',arg0='" + name + "'",
                  &SessionBus::name_handler, this));
  }
}

void SessionBus::serve(const char* path, const char* interface, const sd_bus_vtable* vtable,
                       void* userdata, First first) {
  served_.push_back(
      std::make_unique<Served>(Served{this, path, interface, vtable, userdata, std::move(first)}));
  if (bus_ == nullptr) return;
  sd_bus_slot* slot = nullptr;
  if (sd_bus_add_object(bus_, &slot, path, &SessionBus::first_handler, served_.back().get()) >= 0) {
    slots_.push_back(slot);
  }
  if (sd_bus_add_object_vtable(bus_, &slot, path, interface, vtable, userdata) >= 0) {
    slots_.push_back(slot);
  }
}

void SessionBus::queue_size(std::size_t size_of_new) {
  // sd-bus writes its queue in order and tells how many messages wait in it, not their size. The
  // sizes are kept here beside it: of the messages we queue ourselves, what we wrote into them;
  // of those sd-bus queues itself while it dispatches, kSmallMessage, and what a getter said it
  // added. A dispatch either writes from the queue or reads and answers a message, never both,
  // so a count that fell means the oldest went out, and one that rose, new ones came last.
  std::uint64_t waiting = 0;
  if (bus_ == nullptr || sd_bus_get_n_queued_write(bus_, &waiting) < 0) waiting = 0;
  while (queued_.size() > waiting) {
    queued_bytes_ -= queued_.front();
    queued_.pop_front();
  }
  bool first = true;
  while (queued_.size() < waiting) {
    const std::size_t size = first ? kSmallMessage + size_of_new + growth_ : kSmallMessage;
    queued_.push_back(size);
    queued_bytes_ += size;
    first = false;
    growth_ = 0;
  }
  if (queued_.empty()) growth_ = 0;
}

void SessionBus::send(sd_bus_message* message, std::size_t size) {
  queue_size(0);
  if (sd_bus_send(bus_, message, nullptr) >= 0) queue_size(size);
  sd_bus_message_unref(message);
  if (!dispatching_) arm();
}

void SessionBus::send_signal(const char* path, const char* interface, const char* member,
                             const Writer& write) {
  if (!said_hello_) return;
  sd_bus_message* signal = nullptr;
  if (sd_bus_message_new_signal(bus_, &signal, path, interface, member) < 0) return;
  send_written(signal, write, 0);
}

void SessionBus::send_signal_to(const char* destination, const char* path, const char* interface,
                                const char* member, const Writer& write, std::size_t size) {
  if (!said_hello_) return;
  sd_bus_message* signal = nullptr;
  if (sd_bus_message_new_signal(bus_, &signal, path, interface, member) < 0) return;
  if (sd_bus_message_set_destination(signal, destination) < 0) {
    sd_bus_message_unref(signal);
    return;
  }
  send_written(signal, write, size);
}

void SessionBus::send_written(sd_bus_message* signal, const Writer& write, std::size_t size) {
  if (write && write(signal) < 0) {
    sd_bus_message_unref(signal);
    return;
  }
  send(signal, size);
}

void SessionBus::call(const char* destination, const char* path, const char* interface,
                      const char* member, const Writer& write, Done done) {
  sd_bus_message* message = nullptr;
  if (bus_ == nullptr ||
      sd_bus_message_new_method_call(bus_, &message, destination, path, interface, member) < 0) {
    done(nullptr);
    return;
  }
  if (write && write(message) < 0) {
    sd_bus_message_unref(message);
    done(nullptr);
    return;
  }
  auto pending = std::make_unique<Pending>(Pending{this, nullptr, Clock::now() + kCallTimeout, {}});
  queue_size(0);
  const int r = sd_bus_call_async(bus_, &pending->slot, message, &SessionBus::reply_handler,
                                  pending.get(), usec(kCallTimeout));
  sd_bus_message_unref(message);
  if (r < 0) {
    done(nullptr);
    return;
  }
  queue_size(0);
  pending->done = std::move(done);
  Pending* key = pending.get();
  calls_[key] = std::move(pending);
  if (!dispatching_) arm();
}

void SessionBus::call_bus(const char* member, const Writer& write, Done done) {
  call(kBus, kBusPath, kBus, member, write, std::move(done));
}

void SessionBus::request_name(const std::string& name, std::function<void(bool owner)> done) {
  constexpr std::uint32_t kDoNotQueue = 4;
  call_bus(
      "RequestName",
      [&name](sd_bus_message* call) {
        return sd_bus_message_append(call, "su", name.c_str(), kDoNotQueue);
      },
      [done = std::move(done)](sd_bus_message* reply) {
        constexpr std::uint32_t kPrimaryOwner = 1;
        std::uint32_t result = 0;
        done(reply != nullptr && !sd_bus_message_is_method_error(reply, nullptr) &&
             sd_bus_message_read(reply, "u", &result) >= 0 && result == kPrimaryOwner);
      });
}

int SessionBus::reply_handler(sd_bus_message* reply, void* data, sd_bus_error*) {
  auto* pending = static_cast<Pending*>(data);
  SessionBus* bus = pending->bus;
  const auto found = bus->calls_.find(pending);
  if (found == bus->calls_.end()) return 0;
  std::unique_ptr<Pending> owned = std::move(found->second);
  bus->calls_.erase(found);
  // sd-bus ends a call that got no answer in time with an error of its own making, NoReply, that
  // no peer sent: that is no answer.
  const bool timed_out = sd_bus_message_is_method_error(reply, SD_BUS_ERROR_NO_REPLY) &&
                         Clock::now() >= owned->deadline;
  owned->done(timed_out ? nullptr : reply);
  sd_bus_slot_unref(owned->slot);
  return 0;
}

int SessionBus::name_handler(sd_bus_message* signal, void* self, sd_bus_error*) {
  auto* bus = static_cast<SessionBus*>(self);
  const char* name = nullptr;
  const char* old_owner = nullptr;
  const char* new_owner = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0) return 0;
  const auto watched = bus->watched_names_.find(name);
  if (watched != bus->watched_names_.end()) watched->second(new_owner);
  return 0;
}

int SessionBus::signal_handler(sd_bus_message* signal, void* watch, sd_bus_error*) {
  // A copy: what it does may unwatch the signal, and so destroy the watch (sd-bus allows a match
  // to go from its own callback).
  const auto received = static_cast<SignalWatch*>(watch)->received;
  received(signal);
  return 0;
}

int SessionBus::first_handler(sd_bus_message* call, void* data, sd_bus_error*) {
  if (!sd_bus_message_is_method_call(call, nullptr, nullptr)) return 0;
  auto* served = static_cast<Served*>(data);
  // sd-bus answers a call to an interface the object lacks, and a property read of one, as an
  // unknown method or property: those are UnknownInterface here, as the caller's mistake is.
  const char* interface = sd_bus_message_get_interface(call);
  const auto is = [&](const char* name) { return std::strcmp(interface, name) == 0; };
  bool known = interface == nullptr || served->interface == interface || is(kProperties) ||
               is(kIntrospectable) || is(kPeer);
  if (known && interface != nullptr && is(kProperties)) {
    const char* asked = nullptr;
    if (sd_bus_message_peek_type(call, nullptr, nullptr) > 0 &&
        sd_bus_message_read_basic(call, SD_BUS_TYPE_STRING, &asked) > 0) {
      known = *asked == '\0' || served->interface == asked;
    }
    sd_bus_message_rewind(call, 1);
  }
  if (!known) {
    served->bus->reply_error(call, SD_BUS_ERROR_UNKNOWN_INTERFACE, "no such interface");
    return 1;
  }
  return served->first && served->first(call) ? 1 : 0;
}

std::string SessionBus::unique_name() const {
  const char* name = nullptr;
  // Only once Hello was answered: before, sd-bus would wait for it.
  if (!said_hello_ || sd_bus_get_unique_name(bus_, &name) < 0 || name == nullptr) return "";
  return name;
}

void SessionBus::dispatch() {
  if (bus_ == nullptr || dispatching_) return;
  dispatching_ = true;
  int r = 0;
  bool more = false;
  for (int i = 0;; ++i) {
    if (i == kMaxPerDispatch) {
      more = true;
      break;
    }
    // sd-bus writes what waits first and reads a message only when it wrote none in full: while
    // our answers pile up, it is asked only when the socket takes more.
    if (congested() && !writable(sd_bus_get_fd(bus_))) break;
    r = sd_bus_process(bus_, nullptr);
    queue_size(0);
    // A lost connection: sd-bus would go on to fail our calls one a dispatch; drop() does so at
    // once.
    if (r < 0 || sd_bus_is_open(bus_) <= 0) break;
    if (!said_hello_ && sd_bus_is_ready(bus_) > 0) came_up();
    if (r == 0) break;
  }
  dispatching_ = false;
  if (r < 0 || sd_bus_is_open(bus_) <= 0) {
    drop(true);
    retry_later();
    return;
  }
  arm();
  if (more) deadline_.start(0);
}

void SessionBus::read_only_when_dispatched(bool only) {
  if (only == read_when_dispatched_) return;
  read_when_dispatched_ = only;
  arm();
}

void SessionBus::arm() {
  if (bus_ == nullptr) return;
  const int events = sd_bus_get_events(bus_);
  read_.setEnabled(events > 0 && (events & POLLIN) != 0 && !congested() && !read_when_dispatched_);
  write_.setEnabled(events > 0 && (events & POLLOUT) != 0);
  std::uint64_t until = 0;
  if (sd_bus_get_timeout(bus_, &until) < 0 || until == UINT64_MAX) {
    deadline_.stop();
    return;
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  const std::uint64_t now_usec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                                 static_cast<std::uint64_t>(now.tv_nsec) / 1000;
  const std::uint64_t wait_usec = until > now_usec ? until - now_usec : 0;
  deadline_.start(static_cast<int>(std::min<std::uint64_t>((wait_usec + 999) / 1000, 1 << 30)));
}

void SessionBus::reply(sd_bus_message* call, const Writer& write, std::size_t size) {
  if (bus_ == nullptr || sd_bus_message_get_expect_reply(call) <= 0) return;
  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_method_return(call, &message) < 0) return;
  if (write && write(message) < 0) {
    sd_bus_message_unref(message);
    return;
  }
  send(message, size);
}

void SessionBus::reply_error(sd_bus_message* call, const char* error, const char* text) {
  if (bus_ == nullptr || sd_bus_message_get_expect_reply(call) <= 0) return;
  const sd_bus_error e = SD_BUS_ERROR_MAKE_CONST(error, text);
  sd_bus_message* message = nullptr;
  if (sd_bus_message_new_method_error(call, &message, &e) < 0) return;
  send(message, 0);
}

}  // namespace fracticon::platform
