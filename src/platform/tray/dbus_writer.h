// Writes a D-Bus message's arguments through libdbus: plain values, and containers whose contents
// a function writes. Out of memory, libdbus refuses an append; the writer then writes nothing more
// and ok() turns false, and the message must not be sent.
#pragma once

#include <dbus/dbus.h>

#include <cstddef>
#include <cstdint>

namespace fracticon::platform {

class DBusWriter {
 public:
  explicit DBusWriter(DBusMessage* message) { dbus_message_iter_init_append(message, &iter_); }

  bool ok() const { return ok_; }

  DBusWriter& string(const char* text) { return basic(DBUS_TYPE_STRING, &text); }
  DBusWriter& object_path(const char* path) { return basic(DBUS_TYPE_OBJECT_PATH, &path); }
  DBusWriter& int32(std::int32_t value) { return basic(DBUS_TYPE_INT32, &value); }
  DBusWriter& uint32(std::uint32_t value) { return basic(DBUS_TYPE_UINT32, &value); }
  DBusWriter& boolean(bool value) {
    const dbus_bool_t word = value ? TRUE : FALSE;
    return basic(DBUS_TYPE_BOOLEAN, &word);
  }
  // ay: the bytes as they are, in one copy.
  DBusWriter& bytes(const void* data, std::size_t size) {
    return array(DBUS_TYPE_BYTE_AS_STRING, [&](DBusWriter& out) {
      const void* start = data;
      out.ok_ = out.ok_ && dbus_message_iter_append_fixed_array(&out.iter_, DBUS_TYPE_BYTE, &start,
                                                                static_cast<int>(size));
    });
  }

  // A variant of type `signature`, an array of `element_signature`, a structure, a dictionary
  // entry: `contents(DBusWriter&)` writes what is inside.
  template <class Contents>
  DBusWriter& variant(const char* signature, Contents&& contents) {
    return container(DBUS_TYPE_VARIANT, signature, contents);
  }
  template <class Contents>
  DBusWriter& array(const char* element_signature, Contents&& contents) {
    return container(DBUS_TYPE_ARRAY, element_signature, contents);
  }
  template <class Contents>
  DBusWriter& structure(Contents&& contents) {
    return container(DBUS_TYPE_STRUCT, nullptr, contents);
  }
  template <class Contents>
  DBusWriter& dict_entry(Contents&& contents) {
    return container(DBUS_TYPE_DICT_ENTRY, nullptr, contents);
  }

 private:
  DBusWriter() = default;

  DBusWriter& basic(int type, const void* value) {
    ok_ = ok_ && dbus_message_iter_append_basic(&iter_, type, value);
    return *this;
  }

  template <class Contents>
  DBusWriter& container(int type, const char* signature, Contents& contents) {
    if (!ok_) return *this;
    DBusWriter inner;
    if (!dbus_message_iter_open_container(&iter_, type, signature, &inner.iter_)) {
      ok_ = false;
      return *this;
    }
    contents(inner);
    if (!inner.ok_) {
      dbus_message_iter_abandon_container(&iter_, &inner.iter_);
      ok_ = false;
    } else {
      ok_ = dbus_message_iter_close_container(&iter_, &inner.iter_);
    }
    return *this;
  }

  DBusMessageIter iter_{};
  bool ok_ = true;
};

}  // namespace fracticon::platform
