#pragma once

#include <memory>

#include <QObject>
#include <QPointer>
#include <spdlog/logger.h>

#include "models/app_settings.h"
#include "platform/global_shortcut_backend.h"

namespace ondrel {

class ConfigurationManager;
class MainWindow;

// The key combination that brings the window up from any other program: it
// raises the window and puts the keyboard focus in the text field; pressed
// again while Ondrel has the focus, it hands the focus back to the program
// that had it. A combination another program holds is reported, not dropped.
class GlobalShortcutController : public QObject {
  Q_OBJECT

 public:
  enum class State { OFF, PENDING, ACTIVE, FAILED };

  // Chooses the way of the display platform the program runs on: key grabs
  // through the X server on X11, the desktop portal on Wayland, none elsewhere.
  explicit GlobalShortcutController(MainWindow *window, QObject *parent = nullptr);
  GlobalShortcutController(MainWindow *window, std::unique_ptr<GlobalShortcutBackend> backend,
                           QObject *parent = nullptr);
  ~GlobalShortcutController() override;

  // Registers |shortcut| ("Ctrl+Alt+Space"); an empty text turns the shortcut off.
  void apply(const QString &shortcut);
  State state() const { return state_; }
  // What the user is told about the shortcut: where it works, or why not.
  QString status_text() const { return status_text_; }

  // What a press of the shortcut does.
  void toggle_window();
  // Shows the window on top of the others with the keyboard in its text field, through the
  // desktop where it offers a way (a second start on the same folder asks for this too).
  void bring_window_to_front();

 Q_SIGNALS:
  void state_changed(ondrel::GlobalShortcutController::State state, const QString &status_text);

 private:
  void set_state(State state, const QString &text);
  void on_registered(const QString &trigger);
  void on_registration_failed(const QString &reason, bool taken_by_another_program);
  bool window_has_focus() const;

  QPointer<MainWindow> window_;
  std::unique_ptr<GlobalShortcutBackend> backend_;
  QString requested_;
  State state_ = State::OFF;
  QString status_text_;
  std::shared_ptr<spdlog::logger> logger_;
};

// The way of the display platform the program runs on: key grabs through the
// X server on X11, the desktop portal on Wayland; null elsewhere.
std::unique_ptr<GlobalShortcutBackend> make_global_shortcut_backend();

// Gives the program's window its global shortcut from |settings| and follows
// the changes |config_manager| announces; the controller is a child of |owner|.
GlobalShortcutController *install_global_shortcut(MainWindow *window, const std::shared_ptr<AppSettings> &settings,
                                                  ConfigurationManager *config_manager, QObject *owner);

}  // namespace ondrel
