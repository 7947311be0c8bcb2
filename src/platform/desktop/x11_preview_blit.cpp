/*
 * Draws a small picture enlarged into an X11 window, letting the server do the scaling through the
 * RENDER extension. Set-up checks what the server supports, then makes a pixmap, a picture reading
 * from it and a picture over the window; if any of this fails, usable_ is false and nothing is
 * kept. After that, draw() uploads pixels_ to the pixmap at its original size and composites it,
 * so the amount of data sent does not grow with the scale.
 */
#include "platform/desktop/x11_preview_blit.h"

#include <xcb/render.h>
#include <xcb/xcb.h>

#include <array>
#include <bit>
#include <memory>

#include "platform/x11/xcb_reply.h"
#include "renderer/pixels.h"

namespace fracticon::platform {
namespace {

// The RENDER format of 24-bit pixels 0x00RRGGBB in 32-bit words, which the picture is put in.
xcb_render_pictformat_t rgb24_format(const xcb_render_query_pict_formats_reply_t* formats) {
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats); it.rem != 0;
       xcb_render_pictforminfo_next(&it)) {
    const xcb_render_directformat_t& d = it.data->direct;
    // The masks are given before shifting: red_mask 0xFF with red_shift 16 means bits 16 to 23, so
    // 0x00123456 has red 0x12, green 0x34 and blue 0x56.
    if (it.data->type == XCB_RENDER_PICT_TYPE_DIRECT && it.data->depth == 24 && d.red_shift == 16 &&
        d.red_mask == 0xFF && d.green_shift == 8 && d.green_mask == 0xFF && d.blue_shift == 0 &&
        d.blue_mask == 0xFF && d.alpha_mask == 0) {
      return it.data->id;
    }
  }
  return XCB_NONE;
}

// The RENDER format of a visual on any screen, or none.
xcb_render_pictformat_t visual_format(const xcb_render_query_pict_formats_reply_t* formats,
                                      xcb_visualid_t visual) {
  for (auto screen = xcb_render_query_pict_formats_screens_iterator(formats); screen.rem != 0;
       xcb_render_pictscreen_next(&screen)) {
    for (auto depth = xcb_render_pictscreen_depths_iterator(screen.data); depth.rem != 0;
         xcb_render_pictdepth_next(&depth)) {
      for (auto v = xcb_render_pictdepth_visuals_iterator(depth.data); v.rem != 0;
           xcb_render_pictvisual_next(&v)) {
        if (v.data->visual == visual) return v.data->format;
      }
    }
  }
  return XCB_NONE;
}

// Whether the server takes depth-24 pixels as native 32-bit words, as they are put.
bool takes_native_words(xcb_connection_t* connection) {
  const xcb_setup_t* const setup = xcb_get_setup(connection);
  // True when both sides are little-endian or both big-endian. The pixels are sent as they lie in
  // memory, so a mismatch would swap their bytes.
  const bool native_order = (setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) ==
                            (std::endian::native == std::endian::little);
  if (!native_order) return false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem != 0; xcb_format_next(&it)) {
    // Depth 24 may also be packed into 24 bits a pixel, which the 4-byte words of pixels_ would
    // not fit.
    if (it.data->depth == 24) return it.data->bits_per_pixel == 32;
  }
  return false;
}

}  // namespace

X11PreviewBlit::X11PreviewBlit(xcb_connection_t* connection, xcb_window_t window,
                               xcb_visualid_t visual)
    : connection_(connection), pixels_(static_cast<std::size_t>(kIconSide) * kIconSide) {
  // set_up() can fail with some ids already assigned, hence the release() below.
  usable_ = set_up(window, visual);
  if (!usable_) release();
}

X11PreviewBlit::~X11PreviewBlit() { release(); }

void X11PreviewBlit::release() {
  if (destination_ != 0) xcb_render_free_picture(connection_, destination_);
  if (source_ != 0) xcb_render_free_picture(connection_, source_);
  if (gc_ != 0) xcb_free_gc(connection_, gc_);
  if (pixmap_ != 0) xcb_free_pixmap(connection_, pixmap_);
  destination_ = source_ = gc_ = pixmap_ = 0;
  scale_ = 0;
  usable_ = false;
}

bool X11PreviewBlit::set_up(xcb_window_t window, xcb_visualid_t visual) {
  // This reply belongs to the connection and must not be freed, unlike the two held in XcbReply
  // below.
  const xcb_query_extension_reply_t* const render =
      xcb_get_extension_data(connection_, &xcb_render_id);
  if (render == nullptr || render->present == 0 || !takes_native_words(connection_)) return false;
  // Asked at once: one round trip for the two.
  const auto version_cookie = xcb_render_query_version(connection_, 0, 11);
  const auto formats_cookie = xcb_render_query_pict_formats(connection_);
  const XcbReply<xcb_render_query_version_reply_t> version{
      xcb_render_query_version_reply(connection_, version_cookie, nullptr)};
  const XcbReply<xcb_render_query_pict_formats_reply_t> formats{
      xcb_render_query_pict_formats_reply(connection_, formats_cookie, nullptr)};
  // Transforms and filters came with RENDER 0.6.
  if (!version || (version->major_version == 0 && version->minor_version < 6) || !formats) {
    return false;
  }
  const xcb_render_pictformat_t source_format = rgb24_format(formats.get());
  const xcb_render_pictformat_t window_format = visual_format(formats.get(), visual);
  if (source_format == XCB_NONE || window_format == XCB_NONE) return false;

  pixmap_ = xcb_generate_id(connection_);
  gc_ = xcb_generate_id(connection_);
  source_ = xcb_generate_id(connection_);
  destination_ = xcb_generate_id(connection_);
  const std::uint32_t no_exposures = 0;  // GraphicsExpose events would wake us for nothing
  // The braces evaluate these in order, so the pixmap exists before the graphics context and the
  // source picture that name it. The checked forms keep an error for xcb_request_check instead of
  // putting it among the events.
  const std::array checks = {
      xcb_create_pixmap_checked(connection_, 24, pixmap_, window, kIconSide, kIconSide),
      xcb_create_gc_checked(connection_, gc_, pixmap_, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures),
      xcb_render_create_picture_checked(connection_, source_, pixmap_, source_format, 0, nullptr),
      xcb_render_create_picture_checked(connection_, destination_, window, window_format, 0,
                                        nullptr)};
  bool made = true;
  for (const xcb_void_cookie_t cookie : checks) {
    // A null result means success. The loop goes on after a failure so that each request's error
    // is collected.
    if (const XcbReply<xcb_generic_error_t> error{xcb_request_check(connection_, cookie)}) {
      made = false;
    }
  }
  if (!made) return false;
  constexpr char kNearest[] = "nearest";  // enlarged pixels stay sharp squares
  // The length leaves out the terminating zero: 7 characters.
  xcb_render_set_picture_filter(connection_, source_, sizeof kNearest - 1, kNearest, 0, nullptr);
  return true;
}

// Needs a successful set-up and a scale of at least 1, which it divides by. It does not flush: the
// requests may wait in the connection's buffer until something else does.
void X11PreviewBlit::draw(int x, int y, int scale) {
  // The transform stays with the source picture on the server, so it is sent only when the scale
  // differs from the last one drawn.
  if (scale != scale_) {
    // Maps the window's pixels back onto the picture's: each picture pixel covers scale x scale.
    const auto shrink = static_cast<xcb_render_fixed_t>(65536 / scale);
    const xcb_render_transform_t transform{shrink, 0, 0, 0, shrink, 0, 0, 0, 65536};
    xcb_render_set_picture_transform(connection_, source_, transform);
    scale_ = scale;
  }
  xcb_put_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap_, gc_, kIconSide, kIconSide, 0, 0, 0,
                24, static_cast<std::uint32_t>(pixels_.size() * sizeof(std::uint32_t)),
                reinterpret_cast<const std::uint8_t*>(pixels_.data()));
  const auto side = static_cast<std::uint16_t>(scale * kIconSide);
  // SRC overwrites the window's pixels without blending. The size is that of the enlarged area,
  // 256 x 256 at scale 2, because the source is read through its transform.
  xcb_render_composite(connection_, XCB_RENDER_PICT_OP_SRC, source_, XCB_NONE, destination_, 0, 0,
                       0, 0, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), side,
                       side);
}

}  // namespace fracticon::platform
