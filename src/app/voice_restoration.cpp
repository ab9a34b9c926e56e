// Brings back the voice the user last picked, as soon as the voice library
// has started and before the window takes a sentence.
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
