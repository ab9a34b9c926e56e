#pragma once

#include <memory>
#include <optional>

#include <QDialog>
#include <QList>
#include <QPointer>
#include <QSet>

#include "models/app_settings.h"
#include "models/audio_device.h"
#include "models/device_notification.h"
#include "models/voice_profile.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QSlider;
class QSpinBox;
class QTabWidget;
class QVBoxLayout;

namespace ondrel {

class QuickSpeakService;
class QuickSpeakSettingsWidget;
class QwenTTSService;
class ServerEnginePanel;
class StreamingSettingsGroup;
class VoiceLibraryWidget;
class VoiceProfileManager;
class VoiceSelector;
class WhisperSubprocessService;

// The tabbed settings window. It edits a copy of the settings and hands the edited copy back
// with settings_changed when the user presses OK; it never saves anything itself. Device
// lists, voices and services are pushed in by the main window and the controller.
class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  enum Tab { AUDIO_TAB = 0, VOICES_TAB = 1, TTS_TAB = 2, INTERFACE_TAB = 3, QUICK_SPEAK_TAB = 4 };

  // |quick_speak| is the program's phrase store; without one the dialog makes its own on the
  // settings' configuration folder.
  SettingsDialog(std::shared_ptr<AppSettings> settings, QWidget *parent = nullptr,
                 QuickSpeakService *quick_speak = nullptr);
  ~SettingsDialog() override;

  // Takes a fresh copy of |settings| and shows it (before every opening).
  void load_settings(const AppSettings &settings);

  void update_device_list(const QList<AudioDevice> &devices);
  void update_virtual_device_list(const QList<AudioDevice> &devices);
  void update_mic_device_list(const QList<AudioDevice> &devices);
  void set_voice_manager(VoiceProfileManager *manager);
  void set_tts_service(QwenTTSService *service);
  void set_whisper_service(WhisperSubprocessService *service);
  void refresh_voice_list();
  // Stores the controls into the working copy and returns it.
  AppSettings get_current_settings();
  const AppSettings &working_settings() const { return working_; }
  QString selected_voice() const { return selected_voice_; }

  void navigate_to_voices();
  void navigate_to_custom_emotion();
  void navigate_to_quick_speak();
  // The TTS tab with the voice drop-down open.
  void navigate_to_voice_selector();
  void stop_mic_monitor();
  // The Voice Design Studio opened from the library has closed.
  void on_voice_design_closed();
  // A voice made from one of the dialog's ways in: listed, selected and announced.
  void on_voice_created(const VoiceProfile &profile);

  // Status lines the controller writes to ("info", "success", "warning", "error").
  void _show_device_status(const QString &text, const QString &kind);
  void _show_virtual_device_status(const QString &text, const QString &kind);
  void _show_mic_status(const QString &text, const QString &kind);
  // Unchecks "Monitor Mic to Speakers" without announcing it (the monitor failed to start).
  void uncheck_mic_monitor_silently();

  // The controls, for the window that hosts the dialog and for tests.
  QTabWidget *tabs() const { return tabs_; }
  QComboBox *output_combo() const { return output_combo_; }
  QComboBox *virtual_combo() const { return virtual_combo_; }
  QComboBox *mic_combo() const { return mic_combo_; }
  QPushButton *output_refresh_button() const { return output_refresh_; }
  QPushButton *virtual_refresh_button() const { return virtual_refresh_; }
  QPushButton *mic_refresh_button() const { return mic_refresh_; }
  QPushButton *test_monitor_button() const { return test_monitor_; }
  QPushButton *test_virtual_button() const { return test_virtual_; }
  QPushButton *reset_button() const { return reset_button_; }
  QPushButton *ok_button() const { return ok_button_; }
  QPushButton *cancel_button() const { return cancel_button_; }
  QLabel *device_status() const { return output_status_; }
  QLabel *virtual_status() const { return virtual_status_; }
  QLabel *mic_status() const { return mic_status_; }
  QLabel *conflict_label() const { return conflict_label_; }
  QCheckBox *mic_mixing_check() const { return mic_mixing_; }
  QCheckBox *mic_monitor_check() const { return mic_monitor_; }
  QSlider *mic_volume_slider() const { return mic_volume_; }
  QLabel *mic_volume_label() const { return mic_volume_label_; }
  VoiceSelector *voice_selector() const { return voice_selector_; }
  VoiceLibraryWidget *voice_library() const { return voice_library_; }
  QLineEdit *voice_folder_edit() const { return voice_folder_; }
  QLabel *voice_folder_status() const { return voice_folder_status_; }
  QSpinBox *auto_refresh_spin() const { return auto_refresh_; }
  QRadioButton *small_tier_radio() const { return small_tier_; }
  QRadioButton *quality_tier_radio() const { return quality_tier_; }
  QComboBox *emotion_preset_combo() const { return emotion_presets_; }
  QLineEdit *custom_emotion_edit() const { return custom_emotion_; }
  QPushButton *apply_emotion_button() const { return apply_emotion_; }
  QLabel *emotion_status() const { return emotion_status_; }
  QComboBox *theme_combo() const { return theme_combo_; }
  QCheckBox *always_on_top_check() const { return always_on_top_; }
  QSlider *transparency_slider() const { return transparency_; }
  QLabel *transparency_label() const { return transparency_label_; }
  QComboBox *log_level_combo() const { return log_level_; }
  QuickSpeakSettingsWidget *quick_speak_widget() const { return quick_speak_widget_; }
  StreamingSettingsGroup *streaming_group() const { return streaming_group_; }
  QuickSpeakService *quick_speak_service() const;
  bool device_refresh_in_progress() const { return refreshing_devices_; }

  // Sets the voice folder as if chosen in the folder chooser.
  void choose_voice_folder(const QString &path);
  // Presses "Reset to Defaults" as if Yes was answered; |clear_quick_speak| ticks the box.
  void reset_to_defaults(bool clear_quick_speak);
  QString default_voice_name() const;

 Q_SIGNALS:
  void settings_changed(std::shared_ptr<ondrel::AppSettings> settings);
  void device_refresh_requested();
  void device_test_requested(const QString &device_id);
  void virtual_device_test_requested(const QString &device_id);
  void voice_directory_changed(const QString &path);
  void voice_changed(const QString &name);
  void voice_refresh_requested();
  void voice_transcription_requested(const QString &name);
  void quick_speak_entries_changed();
  void custom_emotion_applied(const QString &text);
  void transparency_preview_requested(double opacity);
  void voice_created(const ondrel::VoiceProfile &profile);
  void voice_deleted(const QString &name);
  void mic_device_refresh_requested();
  void mic_test_requested(const QString &device_id);
  void mic_monitor_toggled(bool enabled, const QString &device_id);
  // The library's "Design Voice": the window opens the studio and calls on_voice_design_closed.
  void voice_design_requested();

 protected:
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

 private:
  std::optional<QString> choice_to_keep(const QComboBox *combo) const;
  bool keep_choice(QComboBox *combo, const std::optional<QString> &kept);
  // Building the tabs (settings_dialog.cpp).
  void build_ui();
  QWidget *build_audio_tab();
  QWidget *build_voices_tab();
  QWidget *build_tts_tab();
  QWidget *build_engine_group(QWidget *tab);
  QWidget *build_interface_tab();
  QWidget *build_quick_speak_tab();
  void load_controls();
  void store_controls();

  // Devices and the microphone (settings_dialog_devices.cpp).
  void restore_device_selection(QComboBox *combo, const QList<AudioDevice> &listed, const std::optional<QString> &id,
                                const std::optional<QString> &name, const std::optional<QString> &host_api,
                                DeviceRole role, const QString &not_found_text, QLabel *status);
  void on_output_selection_changed();
  void on_virtual_selection_changed();
  void check_conflicts_live();
  QStringList final_conflicts() const;
  void on_mic_mixing_toggled(bool checked);
  void on_mic_selection_changed();
  void on_mic_monitor_toggled(bool checked);
  void update_mic_controls_enabled();
  void start_device_refresh(QPushButton *button, QProgressBar *busy, QLabel *status, const QString &text);
  void detect_devices_on_open();
  void test_monitor();
  void test_virtual();

  // OK, reset, voices, emotions and the voice folder (settings_dialog_apply.cpp).
  void on_ok();
  void apply_theme_if_changed();
  void on_reset_clicked();
  void on_change_folder_clicked();
  void on_open_folder_clicked();
  void validate_voice_folder(const QString &path);
  void on_emotion_preset_chosen(int index);
  void on_custom_text_edited(const QString &text);
  void on_apply_custom_emotion();
  void on_selector_voice_selected(const QString &name);
  void on_library_voice_selected(const VoiceProfile &profile);
  void on_library_voice_deleted(const QString &name);
  void rebuild_preset_combo();

  static void set_status(QLabel *label, const QString &text, const QString &kind);

  std::shared_ptr<AppSettings> original_;
  AppSettings working_;
  QList<AudioDevice> output_devices_;
  QList<AudioDevice> virtual_devices_;
  QList<AudioDevice> mic_devices_;
  QPointer<VoiceProfileManager> voice_manager_;
  QPointer<QwenTTSService> tts_service_;
  QPointer<WhisperSubprocessService> whisper_service_;
  QString selected_voice_;
  QPointer<QuickSpeakService> quick_speak_;
  std::unique_ptr<QuickSpeakService> own_quick_speak_;
  int device_tests_started_ = 0;
  // The device combos filled since the settings were last loaded into the controls.
  QSet<const QComboBox *> filled_since_load_;
  bool refreshing_devices_ = false;

  QTabWidget *tabs_ = nullptr;
  QVBoxLayout *audio_layout_ = nullptr;
  QComboBox *output_combo_ = nullptr;
  QPushButton *output_refresh_ = nullptr;
  QLabel *output_status_ = nullptr;
  QProgressBar *output_busy_ = nullptr;
  QComboBox *virtual_combo_ = nullptr;
  QPushButton *virtual_refresh_ = nullptr;
  QLabel *virtual_status_ = nullptr;
  QProgressBar *virtual_busy_ = nullptr;
  QLabel *conflict_label_ = nullptr;
  QCheckBox *mic_mixing_ = nullptr;
  QComboBox *mic_combo_ = nullptr;
  QPushButton *mic_refresh_ = nullptr;
  QSlider *mic_volume_ = nullptr;
  QLabel *mic_volume_label_ = nullptr;
  QCheckBox *mic_monitor_ = nullptr;
  QLabel *mic_status_ = nullptr;

  VoiceLibraryWidget *voice_library_ = nullptr;
  StreamingSettingsGroup *streaming_group_ = nullptr;

  VoiceSelector *voice_selector_ = nullptr;
  QLineEdit *voice_folder_ = nullptr;
  QLabel *voice_folder_status_ = nullptr;
  QSpinBox *auto_refresh_ = nullptr;
  QRadioButton *small_tier_ = nullptr;
  QRadioButton *quality_tier_ = nullptr;
  QComboBox *tts_engine_ = nullptr;
  QComboBox *recognition_engine_ = nullptr;
  QLineEdit *python_interpreter_ = nullptr;
  QLineEdit *tts_models_directory_ = nullptr;
  ServerEnginePanel *server_panel_ = nullptr;
  QComboBox *emotion_presets_ = nullptr;
  QLineEdit *custom_emotion_ = nullptr;
  QPushButton *apply_emotion_ = nullptr;
  QLabel *emotion_status_ = nullptr;

  QComboBox *theme_combo_ = nullptr;
  QCheckBox *always_on_top_ = nullptr;
  QSlider *transparency_ = nullptr;
  QLabel *transparency_label_ = nullptr;
  QComboBox *log_level_ = nullptr;

  QuickSpeakSettingsWidget *quick_speak_widget_ = nullptr;

  QPushButton *test_monitor_ = nullptr;
  QPushButton *test_virtual_ = nullptr;
  QPushButton *reset_button_ = nullptr;
  QPushButton *cancel_button_ = nullptr;
  QPushButton *ok_button_ = nullptr;
};

}  // namespace ondrel
