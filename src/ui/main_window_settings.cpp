// The main window's way into the settings dialog: made on first use and kept, reloaded
// from the current settings before each opening, and its requests passed on to the
// controller.
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include "services/audio_coordinator.h"
#include "services/qwen_tts_service.h"
#include "services/voice_profile_service.h"
#include "services/whisper_subprocess.h"
#include "ui/components/settings_dialog.h"
#include "ui/components/voice_selector.h"
#include "ui/main_window.h"
#include "utils/logging.h"

namespace ondrel {

namespace {

std::shared_ptr<spdlog::logger> window_logger() { return get_logger("MainWindow"); }

constexpr int kVoicePopupWaitMs = 1000;

}  // namespace

SettingsDialog *MainWindow::settings_dialog() const { return settings_dialog_.data(); }

void MainWindow::open_settings() { open_settings_at({}); }

void MainWindow::open_voice_selector() {
  open_settings_at([](SettingsDialog *dialog) {
    dialog->navigate_to_voice_selector();
    // The drop-down opens once the dialog is the active window: opened before, it was closed
    // by the dialog's activation, and the Esc meant for it closed the whole dialog.
    QPointer<SettingsDialog> guarded(dialog);
    auto open_popup = [guarded] {
      if (guarded && guarded->isVisible()) guarded->voice_selector()->combo()->showPopup();
    };
    if (dialog->isActiveWindow()) {
      QTimer::singleShot(0, dialog, open_popup);
      return;
    }
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(qApp, &QGuiApplication::focusWindowChanged, dialog, [guarded, connection, open_popup] {
      if (!guarded || !guarded->isActiveWindow()) return;
      QObject::disconnect(*connection);
      *connection = {};
      QTimer::singleShot(0, guarded, open_popup);
    });
    // A window system that never activates the dialog still gets its drop-down.
    QTimer::singleShot(kVoicePopupWaitMs, dialog, [guarded, connection, open_popup] {
      if (!*connection) return;
      QObject::disconnect(*connection);
      *connection = {};
      open_popup();
    });
  });
}

SettingsDialog *MainWindow::ensure_settings_dialog() {
  if (settings_dialog_) {
    if (!settings_dialog_->isVisible()) settings_dialog_->load_settings(*settings_);
    return settings_dialog_;
  }
  auto *dialog = new SettingsDialog(settings_, this, quick_speak_service_);
  // Above the window even when the window stays on top of everything.
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint, bool(windowFlags() & Qt::WindowStaysOnTopHint));
  settings_dialog_ = dialog;
  connect_settings_dialog(dialog);
  add_pronunciation_tab(dialog);
  return dialog;
}

void MainWindow::open_settings_at(const std::function<void(SettingsDialog *)> &navigate) {
  if (!settings_) {
    show_status(QStringLiteral("Settings not available"), 3000);
    return;
  }
  try {
    SettingsDialog *dialog = ensure_settings_dialog();
    if (!dialog->isVisible()) {
      if (voice_manager_) dialog->set_voice_manager(voice_manager_);
      dialog->set_tts_service(tts_service_);
      dialog->set_whisper_service(whisper_service_);
      if (audio_coordinator_) Q_EMIT audio_device_refresh_requested();
      dialog->refresh_voice_list();
      dialog->tabs()->setCurrentIndex(SettingsDialog::AUDIO_TAB);
    }
    if (navigate) navigate(dialog);
    if (dialog->isVisible()) {
      dialog->raise();
      dialog->activateWindow();
      return;
    }
    // Modal over this window without a nested event loop.
    dialog->open();
  } catch (const std::exception &e) {
    window_logger()->error("Error opening settings: {}", e.what());
    show_status(QStringLiteral("Error opening settings"), 3000);
  }
}

void MainWindow::connect_settings_dialog(SettingsDialog *dialog) {
  connect(dialog, &QDialog::finished, this, [this](int) {
    // The previewed opacity gives way to the stored one: the new one after OK (the record
    // arrived before the dialog closed), the old one after Cancel or a custom emotion.
    if (settings_) set_window_transparency(settings_->window_transparency);
    focus_text_input();
  });
  connect(dialog, &SettingsDialog::settings_changed, this, &MainWindow::on_settings_applied);
  connect(dialog, &SettingsDialog::device_refresh_requested, this, [this] {
    Q_EMIT audio_device_refresh_requested();
    // Endpoints that appear a moment late are caught by a second look.
    QTimer::singleShot(1000, this, [this] { Q_EMIT audio_device_refresh_requested(); });
  });
  connect(dialog, &SettingsDialog::device_test_requested, this, &MainWindow::audio_device_test_requested);
  connect(dialog, &SettingsDialog::virtual_device_test_requested, this, &MainWindow::virtual_device_test_requested);
  connect(dialog, &SettingsDialog::voice_directory_changed, this, [this](const QString &path) {
    Q_EMIT voice_directory_changed(path);
    show_status(QStringLiteral("Voice directory updated: %1").arg(path), 3000);
  });
  connect(dialog, &SettingsDialog::voice_refresh_requested, this, [this] {
    Q_EMIT voice_refresh_requested();
    show_status(QStringLiteral("Refreshing voice profiles..."), 2000);
  });
  connect(dialog, &SettingsDialog::voice_transcription_requested, this, [this](const QString &name) {
    Q_EMIT voice_transcription_requested(name);
    show_status(QStringLiteral("Queueing transcription for %1...").arg(name), 2000);
  });
  connect(dialog, &SettingsDialog::quick_speak_entries_changed, this, &MainWindow::discard_quick_speak_menu);
  connect(dialog, &SettingsDialog::voice_changed, this, [this](const QString &name) {
    update_voice_label(name);
    Q_EMIT voice_changed(name);
  });
  connect(dialog, &SettingsDialog::custom_emotion_applied, this, &MainWindow::apply_custom_emotion);
  connect(dialog, &SettingsDialog::transparency_preview_requested, this, &MainWindow::set_window_transparency);
  connect(dialog, &SettingsDialog::voice_created, this, [this](const VoiceProfile &profile) {
    update_voice_label(profile.name);
    Q_EMIT voice_changed(profile.name);
    Q_EMIT voice_refresh_requested();
    show_status(QStringLiteral("Voice '") + profile.name + QStringLiteral("' created successfully"), 5000);
  });
  connect(dialog, &SettingsDialog::voice_deleted, this, [this](const QString &name) {
    Q_EMIT voice_refresh_requested();
    show_status(QStringLiteral("Voice '%1' deleted").arg(name), 3000);
  });
  connect(dialog, &SettingsDialog::mic_device_refresh_requested, this, &MainWindow::mic_device_refresh_requested);
  connect(dialog, &SettingsDialog::mic_monitor_toggled, this, &MainWindow::mic_monitor_toggled);
  connect(dialog, &SettingsDialog::voice_design_requested, this, &MainWindow::open_voice_design_from_settings);
}

void MainWindow::open_voice_design_from_settings() {
  try {
    if (!whisper_service_) Q_EMIT whisper_init_requested();
    open_voice_design_studio();
    if (!voice_design_studio_) throw std::runtime_error("the studio did not open");
    QPointer<SettingsDialog> dialog(settings_dialog_);
    connect(voice_design_studio_, &QObject::destroyed, this, [dialog] {
      if (dialog) dialog->on_voice_design_closed();
    });
  } catch (const std::exception &e) {
    window_logger()->error("Could not open Voice Design Studio: {}", e.what());
    QMessageBox::warning(settings_dialog_, QStringLiteral("Error"),
                         QStringLiteral("Could not open Voice Design Studio: ") + QString::fromUtf8(e.what()));
  }
}

void MainWindow::refresh_voice_label() {
  if (!voice_manager_) return;
  try {
    if (const auto active = voice_manager_->get_active_profile()) {
      update_voice_label(active->name);
      return;
    }
    // No voice chosen yet: the first sentence is spoken in the library's first voice.
    const auto valid = voice_manager_->get_valid_profiles();
    if (!valid.empty()) update_voice_label(valid.begin()->second.name);
  } catch (const std::exception &e) {
    window_logger()->debug("No voice to show: {}", e.what());
  }
}

}  // namespace ondrel
