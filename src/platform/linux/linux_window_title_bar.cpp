// On Linux the window manager draws title bars and picks their colours from the
// desktop's own theme: a program has no say.
#include "platform/window_title_bar.h"

namespace ondrel {
namespace {

class WindowManagerTitleBar : public WindowTitleBarStyler {
 public:
  bool is_available() const override { return false; }
  bool set_dark(quintptr, bool) override { return false; }
};

}  // namespace

std::unique_ptr<WindowTitleBarStyler> create_window_title_bar_styler() {
  return std::make_unique<WindowManagerTitleBar>();
}

}  // namespace ondrel
