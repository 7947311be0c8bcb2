// What the user can do from the tray icon, whichever way the tray takes it: the entries of its
// menu (the StatusNotifierItem's, or the one drawn for an X11 tray) and a click on the icon.
#pragma once

#include <functional>

namespace fracticon::platform {

struct TrayMenuActions {
  std::function<bool()> preview_shown;  // "Show preview"'s check mark
  std::function<void(bool)> show_preview;
  std::function<void()> quit;
  // "Start at login": whether the program starts at login, and the choice to (or not to);
  // without them the entry shows no check mark and does nothing.
  std::function<bool()> starts_at_login;
  std::function<void(bool)> start_at_login;
};

struct TrayActions {
  TrayMenuActions menu;
  std::function<void()> activate;  // a click on the icon
};

}  // namespace fracticon::platform
