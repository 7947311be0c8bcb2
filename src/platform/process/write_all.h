// Writing a whole buffer to a descriptor, as the ways out that write to files and terminals need.
#pragma once

#include <cstddef>

namespace fracticon::platform {

// Writes all of `size` bytes to the descriptor, retrying short writes and waiting until it can
// take more when it is non-blocking; returns false with errno set.
bool write_all(int fd, const void* data, std::size_t size);

}  // namespace fracticon::platform
