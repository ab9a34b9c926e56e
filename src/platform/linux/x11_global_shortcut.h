#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include <spdlog/logger.h>

#include "platform/global_shortcut_backend.h"

class QSocketNotifier;
struct xcb_connection_t;

namespace ondrel {

// The global shortcut on X11: a passive key grab on the root window through a
// connection of its own to the X server, so the combination reaches the
// program whichever window has the focus. A grab that another client already
// holds is refused by the server and reported as taken.
class X11GlobalShortcut : public GlobalShortcutBackend {
  Q_OBJECT

 public:
  // Connects to |display_name|, or to $DISPLAY when empty.
  explicit X11GlobalShortcut(const QString &display_name = {}, QObject *parent = nullptr);
  ~X11GlobalShortcut() override;

  bool is_connected() const { return connection_ != nullptr; }
  QString backend_name() const override { return QStringLiteral("X11"); }
  void register_shortcut(const KeyChord &chord, const QString &description) override;
  void unregister_shortcut() override;
  bool bring_to_front(uint64_t window_id) override;
  bool give_focus_back() override;

  // The window that has the keyboard focus now (the active window under a window manager); 0 when none.
  uint32_t focused_window();

 private:
  struct Grab {
    uint8_t keycode;
    uint16_t modifiers;
  };

  void read_events();
  void handle_event(const void *event);
  std::vector<uint8_t> keycodes_for(uint32_t keysym);
  uint16_t num_lock_mask();
  uint32_t intern_atom(const char *name);
  bool window_manager_activates();
  bool is_viewable(uint32_t window);
  bool is_inside(uint32_t window, uint32_t ancestor);
  void activate(uint32_t window, uint32_t source);
  void activate_when_viewable(uint32_t window, int attempts_left);

  xcb_connection_t *connection_ = nullptr;
  uint32_t root_ = 0;
  std::unique_ptr<QSocketNotifier> notifier_;
  std::vector<Grab> grabs_;
  std::vector<uint8_t> keycodes_;
  uint16_t modifiers_ = 0;
  uint32_t last_event_time_ = 0;     // 0 is CurrentTime
  uint32_t last_release_time_ = 0;
  uint8_t last_release_keycode_ = 0;
  uint32_t focus_at_press_ = 0;  // who had the keyboard when the combination was pressed
  uint32_t previous_focus_ = 0;  // ...and who gets it back
  std::shared_ptr<spdlog::logger> logger_;
};

}  // namespace ondrel
