/*
 * Turns the shortcut text from the settings into a registration with a platform backend, and acts
 * on each press of the shortcut. apply() trims and parses the text, then asks the backend to
 * register the chord. The backend answers later through its registered or registration_failed
 * signals, which move the state from PENDING to ACTIVE or FAILED and emit state_changed with the
 * text shown to the user. A press arrives as the backend's activated signal and goes to
 * toggle_window, which either hands the focus back through the backend or raises the window.
 * install_global_shortcut makes the controller a child of its owner, applies the current setting
 * and applies it again whenever the configuration manager announces a change that touches
 * global_shortcut.
 */
#include "app/global_shortcut_controller.h"

#include <QApplication>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QWindow>

#include "platform/linux/key_chord.h"
#include "services/configuration_service.h"
#include "ui/main_window.h"
#include "utils/logging.h"

namespace ondrel {
namespace {

const QString kDescription = QStringLiteral("Bring Ondrel to the front and type");

// The platform name comes from QGuiApplication, so with no application object there is no backend;
// otherwise the factory decides by that name and may itself return null.
std::unique_ptr<GlobalShortcutBackend> backend_for_platform() {
  if (!QGuiApplication::instance()) return nullptr;
  return create_global_shortcut_backend(QGuiApplication::platformName());
}

}  // namespace

std::unique_ptr<GlobalShortcutBackend> make_global_shortcut_backend() {
  return backend_for_platform();
}

GlobalShortcutController::GlobalShortcutController(MainWindow *window, QObject *parent)
    : GlobalShortcutController(window, backend_for_platform(), parent) {}

GlobalShortcutController::GlobalShortcutController(MainWindow *window, std::unique_ptr<GlobalShortcutBackend> backend,
                                                   QObject *parent)
    : QObject(parent), window_(window), backend_(std::move(backend)), logger_(get_logger("GlobalShortcutController")) {
  // Without a backend no signal is connected, and apply() reports the shortcut as OFF instead of
  // registering it.
  if (!backend_) return;
  connect(backend_.get(), &GlobalShortcutBackend::activated, this, &GlobalShortcutController::toggle_window);
  connect(backend_.get(), &GlobalShortcutBackend::registered, this, &GlobalShortcutController::on_registered);
  connect(backend_.get(), &GlobalShortcutBackend::registration_failed, this,
          &GlobalShortcutController::on_registration_failed);
}

GlobalShortcutController::~GlobalShortcutController() = default;

void GlobalShortcutController::apply(const QString &shortcut) {
  const QString text = shortcut.trimmed();
  // The same text is skipped only while it is PENDING or ACTIVE. After a failure, or while off,
  // saving the same text again runs the registration again. requested_ is stored before parsing,
  // so failure messages quote the text as the user gave it.
  if (text == requested_ && state_ != State::FAILED && state_ != State::OFF) return;
  requested_ = text;
  if (text.isEmpty()) {
    if (backend_) backend_->unregister_shortcut();
    set_state(State::OFF, QStringLiteral("The global shortcut is off"));
    return;
  }
  QString error;
  const auto chord = parse_key_chord(text, &error);
  if (!chord) {
    // A parse error takes the same path as a refusal from the backend, with
    // taken_by_another_program false: the state becomes FAILED and the window shows a warning. The
    // backend is not called.
    on_registration_failed(QStringLiteral("'%1' is not a usable key combination: %2").arg(text, error), false);
    return;
  }
  if (!backend_) {
    set_state(State::OFF, QStringLiteral("This desktop offers Ondrel no global shortcut"));
    return;
  }
  // The state stays PENDING until the backend answers through one of the signals connected in the
  // constructor.
  set_state(State::PENDING, QStringLiteral("Registering %1").arg(chord->display_text()));
  backend_->register_shortcut(*chord, kDescription);
}

void GlobalShortcutController::set_state(State state, const QString &text) {
  state_ = state;
  status_text_ = text;
  Q_EMIT state_changed(state, text);
}

void GlobalShortcutController::on_registered(const QString &trigger) {
  logger_->info("Global shortcut {} brings Ondrel to the front ({})", trigger, backend_->backend_name());
  set_state(State::ACTIVE, QStringLiteral("%1 brings Ondrel to the front").arg(trigger));
}

void GlobalShortcutController::on_registration_failed(const QString &reason, bool taken_by_another_program) {
  // When another program holds the chord, the message names only the requested text and leaves out
  // the backend's reason.
  const QString text = taken_by_another_program
                           ? QStringLiteral("Global shortcut %1 is already taken by another program. "
                                            "Choose another one in the settings")
                                 .arg(requested_)
                           : QStringLiteral("Global shortcut %1 is not available: %2").arg(requested_, reason);
  logger_->warn("{}", text);
  set_state(State::FAILED, text);
  if (window_) window_->show_service_notification(QStringLiteral("Global shortcut"), text, QStringLiteral("warning"));
}

bool GlobalShortcutController::window_has_focus() const {
  // The window counts as focused only when it is visible, not minimized and the active window. In
  // every other case a press raises it.
  return window_ && window_->isVisible() && !window_->isMinimized() && window_->isActiveWindow();
}

void GlobalShortcutController::toggle_window() {
  if (!window_) return;
  if (window_has_focus()) {
    // give_focus_back reports whether there was a previous window to return to. Either way the
    // press ends here and leaves this window as it is.
    if (backend_ && backend_->give_focus_back()) {
      logger_->info("Global shortcut: focus handed back to the previous window");
    } else {
      logger_->info("Global shortcut: no previous window to hand the focus back to");
    }
    return;
  }
  bring_window_to_front();
  logger_->info("Global shortcut: window brought to the front");
}

void GlobalShortcutController::bring_window_to_front() {
  if (!window_) return;
  // A minimized or hidden window is restored from the tray first. The window id goes to the
  // backend so that the desktop can activate this exact window.
  if (window_->isMinimized() || !window_->isVisible()) window_->restore_from_tray();
  window_->show_and_raise();
  if (backend_) backend_->bring_to_front(static_cast<uint64_t>(window_->winId()));
  window_->focus_text_input();
}

GlobalShortcutController *install_global_shortcut(MainWindow *window, const std::shared_ptr<AppSettings> &settings,
                                                  ConfigurationManager *config_manager, QObject *owner) {
  auto *controller = new GlobalShortcutController(window, owner);
  // Without a settings record the default value of AppSettings is used.
  controller->apply(settings ? settings->global_shortcut : AppSettings().global_shortcut);
  if (config_manager) {
    QObject::connect(config_manager, &ConfigurationManager::settings_changed, controller,
                     [controller](const std::shared_ptr<AppSettings> &changed, const QStringList &fields) {
                       // An empty field list counts as a change to the whole record, so the
                       // shortcut is applied again; apply() itself ignores a repeated text that is
                       // already pending or active.
                       if (changed && (fields.isEmpty() || fields.contains(QStringLiteral("global_shortcut"))))
                         controller->apply(changed->global_shortcut);
                     });
  }
  return controller;
}

}  // namespace ondrel
