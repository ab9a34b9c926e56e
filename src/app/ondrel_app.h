#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>
#include <spdlog/logger.h>

#include "models/app_settings.h"
#include "services/core/base_service.h"
#include "ui/main_window.h"
#include "utils/task_runner.h"

class QApplication;

namespace ondrel {

class AudioCoordinator;
class ConfigurationManager;
class QwenTTSService;
class VoiceProfileManager;
class VoiceProfile;
class WhisperSubprocessService;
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
  void _on_text_generate_requested(const QString &text);
  void _on_replay_last_requested();
  void _on_voice_changed(const QString &voice_name);
  void _on_tts_health_status_changed(ServiceHealthStatus health, const std::optional<QString> &error_message);
  std::shared_ptr<AppSettings> settings() const { return settings_; }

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
  QCoro::Task<void> preload_active_voice_model();
  QCoro::Task<void> restore_voice_selection();
  void connect_window_signals();
  void connect_virtual_microphone_setup();
  void report_tts_health_to_window();
  void report_virtual_mic_to_window();
  void _on_voice_service_started();
  void connect_transcription_signals();
  void start_voice_transcription(const QString &voice_name);
  void _on_transcription_finished(const QString &voice_name, const TranscriptionResult &result);
  void notify(const QString &title, const QString &message, const QString &severity);

  void set_status(const QString &text, bool is_generating = false);
  void start_generation(const VoiceProfile &voice, const QString &text);
  void _on_tts_generation_complete(const QwenTTSResponse &response);
  void _on_tts_generation_failed(const std::exception_ptr &error);
  QCoro::Task<bool> _play_generated_audio(QByteArray wav);
  static QCoro::Task<bool> play_if_alive(QPointer<OndrelApp> self, QByteArray wav);
  void _on_voice_profile_set(bool success);
  // Where the next sentence plays, from the settings and the devices there now.
  OutputPlan plan_outputs();

  QApplication *application_;
  bool _initialized = false;
  QPointer<MainWindow> main_window_;
  std::vector<std::pair<QString, std::unique_ptr<BaseService>>> services_;
  ConfigurationManager *config_manager_ = nullptr;
  AudioCoordinator *audio_coordinator_ = nullptr;
  QwenTTSService *tts_service_ = nullptr;
  VoiceProfileManager *voice_manager_ = nullptr;
  std::shared_ptr<AppSettings> settings_;
  std::shared_ptr<spdlog::logger> logger_;
  // Speak requests handed to the speech service and not yet answered: while
  // any is under way the window keeps showing that speech is being generated.
  int generations_in_flight_ = 0;
  WhisperSubprocessService *whisper_service_ = nullptr;
  std::shared_ptr<OneShotEvent<bool>> whisper_starting_;  // set while a creation is under way
  WhisperServiceFactory whisper_service_factory_;
};

}  // namespace ondrel
