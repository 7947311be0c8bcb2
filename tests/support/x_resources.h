// What the X server holds for a client, by the X-Resource extension.
#pragma once

#include <map>
#include <string>

namespace fracticon::testing {

// The number of resources of each type ("WINDOW", "GC", "COLORMAP", ...) that the server holds for
// the client that made the window `any_of_its_windows`; empty if the server could not say.
std::map<std::string, int> client_resources(const std::string& display,
                                            unsigned long any_of_its_windows);

}  // namespace fracticon::testing
