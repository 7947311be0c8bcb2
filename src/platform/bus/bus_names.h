// The bus's own names: what every user of the session bus asks it.
#pragma once

namespace fracticon::platform::bus_names {

inline constexpr char kBus[] = "org.freedesktop.DBus";
inline constexpr char kBusPath[] = "/org/freedesktop/DBus";

}  // namespace fracticon::platform::bus_names
