/*
 * Collects what plan_launch decides on, without deciding anything itself. The closed standard
 * descriptors are noted and filled first, and that record is handed on to read_launch_facts,
 * because a filled descriptor looks open. The locale has to be taken before the facts are read,
 * since the character set comes from the locale in force.
 */
#include "platform/app/launch_facts.h"

#include <fcntl.h>
#include <langinfo.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>
#include <cstring>

namespace fracticon::platform {
namespace {

// Only EBADF means closed; after any other error the descriptor counts as open and is left alone.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1 || errno != EBADF; }

std::string variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

StreamFacts stream(int fd, bool open) { return StreamFacts{open, open && ::isatty(fd) == 1}; }

}  // namespace

StandardStreams fill_closed_standard_streams() {
  StandardStreams streams{is_open(STDIN_FILENO), is_open(STDOUT_FILENO), is_open(STDERR_FILENO)};
  const bool open[] = {streams.in, streams.out, streams.err};
  for (int fd = 0; fd < 3; ++fd) {
    if (open[fd]) continue;
    // open() returns the lowest free number: with 0 and 2 closed it gives 0, then 2, so dup2 is
    // not needed.
    const int null = ::open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  return streams;
}

bool take_users_locale() { return std::setlocale(LC_ALL, "") != nullptr; }

LaunchFacts read_launch_facts(const StandardStreams& streams, const DescriptorRoom& descriptors,
                              bool locale_found) {
  LaunchFacts facts;
  facts.display = variable("DISPLAY");
  facts.wayland_display = variable("WAYLAND_DISPLAY");
  facts.qt_platform = variable("QT_QPA_PLATFORM");
  // Stays without a value when unset, which keeps unset apart from set but empty.
  if (const char* factor = std::getenv("QT_SCALE_FACTOR")) facts.qt_scale_factor = factor;
  facts.current_desktop = variable("XDG_CURRENT_DESKTOP");
  facts.kde_session_version = variable("KDE_SESSION_VERSION");
  if (const char* term = std::getenv("TERM")) facts.term = term;
  facts.locale_found = locale_found;
  facts.utf8_locale = std::strcmp(::nl_langinfo(CODESET), "UTF-8") == 0;
  // An empty FC_LANG counts as unset.
  facts.fontconfig_language = !variable("FC_LANG").empty();
  if (const char* waits = std::getenv(kTestWaitsVariable)) facts.test_waits = waits;
  facts.out = stream(STDOUT_FILENO, streams.out);
  facts.descriptor_limit = descriptors.limit;
  facts.free_descriptors = descriptors.free;
  return facts;
}

}  // namespace fracticon::platform
