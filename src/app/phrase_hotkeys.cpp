/*
 * Keeps nine global combinations, each registered through its own backend from the factory, and
 * reports on them once. set_enabled tears down every backend and all state, then fills the slots.
 * A slot counts as answered when its backend reports success or failure, or at once when there is
 * no backend or the combination does not parse. on_answer runs after each answer and once after
 * the loop; when every slot has answered, it logs the count, gathers the failures into one warning
 * and emits settled. install_phrase_hotkeys creates the object and keeps it in step with the
 * setting.
 */
#include "app/phrase_hotkeys.h"

#include "app/global_shortcut_controller.h"
#include "platform/linux/key_chord.h"
#include "services/configuration_service.h"
#include "ui/main_window.h"
#include "utils/logging.h"

namespace ondrel {

PhraseHotkeys::PhraseHotkeys(MainWindow *window, BackendFactory factory, QObject *parent)
    : QObject(parent),
      window_(window),
      factory_(factory ? std::move(factory) : BackendFactory(&make_global_shortcut_backend)),
      logger_(get_logger("PhraseHotkeys")) {}

// Unregisters every combination before the backends are destroyed.
PhraseHotkeys::~PhraseHotkeys() { set_enabled(false); }

void PhraseHotkeys::set_enabled(bool enabled) {
  // A repeat of the current state does nothing, so enabling twice does not register twice.
  if (enabled == enabled_) return;
  enabled_ = enabled;
  for (auto &slot : slots_) {
    if (slot.backend) slot.backend->unregister_shortcut();
  }
  slots_.clear();
  failures_.clear();
  // Reset so that this enabling is reported once, on its own.
  settled_ = false;
  if (!enabled) return;
  slots_.resize(COUNT);
  for (int index = 0; index < COUNT; ++index) {
    Slot &slot = slots_[index];
    slot.combination = QStringLiteral("Ctrl+Alt+%1").arg(index + 1);
    slot.backend = factory_();
    if (!slot.backend) {
      slot.answered = true;
      // Only slot 0 records this failure, so the warning names it once instead of nine times.
      if (index == 0) failures_ << QStringLiteral("This desktop offers Ondrel no global shortcut");
      continue;
    }
    GlobalShortcutBackend *backend = slot.backend.get();
    connect(backend, &GlobalShortcutBackend::activated, this, [this, index] {
      logger_->info("Phrase hotkey {} pressed", index + 1);
      Q_EMIT phrase_triggered(index);
      if (window_) window_->speak_quick_speak_phrase(index);
    });
    connect(backend, &GlobalShortcutBackend::registered, this, [this, index](const QString &) {
      slots_[index].answered = slots_[index].active = true;
      on_answer();
    });
    connect(backend, &GlobalShortcutBackend::registration_failed, this,
            [this, index](const QString &reason, bool taken) {
              slots_[index].answered = true;
              // The taken flag picks the message: held by another program, or unavailable with the
              // backend's reason.
              failures_ << (taken ? QStringLiteral("%1 is already taken by another program").arg(slots_[index].combination)
                                  : QStringLiteral("%1 is not available: %2").arg(slots_[index].combination, reason));
              on_answer();
            });
    QString error;
    const auto chord = parse_key_chord(slot.combination, &error);
    if (!chord) {
      slot.answered = true;
      failures_ << QStringLiteral("%1: %2").arg(slot.combination, error);
      continue;
    }
    backend->register_shortcut(*chord, QStringLiteral("Speak Quick Speak phrase %1").arg(index + 1));
  }
  // Settles here when every slot answered during the loop; inside the loop on_answer stops at the
  // first slot still waiting.
  on_answer();
}

QStringList PhraseHotkeys::active_combinations() const {
  QStringList active;
  for (const auto &slot : slots_) {
    if (slot.active) active << slot.combination;
  }
  return active;
}

void PhraseHotkeys::on_answer() {
  for (const auto &slot : slots_) {
    if (!slot.answered) return;
  }
  // When disabled, slots_ is empty and the loop passes, so this check keeps a disabled object from
  // emitting settled.
  if (!enabled_ || settled_) return;
  settled_ = true;
  logger_->info("Phrase hotkeys: {} of {} registered", active_combinations().size(), COUNT);
  if (!failures_.isEmpty()) {
    const QString text = failures_.join(QStringLiteral("; ")) +
                         QStringLiteral(". The other phrase hotkeys work; close the program that holds a "
                                        "combination to use it.");
    logger_->warn("{}", text);
    if (window_) window_->show_service_notification(QStringLiteral("Phrase hotkeys"), text, QStringLiteral("warning"));
  }
  Q_EMIT settled();
}

PhraseHotkeys *install_phrase_hotkeys(MainWindow *window, const std::shared_ptr<AppSettings> &settings,
                                      ConfigurationManager *config_manager, QObject *owner) {
  auto *hotkeys = new PhraseHotkeys(window, {}, owner);
  // Null settings leave the hotkeys off.
  hotkeys->set_enabled(settings && settings->phrase_hotkeys_enabled);
  if (config_manager) {
    QObject::connect(config_manager, &ConfigurationManager::settings_changed, hotkeys,
                     [hotkeys](const std::shared_ptr<AppSettings> &changed, const QStringList &fields) {
                       // An empty field list is treated as a change to every field.
                       if (changed && (fields.isEmpty() || fields.contains(QStringLiteral("phrase_hotkeys_enabled"))))
                         hotkeys->set_enabled(changed->phrase_hotkeys_enabled);
                     });
  }
  return hotkeys;
}

}  // namespace ondrel
