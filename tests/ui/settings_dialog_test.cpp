// The settings dialog on real widgets: loading and storing every tab, OK and Cancel, the
// conflict and validation refusals, the devices that are gone, the microphone controls,
// the custom emotion, Reset to Defaults and the theme switch.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/platform_texts.h"
#include "services/quick_speak_service.h"
#include "support/async_test.h"
#include "support/dialog_script.h"
#include "support/qt_printers.h"
#include "support/shipped_styles.h"
#include "support/temp_root.h"
#include "support/voice_test_files.h"
#include "ui/components/settings_dialog.h"
#include "ui/styles/theme_manager.h"
#include "ui/styles/theme_switch.h"

using namespace std::chrono_literals;

namespace ondrel {
namespace {

// Builds an OUTPUT device whose host API is "ALSA", the same host API the stored settings in these
// tests name. is_available is set after construction, so passing available=false gives an endpoint
// that is listed but unavailable, such as the HDMI output in fill_devices.
AudioDevice output(const QString &id, const QString &name, bool available = true, bool is_default = false) {
  AudioDevice device(id, name, DeviceType::OUTPUT, is_default, true, QStringLiteral("PortAudio"), QStringLiteral("ALSA"));
  device.is_available = available;
  return device;
}

// A VIRTUAL-type device that is never the default. fill_devices lists it among the outputs and
// also as the only virtual device, so one id can be chosen on both combos.
AudioDevice cable(const QString &id, const QString &name) {
  return AudioDevice(id, name, DeviceType::VIRTUAL, false, true, QStringLiteral("VB-Audio"), QStringLiteral("ALSA"));
}

// An INPUT-type device for update_mic_device_list. Its id is what the mic combo holds as item
// data, and it is what mic_monitor_toggled carries.
AudioDevice microphone(const QString &id, const QString &name) {
  return AudioDevice(id, name, DeviceType::INPUT, false, true, QStringLiteral("PortAudio"), QStringLiteral("ALSA"));
}

// Collects the visible item texts in combo order. A test can then compare the whole contents of a
// combo, placeholder entries included, with one QStringList.
QStringList items_of(const QComboBox *combo) {
  QStringList items;
  for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
  return items;
}

// Each test gets a fresh temporary root, a parent window and settings from AppSettings::create(),
// with the config and voice folders placed inside that root. The dialog is built lazily, so a test
// can edit settings_ first and have those values loaded at construction.
class SettingsDialogTest : public ::testing::Test {
 protected:
  SettingsDialogTest() {
    settings_ = std::make_shared<AppSettings>(AppSettings::create());
    settings_->config_directory = root_.file(QStringLiteral("config"));
    settings_->voice_files_directory = root_.file(QStringLiteral("voice_files"));
    // Only the voice folder is created here; the config directory is only named.
    QDir().mkpath(settings_->voice_files_directory);
  }

  // Builds the dialog on first use from settings_ as they stand at that moment. Edits made before
  // the first call therefore appear in the widgets, while edits made after it need load_settings.
  // The settings_changed spy is attached in the same step, so it records every emission since
  // construction.
  SettingsDialog &dialog() {
    if (!dialog_) {
      dialog_ = std::make_unique<SettingsDialog>(settings_, &window_);
      // The dialog is no modal box of its own here, so the script answers only the boxes it opens.
      dialog_->setWindowModality(Qt::NonModal);
      changed_ = std::make_unique<QSignalSpy>(dialog_.get(), &SettingsDialog::settings_changed);
    }
    return *dialog_;
  }

  // The standard machine: speakers, an HDMI output that is switched off, and a cable.
  void fill_devices() {
    // HDMI is listed with available=false, and the dialog leaves it out of the output choices, as
    // SelectionStatusesAndTestButtons expects. idx_2 is in both lists, so it can be picked as the
    // monitor output and as the virtual output.
    dialog().update_device_list({output("idx_1", "Speakers", true, true), output("idx_3", "HDMI", false),
                                 cable("idx_2", "Ondrel Virtual Cable")});
    dialog().update_virtual_device_list({cable("idx_2", "Ondrel Virtual Cable")});
  }

  // Chooses by item data, which is the device id, because the shown text carries suffixes such as
  // " (Default)" or " [Virtual]". An empty QString picks the entry with empty data, which is
  // System Default or None in these tests. ASSERT_GE returns only from this helper, so the calling
  // test goes on after the failure is recorded.
  void select(QComboBox *combo, const QString &id) {
    const int index = combo->findData(id);
    ASSERT_GE(index, 0) << id.toStdString();
    combo->setCurrentIndex(index);
  }

  // Presses OK while |script| answers the boxes it opens.
  void press_ok_with(test::DialogScript &script) {
    // The click is queued with a zero timer instead of made directly. OK may open a modal message
    // box whose exec() would block a direct call; queued, the wait below keeps events running and
    // the script can answer the box.
    QTimer::singleShot(0, dialog().ok_button(), &QPushButton::click);
    // Waits up to 5 seconds until every box the script expects has been answered. With an empty
    // script this holds at once. On timeout, the failure message lists every box that was seen.
    ASSERT_TRUE(test::process_events_until([&] { return script.unanswered() == 0; }, 5s))
        << script.seen().join(" | ").toStdString();
    // A short extra wait lets the click's handling finish after the last box closes.
    // settings_changed and any unexpected box are then in place before the checks.
    QTest::qWait(20);
    EXPECT_TRUE(script.unexpected().isEmpty()) << script.unexpected().join(" | ").toStdString();
  }

  // Returns the settings carried by the most recent settings_changed, unpacked from the QVariant
  // as a shared_ptr<AppSettings>. Returns null when nothing was sent.
  std::shared_ptr<AppSettings> applied() const {
    return changed_->isEmpty() ? nullptr : changed_->last().at(0).value<std::shared_ptr<AppSettings>>();
  }

  // Members are destroyed in reverse order: the spy, the dialog, settings, the window, and the
  // temporary root last. The dialog held by unique_ptr is therefore deleted before its Qt parent
  // and leaves the parent's child list, so it is not deleted a second time.
  test::TempAppRoot root_;
  QWidget window_;
  std::shared_ptr<AppSettings> settings_;
  std::unique_ptr<SettingsDialog> dialog_;
  std::unique_ptr<QSignalSpy> changed_;
};

// Every value is set before dialog(), so the constructor loads them. Transparency 0.555 loads as
// slider 55, not 56, so the fraction is dropped rather than rounded. Mic volume 0.4 loads as 40.
TEST_F(SettingsDialogTest, EveryTabLoadsFromTheSettingsAndStoresBack) {
  settings_->auto_refresh_interval = 45;
  settings_->ui_theme = QStringLiteral("light");
  settings_->always_on_top = false;
  settings_->window_transparency = 0.555;
  settings_->log_level = QStringLiteral("WARNING");
  settings_->model_quality_tier = QStringLiteral("small");
  settings_->custom_emotion_text = QStringLiteral("Speak slowly");
  settings_->mic_mixing_enabled = true;
  settings_->mic_volume = 0.4;
  auto &d = dialog();

  EXPECT_EQ(d.windowTitle(), QStringLiteral("Ondrel Settings"));
  QStringList tabs;
  for (int i = 0; i < d.tabs()->count(); ++i) tabs << d.tabs()->tabText(i);
  EXPECT_EQ(tabs, (QStringList{"Audio", "Voices", "TTS", "Interface", "Quick Speak"}));
  // No device list has been given yet, so both test buttons start disabled.
  EXPECT_FALSE(d.test_monitor_button()->isEnabled());
  EXPECT_FALSE(d.test_virtual_button()->isEnabled());

  EXPECT_EQ(d.auto_refresh_spin()->value(), 45);
  EXPECT_EQ(d.theme_combo()->currentText(), QStringLiteral("light"));
  EXPECT_FALSE(d.always_on_top_check()->isChecked());
  EXPECT_EQ(d.transparency_slider()->value(), 55);
  EXPECT_EQ(d.transparency_label()->text(), QStringLiteral("55%"));
  EXPECT_EQ(d.log_level_combo()->currentText(), QStringLiteral("WARNING"));
  EXPECT_TRUE(d.small_tier_radio()->isChecked());
  EXPECT_EQ(d.custom_emotion_edit()->text(), QStringLiteral("Speak slowly"));
  EXPECT_TRUE(d.apply_emotion_button()->isEnabled());
  EXPECT_TRUE(d.mic_mixing_check()->isChecked());
  EXPECT_TRUE(d.mic_combo()->isEnabled());
  EXPECT_EQ(d.mic_volume_slider()->value(), 40);
  EXPECT_EQ(d.mic_volume_label()->text(), QStringLiteral("40%"));
  // The preset combo begins with a placeholder entry, so its count is the number of presets plus
  // one.
  EXPECT_EQ(items_of(d.emotion_preset_combo()).first(), QStringLiteral("(Select a preset...)"));
  EXPECT_EQ(d.emotion_preset_combo()->count(), settings_->custom_emotion_presets.size() + 1);

  d.auto_refresh_spin()->setValue(120);
  d.theme_combo()->setCurrentText(QStringLiteral("dark"));
  d.always_on_top_check()->setChecked(true);
  d.transparency_slider()->setValue(80);
  d.log_level_combo()->setCurrentText(QStringLiteral("ERROR"));
  d.quality_tier_radio()->setChecked(true);
  // Two spaces as the custom emotion must be stored as no value, not as blank text.
  d.custom_emotion_edit()->setText(QStringLiteral("  "));
  d.mic_volume_slider()->setValue(70);
  // get_current_settings reads the widgets into a new AppSettings. The percentages are divided by
  // 100, so slider 80 becomes 0.8 and mic slider 70 becomes 0.7.
  const AppSettings stored = d.get_current_settings();
  EXPECT_EQ(stored.auto_refresh_interval, 120);
  EXPECT_EQ(stored.ui_theme, QStringLiteral("dark"));
  EXPECT_TRUE(stored.always_on_top);
  EXPECT_DOUBLE_EQ(stored.window_transparency, 0.8);
  EXPECT_EQ(stored.log_level, QStringLiteral("ERROR"));
  EXPECT_EQ(stored.model_quality_tier, QStringLiteral("quality"));
  EXPECT_FALSE(stored.custom_emotion_text.has_value()) << "blank text is no custom emotion";
  EXPECT_DOUBLE_EQ(stored.mic_volume, 0.7);
  EXPECT_EQ(settings_->auto_refresh_interval, 45) << "the dialog edits a copy";
}

// 0.1 is below the slider's minimum of 20, and QSlider clamps a value under its minimum, so the
// slider loads at 20.
TEST_F(SettingsDialogTest, TransparencyBelowTheMinimumLoadsAtTwentyAndPreviewsWhileMoving) {
  settings_->window_transparency = 0.1;
  auto &d = dialog();
  EXPECT_EQ(d.transparency_slider()->value(), 20);
  QSignalSpy preview(&d, &SettingsDialog::transparency_preview_requested);
  // One move emits one preview signal carrying the fraction, 65 giving 0.65. This happens before
  // any OK, so the window's opacity can follow the drag.
  d.transparency_slider()->setValue(65);
  ASSERT_EQ(preview.count(), 1);
  EXPECT_DOUBLE_EQ(preview.at(0).at(0).toDouble(), 0.65);
  EXPECT_EQ(d.transparency_label()->text(), QStringLiteral("65%"));
}

TEST_F(SettingsDialogTest, OkSendsTheEditedCopyAndCancelSendsNothing) {
  fill_devices();
  auto &d = dialog();
  QSignalSpy voice(&d, &SettingsDialog::voice_changed);
  select(d.output_combo(), QStringLiteral("idx_1"));
  select(d.virtual_combo(), QStringLiteral("idx_2"));
  d.log_level_combo()->setCurrentText(QStringLiteral("DEBUG"));
  // reject() comes before show() and emits neither settings_changed nor voice_changed.
  d.reject();
  EXPECT_TRUE(changed_->isEmpty());
  EXPECT_TRUE(voice.isEmpty());

  // load_settings puts the widgets back from the unchanged settings_, which undoes the DEBUG log
  // level edit.
  d.load_settings(*settings_);
  d.show();
  // The devices are listed again after reloading so that both selects find their ids.
  fill_devices();
  select(d.output_combo(), QStringLiteral("idx_1"));
  select(d.virtual_combo(), QStringLiteral("idx_2"));
  test::DialogScript none;
  press_ok_with(none);
  ASSERT_EQ(changed_->count(), 1);
  const auto record = applied();
  // The stored id, name and host API all come from the chosen device: idx_1, Speakers and ALSA, as
  // built by output().
  EXPECT_EQ(record->monitor_device_id, QStringLiteral("idx_1"));
  EXPECT_EQ(record->monitor_device_name, QStringLiteral("Speakers"));
  EXPECT_EQ(record->monitor_device_host_api, QStringLiteral("ALSA"));
  EXPECT_EQ(record->virtual_microphone_device_id, QStringLiteral("idx_2"));
  EXPECT_EQ(record->virtual_microphone_device_name, QStringLiteral("Ondrel Virtual Cable"));
  EXPECT_EQ(record->log_level, QStringLiteral("INFO")) << "the cancelled edit is gone after reloading";
  EXPECT_EQ(voice.count(), 1) << "the stored voice is sent as the chosen voice";
  EXPECT_EQ(d.result(), QDialog::Accepted);
}

TEST_F(SettingsDialogTest, TheSameEndpointForBothOutputsWarnsAtOnceAndOkRefuses) {
  fill_devices();
  auto &d = dialog();
  d.show();
  // Picking the cable on both combos makes the conflict. The warning label already shows after the
  // second select, before OK is pressed.
  select(d.output_combo(), QStringLiteral("idx_2"));
  select(d.virtual_combo(), QStringLiteral("idx_2"));
  ASSERT_NE(d.conflict_label(), nullptr);
  EXPECT_TRUE(d.conflict_label()->isVisible());
  EXPECT_TRUE(d.conflict_label()->text().contains(QStringLiteral("Same device selected")));

  test::DialogScript script;
  // The script presses Ok on the one box expected. A seen box is recorded as its title, ": ", and
  // its text.
  script.press(QMessageBox::Ok);
  press_ok_with(script);
  ASSERT_EQ(script.seen().size(), 1);
  EXPECT_TRUE(script.seen().first().startsWith(QStringLiteral("Device Conflicts Detected: Device configuration conflicts detected:\n\n• Same device")))
      << script.seen().first().toStdString();
  EXPECT_TRUE(changed_->isEmpty());
  EXPECT_TRUE(d.isVisible()) << "the dialog stays open";

  // Choosing None on the virtual combo removes the conflict and hides the label at once.
  select(d.virtual_combo(), QString());
  EXPECT_FALSE(d.conflict_label()->isVisible());
}

TEST_F(SettingsDialogTest, AnUnavailableOutputIsAConflictAndInvalidSettingsAreRefused) {
  settings_->monitor_device_id = QStringLiteral("idx_3");
  settings_->monitor_device_name = QStringLiteral("HDMI");
  settings_->monitor_device_host_api = QStringLiteral("ALSA");
  auto &d = dialog();
  d.show();
  // An unavailable device is not offered: the stored one shows as missing, and OK asks for another.
  fill_devices();
  // HDMI is stored but listed as unavailable, so the combo shows the stored name with " (not
  // found)" instead of switching to another entry.
  EXPECT_EQ(d.output_combo()->currentText(), QStringLiteral("HDMI (not found)"));
  // One script at a time: a script that is still alive answers every box it sees.
  auto first_box_after_ok = [this]() {
    test::DialogScript script;
    script.press(QMessageBox::Ok);
    press_ok_with(script);
    return script.seen().value(0);
  };
  EXPECT_TRUE(first_box_after_ok().contains(QStringLiteral("• Selected monitor device 'HDMI' is not currently available.")));
  // System Default removes the availability conflict, so the next OK reaches validation.
  select(d.output_combo(), QString());

  settings_->max_voice_duration = -1;
  // The invalid duration reaches the dialog only through load_settings. The refusal box then lists
  // this single problem, and nothing is sent.
  d.load_settings(*settings_);
  EXPECT_EQ(first_box_after_ok(),
            QStringLiteral("Invalid Settings: Settings validation failed:\n\n• Maximum voice duration must be positive"));
  EXPECT_TRUE(changed_->isEmpty());

  // With a valid duration, OK ends in a warnings box. Pressing Ok on it still emits
  // settings_changed once.
  settings_->max_voice_duration = 120;
  d.load_settings(*settings_);
  EXPECT_TRUE(first_box_after_ok().startsWith(QStringLiteral("Settings Applied with Warnings: ")));
  EXPECT_EQ(changed_->count(), 1) << "warnings do not stop OK";
}

// A Linux user was sent to "Windows Sound Settings: Recording > [Your Mic] > Properties >
// Listen" and shown the VB-Cable donation text; the texts name this platform now.
TEST_F(SettingsDialogTest, TheAudioTabSpeaksOfThisPlatform) {
  auto &d = dialog();
  // An empty virtual list makes the no-virtual-device hint appear, so that text is among the texts
  // checked.
  d.update_virtual_device_list({});
  QStringList shown;
  // Every label text and every widget tooltip in the dialog, on all tabs, is gathered into one
  // string.
  for (const QLabel *label : d.findChildren<QLabel *>()) shown << label->text();
  for (const QWidget *widget : d.findChildren<QWidget *>()) shown << widget->toolTip();
  const QString all = shown.join(QLatin1Char('\n'));
  EXPECT_FALSE(all.contains(QStringLiteral("Windows"))) << all.toStdString();
  EXPECT_FALSE(all.contains(QStringLiteral("VB-Cable"), Qt::CaseInsensitive)) << all.toStdString();
  EXPECT_FALSE(all.contains(QStringLiteral("donationware"))) << all.toStdString();
  // Both labels are found by object name. findChild returns null when the name is absent, so these
  // lines need both labels to exist.
  EXPECT_TRUE(d.findChild<QLabel *>(QStringLiteral("mic_tip_label"))->text().contains(QStringLiteral("pavucontrol")));
  EXPECT_TRUE(d.findChild<QLabel *>(QStringLiteral("own_virtual_microphone_note"))
                  ->text()
                  .contains(QStringLiteral("Ondrel Microphone")));
}

TEST_F(SettingsDialogTest, WithoutVirtualDevicesTheComboIsOffAndOkClearsTheStoredCable) {
  auto &d = dialog();
  d.update_virtual_device_list({});
  EXPECT_FALSE(d.virtual_combo()->isEnabled());
  EXPECT_EQ(items_of(d.virtual_combo()),
            (QStringList{"(None - Disable dual routing)", "(No virtual devices found)"}));
  // The hint is compared with platform_texts::no_virtual_device_hint() rather than with a literal.
  // The label's dynamic "status" property is expected to be "warning".
  EXPECT_EQ(d.virtual_status()->text(),
            platform_texts::no_virtual_device_hint());
  EXPECT_EQ(d.virtual_status()->property("status").toString(), QStringLiteral("warning"));
  d.show();
  test::DialogScript none;
  // OK with no virtual device leaves all three virtual microphone fields without a value.
  press_ok_with(none);
  ASSERT_EQ(changed_->count(), 1);
  EXPECT_FALSE(applied()->virtual_microphone_device_id.has_value());
  EXPECT_FALSE(applied()->virtual_microphone_device_name.has_value());
  EXPECT_FALSE(applied()->virtual_microphone_device_host_api.has_value());
}

// Device indexes shift when endpoints come and go: the stored choice is found by name, and a
// device that is gone is shown as gone and kept, never swapped for the new holder of its index.
TEST_F(SettingsDialogTest, StoredDevicesAreFoundByNameAndAMissingOneIsKept) {
  // stored_host_api defaults to ALSA. Only the JACK case sets it, because there the host API
  // follows the device listed now. In the case without a host API, ALSA is kept.
  struct Case {
    const char *what;
    QList<AudioDevice> listed;
    QString shown;
    QString stored_id;
    QString status;
    QString stored_host_api = QStringLiteral("ALSA");
  };
  const QList<Case> cases{
      {"same index, same name", {output("idx_5", "USB Headset")}, "USB Headset", "idx_5", "success"},
      {"moved to another index", {output("idx_1", "Speakers"), output("idx_7", "USB Headset")}, "USB Headset",
       "idx_7", "success"},
      {"unplugged, its index now another device", {output("idx_5", "Speakers")}, "USB Headset (not found)", "idx_5",
       "warning"},
      {"listed without its host API", {AudioDevice("5", "USB Headset", DeviceType::OUTPUT, false, true)},
       "USB Headset", "5", "success"},
      // The device lookup's third step: the exact name, whatever host API lists it now.
      {"same name on another host API", {AudioDevice("idx_5", "USB Headset", DeviceType::OUTPUT, false, true,
                                                     QStringLiteral("PortAudio"), QStringLiteral("JACK"))},
       "USB Headset", "idx_5", "success", QStringLiteral("JACK")},
      {"a name that only shares a word", {output("idx_5", "USB Speakers")}, "USB Headset (not found)", "idx_5",
       "warning"},
  };
  settings_->monitor_device_id = QStringLiteral("idx_5");
  settings_->monitor_device_name = QStringLiteral("USB Headset");
  settings_->monitor_device_host_api = QStringLiteral("ALSA");
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // The dialog is rebuilt for each case, so each one starts from the stored settings with no
    // earlier device list. dialog() also attaches a new spy.
    dialog_.reset();
    auto &d = dialog();
    d.update_device_list(c.listed);
    EXPECT_EQ(d.output_combo()->currentText(), c.shown);
    EXPECT_EQ(d.device_status()->property("status").toString(), c.status) << d.device_status()->text().toStdString();
    if (c.status == QLatin1String("warning")) {
      EXPECT_EQ(d.device_status()->text(), QStringLiteral("Previously selected device not found"));
    }
    // OK without touching the combo keeps the same device.
    const AppSettings stored = d.get_current_settings();
    // Worked through: the moved case stores idx_7, found by name. The unplugged case keeps idx_5
    // although Speakers now holds that index. The name stays USB Headset in every case.
    EXPECT_EQ(stored.monitor_device_id, c.stored_id);
    EXPECT_EQ(stored.monitor_device_name, QStringLiteral("USB Headset"));
    EXPECT_EQ(stored.monitor_device_host_api, c.stored_host_api);
  }
}

TEST_F(SettingsDialogTest, SelectionStatusesAndTestButtons) {
  fill_devices();
  auto &d = dialog();
  QSignalSpy monitor_test(&d, &SettingsDialog::device_test_requested);
  QSignalSpy virtual_test(&d, &SettingsDialog::virtual_device_test_requested);
  // System Default is requested for testing as "default", as the first spy argument shows.
  select(d.output_combo(), QString());
  EXPECT_EQ(d.device_status()->text(), QStringLiteral("Using system default audio device"));
  EXPECT_TRUE(d.test_monitor_button()->isEnabled());
  // The line says "Testing device..." while the test runs and then the controller's answer,
  // which may come at once: that answer used to be overwritten by "Testing device...".
  QStringList seen_while_asked;
  // The handler runs inside the click, since the connection is direct on one thread. It records
  // the status at the moment of the request and then answers, so the later checks show the answer
  // is not overwritten after the emit.
  const auto answer = QObject::connect(&d, &SettingsDialog::device_test_requested, &d, [&] {
    seen_while_asked << d.device_status()->text();
    d._show_device_status(QStringLiteral("Test successful on Speakers"), QStringLiteral("success"));
  });
  d.test_monitor_button()->click();
  ASSERT_EQ(monitor_test.count(), 1);
  EXPECT_EQ(monitor_test.at(0).at(0).toString(), QStringLiteral("default"));
  EXPECT_EQ(seen_while_asked, QStringList{QStringLiteral("Testing device...")});
  EXPECT_EQ(d.device_status()->text(), QStringLiteral("Test successful on Speakers"));
  EXPECT_EQ(d.device_status()->property("status").toString(), QStringLiteral("success"));
  // The answering handler is removed so that it answers only this one test.
  QObject::disconnect(answer);

  select(d.output_combo(), QStringLiteral("idx_1"));
  EXPECT_EQ(d.device_status()->text(), QStringLiteral("Device available: Speakers (PortAudio)"));
  EXPECT_EQ(d.device_status()->property("status").toString(), QStringLiteral("success"));
  // The list holds System Default, the default speaker with " (Default)" and the cable with "
  // [Virtual]". HDMI is absent because it is unavailable.
  EXPECT_EQ(items_of(d.output_combo()),
            (QStringList{"(System Default)", "Speakers (Default)", "Ondrel Virtual Cable [Virtual]"}));

  EXPECT_EQ(d.virtual_status()->text(),
            QStringLiteral("Select a virtual device to enable dual routing to communication apps"));
  EXPECT_FALSE(d.test_virtual_button()->isEnabled());
  select(d.virtual_combo(), QStringLiteral("idx_2"));
  EXPECT_EQ(d.virtual_status()->text(),
            QStringLiteral("Virtual device available: Ondrel Virtual Cable (VB-Audio) - Dual routing enabled."));
  // This handler answers with an error and stays connected, which matters only if the virtual test
  // is clicked again.
  QObject::connect(&d, &SettingsDialog::virtual_device_test_requested, &d, [&] {
    d._show_virtual_device_status(QStringLiteral("Test error: Virtual device idx_2 not found"), QStringLiteral("error"));
  });
  d.test_virtual_button()->click();
  ASSERT_EQ(virtual_test.count(), 1);
  EXPECT_EQ(virtual_test.at(0).at(0).toString(), QStringLiteral("idx_2"));
  EXPECT_EQ(d.virtual_status()->text(), QStringLiteral("Test error: Virtual device idx_2 not found"));
  select(d.virtual_combo(), QString());
  EXPECT_FALSE(d.test_virtual_button()->isEnabled());
  EXPECT_EQ(d.virtual_status()->text(), QStringLiteral("Dual routing disabled. TTS will only output to monitor speakers."));
}

TEST_F(SettingsDialogTest, PressingRefreshTwiceWithinTwoSecondsAsksOnce) {
  auto &d = dialog();
  QSignalSpy refresh(&d, &SettingsDialog::device_refresh_requested);
  // Three presses across both refresh buttons, made one after another without a pause, give one
  // request. The output button stays disabled while the refresh is in progress.
  d.output_refresh_button()->click();
  d.virtual_refresh_button()->click();
  d.output_refresh_button()->click();
  EXPECT_EQ(refresh.count(), 1);
  EXPECT_FALSE(d.output_refresh_button()->isEnabled());
  EXPECT_EQ(d.device_status()->text(), QStringLiteral("Refreshing device list..."));
  // Waits up to 4 seconds for the output button to be enabled again.
  ASSERT_TRUE(test::process_events_until([&] { return d.output_refresh_button()->isEnabled(); }, 4s));
  // After that, one press on the virtual side asks again and sets the virtual status text.
  d.virtual_refresh_button()->click();
  EXPECT_EQ(refresh.count(), 2);
  EXPECT_EQ(d.virtual_status()->text(), QStringLiteral("Refreshing virtual device list..."));
}

TEST_F(SettingsDialogTest, OpeningTheDialogDetectsDevicesOnce) {
  auto &d = dialog();
  QSignalSpy refresh(&d, &SettingsDialog::device_refresh_requested);
  // The request may arrive after show() returns, so the test waits for it.
  d.show();
  ASSERT_TRUE(test::process_events_until([&] { return refresh.count() > 0; }, 2s));
  EXPECT_EQ(d.device_status()->text(), QStringLiteral("Detecting audio devices..."));
  EXPECT_TRUE(d.device_refresh_in_progress());
  // Nothing supplies a device list here, yet within 3 seconds the status still ends at "Device
  // list updated". The dialog therefore ends the refresh without a list being given.
  ASSERT_TRUE(test::process_events_until(
      [&] { return d.device_status()->text() == QLatin1String("Device list updated"); }, 3s));
  EXPECT_EQ(d.virtual_status()->text(), QStringLiteral("Virtual device list updated"));
  // Still one request: the detection made at opening is not repeated.
  EXPECT_EQ(refresh.count(), 1);
}

TEST_F(SettingsDialogTest, MicrophoneControlsFollowMixingAndTheChosenDevice) {
  auto &d = dialog();
  QSignalSpy mic_refresh(&d, &SettingsDialog::mic_device_refresh_requested);
  QSignalSpy monitor(&d, &SettingsDialog::mic_monitor_toggled);
  // With settings as created, all three mic controls start disabled.
  EXPECT_FALSE(d.mic_combo()->isEnabled());
  EXPECT_FALSE(d.mic_volume_slider()->isEnabled());
  EXPECT_FALSE(d.mic_monitor_check()->isEnabled());

  // Checking mixing asks once for the microphone list and enables the combo before any device is
  // known.
  d.mic_mixing_check()->setChecked(true);
  EXPECT_EQ(mic_refresh.count(), 1);
  EXPECT_EQ(d.mic_status()->text(), QStringLiteral("Refreshing microphone devices..."));
  EXPECT_TRUE(d.mic_combo()->isEnabled());
  d.update_mic_device_list({microphone("idx_8", "Headset Mic"), microphone("idx_9", "Webcam Mic")});
  EXPECT_EQ(d.mic_status()->text(), QStringLiteral("Found 2 microphone(s). Select one to enable mixing."));
  EXPECT_FALSE(d.mic_monitor_check()->isEnabled()) << "no microphone chosen yet";

  select(d.mic_combo(), QStringLiteral("idx_8"));
  EXPECT_EQ(d.mic_status()->text(), QStringLiteral("Microphone ready: Headset Mic"));
  ASSERT_TRUE(d.mic_monitor_check()->isEnabled());
  d.mic_monitor_check()->setChecked(true);
  ASSERT_EQ(monitor.count(), 1);
  // Each toggle carries the on/off flag followed by the microphone id.
  EXPECT_EQ(monitor.at(0), (QVariantList{true, QStringLiteral("idx_8")}));

  // Another microphone stops the monitoring of the first.
  select(d.mic_combo(), QStringLiteral("idx_9"));
  EXPECT_FALSE(d.mic_monitor_check()->isChecked());
  ASSERT_EQ(monitor.count(), 2);
  EXPECT_EQ(monitor.at(1).at(0).toBool(), false);

  // Slider 35 is stored as 0.35, and the label shows the same percentage.
  d.mic_volume_slider()->setValue(35);
  EXPECT_EQ(d.mic_volume_label()->text(), QStringLiteral("35%"));
  const AppSettings stored = d.get_current_settings();
  EXPECT_TRUE(stored.mic_mixing_enabled);
  EXPECT_EQ(stored.mic_input_device_id, QStringLiteral("idx_9"));
  EXPECT_EQ(stored.mic_input_device_name, QStringLiteral("Webcam Mic"));
  EXPECT_DOUBLE_EQ(stored.mic_volume, 0.35);

  d.mic_monitor_check()->setChecked(true);
  // Turning mixing off also unchecks monitoring and emits a final toggle with false.
  d.mic_mixing_check()->setChecked(false);
  EXPECT_FALSE(d.mic_monitor_check()->isChecked()) << "no monitoring behind a disabled box";
  EXPECT_EQ(d.mic_status()->text(), QStringLiteral("Microphone mixing disabled."));
  EXPECT_EQ(monitor.last().at(0).toBool(), false);
}

TEST_F(SettingsDialogTest, APresetFillsTheCustomTextAndApplySendsOnlyTheEmotion) {
  auto &d = dialog();
  QSignalSpy applied_emotion(&d, &SettingsDialog::custom_emotion_applied);
  d.show();
  const int cold = d.emotion_preset_combo()->findText(QStringLiteral("Cold and Distant"));
  ASSERT_GT(cold, 0);
  // setCurrentIndex alone does not emit activated, the signal for a user pick, so activated is
  // emitted by hand to reach the preset handler.
  d.emotion_preset_combo()->setCurrentIndex(cold);
  Q_EMIT d.emotion_preset_combo()->activated(cold);
  EXPECT_EQ(d.custom_emotion_edit()->text(), QStringLiteral("Speak with cold and distant"));
  EXPECT_TRUE(d.apply_emotion_button()->isEnabled());
  // The log level edit made before Apply shows that Apply sends only the emotion text and accepts
  // the dialog without emitting settings_changed.
  d.log_level_combo()->setCurrentText(QStringLiteral("DEBUG"));
  d.apply_emotion_button()->click();
  ASSERT_EQ(applied_emotion.count(), 1);
  EXPECT_EQ(applied_emotion.at(0).at(0).toString(), QStringLiteral("Speak with cold and distant"));
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_TRUE(changed_->isEmpty()) << "the other edits are not applied";

  // Whitespace-only text disables Apply again.
  d.custom_emotion_edit()->setText(QStringLiteral("   "));
  EXPECT_FALSE(d.apply_emotion_button()->isEnabled());
}

TEST_F(SettingsDialogTest, ResetThenCancelLeavesTheSettingsButTheClearedPhrasesStay) {
  settings_->window_transparency = 0.5;
  settings_->always_on_top = false;
  settings_->monitor_device_id = QStringLiteral("idx_1");
  settings_->monitor_device_name = QStringLiteral("Speakers");
  // A real phrase store in the config folder gets one user phrase before the dialog is built with
  // that store.
  QuickSpeakService store(settings_->config_directory);
  store.load_entries();
  store.add_entry(QStringLiteral("My own phrase"));
  // The dialog is built directly with the store rather than through dialog(). Its own spy, sent,
  // is used instead of the fixture spy.
  SettingsDialog d(settings_, &window_, &store);
  QSignalSpy sent(&d, &SettingsDialog::settings_changed);
  d.update_device_list({output("idx_1", "Speakers")});
  // The reset changes the widgets: transparency 100, always on top checked, and System Default at
  // index 0.
  d.reset_to_defaults(true);
  EXPECT_EQ(d.transparency_slider()->value(), 100);
  EXPECT_TRUE(d.always_on_top_check()->isChecked());
  EXPECT_EQ(d.output_combo()->currentIndex(), 0);
  EXPECT_EQ(d.device_status()->text(), QStringLiteral("Settings reset to defaults"));
  // No "Sarira-F" recording in the voice folder: the first built-in speaker, a voice that
  // speaks (the reset used to name "Sarira-F" and send it on every later OK).
  EXPECT_EQ(d.selected_voice(), QStringLiteral("Aiden"));
  // Cancel leaves settings_ unchanged, and nothing is sent.
  d.reject();
  EXPECT_TRUE(sent.isEmpty());
  EXPECT_DOUBLE_EQ(settings_->window_transparency, 0.5);
  EXPECT_EQ(settings_->monitor_device_id, QStringLiteral("idx_1"));

  // A fresh service reads the phrase list from disk, so the check sees what the reset wrote rather
  // than the first store's memory.
  QuickSpeakService reread(settings_->config_directory);
  bool found = false;
  for (const auto &entry : reread.load_entries()) found = found || entry.text == QLatin1String("My own phrase");
  EXPECT_FALSE(found) << "the phrase list was recreated from the defaults";
}

TEST_F(SettingsDialogTest, TheVoiceFolderIsCheckedWhenChosen) {
  auto &d = dialog();
  QSignalSpy folder_changed(&d, &SettingsDialog::voice_directory_changed);
  const QString empty = root_.file(QStringLiteral("empty"));
  const QString full = root_.file(QStringLiteral("full"));
  const QString plain_file = root_.file(QStringLiteral("plain.txt"));
  QDir().mkpath(empty);
  // full holds a WAV, an upper-case .MP3 and a text file. The count of 2 shows that extensions
  // match regardless of case and that .txt is not counted.
  test::write_pcm_wav(full + QStringLiteral("/a.wav"), 1.0);
  test::write_text(full + QStringLiteral("/b.MP3"), "x");
  test::write_text(full + QStringLiteral("/notes.txt"), "x");
  test::write_text(plain_file, "x");
  struct Case {
    QString path;
    QString text;
    QString status;
  };
  const QList<Case> cases{
      {root_.file(QStringLiteral("missing")), "Directory does not exist", "error"},
      {plain_file, "Path is not a directory", "error"},
      {empty,
       "Directory is valid but empty. You can add voice files (.wav, .mp3, .flac, .ogg, .m4a) to this directory.",
       "warning"},
      {full, "✓ Found 2 voice file(s) • writable", "success"},
  };
  for (const auto &c : cases) {
    d.choose_voice_folder(c.path);
    EXPECT_EQ(d.voice_folder_status()->text(), c.text);
    EXPECT_EQ(d.voice_folder_status()->property("status").toString(), c.status);
  }
  // Every choice emits voice_directory_changed, including the ones that fail, so four choices give
  // four signals.
  EXPECT_EQ(folder_changed.count(), cases.size());
  // The writability check leaves no .write_test file behind.
  EXPECT_FALSE(QFile::exists(full + QStringLiteral("/.write_test")));
  // The folder chosen last, full, is the one stored.
  EXPECT_EQ(d.get_current_settings().voice_files_directory, full);
}

// The theme switch is decided against the theme on screen: after a switch to light, the way
// back to dark must still be applied even though the dialog was first made with dark.
TEST_F(SettingsDialogTest, TheThemeIsComparedWithTheThemeOnScreen) {
  // The shipped style sheets are copied into the temporary root so that switch_theme can load
  // them. The window's sheet is then checked for a string from the light sheet and later from the
  // dark one.
  test::copy_shipped_styles(root_.path());
  ASSERT_TRUE(switch_theme(&window_, QStringLiteral("dark")));
  auto &d = dialog();
  d.show();
  d.theme_combo()->setCurrentText(QStringLiteral("light"));
  test::DialogScript none;
  press_ok_with(none);
  EXPECT_EQ(theme_in_effect(), QStringLiteral("light"));
  EXPECT_TRUE(window_.styleSheet().contains(QStringLiteral("#f8f9fa")));

  // The dialog is reloaded from a copy that says light. Dark then differs from the theme on screen
  // and must be applied, even though the dialog was first built while dark was shown.
  auto now_light = std::make_shared<AppSettings>(*settings_);
  now_light->ui_theme = QStringLiteral("light");
  d.load_settings(*now_light);
  d.show();
  d.theme_combo()->setCurrentText(QStringLiteral("dark"));
  press_ok_with(none);
  EXPECT_EQ(theme_in_effect(), QStringLiteral("dark"));
  EXPECT_TRUE(window_.styleSheet().contains(QStringLiteral("#2b2b2b")));
}

TEST_F(SettingsDialogTest, NavigationAndClosingStopsMicMonitoring) {
  settings_->mic_mixing_enabled = true;
  auto &d = dialog();
  // The tab indices come from the dialog's own constants. navigate_to_custom_emotion is called
  // after show().
  d.navigate_to_voices();
  EXPECT_EQ(d.tabs()->currentIndex(), SettingsDialog::VOICES_TAB);
  d.navigate_to_quick_speak();
  EXPECT_EQ(d.tabs()->currentIndex(), SettingsDialog::QUICK_SPEAK_TAB);
  d.show();
  d.navigate_to_custom_emotion();
  EXPECT_EQ(d.tabs()->currentIndex(), SettingsDialog::TTS_TAB);

  d.update_mic_device_list({microphone("idx_8", "Headset Mic")});
  select(d.mic_combo(), QStringLiteral("idx_8"));
  QSignalSpy monitor(&d, &SettingsDialog::mic_monitor_toggled);
  d.mic_monitor_check()->setChecked(true);
  // close() turns monitoring off: the box is unchecked, and a second toggle follows the first with
  // false and the same id.
  d.close();
  EXPECT_FALSE(d.mic_monitor_check()->isChecked());
  ASSERT_EQ(monitor.count(), 2);
  EXPECT_EQ(monitor.last(), (QVariantList{false, QStringLiteral("idx_8")}));
}

}  // namespace
}  // namespace ondrel
