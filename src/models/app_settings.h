#pragma once

#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include "models/validation.h"
#include "utils/clock.h"

namespace ondrel {

using OrderedJson = nlohmann::ordered_json;

// The one record of user preferences. Shared as std::shared_ptr<AppSettings>
// by the controller, the configuration manager and the services.
//
// Every field is described once in settings_fields() (name, default, JSON
// form); defaults, the map form, loading and the reports all walk that table.
struct AppSettings {
  std::optional<QString> selected_voice_profile = QStringLiteral("Sarira-F");
  QString voice_files_directory = QStringLiteral("voice_files");
  QStringList recent_voice_profiles;
  double max_voice_duration = 10.0;
  int auto_refresh_interval = 30;
  QString config_directory = QStringLiteral("config");
  QString log_level = QStringLiteral("INFO");
  QString ui_theme = QStringLiteral("dark");
  bool always_on_top = true;
  OrderedJson window_geometry = nullptr;  // null or {"x","y","width","height"}
  double window_transparency = 1.0;
  bool minimize_to_tray = false;
  bool tray_notification_shown = false;
  QString tts_service_url = QStringLiteral("http://127.0.0.1:9880");
  int tts_service_timeout = 30;
  QString model_quality_tier = QStringLiteral("quality");
  bool enable_audio_monitoring = true;
  std::optional<QString> monitor_device_id;
  std::optional<QString> monitor_device_name;
  std::optional<QString> monitor_device_host_api;
  std::optional<QString> virtual_microphone_device_id;
  std::optional<QString> virtual_microphone_device_name;
  std::optional<QString> virtual_microphone_device_host_api;
  bool mic_mixing_enabled = false;
  std::optional<QString> mic_input_device_id;
  std::optional<QString> mic_input_device_name;
  std::optional<QString> mic_input_device_host_api;
  double mic_volume = 1.0;
  OrderedJson advanced_settings = OrderedJson::object();
  bool training_enabled = true;
  QString training_workspace_directory = QStringLiteral("training_workspace");
  std::optional<QString> custom_emotion_text;
  QStringList custom_emotion_presets = default_custom_emotion_presets();
  // The emotion in use in the main window: a preset id, or "custom" for custom_emotion_text.
  QString selected_emotion = QStringLiteral("neutral");
  // Linux: the program keeps its own virtual microphone ("Ondrel Microphone") in the sound server.
  bool create_virtual_microphone = false;
  // The key combination that brings the window up from any other program; empty turns it off.
  QString global_shortcut = QStringLiteral("Ctrl+Alt+Space");
  // Who speaks and who listens: "builtin" (every machine) or the real engines
  // run by the user's own Python packages ("qwen3" for speech, "whisper" for
  // transcripts), with the interpreter that has them and, optionally, a folder
  // holding the Qwen3-TTS model folders (empty: the package downloads them).
  QString tts_engine = QStringLiteral("builtin");
  QString recognition_engine = QStringLiteral("builtin");
  QString python_interpreter = QStringLiteral("python3");
  QString tts_models_directory;
  // The "server" engines: OpenAI-compatible speech and transcription servers,
  // by their API base address and an optional model name. The API key is kept
  // in the system's secret store, never here.
  QString tts_server_url;
  QString tts_server_model;
  QString recognition_server_url;
  QString recognition_server_model;
  // For streamers, gamers and calls: the spoken history ("config/history.jsonl"),
  // VRChat's chatbox over OSC, a captions file for streaming software, and
  // global hotkeys for the first nine Quick Speak phrases.
  bool keep_speech_history = true;
  bool vrchat_chatbox_enabled = false;
  QString vrchat_osc_host = QStringLiteral("127.0.0.1");
  int vrchat_osc_port = 9000;
  bool stream_captions_enabled = false;
  QString stream_captions_file = QStringLiteral("captions.txt");  // relative: in the data root
  double stream_captions_clear_seconds = 3.0;
  bool phrase_hotkeys_enabled = false;

  QString _settings_version = QStringLiteral("1.0");
  std::optional<double> _last_modified;

  // Values read from a file whose JSON type did not fit the field, kept as
  // stored (the field keeps its default) so validation can report them and a
  // save writes them back unchanged.
  std::map<std::string, OrderedJson> mistyped_values;

  // A default record: construction steps run (normalise, validate, stamp).
  static AppSettings create();
  static AppSettings from_dict(const OrderedJson &data);  // throws std::invalid_argument
  OrderedJson to_dict() const;

  ValidationResult validate();  // may migrate ui_theme and model_quality_tier
  void update_recent_voice_profile(const QString &name, int max_recent = 10);
  void clear_recent_voice_profiles();
  void reset_to_defaults();

  QString get_voice_files_path() const { return voice_files_directory; }
  QString get_config_path() const { return config_directory; }
  QString get_training_workspace_path() const { return training_workspace_directory; }

  bool operator==(const AppSettings &other) const { return to_dict() == other.to_dict(); }

  static QStringList default_custom_emotion_presets();

 private:
  void run_construction_steps();
};

// One row of the field table.
struct SettingsField {
  using Member = std::variant<std::optional<QString> AppSettings::*, QString AppSettings::*, QStringList AppSettings::*,
                              double AppSettings::*, int AppSettings::*, bool AppSettings::*,
                              OrderedJson AppSettings::*>;
  const char *name;
  Member member;
};

const std::vector<SettingsField> &settings_fields();


}  // namespace ondrel
