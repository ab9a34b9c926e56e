#pragma once

#include <functional>
#include <memory>

#include <QDialog>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSystemTrayIcon>

#include "models/app_settings.h"
#include "models/emotion_preset.h"
#include "models/service_enums.h"
#include "models/speech_request.h"
#include "services/history/speech_history.h"

class QLabel;
class QTimer;
class QMenu;

namespace ondrel {

class AudioCoordinator;
class HistoryAudioCache;
class HistoryPanel;
class PronunciationList;
class PronunciationSettingsWidget;
class CornerGrip;
class CustomTitleBar;
class EmotionButtonGroup;
class MicControlWidget;
class QuickSpeakMenu;
class QuickSpeakService;
class QwenTTSService;
class ServiceStatusBar;
class SettingsDialog;
class SideGrip;
class VirtualMicSetupDialog;
class StudioTranscriber;
class VoiceProfileManager;
class WhisperSubprocessService;

// The program's one permanent window: a compact frameless window where the user types a
// sentence, picks an emotion and presses Enter. It never speaks by itself: it emits requests
// and the controller reports back through the operations below.
class MainWindow : public QMainWindow {
  Q_OBJECT

 public:
  MainWindow(VoiceProfileManager *voice_manager, std::shared_ptr<AppSettings> settings,
             AudioCoordinator *audio_coordinator, QWidget *parent = nullptr);
  explicit MainWindow(QWidget *parent = nullptr) : MainWindow(nullptr, nullptr, nullptr, parent) {}
  ~MainWindow() override;

  // Services and settings handed in by the controller (each may stay empty).
  void set_tts_service(QwenTTSService *service);
  // The transcription service, created on first need; passed on to the settings dialog.
  void set_whisper_service(WhisperSubprocessService *service);
  WhisperSubprocessService *whisper_service() const;
  void set_voice_manager(VoiceProfileManager *manager);
  void set_audio_coordinator(AudioCoordinator *coordinator);
  void set_app_settings(std::shared_ptr<AppSettings> settings);
  // Gives the Voice Design Studio the transcription service when it first needs one.
  void set_studio_transcriber_provider(std::function<StudioTranscriber *()> provider) {
    studio_transcriber_provider_ = std::move(provider);
  }
  // The open Voice Design Studio, if any (Ctrl+D, the settings button's menu, the tray).
  QDialog *voice_design_studio() const { return voice_design_studio_.data(); }
  void update_settings(std::shared_ptr<AppSettings> settings);
  std::shared_ptr<AppSettings> app_settings() const { return settings_; }

  // What the settings dialog and the Quick Speak menu hand back (the dialogs connect here).
  void on_settings_applied(std::shared_ptr<AppSettings> settings);
  void on_quick_speak_phrase_selected(const QString &phrase);

  // Speech progress and results.
  void set_generation_status(const QString &text, bool is_generating);
  void set_replay_enabled(bool enabled);
  // A text that could not be spoken comes back into the field to be tried
  // again, unless the user has started typing another one.
  void give_back_text(const QString &text);
  // While speech plays or waits, the generate button is a Stop button.
  void set_speaking(bool speaking);
  bool is_speaking() const { return speaking_; }
  // An output failed: the "Mic" indicator warns with the reason until the next request.
  void report_virtual_mic_failure(const QString &reason);
  void update_voice_label(const QString &name);

  // Emotion selector.
  EmotionPreset get_emotion_preset() const;
  QString get_emotion_preset_id() const { return get_emotion_preset().id; }
  QString get_emotion_instruct() const;
  void set_emotion_preset(const EmotionPreset &preset);
  bool set_emotion_by_index(int index);
  void set_emotion_enabled(bool enabled);
  void update_voice_emotions(const QStringList &emotion_ids, const QString &voice_name);
  void apply_custom_emotion(const QString &text);

  // Service indicators and notifications.
  void add_service_indicator(const QString &name);
  void add_service_monitoring(const QString &name) { add_service_indicator(name); }
  void update_service_status(const QString &name, const ServiceStatusInfo &info);
  void show_service_notification(const QString &title, const QString &message, const QString &severity);
  void update_virtual_mic_status(bool connected, const QString &device_name = {});
  bool is_tts_available() const { return tts_available_; }
  const UIState &ui_state() const { return ui_state_; }

  // Model loading as reported by the speech service.
  void on_model_loading(const QString &message);
  void on_model_ready(const QString &model_name);

  // Microphone strip.
  void show_mic_controls(bool visible, const QString &device_name = {});
  void set_mic_muted(bool muted);
  void set_mic_volume(double level);
  void toggle_mic_mute();

  // Window behaviour.
  void show_and_raise();
  void set_always_on_top(bool on_top);
  void set_window_transparency(double opacity);
  // The theme the window shows ("dark", "light"), or empty when it shows the built-in fallback.
  QString applied_theme() const { return applied_theme_; }
  void minimize_to_tray();
  void restore_from_tray();
  void focus_text_input();
  // The spoken history and the pronunciation list (main_window_history.cpp): the panel
  // opens with Ctrl+H; the list gets its own settings tab.
  void set_speech_extras(SpeechHistory *history, HistoryAudioCache *audio_cache, PronunciationList *pronunciation);
  void open_history();
  // Speaks phrase |index| (from 0) of the Quick Speak list as it stands, leaving the text
  // field alone (a hotkey pressed inside another program); false when there is no such phrase.
  bool speak_quick_speak_phrase(int index);
  HistoryPanel *history_panel() const;
  PronunciationSettingsWidget *pronunciation_tab() const;


  QPlainTextEdit *text_input() const { return text_input_; }
  QString status_text() const;
  QLabel *status_label() const { return status_label_; }
  EmotionButtonGroup *emotion_selector() const { return emotion_selector_; }
  CustomTitleBar *title_bar() const { return title_bar_; }
  MicControlWidget *mic_controls() const { return mic_controls_; }
  ServiceStatusBar *service_status_bar() const { return service_status_bar_; }
  QSystemTrayIcon *tray_icon() const { return tray_icon_; }
  void set_force_quit(bool force_quit) { force_quit_ = force_quit; }

  // Quick Speak: the phrase store (made from the settings' configuration folder) and its menu,
  // built on first use and discarded whenever the phrases or the profile change.
  QuickSpeakService *quick_speak_service() const { return quick_speak_service_; }
  QuickSpeakMenu *quick_speak_menu() const;
  // The settings dialog, once it was first opened (kept for later openings).
  SettingsDialog *settings_dialog() const;
  // Opens the settings at the voice drop-down (a click on the voice label).
  void open_voice_selector();
  // The virtual-microphone guide, while it is open.
  VirtualMicSetupDialog *virtual_mic_setup_dialog() const;
  // Whether the guide may offer to create the program's own microphone, and how that went.
  void set_virtual_microphone_creation_available(bool available);
  void report_virtual_microphone_created(bool created, const QString &message);
  // Whether the program's own virtual microphone exists (the guide offers to remove it).
  void set_own_virtual_microphone_present(bool present);

 Q_SIGNALS:
  // |request| carries the text with the emotion chosen for it.
  void text_generate_requested(const QString &text, const ondrel::SpeechRequest &request);
  // Stop (the button while speaking, Esc on an empty field, the tray menu).
  void stop_requested();
  void voice_changed(const QString &voice_name);
  void settings_changed(std::shared_ptr<ondrel::AppSettings> settings);
  void audio_device_refresh_requested();
  void audio_device_test_requested(const QString &device_id);
  void virtual_device_test_requested(const QString &device_id);
  void voice_directory_changed(const QString &directory_path);
  void voice_refresh_requested();
  void voice_transcription_requested(const QString &voice_name);
  void replay_last_requested();
  void whisper_init_requested();
  void mic_device_refresh_requested();
  void mic_monitor_toggled(bool enabled, const QString &device_id);
  void mic_mute_toggled(bool muted);
  void mic_volume_changed(double level);
  void service_status_clicked(const QString &service_name);
  // The guide's "Create Ondrel Microphone" was pressed.
  void virtual_microphone_create_requested();
  void virtual_microphone_remove_requested();
  // Emitted once the window has been shown.
  void shown();
  // The history panel's "Save WAV" of entry |entry_id| into |path|.
  void history_audio_save_requested(const ondrel::HistoryEntry &entry, const QString &path);
  // The emotion in use changed: a preset id with no text, or "custom" with its instruction.
  void emotion_selection_changed(const QString &emotion_id, const QString &custom_text);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;
  void resizeEvent(QResizeEvent *event) override;
  void changeEvent(QEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void closeEvent(QCloseEvent *event) override;

 private:
  void build_ui();
  void build_shortcuts();
  void setup_tray_icon();
  void position_grips();
  void speak_current_text();
  void start_speak_request(const QString &text);
  void update_generate_button();
  void clear_text();
  void select_spoken_phrase(int phrase_start);
  void set_status_line(const QString &text);
  void fit_status_line();
  void set_maximized_layout(bool maximized);
  void replay_shortcut();
  void open_settings();
  SettingsDialog *ensure_settings_dialog();
  void connect_settings_dialog(SettingsDialog *dialog);
  void open_settings_at(const std::function<void(SettingsDialog *)> &navigate);
  void open_voice_design_from_settings();
  // The voice the next sentence is spoken in: the active one, else the library's first.
  void refresh_voice_label();
  void open_quick_speak(bool from_keyboard = false);
  void ensure_quick_speak_service();
  void discard_quick_speak_menu();
  void open_quick_speak_settings();
  void open_virtual_mic_setup();
  void open_voice_design_studio();
  void on_emotion_key(int index);
  void on_indicator_clicked(const QString &name);
  void show_status(const QString &text, int timeout_ms = 0);
  void show_ready_message();
  void apply_settings_to_window();
  // Themes (main_window_theme.cpp).
  void apply_initial_theme();
  void apply_theme_chain(const QStringList &names);
  void apply_fallback_style();
  void reapply_theme();
  void on_theme_load_failed(const QString &theme_name, const QString &error_message);
  void cleanup_launcher_process();

  QPointer<VoiceProfileManager> voice_manager_;
  std::shared_ptr<AppSettings> settings_;
  QPointer<AudioCoordinator> audio_coordinator_;
  QPointer<QwenTTSService> tts_service_;
  std::function<StudioTranscriber *()> studio_transcriber_provider_;
  QPointer<QDialog> voice_design_studio_;
  QPointer<WhisperSubprocessService> whisper_service_;
  UIState ui_state_;
  bool tts_available_ = false;
  bool force_quit_ = false;
  bool reapply_theme_on_show_ = false;
  QString applied_theme_;      // the theme this window shows; empty with the built-in fallback
  bool applying_theme_ = false;  // a theme chain is running and handles its own failures
  QString persistent_status_;
  QString loading_status_;         // the model load's line while a load runs
  QString status_before_loading_;  // the lasting line a load took over
  QLabel *status_label_ = nullptr;
  QTimer *status_timer_ = nullptr;
  bool close_accepted_ = false;
  bool speaking_ = false;
  bool generating_ = false;

  CustomTitleBar *title_bar_ = nullptr;
  QPlainTextEdit *text_input_ = nullptr;
  QPushButton *quick_speak_button_ = nullptr;
  QPushButton *generate_button_ = nullptr;
  QPushButton *replay_button_ = nullptr;
  QPushButton *clear_button_ = nullptr;
  QPushButton *settings_button_ = nullptr;
  QLabel *voice_label_ = nullptr;
  EmotionButtonGroup *emotion_selector_ = nullptr;
  MicControlWidget *mic_controls_ = nullptr;
  ServiceStatusBar *service_status_bar_ = nullptr;
  QList<SideGrip *> side_grips_;
  QList<CornerGrip *> corner_grips_;
  QSystemTrayIcon *tray_icon_ = nullptr;
  QMenu *tray_menu_ = nullptr;
  QuickSpeakService *quick_speak_service_ = nullptr;
  QPointer<QuickSpeakMenu> quick_speak_menu_;
  QPointer<VirtualMicSetupDialog> virtual_mic_setup_;
  QPointer<SettingsDialog> settings_dialog_;
  bool can_create_virtual_microphone_ = false;
  bool own_virtual_microphone_present_ = false;
  QPointer<SpeechHistory> speech_history_;
  HistoryAudioCache *history_audio_cache_ = nullptr;
  QPointer<PronunciationList> pronunciation_list_;
  QPointer<HistoryPanel> history_panel_;
  QPointer<PronunciationSettingsWidget> pronunciation_tab_;
  void add_pronunciation_tab(SettingsDialog *dialog);
  void speak_history_entry(const HistoryEntry &entry);
};

}  // namespace ondrel
