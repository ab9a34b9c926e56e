#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QObject>
#include <QTimer>
#include <QPointer>
#include <qcoro/qcorotask.h>
#include <spdlog/logger.h>

#include "models/app_settings.h"
#include "models/speech_request.h"
#include "services/audio_clip.h"
#include "services/core/base_service.h"
#include "ui/main_window.h"
#include "utils/task_runner.h"

class QApplication;

namespace ondrel {

class AudioCoordinator;
class SpeechCompanions;
class DeviceResilienceManager;
struct DeviceNotification;
class ConfigurationManager;
class QwenTTSService;
class StudioTranscriber;
class VoiceProfileManager;
class VoiceFolderWatcher;
class VoiceProfile;
class WhisperSubprocessService;
struct EngineChoice;
struct TranscriptionResult;
template <typename T>
class OneShotEvent;
struct QwenTTSResponse;
struct AudioDevice;
struct OutputPlan;


// The controller: creates, starts, stops and releases every service, keeps
// them in a registry by name, and connects them to the main window.
class OndrelApp : public QObject {
  Q_OBJECT

 public:
  explicit OndrelApp(QApplication *application, QObject *parent = nullptr);
  ~OndrelApp() override;

  QCoro::Task<bool> initialize_async();
  QCoro::Task<void> cleanup_async();
  bool is_initialized() const { return _initialized; }

  BaseService *get_service(const QString &name) const;
  // Takes ownership; replaces an entry of the same name.
  void register_service(const QString &name, std::unique_ptr<BaseService> service);

  MainWindow *main_window() const { return main_window_.data(); }
  ConfigurationManager *configuration_manager() const { return config_manager_; }
  AudioCoordinator *audio_coordinator() const { return audio_coordinator_; }
  QwenTTSService *tts_service() const { return tts_service_; }
  VoiceProfileManager *voice_manager() const { return voice_manager_; }

  // The speech road: handlers of the main window's requests.
  // Speaks |request| once whatever is speaking or waiting has been spoken.
  void _on_text_generate_requested(const QString &text, const SpeechRequest &request);
  // The same in the neutral voice.
  void _on_text_generate_requested(const QString &text);
  void _on_replay_last_requested();
  // Synthesises |entry_text| as |request| asks into the WAV file |path| without playing it,
  // in turn with the speech; |done| gets (success, error).
  void render_to_file(const SpeechRequest &request, const QString &path,
                      std::function<void(bool, const QString &)> done);
  SpeechCompanions *companions() const { return companions_; }
  // Silences both outputs at once and drops what waits; replay stays possible.
  void stop_speaking();
  bool is_speaking() const { return active_speech_.has_value(); }
  int queued_speech_count() const { return static_cast<int>(speech_queue_.size()); }
  void _on_voice_changed(const QString &voice_name);
  void _on_tts_health_status_changed(ServiceHealthStatus health, const std::optional<QString> &error_message);
  std::shared_ptr<AppSettings> settings() const { return settings_; }

  // Settings, devices and the voice folder (settings_controller.cpp).
  void _on_settings_changed(std::shared_ptr<AppSettings> settings);
  void _on_device_refresh_requested();
  void _on_device_test_requested(const QString &device_id);
  void _on_virtual_device_test_requested(const QString &device_id);
  void _on_voice_directory_changed(const QString &directory_path);
  void _on_voice_refresh_requested();
  void _on_device_notification(const DeviceNotification &notification);
  DeviceResilienceManager *resilience_manager() const { return resilience_manager_; }

  // The microphone in the call (mic_controller.cpp).
  // Brings capture, passthrough and the strip into the state the settings ask for.
  QCoro::Task<void> apply_mic_mixing_settings();
  void _on_mic_device_refresh_requested();
  void _on_mic_monitor_toggled(bool enabled, const QString &device_id);
  void _on_mic_mute_toggled(bool muted);
  void _on_mic_volume_changed(double level);
  // True while the chosen microphone is gone and capture waits for it.
  bool is_microphone_lost() const { return mic_lost_; }

  // Transcription on demand and voice restoration (transcription_controller.cpp).
  WhisperSubprocessService *whisper_service() const { return whisper_service_; }
  void _on_voice_transcription_requested(const QString &voice_name);
  void _on_transcription_requested(const QString &voice_name);
  void _on_whisper_init_requested();
  // Creates, registers and starts the transcription service unless it exists;
  // a call while a creation is under way waits for that same start.
  QCoro::Task<bool> _initialize_whisper_on_demand();
  // Tests force failures and timings with their own service; empty restores the real one.
  using WhisperServiceFactory = std::function<std::unique_ptr<WhisperSubprocessService>()>;
  void set_whisper_service_factory(WhisperServiceFactory factory);

  // The program's own virtual microphone, asked for from the setup guide
  // (virtual_microphone_setup.cpp): created off the GUI thread, then used for speech.
  QCoro::Task<bool> create_virtual_microphone();
  QCoro::Task<bool> remove_virtual_microphone();

  template <typename T>
  void _run_async_task(std::function<QCoro::Task<T>()> operation, std::function<void(T)> on_success = {},
                       std::function<void(std::exception_ptr)> on_error = {}) {
    run_async_task<T>(logger_, std::move(operation), std::move(on_success), std::move(on_error));
  }
  void _run_async_task(std::function<QCoro::Task<void>()> operation, std::function<void()> on_success = {},
                       std::function<void(std::exception_ptr)> on_error = {}) {
    run_async_task(logger_, std::move(operation), std::move(on_success), std::move(on_error));
  }

 private:
  QCoro::Task<bool> initialize_configuration();
  QCoro::Task<bool> initialize_services();
  bool initialize_ui();
  void on_about_to_quit();
  void apply_loaded_settings(const std::shared_ptr<AppSettings> &settings);
  QCoro::Task<void> stop_service(const QString &name, const char *failure_message);
  QCoro::Task<void> detect_virtual_cable();
  QCoro::Task<void> prepare_audio_devices();
  QCoro::Task<void> ensure_own_virtual_microphone();
  QCoro::Task<void> start_device_resilience();
  void register_devices_for_resilience();
  void connect_settings_signals();
  static QString engine_settings_key(const AppSettings &settings);
  void apply_engine_choice(const EngineChoice &engines);
  void on_configuration_changed(const std::shared_ptr<AppSettings> &settings, const QStringList &changed_fields);
  void restore_window_geometry();
  void restore_emotion_selection();
  void save_window_geometry();
  QCoro::Task<void> preload_active_voice_model();
  QCoro::Task<void> restore_voice_selection();
  void connect_window_signals();
  void connect_virtual_microphone_setup();
  enum class DeviceTestLine { MONITOR, VIRTUAL };
  void report_device_test(DeviceTestLine line, const QString &text, const QString &kind);
  void report_mic_monitor_failure();
  void show_voice_emotions(const VoiceProfile &voice);
  void watch_voice_folder();
  void on_voice_folder_changed();
  void report_tts_health_to_window();
  void report_virtual_mic_to_window();
  // The transcription service for the Voice Design Studio, created on first use.
  StudioTranscriber *studio_transcriber();
  void connect_transcription_signals();
  void start_voice_transcription(const QString &voice_name);
  void _on_transcription_finished(const QString &voice_name, const TranscriptionResult &result);
  void notify(const QString &title, const QString &message, const QString &severity);

  void set_status(const QString &text, bool is_generating = false);
  // One request on the speech road: the text (or the replayed audio), and
  // how far it got. Only one plays at a time; the others wait in order.
  struct QueuedSpeech {
    SpeechRequest request;  // its text is what the engine reads
    bool is_replay = false;
    QByteArray replay_wav;
    QString typed_text;    // as the user wrote it (captions, chatbox)
    QString history_id;    // the history entry it made, if any
    QString render_to_path;  // set: synthesised into this WAV file, not played
    std::function<void(bool, const QString &)> render_done;
  };
  struct ActiveSpeech {
    int serial = 0;
    QueuedSpeech job;
    QString coordination_id;
    bool cable_configured = false;
    bool generating = false;
    bool monitor_expected = false, cable_expected = false;
    bool monitor_started = false, cable_started = false;
    bool monitor_ended = false, cable_ended = false;
    bool playing_shown = false;
    bool generated = false;  // the whole text was synthesised
    bool completed = false;  // ... and played to its end
    qsizetype samples_fed = 0;
    QString speakers_failure, cable_failure;
    // Set when the text could not be made whole: said when the outputs end.
    QString generation_failure;
  };
  void connect_speech_events();
  void connect_mic_signals();
  void schedule_mic_mixing_update();
  void on_mic_capture_changed(bool capturing, const QString &device_name);
  void on_mic_endpoint_changed(const QString &event_type);
  void on_mic_device_list_refreshed();
  std::optional<AudioDevice> find_mic_device(const QString &device_id, const QString &device_name,
                                             const QString &host_api = QString());
  void enqueue_speech(QueuedSpeech job);
  // A text that could not be made: Replay forgets the older text, and the
  // typed text goes back into an empty field to be tried again.
  void after_failed_generation(const QueuedSpeech &job);
  void start_next_speech();
  static QCoro::Task<void> run_speech(QPointer<OndrelApp> self, int serial, QueuedSpeech job);
  bool is_current(int serial) const { return active_speech_ && active_speech_->serial == serial; }
  std::function<QCoro::Task<QwenTTSResponse>()> generation_for(const VoiceProfile &voice, const SpeechRequest &request);
  std::optional<VoiceProfile> speaking_voice();
  void feed_speech(const std::vector<float> &samples, int sample_rate_hz);
  void on_output_started(const QString &coordination_id, const QString &output);
  void on_output_ended(const QString &coordination_id, const QString &output, PlaybackStatus status,
                       const QString &error);
  void on_coordination_finished(const QString &coordination_id);
  void show_playing_status();
  void finish_speech(const QString &final_status);
  QString failure_note() const;
  void _on_voice_profile_set(bool success);
  // Where the next sentence plays, from the settings and the devices there now.
  OutputPlan plan_outputs();

  QApplication *application_;
  bool _initialized = false;
  QPointer<MainWindow> main_window_;
  std::vector<std::pair<QString, std::unique_ptr<BaseService>>> services_;
  ConfigurationManager *config_manager_ = nullptr;
  AudioCoordinator *audio_coordinator_ = nullptr;
  DeviceResilienceManager *resilience_manager_ = nullptr;
  QString applied_tier_;  // the tier the speech service was last given
  QString applied_engines_;  // the engine settings the services were last given
  QwenTTSService *tts_service_ = nullptr;
  VoiceProfileManager *voice_manager_ = nullptr;
  VoiceFolderWatcher *voice_folder_watcher_ = nullptr;
  std::shared_ptr<AppSettings> settings_;
  qint64 last_device_refresh_ms_ = -1;  // monotonic time of the last device list refresh
  std::unique_ptr<StudioTranscriber> studio_transcriber_;
  std::shared_ptr<spdlog::logger> logger_;
  WhisperSubprocessService *whisper_service_ = nullptr;
  std::shared_ptr<OneShotEvent<bool>> whisper_starting_;  // set while a creation is under way
  WhisperServiceFactory whisper_service_factory_;
  std::deque<QueuedSpeech> speech_queue_;
  std::optional<ActiveSpeech> active_speech_;
  int speech_serial_ = 0;
  // The microphone: one mixing update at a time, the latest settings winning.
  bool mic_update_running_ = false;
  bool mic_update_wanted_ = false;
  bool mic_lost_ = false;               // the microphone went away; capture resumes when it is back
  bool mic_paused_for_refresh_ = false;  // capture stepped aside so the device list can be re-read
  QString mic_lost_name_;
  QTimer *mic_volume_save_timer_ = nullptr;
  SpeechCompanions *companions_ = nullptr;
};

}  // namespace ondrel
