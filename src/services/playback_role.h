#pragma once

#include <optional>

#include <QString>

#include "platform/audio_endpoint_bridge.h"

namespace ondrel {

// Which of the program's two outputs a playback service plays.
enum class OutputRole { SPEAKERS, CABLE };

// The fixed values of one output.
struct PlaybackOutputConfig {
  int sample_rate = 48000;  // stream rate for a clip without a format chunk
  int channels = 2;         // stream channels for a clip without a format chunk
  int sample_width = 2;
  int chunk_size = 1024;   // frames per buffer of every stream
  int buffer_size = 4096;  // bytes per write
  // The device index a clip without a device plays on; empty means the
  // system's default output.
  std::optional<int> default_device_index;
  // Slack on top of the clip's own length before a clip that is still
  // writing is given up: a clip always plays to its end.
  double timeout_seconds = 30.0;
};

// Everything that makes one output differ from the other: its names, texts,
// fixed values and its few different rules. The playback itself is written
// once, in PlaybackOutputService.
struct PlaybackRole {
  OutputRole role;
  const char *service_name;       // "MonitorAudioService", "VirtualMicrophoneService"
  const char *output_label;       // "Monitor", "Virtual microphone" (log lines)
  const char *device_list_name;   // "monitor devices", "virtual microphone devices"
  const char *task_prefix;        // clip ids: "<prefix>_<n>_<seconds>"
  const char *thread_prefix;      // worker thread names
  const char *device_unavailable; // task failure when the device check fails, %1 = index
  const char *not_initialized;    // health text of a service that did not start
  PlaybackOutputConfig config;
  bool scales_volume;                 // applies the task's volume to the PCM
  bool falls_back_to_default_output;  // a refused stream is retried on the default output
  bool diagnoses_open_failure;        // explains a refused stream (cable chosen wrongly...)
  bool describes_checked_device;      // logs the device it checks, warns about "CABLE Output"
  bool logs_stream_diagnostics;       // host API and format checks through the device client
  bool warns_without_device;          // a clip without a device is worth a warning
  bool accepts_wav_only;              // refuses bytes that are not a WAV file before any worker starts
  bool plays_given_device_only;       // never another endpoint than the one asked for
  bool lists_virtual_devices_only;    // its device list holds only what looks like a cable
  // How its streams show in the sound server, and whether they may be moved
  // to another output there.
  OutputStreamLabel stream_label;

  // The user's own speakers or headphones.
  static PlaybackRole speakers();
  // The virtual audio cable that other programs hear as a microphone.
  static PlaybackRole cable();
};

}  // namespace ondrel
