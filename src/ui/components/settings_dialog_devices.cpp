// The settings window's audio devices: the three device lists, what a selection means, the
// conflict between the two outputs, the microphone controls and the refresh buttons.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include "models/device_lookup.h"
#include "platform/platform_texts.h"
#include "ui/components/settings_device_combo.h"
#include "ui/components/settings_dialog.h"
#include "utils/logging.h"

namespace ondrel {

using namespace settings_device_combo;

namespace {

// The logger is looked up once, on first use, and the same handle is returned after that.
auto logger() {
  static auto instance = get_logger("SettingsDialog");
  return instance;
}

// How long the refresh button stays disabled and its busy bar stays visible after a refresh
// request; during this time refreshing_devices_ blocks both another refresh and the open-time
// detection.
constexpr int kRefreshPauseMs = 2000;
constexpr int kOpenDetectDelayMs = 100;
// Wait after the open-time refresh request before the "list updated" notices replace the
// "Detecting..." lines.
constexpr int kOpenDetectMs = 1500;
// How long those notices stay before the lines describe the selections again.
constexpr int kUpdatedNoticeMs = 2000;

// Linear search by exact device_id that returns a pointer into |listed|, valid only while that
// list is unchanged. An empty id never matches, so the "(System Default)" and "(None...)" entries,
// whose data is empty, give null.
const AudioDevice *listed_device(const QList<AudioDevice> &listed, const QString &id) {
  if (id.isEmpty()) return nullptr;
  for (const auto &device : listed) {
    if (device.device_id == id) return &device;
  }
  return nullptr;
}

// Both an absent value and an empty value become an empty QString, so callers need only test
// isEmpty().
QString value_or_empty(const std::optional<QString> &value) { return value.value_or(QString()); }

// A device counts as stored when its id or its name has non-blank text: no id with a name of "  "
// gives false, and no id with a name of "Speakers" gives true.
bool is_stored(const std::optional<QString> &id, const std::optional<QString> &name) {
  return !value_or_empty(id).trimmed().isEmpty() || !value_or_empty(name).trimmed().isEmpty();
}

}  // namespace

void SettingsDialog::restore_device_selection(QComboBox *combo, const QList<AudioDevice> &listed,
                                              const std::optional<QString> &id, const std::optional<QString> &name,
                                              const std::optional<QString> &host_api, DeviceRole role,
                                              const QString &not_found_text, QLabel *status) {
  // Absent id, name or host API parts reach the lookup as empty strings; which device matches is
  // left to find_stored_device.
  const auto found =
      find_stored_device(listed, StoredDevice{value_or_empty(id), value_or_empty(name), value_or_empty(host_api)}, role)
          .device;
  if (found) {
    // A device matched in |listed| can still be missing from the combo, because the fill loops
    // skip unavailable devices; in that case this falls through to the placeholder.
    if (const int index = combo->findData(found->device_id, kIdRole); index >= 0) {
      combo->setCurrentIndex(index);
      return;
    }
  }
  // Not connected now (or no longer offered): keep it, marked, so the user sees which
  // device is meant and OK does not replace it by whatever holds its old index.
  const QString shown = value_or_empty(name).isEmpty() ? value_or_empty(id) : value_or_empty(name);
  // The placeholder's data is the stored id, so selected_id still reports the old device; when
  // only a name was stored, the data is empty.
  combo->addItem(QStringLiteral("%1 (not found)").arg(shown), value_or_empty(id));
  combo->setItemData(combo->count() - 1, true, kMissingRole);
  // The placeholder is appended, so it is always the last entry. All three callers wrap this call
  // in a QSignalBlocker, so no selection handler runs here.
  combo->setCurrentIndex(combo->count() - 1);
  set_status(status, not_found_text, QStringLiteral("warning"));
}

// A list that arrives again (the second look after opening, a device event, a test tone's
// stream) keeps what the user picked since the dialog was loaded, and its status line:
// re-announcing it covered a device test's answer, and put the stored device back.
std::optional<QString> SettingsDialog::choice_to_keep(const QComboBox *combo) const {
  // Nothing is kept before this combo's first fill since load (it is not yet in
  // filled_since_load_), for an empty combo, or when the not-found placeholder is selected. Each
  // of these cases falls back to the stored device.
  if (!filled_since_load_.contains(combo) || combo->count() == 0 || selected_is_missing(combo)) return std::nullopt;
  return selected_id(combo);
}

// Records that |combo| has been filled, then reselects |kept| by id with signals blocked so the
// selection handler does not rewrite the status line. Returns false when nothing was kept or the
// id is no longer listed, and the caller then takes its full restore path.
bool SettingsDialog::keep_choice(QComboBox *combo, const std::optional<QString> &kept) {
  filled_since_load_.insert(combo);
  if (!kept) return false;
  const int index = combo->findData(*kept, kIdRole);
  if (index < 0) return false;
  const QSignalBlocker quiet(combo);
  combo->setCurrentIndex(index);
  return true;
}

void SettingsDialog::update_device_list(const QList<AudioDevice> &devices) {
  try {
    // Read before the combo is cleared, because clearing loses the current selection.
    const std::optional<QString> kept = choice_to_keep(output_combo_);
    // output_devices_ also keeps unavailable devices, so the status and final checks can still
    // name them, but the combo lists only available ones.
    output_devices_.clear();
    for (const auto &device : devices) {
      if (device.device_type == DeviceType::OUTPUT || device.device_type == DeviceType::VIRTUAL) {
        output_devices_ << device;
      }
    }
    {
      const QSignalBlocker quiet(output_combo_);
      output_combo_->clear();
      // Index 0 stands for the system default and carries empty data, so an empty selected id
      // means the default device.
      output_combo_->addItem(QStringLiteral("(System Default)"), QString());
      for (const auto &device : output_devices_) {
        if (!device.is_available) continue;
        QString text = device.name;
        if (device.is_default) text += QStringLiteral(" (Default)");
        if (device.device_type == DeviceType::VIRTUAL) text += QStringLiteral(" [Virtual]");
        output_combo_->addItem(text, device.device_id);
      }
    }
    // When the user's pick survives, the status line stays as it was; only the conflict warning
    // and the test button are refreshed.
    if (keep_choice(output_combo_, kept)) {
      check_conflicts_live();
      test_monitor_->setEnabled(true);
      return;
    }
    // Run before restoring, so that with nothing stored the line describes the system default; a
    // failed restore then overwrites it with its not-found warning.
    on_output_selection_changed();
    if (is_stored(working_.monitor_device_id, working_.monitor_device_name)) {
      const QSignalBlocker quiet(output_combo_);
      restore_device_selection(output_combo_, output_devices_, working_.monitor_device_id,
                               working_.monitor_device_name, working_.monitor_device_host_api, DeviceRole::MONITOR,
                               QStringLiteral("Previously selected device not found"), output_status_);
    }
    // Run again after restoring so the line names the restored device; skipped for the placeholder
    // so its warning stays.
    if (!selected_is_missing(output_combo_)) on_output_selection_changed();
    check_conflicts_live();
  } catch (const std::exception &e) {
    logger()->error("Error updating device list: {}", e.what());
    set_status(output_status_, QStringLiteral("Error updating device list"), QStringLiteral("error"));
  }
}

void SettingsDialog::update_virtual_device_list(const QList<AudioDevice> &devices) {
  try {
    const std::optional<QString> kept = choice_to_keep(virtual_combo_);
    // Unlike the output list, the virtual list is stored and shown exactly as given, with no
    // filter on device type.
    virtual_devices_ = devices;
    {
      const QSignalBlocker quiet(virtual_combo_);
      virtual_combo_->clear();
      virtual_combo_->addItem(QStringLiteral("(None - Disable dual routing)"), QString());
      // With no devices a second entry with empty data explains the empty list and the combo is
      // disabled; both entries mean "none".
      if (devices.isEmpty()) {
        virtual_combo_->addItem(QStringLiteral("(No virtual devices found)"), QString());
        virtual_combo_->setEnabled(false);
      } else {
        virtual_combo_->setEnabled(true);
        for (const auto &device : devices) {
          if (!device.is_available) continue;
          QString text = device.name;
          if (device.is_default) text += QStringLiteral(" (Default)");
          if (device.driver_name && !device.driver_name->isEmpty()) text += QStringLiteral(" [%1]").arg(*device.driver_name);
          virtual_combo_->addItem(text, device.device_id);
        }
      }
    }
    // With an empty list, keep_choice is skipped so the full path runs and shows the hint about
    // missing virtual devices.
    if (!devices.isEmpty() && keep_choice(virtual_combo_, kept)) {
      test_virtual_->setEnabled(!selected_id(virtual_combo_).isEmpty());
      check_conflicts_live();
      return;
    }
    // Marked as filled here too, because the keep_choice call above is skipped when the list is
    // empty.
    filled_since_load_.insert(virtual_combo_);
    on_virtual_selection_changed();
    const bool stored = is_stored(working_.virtual_microphone_device_id, working_.virtual_microphone_device_name);
    if (stored) {
      const QSignalBlocker quiet(virtual_combo_);
      restore_device_selection(virtual_combo_, virtual_devices_, working_.virtual_microphone_device_id,
                               working_.virtual_microphone_device_name, working_.virtual_microphone_device_host_api,
                               DeviceRole::VIRTUAL_MIC, QStringLiteral("Previously selected virtual device not found"), virtual_status_);
      // A stored cable that is gone can still be chosen away from, even with no cable listed.
      if (selected_is_missing(virtual_combo_)) virtual_combo_->setEnabled(true);
    }
    // Status order: the missing-device hint applies unless a stored cable is shown as missing;
    // with nothing stored comes the invitation to select; a restored, listed cable is described
    // again.
    if (devices.isEmpty() && !selected_is_missing(virtual_combo_)) {
      set_status(virtual_status_,
                 platform_texts::no_virtual_device_hint(),
                 QStringLiteral("warning"));
    } else if (!stored) {
      set_status(virtual_status_, QStringLiteral("Select a virtual device to enable dual routing to communication apps"),
                 QStringLiteral("info"));
    } else if (!selected_is_missing(virtual_combo_)) {
      on_virtual_selection_changed();
    }
    // Enabled for any non-empty id, which includes a placeholder that carries a stored id.
    test_virtual_->setEnabled(!selected_id(virtual_combo_).isEmpty());
    check_conflicts_live();
  } catch (const std::exception &e) {
    logger()->error("Error updating virtual device list: {}", e.what());
    set_status(virtual_status_, QStringLiteral("Error updating virtual device list"), QStringLiteral("error"));
  }
}

void SettingsDialog::update_mic_device_list(const QList<AudioDevice> &devices) {
  try {
    const std::optional<QString> kept = choice_to_keep(mic_combo_);
    // Like the virtual list, kept whole, including unavailable devices that the combo does not
    // show.
    mic_devices_ = devices;
    {
      const QSignalBlocker quiet(mic_combo_);
      mic_combo_->clear();
      mic_combo_->addItem(QStringLiteral("(Select microphone...)"), QString());
      for (const auto &device : devices) {
        if (!device.is_available) continue;
        mic_combo_->addItem(device.is_default ? device.name + QStringLiteral(" (Default)") : device.name,
                            device.device_id);
      }
      // The filler for an empty list comes after the prompt entry; both have empty data and count
      // as no selection.
      if (devices.isEmpty()) mic_combo_->addItem(QStringLiteral("(No microphones found)"), QString());
    }
    // The same microphone still there: its line and a running monitor stay as they are.
    if (!devices.isEmpty() && keep_choice(mic_combo_, kept)) {
      update_mic_controls_enabled();
      return;
    }
    // Marked as filled here too, because keep_choice is skipped for an empty list.
    filled_since_load_.insert(mic_combo_);
    const bool stored = is_stored(working_.mic_input_device_id, working_.mic_input_device_name);
    if (stored) {
      const QSignalBlocker quiet(mic_combo_);
      restore_device_selection(mic_combo_, mic_devices_, working_.mic_input_device_id,
                               working_.mic_input_device_name, working_.mic_input_device_host_api, DeviceRole::MICROPHONE,
                               QStringLiteral("Previously selected microphone not found"), mic_status_);
    }
    // Unlike the output list, the handler runs only after the restore, so with nothing stored it
    // describes the prompt entry; it also unchecks monitoring.
    if (!selected_is_missing(mic_combo_)) on_mic_selection_changed();
    if (devices.isEmpty() && !selected_is_missing(mic_combo_)) {
      set_status(mic_status_, QStringLiteral("No microphone devices found"), QStringLiteral("warning"));
    } else if (!stored) {
      // The count includes unavailable devices: with 3 devices of which 1 is unavailable, the line
      // says 3 while the combo lists 2.
      set_status(mic_status_, QStringLiteral("Found %1 microphone(s). Select one to enable mixing.").arg(devices.size()),
                 QStringLiteral("info"));
    }
    // Applied on every path, because a restore or a cleared list can change whether monitoring is
    // allowed.
    update_mic_controls_enabled();
  } catch (const std::exception &e) {
    logger()->error("Error updating microphone list: {}", e.what());
    set_status(mic_status_, QStringLiteral("Error updating microphone list"), QStringLiteral("error"));
  }
}

// The status checks run in order: placeholder, empty id (system default), id absent from
// output_devices_, device unavailable, and otherwise success with the driver name when there is
// one.
void SettingsDialog::on_output_selection_changed() {
  const QString id = selected_id(output_combo_);
  if (selected_is_missing(output_combo_)) {
    set_status(output_status_, QStringLiteral("Previously selected device not found"), QStringLiteral("warning"));
  } else if (id.isEmpty()) {
    set_status(output_status_, QStringLiteral("Using system default audio device"), QStringLiteral("info"));
  } else if (const auto *device = listed_device(output_devices_, id); !device) {
    set_status(output_status_, QStringLiteral("Device not found"), QStringLiteral("error"));
  } else if (!device->is_available) {
    set_status(output_status_, QStringLiteral("Device not currently available"), QStringLiteral("warning"));
  } else {
    QString text = QStringLiteral("Device available: ") + device->name;
    if (device->driver_name && !device->driver_name->isEmpty()) text += QStringLiteral(" (%1)").arg(*device->driver_name);
    set_status(output_status_, text, QStringLiteral("success"));
  }
  check_conflicts_live();
  // The test button is enabled whatever is selected, because an empty id is tested as the default
  // device.
  test_monitor_->setEnabled(true);
}

// Same order of checks as the output handler, run against virtual_devices_.
void SettingsDialog::on_virtual_selection_changed() {
  const QString id = selected_id(virtual_combo_);
  if (selected_is_missing(virtual_combo_)) {
    set_status(virtual_status_, QStringLiteral("Previously selected virtual device not found"),
               QStringLiteral("warning"));
  } else if (id.isEmpty()) {
    set_status(virtual_status_, QStringLiteral("Dual routing disabled. TTS will only output to monitor speakers."),
               QStringLiteral("info"));
  } else if (const auto *device = listed_device(virtual_devices_, id); !device) {
    set_status(virtual_status_, QStringLiteral("Virtual device not found"), QStringLiteral("error"));
  } else if (!device->is_available) {
    set_status(virtual_status_, QStringLiteral("Virtual device not currently available"), QStringLiteral("warning"));
  } else {
    QString text = QStringLiteral("Virtual device available: ") + device->name;
    if (device->driver_name && !device->driver_name->isEmpty()) text += QStringLiteral(" (%1)").arg(*device->driver_name);
    set_status(virtual_status_, text + QStringLiteral(" - Dual routing enabled."), QStringLiteral("success"));
  }
  check_conflicts_live();
  // Unlike the monitor test, the virtual test needs a selected id; an empty id is "none".
  test_virtual_->setEnabled(!id.isEmpty());
}

void SettingsDialog::check_conflicts_live() {
  // Hidden first, so every return without a conflict leaves the warning hidden.
  if (conflict_label_) conflict_label_->hide();
  const QString output = selected_id(output_combo_);
  const QString cable = selected_id(virtual_combo_);
  // A conflict needs two equal, non-empty ids; the system default together with "none" (both
  // empty) is no conflict. A placeholder's stored id takes part in the comparison too.
  if (output.isEmpty() || cable.isEmpty() || output != cable) return;
  if (!conflict_label_) {
    // Created lazily on the first conflict, parented to the audio layout's widget, and reused
    // after that.
    conflict_label_ = new QLabel(audio_layout_->parentWidget());
    conflict_label_->setObjectName(QStringLiteral("conflict_warning_label"));
    conflict_label_->setProperty("class", QStringLiteral("conflict-warning"));
    conflict_label_->setWordWrap(true);
    conflict_label_->setContentsMargins(5, 5, 5, 5);
    // Inserted before the layout's last item, so that item stays last.
    audio_layout_->insertWidget(audio_layout_->count() - 1, conflict_label_);
  }
  conflict_label_->setText(QStringLiteral("⚠️ Warning: Same device selected for monitor output and virtual microphone. "
                                          "This may cause audio feedback loops or routing conflicts."));
  conflict_label_->show();
}

// Unlike the live check, this returns messages to show; an empty list means no problem was found.
QStringList SettingsDialog::final_conflicts() const {
  QStringList errors;
  try {
    const QString output = selected_id(output_combo_);
    const QString cable = selected_id(virtual_combo_);
    // A non-empty output that equals the cable implies the cable is non-empty too.
    if (!output.isEmpty() && output == cable) {
      errors << QStringLiteral("Same device selected for both monitor output and virtual microphone. This will cause "
                               "audio feedback loops.");
    }
    // listed_device returns null for an empty id or for a placeholder id that is not in the list,
    // so those cases add no message.
    if (const auto *device = listed_device(output_devices_, output); device && !device->is_available) {
      errors << QStringLiteral("Selected monitor device '%1' is not currently available.").arg(device->name);
    }
    if (const auto *device = listed_device(virtual_devices_, cable); device && !device->is_available) {
      errors << QStringLiteral("Selected virtual device '%1' is not currently available.").arg(device->name);
    }
  } catch (const std::exception &e) {
    errors << QStringLiteral("Error during conflict validation: ") + QString::fromUtf8(e.what());
  }
  return errors;
}

// --- microphone ---------------------------------------------------------------------------

void SettingsDialog::update_mic_controls_enabled() {
  // The mixing check box gates the combo, the refresh button and the volume; monitoring also needs
  // a real, non-placeholder selection.
  const bool mixing = mic_mixing_->isChecked();
  mic_combo_->setEnabled(mixing);
  mic_refresh_->setEnabled(mixing);
  mic_volume_->setEnabled(mixing);
  const bool can_monitor = mixing && !selected_id(mic_combo_).isEmpty() && !selected_is_missing(mic_combo_);
  // Monitoring cannot go on behind a disabled check box.
  if (!can_monitor && mic_monitor_->isChecked()) mic_monitor_->setChecked(false);
  // Applied after any forced uncheck, so the box is never left checked while disabled.
  mic_monitor_->setEnabled(can_monitor);
}

void SettingsDialog::on_mic_mixing_toggled(bool checked) {
  update_mic_controls_enabled();
  if (checked) {
    set_status(mic_status_, QStringLiteral("Microphone mixing enabled. Select an input device."), QStringLiteral("info"));
    // This replaces the previous line at once, so the refresh notice is what stays visible.
    set_status(mic_status_, QStringLiteral("Refreshing microphone devices..."), QStringLiteral("info"));
    Q_EMIT mic_device_refresh_requested();
  } else {
    set_status(mic_status_, QStringLiteral("Microphone mixing disabled."), QStringLiteral("info"));
  }
}

void SettingsDialog::on_mic_selection_changed() {
  // Same order of checks as the output handler, run against mic_devices_.
  const QString id = selected_id(mic_combo_);
  if (selected_is_missing(mic_combo_)) {
    set_status(mic_status_, QStringLiteral("Previously selected microphone not found"), QStringLiteral("warning"));
  } else if (id.isEmpty()) {
    set_status(mic_status_, QStringLiteral("Select a microphone input device"), QStringLiteral("info"));
  } else if (const auto *device = listed_device(mic_devices_, id); !device) {
    set_status(mic_status_, QStringLiteral("Microphone not found"), QStringLiteral("error"));
  } else if (!device->is_available) {
    set_status(mic_status_, QStringLiteral("Microphone not currently available"), QStringLiteral("warning"));
  } else {
    set_status(mic_status_, QStringLiteral("Microphone ready: ") + device->name, QStringLiteral("success"));
  }
  // Monitoring follows one device: a change of device stops it.
  if (mic_monitor_->isChecked()) mic_monitor_->setChecked(false);
  update_mic_controls_enabled();
}

void SettingsDialog::on_mic_monitor_toggled(bool checked) {
  // A placeholder counts as no device, so monitoring never starts on a microphone that is stored
  // but absent.
  const QString id = selected_is_missing(mic_combo_) ? QString() : selected_id(mic_combo_);
  if (checked) {
    if (id.isEmpty()) {
      set_status(mic_status_, QStringLiteral("Select a microphone device first"), QStringLiteral("warning"));
      // Unchecked with signals blocked, so no toggled signal fires for a monitor that never
      // started.
      uncheck_mic_monitor_silently();
      return;
    }
    set_status(mic_status_, QStringLiteral("Monitoring microphone to speakers..."), QStringLiteral("info"));
    Q_EMIT mic_monitor_toggled(true, id);
  } else {
    set_status(mic_status_, QStringLiteral("Mic monitoring stopped"), QStringLiteral("info"));
    // Emitted with the current id, which is empty when nothing real is selected.
    Q_EMIT mic_monitor_toggled(false, id);
  }
}

void SettingsDialog::uncheck_mic_monitor_silently() {
  const QSignalBlocker quiet(mic_monitor_);
  mic_monitor_->setChecked(false);
}

void SettingsDialog::stop_mic_monitor() {
  // Uses setChecked with signals active, so connected handlers see the stop; does nothing when
  // already unchecked.
  if (mic_monitor_->isChecked()) mic_monitor_->setChecked(false);
}

// --- refresh and tests ------------------------------------------------------------------

void SettingsDialog::start_device_refresh(QPushButton *button, QProgressBar *busy, QLabel *status, const QString &text) {
  // refreshing_devices_ is shared with detect_devices_on_open, so only one refresh or open-time
  // detection runs at a time; a click during the pause is ignored.
  if (refreshing_devices_) return;
  refreshing_devices_ = true;
  button->setEnabled(false);
  busy->show();
  set_status(status, text, QStringLiteral("info"));
  Q_EMIT device_refresh_requested();
  // The QPointer guards cover the button or bar being destroyed before the timer fires; the
  // timer's context is this dialog, so it does not fire after the dialog is destroyed.
  QPointer<QPushButton> guarded_button(button);
  QPointer<QProgressBar> guarded_busy(busy);
  QTimer::singleShot(kRefreshPauseMs, this, [this, guarded_button, guarded_busy] {
    refreshing_devices_ = false;
    if (guarded_button) guarded_button->setEnabled(true);
    if (guarded_busy) guarded_busy->hide();
  });
}

void SettingsDialog::detect_devices_on_open() {
  if (refreshing_devices_) return;
  refreshing_devices_ = true;
  set_status(output_status_, QStringLiteral("Detecting audio devices..."), QStringLiteral("info"));
  set_status(virtual_status_, QStringLiteral("Detecting virtual devices..."), QStringLiteral("info"));
  Q_EMIT device_refresh_requested();
  // A device test started meanwhile owns the lines: its answer is not covered by the notice.
  const int tests_before = device_tests_started_;
  // The captured count lets both timers see whether test_monitor or test_virtual ran in between;
  // if one did, the flag is still cleared but no notices are written.
  QTimer::singleShot(kOpenDetectMs, this, [this, tests_before] {
    refreshing_devices_ = false;
    if (device_tests_started_ != tests_before) return;
    set_status(output_status_, QStringLiteral("Device list updated"), QStringLiteral("success"));
    set_status(virtual_status_, QStringLiteral("Virtual device list updated"), QStringLiteral("success"));
    // After the notice, the lines say again what the selections mean (a missing device
    // stays visible).
    QTimer::singleShot(kUpdatedNoticeMs, this, [this, tests_before] {
      if (device_tests_started_ != tests_before) return;
      on_output_selection_changed();
      // The virtual line is described only when the combo is enabled or shows a placeholder; a
      // disabled, empty list gets a blank line.
      if (virtual_combo_->isEnabled() || selected_is_missing(virtual_combo_)) {
        on_virtual_selection_changed();
      } else {
        set_status(virtual_status_, QString(), QStringLiteral("info"));
      }
    });
  });
}

void SettingsDialog::test_monitor() {
  const QString id = selected_id(output_combo_);
  // Said before asking: the controller answers in this line, at once or later.
  ++device_tests_started_;
  set_status(output_status_, QStringLiteral("Testing device..."), QStringLiteral("info"));
  // An empty id, from the system default entry, is sent as the string "default".
  Q_EMIT device_test_requested(id.isEmpty() ? QStringLiteral("default") : id);
}

void SettingsDialog::test_virtual() {
  const QString id = selected_id(virtual_combo_);
  // Returns without counting a test when nothing is selected, so the open-time notices are not
  // suppressed.
  if (id.isEmpty()) return;
  ++device_tests_started_;
  set_status(virtual_status_, QStringLiteral("Testing virtual device..."), QStringLiteral("info"));
  Q_EMIT virtual_device_test_requested(id);
}

}  // namespace ondrel
