// The settings window's outcome: storing the controls into the working copy, OK with its
// checks, Reset to Defaults, the voice folder, the custom emotion and the voice lists.
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>
#include <QUrl>

#include "models/tts_model_types.h"
#include "services/quick_speak_service.h"
#include "services/qwen_tts_service.h"
#include "services/voice_profile_service.h"
#include "services/whisper_subprocess.h"
#include "ui/components/quick_speak_settings_widget.h"
#include "ui/components/settings_device_combo.h"
#include "ui/components/settings_dialog.h"
#include "ui/components/streaming_settings_group.h"
#include "ui/components/server_engine_panel.h"
#include "ui/components/voice_folder_check.h"
#include "ui/components/voice_library_widget.h"
#include "ui/components/voice_list_format.h"
#include "ui/components/voice_selector.h"
#include "ui/styles/theme_switch.h"
#include "utils/logging.h"
#include "utils/portable_paths.h"

namespace ondrel {

namespace {

// Built on the first call and kept in a function-local static, so every later call returns the
// same logger.
auto logger() {
  static auto instance = get_logger("SettingsDialog");
  return instance;
}

// The voice name default_voice_name looks for first among the library's voices.
const QString kDefaultVoice = QStringLiteral("Sarira-F");

// Turns empty text into no value, so a cleared field is stored as absent rather than as an empty
// string; for example "   " trimmed to "" gives std::nullopt.
std::optional<QString> non_empty(const QString &text) {
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

// One device role from its combo: the listed device's name and host API travel with its
// identifier; a stored device that is not connected is kept exactly as stored.
void store_device(const QComboBox *combo, const QList<AudioDevice> &listed, std::optional<QString> &id,
                  std::optional<QString> &name, std::optional<QString> &host_api) {
  // A stored device that is not connected returns before any field is touched, so its identifier,
  // name and host API stay exactly as loaded.
  if (settings_device_combo::selected_is_missing(combo)) return;
  const QString selected = settings_device_combo::selected_id(combo);
  // An empty identifier clears all three fields together, so no stale name or host API is left
  // paired with no device.
  if (selected.isEmpty()) {
    id.reset();
    name.reset();
    host_api.reset();
    return;
  }
  // The identifier is stored even when the device is not in |listed|; then the loop finds nothing
  // and the stored name and host API are left unchanged.
  id = selected;
  for (const auto &device : listed) {
    if (device.device_id != selected) continue;
    // A list without host APIs keeps the one stored for the same device.
    if (device.host_api_name) {
      host_api = device.host_api_name;
    } else if (name != device.name) {
      host_api.reset();
    }
    name = device.name;
    return;
  }
}

// Prefixes each line with "• " and joins them with newlines; an empty list gives an empty string.
QString bullet_lines(const QStringList &lines) {
  QStringList bullets;
  for (const auto &line : lines) bullets << QStringLiteral("• ") + line;
  return bullets.join(QLatin1Char('\n'));
}

// Relative voice folders belong to the program's own folder, not to wherever it was started.
QString resolved_folder(const QString &path) { return resolve_app_path(path); }

}  // namespace

// Copies every control into working_ and nothing else: the streaming group and the server panel
// write their own fields into the same record. on_ok and get_current_settings call it first, so
// both see what is on screen.
void SettingsDialog::store_controls() {
  streaming_group_->store(working_);
  store_device(output_combo_, output_devices_, working_.monitor_device_id, working_.monitor_device_name,
               working_.monitor_device_host_api);
  store_device(virtual_combo_, virtual_devices_, working_.virtual_microphone_device_id,
               working_.virtual_microphone_device_name, working_.virtual_microphone_device_host_api);
  store_device(mic_combo_, mic_devices_, working_.mic_input_device_id, working_.mic_input_device_name,
               working_.mic_input_device_host_api);
  working_.auto_refresh_interval = auto_refresh_->value();
  // A blank folder field keeps the folder already stored instead of storing an empty path.
  if (!voice_folder_->text().trimmed().isEmpty()) working_.voice_files_directory = voice_folder_->text().trimmed();
  working_.ui_theme = theme_combo_->currentText();
  working_.always_on_top = always_on_top_->isChecked();
  // The slider works in percent and the record in a fraction: 85 becomes 0.85. The mic volume
  // below is converted the same way.
  working_.window_transparency = transparency_->value() / 100.0;
  working_.log_level = log_level_->currentText();
  working_.custom_emotion_text = non_empty(custom_emotion_->text().trimmed());
  // Anything but the small radio being checked stores "quality", including neither radio checked.
  working_.model_quality_tier = small_tier_->isChecked() ? QStringLiteral("small") : QStringLiteral("quality");
  // The engine combos store their item data, not the visible text.
  working_.tts_engine = tts_engine_->currentData().toString();
  working_.recognition_engine = recognition_engine_->currentData().toString();
  // A blank interpreter field falls back to "python3".
  working_.python_interpreter =
      python_interpreter_->text().trimmed().isEmpty() ? QStringLiteral("python3") : python_interpreter_->text().trimmed();
  working_.tts_models_directory = tts_models_directory_->text().trimmed();
  server_panel_->store(working_);
  working_.mic_mixing_enabled = mic_mixing_->isChecked();
  working_.mic_volume = mic_volume_->value() / 100.0;
  // The chosen voice travels in the record too, so saving the record never brings back the
  // voice that was selected when the dialog opened.
  if (!selected_voice_.isEmpty()) {
    working_.selected_voice_profile = selected_voice_;
    working_.update_recent_voice_profile(selected_voice_);
  }
}

// Has the side effect of writing the controls into working_; the caller gets a copy of the record.
AppSettings SettingsDialog::get_current_settings() {
  store_controls();
  return working_;
}

// --- OK -------------------------------------------------------------------------------

void SettingsDialog::on_ok() {
  // An exception from any step is logged and shown in a critical box, and the dialog stays open
  // with the user's edits.
  try {
    store_controls();

    // Conflicts are checked before validation; returning here leaves the dialog open and emits
    // nothing.
    if (const QStringList conflicts = final_conflicts(); !conflicts.isEmpty()) {
      QMessageBox::warning(this, QStringLiteral("Device Conflicts Detected"),
                           QStringLiteral("Device configuration conflicts detected:\n\n") + bullet_lines(conflicts) +
                               QStringLiteral("\n\nPlease resolve these conflicts before applying settings."));
      return;
    }

    const ValidationResult validation = working_.validate();
    // Either flag counts as failure, so an invalid result with no listed errors is still refused.
    if (!validation.is_valid || validation.has_errors()) {
      QStringList messages;
      for (const auto &issue : validation.issues) messages << issue.message;
      QMessageBox::warning(this, QStringLiteral("Invalid Settings"),
                           QStringLiteral("Settings validation failed:\n\n") + bullet_lines(messages));
      return;
    }
    // Warnings do not block: the box is informational and the method goes on to apply.
    if (validation.has_warnings()) {
      QStringList messages;
      for (const auto &warning : validation.warnings) messages << warning.message;
      QMessageBox::information(this, QStringLiteral("Settings Applied with Warnings"),
                               QStringLiteral("Settings applied with warnings:\n\n") + bullet_lines(messages) +
                                   QStringLiteral("\n\nSettings have been applied, but please review these warnings."));
    }

    // The theme is switched and the API key saved only after every check has passed.
    apply_theme_if_changed();
    server_panel_->save_api_key();

    // voice_changed goes out before settings_changed, so listeners see the new voice first.
    if (!selected_voice_.isEmpty()) Q_EMIT voice_changed(selected_voice_);
    // make_shared copies working_, so edits made in the dialog after this point do not reach the
    // emitted record.
    Q_EMIT settings_changed(std::make_shared<AppSettings>(working_));
    // Reached only when nothing above threw, so a failed apply never closes the dialog.
    QDialog::accept();
  } catch (const std::exception &e) {
    logger()->error("Failed to apply settings: {}", e.what());
    QMessageBox::critical(this, QStringLiteral("Error"),
                          QStringLiteral("Failed to apply settings:\n") + QString::fromUtf8(e.what()));
  }
}

// Compared with the theme on screen, not with the settings this dialog was first made
// with: after a switch to light and back, the dark choice must still be applied.
void SettingsDialog::apply_theme_if_changed() {
  const QString current_theme = working_.ui_theme;
  if (current_theme == theme_in_effect()) return;
  try {
    // The theme goes to the parent's top-level window, or to the dialog itself when it has no
    // parent.
    QWidget *window = parentWidget() ? parentWidget()->window() : this;
    // A failed switch only warns; OK still goes on and emits the settings with the new theme name.
    if (!switch_theme(window, current_theme)) {
      QMessageBox::warning(this, QStringLiteral("Theme Application Failed"),
                           QStringLiteral("Failed to apply theme '%1'. The application will continue with the "
                                          "current theme.")
                               .arg(current_theme));
    }
  } catch (const std::exception &e) {
    QMessageBox::warning(this, QStringLiteral("Theme Error"),
                         QStringLiteral("An error occurred while applying the theme: ") + QString::fromUtf8(e.what()));
  }
}

// --- reset ----------------------------------------------------------------------------

// The voice a reset names: the default recording when the library has it, else the first
// built-in speaker, so that the label and every later OK name a voice that speaks.
QString SettingsDialog::default_voice_name() const {
  // Without a voice manager, the first built-in speaker is used.
  if (voice_manager_) {
    // Display order makes the fallback below the first bundled voice as the list shows it.
    const auto voices = voices_in_display_order(voice_manager_->get_valid_profiles());
    for (const auto &voice : voices) {
      if (voice.name == kDefaultVoice) return voice.name;
    }
    // This second pass runs only when the library has no voice named kDefaultVoice.
    for (const auto &voice : voices) {
      if (voice.is_bundled()) return voice.name;
    }
  }
  return first_builtin_speaker();
}

void SettingsDialog::on_reset_clicked() {
  // The box lives on the stack and exec runs it modally, so the checkbox is still alive when it is
  // read after exec.
  QMessageBox box(QMessageBox::Question, QStringLiteral("Reset Settings"),
                  QStringLiteral("Are you sure you want to reset all settings to their default values?"),
                  QMessageBox::Yes | QMessageBox::No, this);
  box.setInformativeText(
      QStringLiteral("This will reset:\n• Audio devices (speakers, virtual microphone, microphone input) to the system "
                     "default, microphone mixing off, mic volume 100%\n• Voice to %1, voice folder to "
                     "\"voice_files\", auto-refresh to 30 seconds\n• Model quality to Quality (1.7B)\n• Custom emotion "
                     "cleared\n• Theme: dark, always on top: enabled, transparency: 100%, window position (will be "
                     "centered)\n• Log level: INFO, global shortcut: Ctrl+Alt+Space\n\nKept as they are: the speech and "
                     "recognition engines, the program's own virtual microphone and the tray options.\nNote: Your voice "
                     "files will NOT be deleted.")
          .arg(default_voice_name()));
  // No is the default, so pressing Enter does not reset.
  box.setDefaultButton(QMessageBox::No);
  // Parented to the box, so it is deleted along with the box.
  auto *clear_phrases = new QCheckBox(QStringLiteral("Also clear Quick Speak phrases"), &box);
  box.setCheckBox(clear_phrases);
  // No, Escape or closing the box leaves every setting as it was.
  if (box.exec() != QMessageBox::Yes) return;
  reset_to_defaults(clear_phrases->isChecked());
}

void SettingsDialog::reset_to_defaults(bool clear_quick_speak) {
  try {
    // The engines and the program's own virtual microphone are kept: a reset that switched
    // engines or removed the microphone other programs record from would do it unasked.
    const AppSettings kept = working_;
    working_.reset_to_defaults();
    working_.tts_engine = kept.tts_engine;
    working_.recognition_engine = kept.recognition_engine;
    working_.python_interpreter = kept.python_interpreter;
    working_.tts_models_directory = kept.tts_models_directory;
    working_.create_virtual_microphone = kept.create_virtual_microphone;
    const QString voice = default_voice_name();
    working_.selected_voice_profile = voice;
    // Phrases are cleared only when asked and a phrase store exists; a failure throws to the
    // handler below before load_controls runs.
    if (clear_quick_speak && quick_speak_) {
      if (!quick_speak_->reset_to_defaults()) {
        throw std::runtime_error(quick_speak_->last_error().toStdString());
      }
      // The entries are reloaded from the store before the widget is refreshed, so the widget
      // shows the store's new contents; listeners are told afterwards.
      quick_speak_->load_entries();
      quick_speak_widget_->refresh_entries();
      Q_EMIT quick_speak_entries_changed();
    }
    // Puts the reset values into the controls; the device combos are cleaned and set to their
    // first entry after this.
    load_controls();
    // Speech goes back to the system's outputs.
    for (auto *combo : {output_combo_, virtual_combo_, mic_combo_}) {
      // Walks backwards so that removing an item does not shift the indices still to be visited.
      for (int i = combo->count() - 1; i >= 0; --i) {
        if (settings_device_combo::is_missing(combo, i)) combo->removeItem(i);
      }
    }
    output_combo_->setCurrentIndex(0);
    virtual_combo_->setCurrentIndex(0);
    mic_combo_->setCurrentIndex(0);
    voice_selector_->set_selected_voice(voice);
    voice_library_->select_voice(voice);
    // Stored so that a later OK both records and announces the default voice.
    selected_voice_ = voice;
    // The confirmation is shown on the speakers' status line.
    set_status(output_status_, QStringLiteral("Settings reset to defaults"), QStringLiteral("success"));
  } catch (const std::exception &e) {
    logger()->error("Reset failed: {}", e.what());
    QMessageBox::warning(this, QStringLiteral("Reset Failed"),
                         QStringLiteral("Failed to reset some settings:\n") + QString::fromUtf8(e.what()));
  }
}

// --- voice folder ---------------------------------------------------------------------

void SettingsDialog::on_change_folder_clicked() {
  // A relative folder is resolved against the program's own folder before it is checked.
  const QString current = resolved_folder(voice_folder_->text().trimmed());
  // The chooser opens in the current folder when the field is blank or does not name an existing
  // folder.
  const QString start = !voice_folder_->text().trimmed().isEmpty() && QFileInfo(current).isDir() ? current
                                                                                                 : QDir::currentPath();
  const QString chosen = QFileDialog::getExistingDirectory(this, QStringLiteral("Select Voice Files Directory"), start,
                                                           QFileDialog::ShowDirsOnly);
  // Cancelling the chooser returns an empty path and changes nothing.
  if (!chosen.isEmpty()) choose_voice_folder(chosen);
}

// The path is stored and announced as given; only the check resolves it, so a relative path stays
// relative in the field and the setting.
void SettingsDialog::choose_voice_folder(const QString &path) {
  voice_folder_->setText(path);
  validate_voice_folder(path);
  Q_EMIT voice_directory_changed(path);
}

void SettingsDialog::on_open_folder_clicked() {
  const QString text = voice_folder_->text().trimmed();
  if (text.isEmpty()) {
    set_status(voice_folder_status_, QStringLiteral("No directory selected"), QStringLiteral("warning"));
    return;
  }
  const QString folder = resolved_folder(text);
  // The resolved folder is the one checked and opened.
  if (!QFileInfo(folder).isDir()) {
    set_status(voice_folder_status_, QStringLiteral("Directory does not exist"), QStringLiteral("error"));
    return;
  }
  // A failure to open the folder is only logged; the status line is left unchanged.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(folder))) {
    logger()->warn("Could not open {} in the file browser", folder);
  }
}

void SettingsDialog::validate_voice_folder(const QString &path) {
  // The report supplies both the text and the status kind for the folder line.
  const VoiceFolderReport report = check_voice_folder(resolved_folder(path));
  set_status(voice_folder_status_, report.text, report.status);
}

// --- custom emotion -------------------------------------------------------------------

void SettingsDialog::on_emotion_preset_chosen(int index) {
  // Index 0 and -1 (an emptied combo) leave the text alone; for example an item "Happy" writes
  // "Speak with happy".
  if (index <= 0) return;
  custom_emotion_->setText(QStringLiteral("Speak with ") + emotion_presets_->itemText(index).toLower());
}

void SettingsDialog::on_custom_text_edited(const QString &text) {
  // Whitespace-only text keeps Apply disabled, and every edit clears the last status message.
  apply_emotion_->setEnabled(!text.trimmed().isEmpty());
  set_status(emotion_status_, QString(), QStringLiteral("info"));
}

void SettingsDialog::on_apply_custom_emotion() {
  const QString text = custom_emotion_->text().trimmed();
  if (text.isEmpty()) {
    set_status(emotion_status_, QStringLiteral("Please enter custom emotion text"), QStringLiteral("warning"));
    return;
  }
  // Only the emotion text is written to working_; this path emits custom_emotion_applied and
  // closes the dialog, but it does not emit settings_changed.
  working_.custom_emotion_text = text;
  Q_EMIT custom_emotion_applied(text);
  set_status(emotion_status_, QStringLiteral("Custom emotion applied to main window"), QStringLiteral("success"));
  QDialog::accept();
}

// --- voices ---------------------------------------------------------------------------

void SettingsDialog::set_voice_manager(VoiceProfileManager *manager) {
  // The same library again (every opening): the lists are refreshed by refresh_voice_list.
  if (voice_manager_ != manager) {
    // Held in a QPointer, so it reads as null once the manager is destroyed.
    voice_manager_ = manager;
    voice_selector_->set_voice_manager(manager);
    voice_library_->set_voice_manager(manager);
  }
  // The library's active voice replaces the dialog's choice each time this is called, so every
  // opening starts from the active voice.
  if (manager) {
    if (const auto active = manager->get_active_profile()) {
      selected_voice_ = active->name;
      voice_selector_->set_selected_voice(active->name);
      voice_library_->select_voice(active->name);
    }
  }
}

void SettingsDialog::set_tts_service(QwenTTSService *service) {
  tts_service_ = service;
  // A null service tells the library that speech is unavailable.
  voice_library_->set_tts_available(service != nullptr);
}

void SettingsDialog::set_whisper_service(WhisperSubprocessService *service) { whisper_service_ = service; }

void SettingsDialog::refresh_voice_list() {
  // Both lists are rebuilt from the manager before the selection is applied again below.
  voice_selector_->populate_voices();
  voice_library_->refresh_voices();
  // The folder line counts what is in the folder now, not when it was chosen.
  if (!voice_folder_->text().trimmed().isEmpty()) validate_voice_folder(voice_folder_->text().trimmed());
  // The lists follow the library's active voice; the dialog's own choice wins until OK.
  if (!selected_voice_.isEmpty()) {
    voice_selector_->set_selected_voice(selected_voice_);
    voice_library_->select_voice(selected_voice_);
  }
}

void SettingsDialog::navigate_to_voice_selector() {
  tabs_->setCurrentIndex(TTS_TAB);
  // Focus goes to the selector's own combo, so keyboard input lands in the voice list.
  voice_selector_->combo()->setFocus();
}

void SettingsDialog::on_selector_voice_selected(const QString &name) {
  // Only the library is updated here and only the selector in the next handler, so each list
  // follows the other.
  selected_voice_ = name;
  voice_library_->select_voice(name);
}

void SettingsDialog::on_library_voice_selected(const VoiceProfile &profile) {
  selected_voice_ = profile.name;
  voice_selector_->set_selected_voice(profile.name);
}

void SettingsDialog::on_library_voice_deleted(const QString &name) {
  // The deletion is announced first, then the selector is rebuilt; if the deleted voice was
  // chosen, the library's current selection takes over, and it may be empty.
  Q_EMIT voice_deleted(name);
  voice_selector_->populate_voices();
  if (selected_voice_ == name) {
    selected_voice_ = voice_library_->get_selected_profile_name();
  }
  if (!selected_voice_.isEmpty()) voice_selector_->set_selected_voice(selected_voice_);
}

// Asks for a voice refresh so that voices made in the studio appear in both lists.
void SettingsDialog::on_voice_design_closed() { Q_EMIT voice_refresh_requested(); }

void SettingsDialog::on_voice_created(const VoiceProfile &profile) {
  // The lists are refreshed first, so the new voice is in them before it is selected.
  refresh_voice_list();
  selected_voice_ = profile.name;
  voice_selector_->set_selected_voice(profile.name);
  voice_library_->select_voice(profile.name);
  Q_EMIT voice_created(profile);
}

// --- window events --------------------------------------------------------------------

void SettingsDialog::showEvent(QShowEvent *event) {
  QDialog::showEvent(event);
  // The QPointer and the isVisible check skip detection if the dialog is deleted or hidden within
  // the 100 ms; the context object also cancels the timer when the dialog is destroyed.
  QPointer<SettingsDialog> self(this);
  // Device detection runs after showEvent returns, so it does not hold up showing the window.
  QTimer::singleShot(100, this, [self] {
    if (self && self->isVisible()) self->detect_devices_on_open();
  });
}

void SettingsDialog::closeEvent(QCloseEvent *event) {
  // Closing the window always stops the mic monitor, whatever its state.
  stop_mic_monitor();
  QDialog::closeEvent(event);
}

}  // namespace ondrel
