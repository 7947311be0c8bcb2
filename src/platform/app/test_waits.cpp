/*
 * Parses the text that shortens the program's waits and checks the result as a whole.
 * read_test_waits splits the text at commas, looks each key up in a table of pointers into a
 * working copy, and has duration turn the value into milliseconds. The caller's waits change only
 * once every item and both host-quiet rules have passed.
 */
#include "platform/app/test_waits.h"

#include <charconv>
#include <string>

#include "platform/app/session_bus_probe.h"
#include "platform/app/wayland_display_probe.h"
#include "platform/app/x11_display_probe.h"
#include "platform/messages/quoted_name.h"

namespace fracticon::platform {
namespace {

using std::chrono::milliseconds;

// The longest wait a test may ask for.
constexpr milliseconds kLongest = std::chrono::hours(1);
// The least pause after a host: the icon stands still a frame (at 20 a second) less than it.
constexpr milliseconds kShortestQuiet{100};

// "300ms" or "2s", above 0 and at most kLongest.
std::optional<milliseconds> duration(std::string_view text) {
  long long count = 0;
  // from_chars skips no leading space and takes no plus sign, but it does accept a minus, so
  // "-5ms" gets as far as the range check below.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  const std::string_view unit(end, text.data() + text.size() - end);
  milliseconds wait;
  if (unit == "ms") {
    wait = milliseconds(count);
  } else if (unit == "s" && count <= kLongest.count() / 1000) {
    wait = std::chrono::seconds(count);
  } else {
    return std::nullopt;
  }
  if (wait <= milliseconds::zero() || wait > kLongest) return std::nullopt;
  return wait;
}

}  // namespace

Waits default_waits() {
  return Waits{kXDisplayAnswerWait, kWaylandAnswerWait, kSessionBusAnswerWait, TrayWaits{}};
}

std::optional<std::string> read_test_waits(std::string_view text, Waits& waits) {
  // The table below points into this copy, so an error halfway through the list leaves nothing
  // half applied.
  Waits read = waits;
  StatusNotifierItem::HostQuiet& quiet = read.tray.host_quiet;
  const struct {
    std::string_view key;
    milliseconds* wait;
  } keys[] = {
      {"display", &read.display},
      {"compositor", &read.compositor},
      {"session-bus", &read.session_bus},
      {"tray", &read.tray.for_tray},
      {"tray-return", &read.tray.for_return},
      {"host-quiet", &quiet.after_host},
      {"host-quiet-once-in", &quiet.at_most_once_in},
  };
  for (bool more = !text.empty(); more;) {
    const std::size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    // A comma promises another item: "display=2s," leaves an empty one, which is refused as an
    // unknown key. When a key is repeated, the last value wins.
    more = comma != std::string_view::npos;
    text.remove_prefix(more ? comma + 1 : text.size());
    const std::size_t equals = item.find('=');
    const std::string_view key = item.substr(0, equals);
    milliseconds* wait = nullptr;
    for (const auto& known : keys) {
      if (known.key == key) wait = known.wait;
    }
    if (wait == nullptr) {
      return "no wait is called " + quoted_name(key) +
             " (display, compositor, session-bus, tray, tray-return, host-quiet, "
             "host-quiet-once-in)";
    }
    const auto value =
        equals == std::string_view::npos ? std::nullopt : duration(item.substr(equals + 1));
    if (!value) {
      return "the wait " + std::string(key) +
             " needs a duration above 0 and at most an hour in whole ms or s, as in " +
             std::string(key) + "=300ms";
    }
    *wait = *value;
  }
  // Checked after the whole list, so the order of the keys does not matter, and a value left at
  // what the caller passed in counts too: raising host-quiet alone above the current
  // host-quiet-once-in is refused.
  if (quiet.after_host < kShortestQuiet) {
    return "host-quiet must be at least " + std::to_string(kShortestQuiet.count()) + "ms";
  }
  if (quiet.at_most_once_in < quiet.after_host) {
    return "host-quiet-once-in must be at least as long as host-quiet";
  }
  waits = read;
  return std::nullopt;
}

}  // namespace fracticon::platform
