/*
 * Reads the user's idle time through the X screen saver extension, on a display held from
 * construction to destruction. If DISPLAY is empty, the display won't open, or the extension is
 * missing, display_ stays null and each reading is 0.
 */
#include "app/x11_idle_source.h"

#include <cstdlib>

#ifdef OLM_HAVE_XSS
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>
#endif

namespace olm {

X11IdleSource::X11IdleSource() {
#ifdef OLM_HAVE_XSS
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) return;
  Display* d = XOpenDisplay(name);
  if (!d) return;
  int event_base = 0, error_base = 0;
  if (!XScreenSaverQueryExtension(d, &event_base, &error_base)) {
    XCloseDisplay(d);
    return;
  }
  display_ = d;
  info_ = XScreenSaverAllocInfo();
#endif
}

X11IdleSource::~X11IdleSource() {
#ifdef OLM_HAVE_XSS
  if (info_) XFree(info_);
  if (display_) XCloseDisplay(static_cast<Display*>(display_));
#endif
}

uint32_t X11IdleSource::idle_minutes() {
#ifdef OLM_HAVE_XSS
  std::lock_guard g(lock_);
  if (!display_ || !info_) return 0;
  Display* d = static_cast<Display*>(display_);
  auto* info = static_cast<XScreenSaverInfo*>(info_);
  if (!XScreenSaverQueryInfo(d, DefaultRootWindow(d), info)) return 0;
  // The extension reports milliseconds and whole minutes are kept, so 179999 ms reads as 2.
  return uint32_t(info->idle / 60000);
#else
  return 0;
#endif
}

}  // namespace olm
