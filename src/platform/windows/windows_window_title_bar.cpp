// Windows: the desktop window manager's attribute, looked up at run time because
// dwmapi.dll may be missing (Windows Server Core and the like).
#include "platform/window_title_bar.h"

#ifdef _WIN32
#include <windows.h>

#include "utils/logging.h"

namespace ondrel {
namespace {

using DwmSetWindowAttributeFunction = HRESULT(WINAPI *)(HWND, DWORD, LPCVOID, DWORD);

// Loads dwmapi.dll once in the constructor and frees it in the destructor. When the library or its
// DwmSetWindowAttribute export is missing, is_available is false and set_dark does nothing.
class DesktopWindowManagerTitleBar : public WindowTitleBarStyler {
 public:
  DesktopWindowManagerTitleBar() {
    library_ = ::LoadLibraryW(L"dwmapi.dll");
    if (library_) {
      // A missing export leaves set_attribute_ null, even though the library stays loaded until
      // destruction.
      set_attribute_ = reinterpret_cast<DwmSetWindowAttributeFunction>(
          ::GetProcAddress(library_, "DwmSetWindowAttribute"));
    }
  }
  ~DesktopWindowManagerTitleBar() override {
    if (library_) ::FreeLibrary(library_);
  }

  bool is_available() const override { return set_attribute_ != nullptr; }

  bool set_dark(quintptr native_window, bool dark) override {
    if (!set_attribute_) return false;
    const HWND window = reinterpret_cast<HWND>(native_window);
    // set_immersive_dark_mode gets a callback that sends one attribute and its int value to this
    // window and returns the HRESULT. A refusal is only logged at debug level, and the result is
    // returned.
    const bool done = set_immersive_dark_mode(
        [&](unsigned attribute, int value) -> long {
          return set_attribute_(window, attribute, &value, sizeof(value));
        },
        dark);
    if (!done) get_logger("ThemeManager")->debug("The window manager refused the dark title bar");
    return done;
  }

 private:
  HMODULE library_ = nullptr;
  DwmSetWindowAttributeFunction set_attribute_ = nullptr;
};

}  // namespace

std::unique_ptr<WindowTitleBarStyler> create_window_title_bar_styler() {
  return std::make_unique<DesktopWindowManagerTitleBar>();
}

}  // namespace ondrel
#endif
