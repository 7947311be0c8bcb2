// The frame as the icon GNOME Shell draws for fracticon's app, through fracticon's own extension
// (extensions/gnome): GNOME Shell 45 and later never read a window's own icon where the window has
// no launcher file. On a session bus connection of its own, it owns org.fracticon.LiveIcon.pid<PID>
// and serves org.fracticon.LiveIcon1 at /org/fracticon/LiveIcon:
//
// - Subscribe(): the caller gets the newest frame at once, and then each frame as the signal
//   Frame(u width, u height, ay pixels), 128 x 128 straight-alpha R, G, B, A bytes (the window
//   icon's pixels), sent to the caller alone: nobody else, nor any name the caller gives, ever
//   gets them, and with no subscriber no frame is even converted.
// - Ready(): the caller took the last frame it got; it gets the newest frame at once if that is a
//   later one, else the next. One frame at most is on its way to each subscriber, so a subscriber
//   that stops taking them (or a bus slow to pass them on) holds at most one.
// - Unsubscribe(), or the caller leaving the bus: no more frames for it.
//
// Subscribers are at most kMaxSubscribers (LimitsExceeded beyond); calls with arguments get
// InvalidArgs. In the default mode it also says, once at start, where GNOME Shell 45 or later runs
// without the extension enabled (extension_check.h).
#pragma once

#include <systemd/sd-bus.h>

#include <QImage>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/bus/session_bus.h"
#include "platform/sink/frame_sink.h"

namespace fracticon::platform {

class ExtensionCheck;

class ShellLiveIcon final : public FrameSink {
 public:
  static constexpr int kMaxSubscribers = 8;

  struct Options {
    // Say so where GNOME Shell 45 or later runs without the extension enabled.
    bool tell_if_extension_off = false;
  };
  explicit ShellLiveIcon(Options options);
  ~ShellLiveIcon() override;
  ShellLiveIcon(const ShellLiveIcon&) = delete;
  ShellLiveIcon& operator=(const ShellLiveIcon&) = delete;

  void show_frame(const QImage& frame) override;

 private:
  struct Subscriber {
    std::string name;  // its unique name: where its frames go
    SessionBus::WatchId leaving = 0;
    bool ready = true;       // took the last frame sent to it
    std::uint64_t sent = 0;  // the number of the last frame sent to it
  };

  static const sd_bus_vtable kVtable[];
  static int subscribe(sd_bus_message* call, void* self, sd_bus_error* error);
  static int ready(sd_bus_message* call, void* self, sd_bus_error* error);
  static int unsubscribe(sd_bus_message* call, void* self, sd_bus_error* error);

  void connected();
  Subscriber* find(const char* name);
  void drop(const std::string& name);
  void send(Subscriber& subscriber);

  std::unique_ptr<SessionBus> bus_;
  std::unique_ptr<ExtensionCheck> check_;
  std::vector<Subscriber> subscribers_;
  QImage latest_;
  std::uint64_t frame_number_ = 0;  // of latest_
  std::vector<std::uint32_t> straight_;
};

}  // namespace fracticon::platform
