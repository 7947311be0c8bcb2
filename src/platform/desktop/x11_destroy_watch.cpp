#include "platform/desktop/x11_destroy_watch.h"

#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QGuiApplication>

namespace fracticon::platform {

X11DestroyWatch::X11DestroyWatch(QWindow& window, std::function<void()> on_destroyed)
    : window_(window), on_destroyed_(std::move(on_destroyed)) {
  if (qGuiApp->nativeInterface<QNativeInterface::QX11Application>() == nullptr) return;
  QCoreApplication::instance()->installNativeEventFilter(this);
  installed_ = true;
}

X11DestroyWatch::~X11DestroyWatch() {
  if (installed_) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool X11DestroyWatch::nativeEventFilter(const QByteArray& event_type, void* message, qintptr*) {
  if (event_type != "xcb_generic_event_t" || !on_destroyed_) return false;
  const auto* event = static_cast<const xcb_generic_event_t*>(message);
  if ((event->response_type & 0x7F) != XCB_DESTROY_NOTIFY) return false;
  const auto* destroyed = static_cast<const xcb_destroy_notify_event_t*>(message);
  // A window that was never made (the preview of a tray-only run) cannot be the one destroyed;
  // asking its id would make it.
  if (window_.handle() == nullptr ||
      destroyed->window != static_cast<xcb_window_t>(window_.winId())) {
    return false;
  }
  const auto call = std::move(on_destroyed_);
  on_destroyed_ = nullptr;
  call();
  return false;
}

}  // namespace fracticon::platform
