// Which tray hosts show the StatusNotifierItem, and how many of its changes a second each shows
// cleanly. Most hosts draw every new icon as it comes; some do not:
// - KDE Plasma (plasmashell) cross-fades each change over about 190 ms, so a change every 50 ms
//   restarts the fade from an old frame and the icon looks smeared; at 4 a second each fade ends;
// - GNOME Shell's AppIndicator extension (gnome-shell) shows about 4 changes a second at most.
// Those get kFewChangesRate frames a second, all others every frame.
//
// A host is known by its process. On Plasma the watcher belongs to another process (kded5) that
// outlives the host: the host owns org.kde.StatusNotifierHost-PID and the watcher announces it with
// StatusNotifierHostRegistered. On GNOME, gnome-shell is watcher and host at once. The bus tells
// each name's process id (GetConnectionUnixProcessID), and /proc/PID its command name and program
// file. A process that cannot be read so (in another PID namespace, as under Flatpak) is taken as
// a host that shows every frame.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>

#include "platform/bus/session_bus.h"

namespace fracticon::platform {

class TrayHosts {
 public:
  // Frames a second for the hosts that fade each change or show only a few a second.
  static constexpr int kFewChangesRate = 4;

  // Follows the hosts on `bus`, which must outlive it; `host_registered` runs from the bus's pump
  // each time a host comes: an org.kde.StatusNotifierHost-PID name gets an owner, or the watcher
  // announces a host (StatusNotifierHostRegistered; Plasma 5.27 on X11 was seen to send none).
  // Only the watcher's own announcements count: any peer can send a signal of that name.
  TrayHosts(SessionBus& bus, std::function<void()> host_registered);

  // The most frames a second every known host shows cleanly; 0 when all of them show every frame.
  int rate() const;

  // The watcher got an owner, `owner` (its unique name; a host may be the same process), or lost
  // it ("").
  void watcher_changed(const std::string& owner);
  // A new connection: the hosts on it are looked for anew.
  void connected();

 private:
  // Each asks the bus once at a time: a want that comes while the question is out joins it, so
  // that a flood of signals costs no more calls in flight than one.
  void list_hosts();
  void identify(const std::string& name);

  SessionBus& bus_;
  std::function<void()> host_registered_;
  std::string watcher_owner_;  // the watcher's unique name; "" while it has none
  // Bus name (the watcher's, a host's) -> frames a second it shows cleanly; 0: every frame.
  std::map<std::string, int> rates_;
  bool listing_ = false;             // a ListNames is out
  std::set<std::string> asking_;     // names whose process is being asked for
  std::set<std::string> ask_again_;  // of those, names that got a new owner meanwhile
};

}  // namespace fracticon::platform
