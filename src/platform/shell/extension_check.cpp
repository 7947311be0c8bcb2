/*
 * Works out over the session bus whether the user needs the line about the extension, and passes
 * it to say() if so. Two calls run in a chain, each continued in its reply callback: connected()
 * gets the shell's version, then ask_extension() gets the extension's state. extension_off_line()
 * judges both replies, first by the version alone and then with the state. A failed call ends the
 * chain in silence. The callbacks hold a plain `this`, so they must not run once the
 * ExtensionCheck is gone.
 */
#include "platform/shell/extension_check.h"

#include <charconv>
#include <cstring>
#include <utility>

#include "platform/messages/user_messages.h"
#include "platform/shell/live_icon_names.h"

namespace fracticon::platform {
namespace {

using namespace live_icon_names;

// GNOME Shell's ExtensionState for an enabled extension (ACTIVE from GNOME 46 on).
constexpr double kEnabled = 1;
// The first GNOME Shell that draws a generic icon for a window without a launcher file.
constexpr int kFirstWithoutWindowIcons = 45;

bool failed(sd_bus_message* reply) {
  return reply == nullptr || sd_bus_message_is_method_error(reply, nullptr) > 0;
}

// The "state" of GetExtensionInfo's a{sv}, if it has one (an extension the shell does not know
// gets an empty dictionary).
std::optional<double> read_state(sd_bus_message* reply) {
  if (sd_bus_message_enter_container(reply, SD_BUS_TYPE_ARRAY, "{sv}") <= 0) return std::nullopt;
  std::optional<double> state;
  while (sd_bus_message_enter_container(reply, SD_BUS_TYPE_DICT_ENTRY, "sv") > 0) {
    const char* key = nullptr;
    if (sd_bus_message_read(reply, "s", &key) < 0) return std::nullopt;
    double value = 0;
    // A "state" that is not a double fails the read and falls to the skip below. The value has to
    // be consumed one way or the other, since sd-bus refuses to leave an entry with unread
    // contents.
    if (std::strcmp(key, "state") == 0 && sd_bus_message_read(reply, "v", "d", &value) >= 0) {
      state = value;
    } else if (sd_bus_message_skip(reply, "v") < 0) {
      return std::nullopt;
    }
    if (sd_bus_message_exit_container(reply) < 0) return std::nullopt;
  }
  return state;
}

}  // namespace

std::optional<std::string> extension_off_line(std::string_view shell_version,
                                              std::optional<double> state) {
  int major = 0;
  const auto [end, error] =
      std::from_chars(shell_version.data(), shell_version.data() + shell_version.size(), major);
  // Parsing stops at the first character that is not a digit, so "48.7" gives 48; text with no
  // leading number gives an error and no line.
  if (error != std::errc{} || major < kFirstWithoutWindowIcons) return std::nullopt;
  if (state == kEnabled) return std::nullopt;
  const std::string shell = "GNOME Shell " + std::to_string(major);
  const std::string uuid = kExtensionUuid;
  if (!state) {
    return shell + " shows a generic icon for fracticon; for the live one install fracticon's " +
           "extension " + uuid + " and enable it: gnome-extensions enable " + uuid +
           " (on Wayland, log out and in first)";
  }
  return shell + " shows a generic icon for fracticon; for the live one enable its extension: " +
         "gnome-extensions enable " + uuid + " (on Wayland, log out and in first if it is new)";
}

ExtensionCheck::ExtensionCheck(SessionBus& bus, std::function<bool()> subscribed)
    : bus_(bus), subscribed_(std::move(subscribed)) {}

void ExtensionCheck::connected() {
  // The flag is set before the call goes out, so a reconnection asks nothing, even if the first
  // call failed.
  if (std::exchange(asked_, true)) return;
  bus_.call(
      kShell, kShellPath, "org.freedesktop.DBus.Properties", "Get",
      [](sd_bus_message* call) {
        return sd_bus_message_append(call, "ss", kShell, "ShellVersion");
      },
      [this](sd_bus_message* reply) {
        // No GNOME Shell on this bus (or one that does not say): nothing to tell.
        const char* version = nullptr;
        if (failed(reply) || sd_bus_message_read(reply, "v", "s", &version) < 0) return;
        // With no state given, this tests whether the version alone rules the line out: "44.2"
        // stops here, "48.7" goes on.
        if (!extension_off_line(version, std::nullopt)) return;
        ask_extension(version);
      });
}

void ExtensionCheck::ask_extension(const std::string& version) {
  bus_.call(
      kShell, kShellPath, kShellExtensions, "GetExtensionInfo",
      [](sd_bus_message* call) { return sd_bus_message_append(call, "s", kExtensionUuid); },
      [this, version](sd_bus_message* reply) {
        // Checked when the reply arrives, not when the call is made, so a subscription made in
        // between still counts.
        if (failed(reply) || subscribed_()) return;
        if (const auto line = extension_off_line(version, read_state(reply))) say(*line);
      });
}

}  // namespace fracticon::platform
