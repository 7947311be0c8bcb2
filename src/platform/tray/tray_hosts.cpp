#include "platform/tray/tray_hosts.h"

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

#include "platform/tray/bus_names.h"

namespace fracticon::platform {
namespace {

using namespace bus_names;

bool host_name(std::string_view name) { return name.substr(0, kHostPrefix.size()) == kHostPrefix; }

// The frames a second a process shows cleanly, by its program's name; 0: every frame.
int rate_of_program(std::string_view program) {
  struct Known {
    std::string_view program;
    int rate;
  };
  static constexpr Known kKnown[] = {
      {"plasmashell", TrayHosts::kFewChangesRate},
      {"gnome-shell", TrayHosts::kFewChangesRate},
  };
  for (const Known& known : kKnown) {
    if (program == known.program) return known.rate;
  }
  return 0;
}

// The frames a second process `pid` shows cleanly, known by its command name or the name of its
// program file; 0 when it is none of the known hosts or cannot be read.
int rate_of_process(std::uint32_t pid) {
  const std::filesystem::path proc = "/proc/" + std::to_string(pid);
  std::string command;
  std::getline(std::ifstream(proc / "comm"), command);
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink(proc / "exe", error);
  return std::max(rate_of_program(command),
                  error ? 0 : rate_of_program(program.filename().string()));
}

}  // namespace

TrayHosts::TrayHosts(SessionBus& bus, std::function<void()> host_registered)
    : bus_(bus), host_registered_(std::move(host_registered)) {
  // Hosts that come and go; their names are in the org.kde namespace.
  bus_.watch_signal(
      "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
      "member='NameOwnerChanged',arg0namespace='org.kde'",
      [this](sd_bus_message* signal) {
        const char* name = nullptr;
        const char* old_owner = nullptr;
        const char* new_owner = nullptr;
        const char* sender = sd_bus_message_get_sender(signal);
        if (sender == nullptr || std::strcmp(sender, kBus) != 0 ||
            sd_bus_message_read(signal, "sss", &name, &old_owner, &new_owner) < 0 ||
            !host_name(name)) {
          return;
        }
        rates_.erase(name);
        if (*new_owner == '\0') return;
        identify(name);
        if (host_registered_) host_registered_();
      });
  // The watcher's word that a host registered with it. The bus lets through only the watcher's
  // (the rule names it as the sender), but a signal addressed to us passes every rule: the sender
  // is checked again here.
  bus_.watch_signal(std::string("type='signal',sender='") + kWatcher + "',path='" + kWatcherPath +
                        "',interface='" + kWatcher + "',member='StatusNotifierHostRegistered'",
                    [this](sd_bus_message* signal) {
                      const char* path = sd_bus_message_get_path(signal);
                      const char* sender = sd_bus_message_get_sender(signal);
                      if (watcher_owner_.empty() || path == nullptr ||
                          std::strcmp(path, kWatcherPath) != 0 || sender == nullptr ||
                          watcher_owner_ != sender) {
                        return;
                      }
                      list_hosts();
                      if (host_registered_) host_registered_();
                    });
}

int TrayHosts::rate() const {
  int rate = 0;
  for (const auto& [name, host_rate] : rates_) {
    if (host_rate > 0 && (rate == 0 || host_rate < rate)) rate = host_rate;
  }
  return rate;
}

void TrayHosts::watcher_changed(const std::string& owner) {
  watcher_owner_ = owner;
  rates_.erase(kWatcher);
  if (!owner.empty()) identify(kWatcher);
}

void TrayHosts::connected() {
  // The last connection's names mean nothing on this one.
  rates_.clear();
  watcher_owner_.clear();
  list_hosts();
}

void TrayHosts::list_hosts() {
  // A name that gets an owner after the bus answered the one out is told by NameOwnerChanged.
  if (listing_) return;
  listing_ = true;
  bus_.call_bus("ListNames", {}, [this](sd_bus_message* reply) {
    listing_ = false;
    if (reply == nullptr || sd_bus_message_is_method_error(reply, nullptr) ||
        sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "s") <= 0) {
      return;
    }
    const char* name = nullptr;
    while (sd_bus_message_read_basic(reply, SD_BUS_TYPE_STRING, &name) > 0) {
      if (host_name(name) && rates_.count(name) == 0) identify(name);
    }
  });
}

void TrayHosts::identify(const std::string& name) {
  // Known at once, as showing every frame, until the bus tells its process.
  rates_[name] = 0;
  // The answer that is out may tell of the name's last owner: asked again once it is in.
  if (asking_.count(name) != 0) {
    ask_again_.insert(name);
    return;
  }
  asking_.insert(name);
  bus_.call_bus(
      "GetConnectionUnixProcessID",
      [&name](sd_bus_message* ask) { return sd_bus_message_append(ask, "s", name.c_str()); },
      [this, name](sd_bus_message* reply) {
        asking_.erase(name);
        if (ask_again_.erase(name) != 0) {
          if (reply != nullptr && rates_.count(name) != 0) identify(name);
          return;
        }
        std::uint32_t pid = 0;
        const auto known = rates_.find(name);
        // Gone before the answer came (the name's loss has said so), or no process to tell.
        if (known == rates_.end() || reply == nullptr ||
            sd_bus_message_is_method_error(reply, nullptr) ||
            sd_bus_message_read(reply, "u", &pid) < 0) {
          return;
        }
        known->second = rate_of_process(pid);
      });
}

}  // namespace fracticon::platform
