// What the shell's live icon speaks on the session bus: the names and the one interface it serves
// to fracticon's GNOME Shell extension (extensions/gnome/lib/protocol.js says the same).
#pragma once

namespace fracticon::platform::live_icon_names {

// Each fracticon owns kNamePrefix + its process id, so that any number of them can be on one bus
// and the extension finds each by the namespace.
inline constexpr char kNamePrefix[] = "org.fracticon.LiveIcon.pid";
inline constexpr char kPath[] = "/org/fracticon/LiveIcon";
inline constexpr char kInterface[] = "org.fracticon.LiveIcon1";
inline constexpr char kFrame[] = "Frame";

// The extension, as GNOME Shell knows it.
inline constexpr char kExtensionUuid[] = "live-icon@fracticon";

inline constexpr char kShell[] = "org.gnome.Shell";
inline constexpr char kShellPath[] = "/org/gnome/Shell";
inline constexpr char kShellExtensions[] = "org.gnome.Shell.Extensions";

}  // namespace fracticon::platform::live_icon_names
