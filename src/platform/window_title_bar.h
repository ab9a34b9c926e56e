#pragma once

#include <functional>
#include <memory>

#include <QtGlobal>

namespace ondrel {

// Switches the native title bar of a top-level window between its dark and light look,
// where the desktop lets a program choose (Windows 10 and later). Elsewhere the window
// manager decides, and is_available() is false.
class WindowTitleBarStyler {
 public:
  virtual ~WindowTitleBarStyler() = default;

  virtual bool is_available() const = 0;
  // |native_window| is the window system's handle of a top-level window. True on success.
  virtual bool set_dark(quintptr native_window, bool dark) = 0;
};

// The styler for the platform this program was built for.
std::unique_ptr<WindowTitleBarStyler> create_window_title_bar_styler();

// The desktop window manager's "use immersive dark mode" attribute: 20 since Windows 10
// 20H1, 19 on the builds before it. |set_attribute| sets one attribute to a 4-byte integer
// and returns the call's result code, 0 meaning success.
inline constexpr unsigned DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
inline constexpr unsigned DWMWA_USE_IMMERSIVE_DARK_MODE_BEFORE_20H1 = 19;

inline bool set_immersive_dark_mode(const std::function<long(unsigned attribute, int value)> &set_attribute,
                                    bool dark) {
  const int value = dark ? 1 : 0;
  if (set_attribute(DWMWA_USE_IMMERSIVE_DARK_MODE, value) == 0) return true;
  return set_attribute(DWMWA_USE_IMMERSIVE_DARK_MODE_BEFORE_20H1, value) == 0;
}

}  // namespace ondrel
