#pragma once

#include <cstdint>
#include <memory>

#include <QObject>
#include <QString>

#include "platform/linux/key_chord.h"

namespace ondrel {

// A key combination that reaches the program while any other program has the
// keyboard. Each desktop offers it its own way (the X server's key grabs, the
// desktop portal on Wayland); the answers come as signals.
class GlobalShortcutBackend : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~GlobalShortcutBackend() override = default;

  // For the log: "X11", "desktop portal".
  virtual QString backend_name() const = 0;
  // Registers |chord| in place of any earlier one: registered() or registration_failed() follows.
  virtual void register_shortcut(const KeyChord &chord, const QString &description) = 0;
  virtual void unregister_shortcut() = 0;
  // Puts the top-level window |window_id| on top with the keyboard focus, and
  // remembers the window that had the focus. False where the desktop decides itself.
  virtual bool bring_to_front(uint64_t window_id) = 0;
  // Gives the keyboard focus back to the window remembered by bring_to_front();
  // false when there is none, or the desktop offers no way to do it.
  virtual bool give_focus_back() = 0;

 Q_SIGNALS:
  void registered(const QString &trigger_description);
  void registration_failed(const QString &reason, bool taken_by_another_program);
  void activated();
};

// The way this platform offers for the display platform |display_platform|
// (Qt's name: "xcb", "wayland", "windows"); empty where there is none.
std::unique_ptr<GlobalShortcutBackend> create_global_shortcut_backend(const QString &display_platform);

}  // namespace ondrel
