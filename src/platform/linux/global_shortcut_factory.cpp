#include "platform/global_shortcut_backend.h"
#include "platform/linux/portal_global_shortcut.h"
#include "platform/linux/x11_global_shortcut.h"
#include "utils/logging.h"

namespace ondrel {

// The X server's key grabs on X11; the desktop portal on Wayland, where a
// program cannot grab keys itself.
std::unique_ptr<GlobalShortcutBackend> create_global_shortcut_backend(const QString &display_platform) {
  if (display_platform == QLatin1String("xcb")) {
    auto backend = std::make_unique<X11GlobalShortcut>();
    if (backend->is_connected()) return backend;
    return nullptr;
  }
  if (display_platform.startsWith(QLatin1String("wayland"))) return std::make_unique<PortalGlobalShortcut>();
  get_logger("GlobalShortcutController")->info("No global shortcut on the '{}' display platform", display_platform);
  return nullptr;
}

}  // namespace ondrel
