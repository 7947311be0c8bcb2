// The owner of a reply the xcb library allocated: freed once, with the owner, and never copied.
#pragma once

#include <cstdlib>
#include <memory>

namespace fracticon::platform {

struct FreeXcbReply {
  void operator()(void* reply) const { std::free(reply); }
};

// E.g. XcbReply<xcb_get_property_reply_t> reply{xcb_get_property_reply(connection, cookie,
// nullptr)};
template <typename Reply>
using XcbReply = std::unique_ptr<Reply, FreeXcbReply>;

}  // namespace fracticon::platform
