// The main window's Quick Speak road (the phrase store, its menu and its settings page) and
// the virtual-microphone guide.
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QPushButton>
#include <QVBoxLayout>

#include "services/quick_speak_service.h"
#include "ui/components/quick_speak_menu.h"
#include "ui/components/quick_speak_settings_widget.h"
#include "ui/components/virtual_mic_setup_dialog.h"
#include "ui/main_window.h"
#include "ui/components/settings_dialog.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {
namespace {

// Built on first call and kept in a function-local static, so every later call returns the same
// logger.
auto logger() {
  static auto instance = get_logger("MainWindow");
  return instance;
}

}  // namespace

QuickSpeakMenu *MainWindow::quick_speak_menu() const { return quick_speak_menu_; }

VirtualMicSetupDialog *MainWindow::virtual_mic_setup_dialog() const { return virtual_mic_setup_; }

// Replaces the service only when the resolved config folder differs from the current one.
// cleanPath makes "a/b/" and "a/b" compare equal. The menu is discarded before the old service is
// deleted, because the menu was built with that service.
void MainWindow::ensure_quick_speak_service() {
  // Without settings, any existing service is left as it is.
  if (!settings_) return;
  const QString folder = QDir::cleanPath(resolve_app_path(settings_->config_directory));
  if (quick_speak_service_ && quick_speak_service_->config_directory() == folder) return;
  discard_quick_speak_menu();
  delete quick_speak_service_;
  quick_speak_service_ = new QuickSpeakService(folder, this);
  quick_speak_service_->load_entries();
  // Edits and profile switches show at the next opening of a freshly built menu.
  connect(quick_speak_service_, &QuickSpeakService::entries_changed, this, &MainWindow::discard_quick_speak_menu);
}

// The index is zero-based, but the message counts from one: index 2 with two phrases reports "No
// Quick Speak phrase 3". A phrase of only spaces counts as missing.
bool MainWindow::speak_quick_speak_phrase(int index) {
  ensure_quick_speak_service();
  if (!quick_speak_service_) return false;
  const auto entries = quick_speak_service_->get_entries();
  if (index < 0 || index >= entries.size() || entries[index].text.trimmed().isEmpty()) {
    show_status(QStringLiteral("No Quick Speak phrase %1").arg(index + 1), 3000);
    return false;
  }
  start_speak_request(entries[index].text);
  return true;
}

// Deletion is deferred to the event loop rather than done at once. Clearing the pointer makes the
// next open_quick_speak build a fresh menu from the current entries.
void MainWindow::discard_quick_speak_menu() {
  if (!quick_speak_menu_) return;
  quick_speak_menu_->close();
  quick_speak_menu_->deleteLater();
  quick_speak_menu_ = nullptr;
}

// Unlike speak_quick_speak_phrase, this does not create the service. It relies on
// ensure_quick_speak_service having run.
void MainWindow::open_quick_speak(bool from_keyboard) {
  if (!quick_speak_service_) {
    show_status(QStringLiteral("Quick Speak not available"), 3000);
    return;
  }
  try {
    if (!quick_speak_menu_) {
      quick_speak_menu_ = new QuickSpeakMenu(quick_speak_service_, this);
      connect(quick_speak_menu_, &QuickSpeakMenu::phrase_selected, this, &MainWindow::on_quick_speak_phrase_selected);
      connect(quick_speak_menu_, &QuickSpeakMenu::open_settings_requested, this, &MainWindow::open_quick_speak_settings);
    }
    // from_keyboard is passed on to the menu so it can tell keyboard openings from clicks.
    quick_speak_menu_->show_at_button(quick_speak_button_, from_keyboard);
  } catch (const std::exception &e) {
    logger()->error("Error opening Quick Speak: {}", e.what());
    show_status(QStringLiteral("Error opening Quick Speak"), 3000);
  }
}

// The phrases are edited on the settings dialog's Quick Speak page.
void MainWindow::open_quick_speak_settings() {
  open_settings_at([](SettingsDialog *dialog) { dialog->navigate_to_quick_speak(); });
}

// The dialog lives on the stack and exec() blocks in a nested event loop. virtual_mic_setup_
// points at it only for that time, so the setters below reach the open dialog. The early return
// stops a second guide opening while one runs.
void MainWindow::open_virtual_mic_setup() {
  if (virtual_mic_setup_) return;
  try {
    VirtualMicSetupDialog dialog(this);
    virtual_mic_setup_ = &dialog;
    dialog.set_create_microphone_available(can_create_virtual_microphone_);
    dialog.set_own_microphone_present(own_virtual_microphone_present_);
    connect(&dialog, &VirtualMicSetupDialog::create_virtual_microphone_requested, this,
            &MainWindow::virtual_microphone_create_requested);
    connect(&dialog, &VirtualMicSetupDialog::remove_virtual_microphone_requested, this,
            &MainWindow::virtual_microphone_remove_requested);
    dialog.exec();
  } catch (const std::exception &e) {
    logger()->error("Error opening the virtual microphone guide: {}", e.what());
  }
  // Cleared after the dialog's scope has ended, on both the normal and the exception path.
  virtual_mic_setup_ = nullptr;
  focus_text_input();
}

void MainWindow::set_virtual_microphone_creation_available(bool available) {
  // Kept so the next opening of the guide starts with the current value.
  can_create_virtual_microphone_ = available;
  if (virtual_mic_setup_) virtual_mic_setup_->set_create_microphone_available(available);
}

void MainWindow::report_virtual_microphone_created(bool created, const QString &message) {
  // The status bar shows the message for five seconds whether or not the guide is open.
  if (virtual_mic_setup_) virtual_mic_setup_->show_create_result(own_virtual_microphone_present_, message);
  show_status(message, 5000);
}

void MainWindow::set_own_virtual_microphone_present(bool present) {
  // Kept for the next opening, and for the result shown after a create request.
  own_virtual_microphone_present_ = present;
  if (virtual_mic_setup_) virtual_mic_setup_->set_own_microphone_present(present);
}

}  // namespace ondrel
