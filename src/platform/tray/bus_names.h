// The names the tray speaks on the session bus: the bus's own (platform/bus/bus_names.h), and the
// StatusNotifierItem protocol's (the item, its watcher, and the hosts that show it).
#pragma once

#include <string_view>

#include "platform/bus/bus_names.h"

namespace fracticon::platform::bus_names {

inline constexpr char kItemInterface[] = "org.kde.StatusNotifierItem";
inline constexpr char kItemPath[] = "/StatusNotifierItem";
inline constexpr char kWatcher[] = "org.kde.StatusNotifierWatcher";
inline constexpr char kWatcherPath[] = "/StatusNotifierWatcher";
inline constexpr std::string_view kHostPrefix = "org.kde.StatusNotifierHost-";

}  // namespace fracticon::platform::bus_names
