// Notices when another X client destroys our window, so the program does not run on without one.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QWindow>
#include <functional>

namespace fracticon::platform {

// While it lives, calls `on_destroyed` once when the X server reports the window destroyed. Does
// nothing where the window is not on X11.
class X11DestroyWatch : public QAbstractNativeEventFilter {
 public:
  X11DestroyWatch(QWindow& window, std::function<void()> on_destroyed);
  ~X11DestroyWatch() override;
  X11DestroyWatch(const X11DestroyWatch&) = delete;
  X11DestroyWatch& operator=(const X11DestroyWatch&) = delete;

  bool nativeEventFilter(const QByteArray& event_type, void* message, qintptr* result) override;

 private:
  QWindow& window_;
  std::function<void()> on_destroyed_;
  bool installed_ = false;
};

}  // namespace fracticon::platform
