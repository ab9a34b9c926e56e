// Brings back the voice the user last picked, shortly after the voice library
// has started.
#include <chrono>

#include <QPointer>
#include <QTimer>
#include <qcoro/qcorotimer.h>

#include "app/ondrel_app.h"
#include "services/configuration_service.h"
#include "services/voice_profile_service.h"
#include "ui/main_window.h"
#include "utils/logging.h"

namespace ondrel {

void OndrelApp::_on_voice_service_started() {
  // At start-up the window does not exist yet; the interface phase hands the library over then.
  if (main_window_ && voice_manager_) main_window_->set_voice_manager(voice_manager_);
  watch_voice_folder();
  if (!config_manager_ || !voice_manager_) return;
  // About a second after the library started: normally while the model preload
  // still runs, so the window, created after it, shows the restored voice.
  QPointer<OndrelApp> self(this);
  QTimer::singleShot(500, this, [self] {
    if (!self) return;
    self->_run_async_task(
        [self]() -> QCoro::Task<void> {
          co_await QCoro::sleepFor(std::chrono::milliseconds(500));
          if (self) co_await self->restore_voice_selection();
        });
  });
}

// Changes the active voice and the emotion controls with it (a cloned voice restored after a
// restart offers no emotions); the model follows at the first sentence.
QCoro::Task<void> OndrelApp::restore_voice_selection() {
  try {
    logger_->info("Restoring voice selection from saved configuration");
    QPointer<OndrelApp> self(this);
    QPointer<ConfigurationManager> config(config_manager_);
    if (!config) co_return;
    const std::optional<QString> restored_profile = co_await config->restore_voice_selection();
    if (!self) co_return;
    if (!restored_profile || restored_profile->isEmpty()) {
      logger_->info("No voice profile to restore or voice file missing");
      co_return;
    }
    if (voice_manager_ && voice_manager_->set_active_profile(*restored_profile)) {
      logger_->info("Successfully restored voice selection: {}", *restored_profile);
      if (main_window_) main_window_->update_voice_label(*restored_profile);
      if (const auto voice = voice_manager_->get_active_profile()) show_voice_emotions(*voice);
    } else {
      logger_->warn("Failed to set active profile: {}", *restored_profile);
    }
  } catch (const std::exception &e) {
    logger_->error("Voice selection restoration failed: {}", describe_exception_with_trace(std::current_exception()));
  }
}

}  // namespace ondrel
