// The desktop session's entry that starts fracticon's tray icon at login:
// $XDG_CONFIG_HOME/autostart/fracticon.desktop (XDG_CONFIG_HOME by default ~/.config), read by
// GNOME, KDE Plasma, Xfce, LXQt and the other sessions that follow the XDG autostart rules.
#pragma once

#include <string>

namespace fracticon::platform {

class AutostartEntry {
 public:
  // The entry at `path` for the program at `program` (its absolute path).
  AutostartEntry(std::string path, std::string program);

  // The user's entry for this program: the path from XDG_CONFIG_HOME (an absolute one; else
  // HOME/.config) and the program's own path from /proc/self/exe. Throws std::runtime_error, one
  // line, when neither is known.
  static AutostartEntry for_this_program();

  const std::string& path() const { return path_; }

  // The entry's text: Type=Application, Name=fracticon, Exec= the program with --tray,
  // X-GNOME-Autostart-enabled=true and NoDisplay=true (no application menu lists it). No Icon key:
  // docks that find one show its static picture instead of the live icon. Throws
  // std::runtime_error when the program's path cannot be written in an Exec line (not UTF-8).
  std::string text() const;

  // Whether the file at the path is this program's entry: a regular file (a symbolic link there is
  // not followed, and is not one) whose Exec line is the one text() writes. Any failure to read it
  // is a no.
  bool enabled() const;

  // Writes the entry: to a temporary file in the same folder, synced, then renamed over the path
  // (which replaces whatever is there, a symbolic link itself rather than what it names), and the
  // folder synced. Missing folders on the way are made with mode 700. Throws std::runtime_error,
  // one line naming the file and the reason.
  void enable() const;

  // Removes the entry; false when there was none. Throws std::runtime_error on a failure.
  bool disable() const;

 private:
  std::string path_;
  std::string program_;
};

}  // namespace fracticon::platform
