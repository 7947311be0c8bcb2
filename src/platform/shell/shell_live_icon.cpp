#include "platform/shell/shell_live_icon.h"

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/bus/bus_names.h"
#include "platform/pixels/pixel_conversion.h"
#include "platform/shell/extension_check.h"
#include "platform/shell/live_icon_names.h"

namespace fracticon::platform {
namespace {

using namespace live_icon_names;

constexpr char kLimitsExceeded[] = "org.freedesktop.DBus.Error.LimitsExceeded";

}  // namespace

const sd_bus_vtable ShellLiveIcon::kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD("Subscribe", "", "", &ShellLiveIcon::subscribe, 0),
    SD_BUS_METHOD("Ready", "", "", &ShellLiveIcon::ready, 0),
    SD_BUS_METHOD("Unsubscribe", "", "", &ShellLiveIcon::unsubscribe, 0),
    SD_BUS_SIGNAL_WITH_ARGS(kFrame, SD_BUS_ARGS("u", width, "u", height, "ay", pixels), 0),
    SD_BUS_VTABLE_END,
};

ShellLiveIcon::ShellLiveIcon(Options options) {
  bus_ = SessionBus::open();
  if (!bus_) return;
  bus_->serve(kPath, kInterface, kVtable, this, {});
  if (options.tell_if_extension_off) {
    check_ = std::make_unique<ExtensionCheck>(*bus_, [this] { return !subscribers_.empty(); });
  }
  bus_->on_connected([this] { connected(); });
}

// Closing the connection drops the name and every subscription with it.
ShellLiveIcon::~ShellLiveIcon() {
  check_.reset();
  bus_.reset();
}

void ShellLiveIcon::connected() {
  // The last connection's subscribers are not on this one (their watches went with it).
  for (const Subscriber& subscriber : subscribers_) bus_->unwatch_signal(subscriber.leaving);
  subscribers_.clear();
  // Nothing waits for the answer.
  bus_->request_name(kNamePrefix + std::to_string(::getpid()), [](bool) {});
  if (check_) check_->connected();
}

ShellLiveIcon::Subscriber* ShellLiveIcon::find(const char* name) {
  const auto found = std::find_if(subscribers_.begin(), subscribers_.end(),
                                  [name](const Subscriber& s) { return s.name == name; });
  return found == subscribers_.end() ? nullptr : &*found;
}

int ShellLiveIcon::subscribe(sd_bus_message* call, void* self, sd_bus_error*) {
  auto* icon = static_cast<ShellLiveIcon*>(self);
  // The sender is the bus's word for who called: the frames go there and nowhere else.
  const char* sender = sd_bus_message_get_sender(call);
  if (sender == nullptr || *sender != ':') {
    icon->bus_->reply_error(call, SD_BUS_ERROR_ACCESS_DENIED, "no unique name to send to");
    return 1;
  }
  if (icon->find(sender) == nullptr) {
    if (icon->subscribers_.size() >= kMaxSubscribers) {
      icon->bus_->reply_error(call, kLimitsExceeded, "too many subscribers");
      return 1;
    }
    const std::string name = sender;
    // Its leaving the bus ends it; the bus is asked whether it is still there only once the rule
    // is in place (the bus answers in order), so one that left meanwhile is not missed.
    const auto leaving = icon->bus_->watch_signal(
        std::string("type='signal',sender='") + bus_names::kBus + "',interface='" +
            bus_names::kBus + "',member='NameOwnerChanged',arg0='" + name + "',arg2=''",
        [icon, name](sd_bus_message*) { icon->drop(name); });
    icon->subscribers_.push_back(Subscriber{name, leaving});
    icon->bus_->call_bus(
        "NameHasOwner",
        [&](sd_bus_message* ask) { return sd_bus_message_append(ask, "s", name.c_str()); },
        [icon, name](sd_bus_message* reply) {
          int has = 1;
          if (reply != nullptr && !sd_bus_message_is_method_error(reply, nullptr) &&
              sd_bus_message_read(reply, "b", &has) >= 0 && has == 0) {
            icon->drop(name);
          }
        });
  }
  icon->bus_->reply(call);
  Subscriber* subscriber = icon->find(sender);
  subscriber->ready = true;
  subscriber->sent = 0;
  icon->send(*subscriber);
  return 1;
}

int ShellLiveIcon::ready(sd_bus_message* call, void* self, sd_bus_error*) {
  auto* icon = static_cast<ShellLiveIcon*>(self);
  icon->bus_->reply(call);
  if (Subscriber* subscriber = icon->find(sd_bus_message_get_sender(call))) {
    subscriber->ready = true;
    if (subscriber->sent != icon->frame_number_) icon->send(*subscriber);
  }
  return 1;
}

int ShellLiveIcon::unsubscribe(sd_bus_message* call, void* self, sd_bus_error*) {
  auto* icon = static_cast<ShellLiveIcon*>(self);
  icon->bus_->reply(call);
  if (const char* sender = sd_bus_message_get_sender(call)) icon->drop(sender);
  return 1;
}

void ShellLiveIcon::drop(const std::string& name) {
  const auto found = std::find_if(subscribers_.begin(), subscribers_.end(),
                                  [&](const Subscriber& s) { return s.name == name; });
  if (found == subscribers_.end()) return;
  const SessionBus::WatchId leaving = found->leaving;
  subscribers_.erase(found);
  bus_->unwatch_signal(leaving);
}

void ShellLiveIcon::show_frame(const QImage& frame) {
  if (!bus_) return;
  latest_ = frame;
  ++frame_number_;
  for (Subscriber& subscriber : subscribers_) {
    if (subscriber.ready) send(subscriber);
  }
}

void ShellLiveIcon::send(Subscriber& subscriber) {
  // Nothing before the first frame; nothing while the bus takes nothing of ours.
  if (latest_.isNull() || bus_->stalled()) return;
  const int width = latest_.width();
  const int height = latest_.height();
  const std::size_t size = static_cast<std::size_t>(width) * height * 4;
  straight_.resize(static_cast<std::size_t>(width));
  subscriber.ready = false;
  subscriber.sent = frame_number_;
  bus_->send_signal_to(
      subscriber.name.c_str(), kPath, kInterface, kFrame,
      [&](sd_bus_message* signal) {
        int r = sd_bus_message_append(signal, "uu", static_cast<std::uint32_t>(width),
                                      static_cast<std::uint32_t>(height));
        void* pixels = nullptr;
        if (r >= 0) r = sd_bus_message_append_array_space(signal, 'y', size, &pixels);
        if (r < 0) return r;
        // Straight into the message, a row at a time: the window icon's straight words, as bytes.
        auto* out = static_cast<std::uint8_t*>(pixels);
        for (int y = 0; y < height; ++y) {
          to_straight_argb(latest_.constScanLine(y), straight_.data(), width);
          to_rgba_bytes(straight_.data(), out + static_cast<std::size_t>(y) * width * 4, width);
        }
        return 0;
      },
      size);
}

}  // namespace fracticon::platform
