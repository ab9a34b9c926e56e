// Creating and removing the program's own virtual microphone when the setup guide asks for it.
#include <QtConcurrent>
#include <qcoro/qcorofuture.h>

#include "app/ondrel_app.h"
#include "platform/virtual_cable_control.h"
#include "services/audio_coordinator.h"
#include "services/configuration_service.h"
#include "services/playback_output_service.h"
#include "ui/main_window.h"

namespace ondrel {

// Tells the window two things: whether a cable can be made here, and whether the saved settings
// say the own microphone exists. It then turns each create or remove request into an async task.
void OndrelApp::connect_virtual_microphone_setup() {
  // The guide offers the button only where the platform can make a cable.
  main_window_->set_virtual_microphone_creation_available(create_virtual_cable_control() != nullptr);
  // A null settings_ counts as no microphone.
  main_window_->set_own_virtual_microphone_present(settings_ && settings_->create_virtual_microphone);
  connect(main_window_, &MainWindow::virtual_microphone_create_requested, this, [this] {
    _run_async_task<bool>([this]() -> QCoro::Task<bool> { return create_virtual_microphone(); });
  });
  connect(main_window_, &MainWindow::virtual_microphone_remove_requested, this, [this] {
    _run_async_task<bool>([this]() -> QCoro::Task<bool> { return remove_virtual_microphone(); });
  });
}

// The platform removal runs on a worker thread. On success the saved flag is cleared and the
// window is told the microphone is gone.
QCoro::Task<bool> OndrelApp::remove_virtual_microphone() {
  QPointer<OndrelApp> self(this);
  // A new control is made on the worker thread. Where the platform offers none, the result is a
  // failure with a reason text.
  auto remove = [] {
    auto control = create_virtual_cable_control();
    return control ? control->remove() : CableResult{false, QStringLiteral("this system cannot remove one")};
  };
  const CableResult result = co_await QtConcurrent::run(remove);
  // Across the suspension the app or the window may have been destroyed. The QPointer self detects
  // this before any member is touched.
  if (!self || !main_window_) co_return false;
  if (!result.first) {
    logger_->error("Could not remove the Ondrel Microphone: {}", result.second);
    // The first argument is true because the microphone is still present after a failed removal.
    main_window_->report_virtual_microphone_created(
        true, QStringLiteral("Could not remove the Ondrel Microphone: %1").arg(result.second));
    co_return false;
  }
  logger_->info("Removed the Ondrel Microphone");
  // Not made again at the next start.
  if (config_manager_) {
    // Every co_await is another suspension point, so the same checks are repeated after it.
    co_await config_manager_->update_create_virtual_microphone(false);
    if (!self || !main_window_) co_return false;
  }
  main_window_->set_own_virtual_microphone_present(false);
  report_virtual_mic_to_window();
  main_window_->report_virtual_microphone_created(false, QStringLiteral("'Ondrel Microphone' was removed"));
  co_return true;
}

// Creation mirrors removal. After saving the flag, it looks up the new cable among the virtual
// devices and stores it as the virtual microphone.
QCoro::Task<bool> OndrelApp::create_virtual_microphone() {
  QPointer<OndrelApp> self(this);
  // The sound server's calls block for up to a few seconds.
  auto create = [] {
    auto control = create_virtual_cable_control();
    return control ? control->create() : CableResult{false, QStringLiteral("this system cannot create one")};
  };
  const CableResult result = co_await QtConcurrent::run(create);
  if (!self || !main_window_) co_return false;
  if (!result.first) {
    logger_->error("Could not create the Ondrel Microphone: {}", result.second);
    // After a failed creation, the window is told no microphone is present.
    main_window_->set_own_virtual_microphone_present(false);
    main_window_->report_virtual_microphone_created(
        false, QStringLiteral("Could not create the Ondrel Microphone: %1").arg(result.second));
    co_return false;
  }
  logger_->info("Created the Ondrel Microphone");
  // Remembered, so that it is made again after the sound server or the machine restarts.
  if (config_manager_) {
    co_await config_manager_->update_create_virtual_microphone(true);
    if (!self || !main_window_) co_return false;
  }

  // Speech goes into the new cable from now on, stored by name like any chosen device.
  bool stored = false;
  // The device list is refreshed first so the new cable can appear in it. Only the first device
  // whose name contains ONDREL_CABLE_DESCRIPTION is stored, then the coordinator is given the
  // updated settings.
  if (audio_coordinator_ && config_manager_) {
    audio_coordinator_->refresh_audio_devices();
    if (auto *virtual_service = audio_coordinator_->virtual_service()) {
      for (const auto &device : virtual_service->enumerate_devices()) {
        if (!device.name.contains(QLatin1String(ONDREL_CABLE_DESCRIPTION))) continue;
        stored = co_await config_manager_->update_virtual_microphone_device(device.device_id, device.name,
                                                                           device.host_api_name);
        if (!self || !main_window_) co_return false;
        audio_coordinator_->update_device_settings(settings_);
        break;
      }
    }
  }
  // The microphone is reported present even when no matching device was stored.
  main_window_->set_own_virtual_microphone_present(true);
  report_virtual_mic_to_window();
  // When the device was stored, the user only has to pick it in the chat app. Otherwise they are
  // told to select the cable in Settings themselves.
  main_window_->report_virtual_microphone_created(
      true, stored ? QStringLiteral("Ondrel Microphone is ready: choose \"Ondrel Microphone\" as the microphone in "
                                    "your voice chat app")
                   : QStringLiteral("Ondrel Microphone is ready: select \"Ondrel Virtual Cable\" as the Virtual "
                                    "Microphone in Settings"));
  co_return true;
}

}  // namespace ondrel
