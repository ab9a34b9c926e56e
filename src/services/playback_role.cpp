#include "services/playback_role.h"

namespace ondrel {

PlaybackRole PlaybackRole::speakers() {
  PlaybackRole role{};
  role.role = OutputRole::SPEAKERS;
  role.service_name = "MonitorAudioService";
  role.output_label = "Monitor";
  role.device_list_name = "monitor devices";
  role.task_prefix = "monitor";
  role.thread_prefix = "Monitor-";
  role.device_unavailable = "Monitor device %1 not available";
  role.not_initialized = "Monitor audio service is not initialized";
  // Stereo 48 kHz for clips without a format, 4096-byte writes, the system
  // default output when no device is chosen.
  role.config.channels = 2;
  role.config.buffer_size = 4096;
  role.config.timeout_seconds = 30.0;
  role.scales_volume = true;
  role.falls_back_to_default_output = true;
  role.logs_stream_diagnostics = true;
  // The speakers may follow the sound server to another output (that is their fallback).
  role.stream_label = {QStringLiteral("Ondrel speakers"), QStringLiteral("ondrel.speakers"), false};
  return role;
}

PlaybackRole PlaybackRole::cable() {
  PlaybackRole role{};
  role.role = OutputRole::CABLE;
  role.service_name = "VirtualMicrophoneService";
  role.output_label = "Virtual microphone";
  role.device_list_name = "virtual microphone devices";
  role.task_prefix = "virtual_mic";
  role.thread_prefix = "VirtualMic-";
  role.device_unavailable = "Virtual device %1 not available";
  role.not_initialized = "Virtual microphone service is not initialized";
  // Mono 48 kHz for clips without a format, 2048-byte writes, and no default
  // device: the cable must be chosen.
  role.config.channels = 1;
  role.config.buffer_size = 2048;
  role.config.default_device_index = -1;
  role.config.timeout_seconds = 10.0;
  // Speech meant for a call must never come out of the user's speakers instead.
  role.falls_back_to_default_output = false;
  role.diagnoses_open_failure = true;
  role.describes_checked_device = true;
  role.warns_without_device = true;
  role.accepts_wav_only = true;
  role.plays_given_device_only = true;
  role.lists_virtual_devices_only = true;
  // Speech meant for a call plays on the cable or nowhere, even when the sound server would move it.
  role.stream_label = {QStringLiteral("Ondrel virtual microphone"), QStringLiteral("ondrel.virtual-microphone"), true};
  return role;
}

}  // namespace ondrel
