/*
 * Maps a failed attempt to open the virtual-microphone output stream to a log diagnosis, advice
 * lines and a message for the user. The checks run in a fixed order and the first match wins: the
 * library's unavailable-device code, then the invalid-device code or text, then a device name
 * pointing at the wrong end of the cable, then wording about a missing device, then wording about
 * format or rate. Anything else gets general advice and an empty diagnosis.
 */
#include "services/stream_open_diagnosis.h"

#include <portaudio.h>

#include "platform/platform_texts.h"

namespace ondrel {

StreamOpenDiagnosis diagnose_stream_open_failure(int error_code, const QString &error_text, const QString &device_name,
                                                 int sample_rate, int bits_per_sample, int channels) {
  // Lowered once so the later text checks ignore case; e.g. "Device Not Found" still matches "not
  // found".
  const QString lower_error = error_text.toLower();
  if (error_code == paDeviceUnavailable) {
    // The sound server no longer has the device (or would play it elsewhere): the reason says which.
    return {QStringLiteral("  Diagnosis: The virtual audio device is gone from the sound server"),
            {QStringLiteral("Choose another virtual microphone in Settings, or connect the device again")},
            error_text};
  }
  // Matches by code, or by the raw text when the code differs. These two text checks are
  // case-sensitive, unlike the ones further down.
  if (error_code == paInvalidDevice || error_text.contains(QLatin1String("-9996")) ||
      error_text.contains(QLatin1String("Invalid device"))) {
    return {QStringLiteral("  Diagnosis: Invalid device or device in use by another application"),
            {QStringLiteral("The virtual device may be in use by another application"),
             QStringLiteral("Try closing other applications that might be using the virtual audio device"),
             platform_texts::cable_in_use_hint()},
            QStringLiteral("Virtual audio device '%1' is not accessible").arg(device_name)};
  }
  // Checked before the text-based cases. A device name containing "cable output" in any case wins
  // even when the error text also mentions format or rate.
  if (device_name.toLower().contains(QLatin1String("cable output"))) {
    return {QStringLiteral("  Diagnosis: Wrong VB-Cable device selected (Output instead of Input)"),
            {QStringLiteral("IMPORTANT: You selected 'CABLE Output' but need 'CABLE Input' for virtual microphone"),
             QStringLiteral("In Settings, select 'CABLE Input (VB-Audio Virtual Cable)' instead")},
            QStringLiteral("Wrong VB-Cable device selected")};
  }
  if (lower_error.contains(QLatin1String("not found")) || lower_error.contains(QLatin1String("does not exist"))) {
    return {QStringLiteral("  Diagnosis: Virtual audio device not found - driver may not be loaded"),
            {QStringLiteral("Virtual audio driver may not be properly installed"),
             platform_texts::cable_just_installed_hint(),
             platform_texts::cable_in_sound_settings_hint()},
            QStringLiteral("Virtual audio device not found")};
  }
  if (lower_error.contains(QLatin1String("format")) || lower_error.contains(QLatin1String("rate"))) {
    // The numbers come straight from the caller; e.g. 48000, 16 and 2 give "Device may not support
    // 48000Hz at 16-bit 2ch".
    return {QStringLiteral("  Diagnosis: Audio format or sample rate mismatch"),
            {QStringLiteral("Device may not support %1Hz at %2-bit %3ch").arg(sample_rate).arg(bits_per_sample).arg(channels),
             QStringLiteral("Try selecting a different virtual device in Settings")},
            QStringLiteral("Audio format not supported by device")};
  }
  // An empty diagnosis marks the general case. Unlike the device-unavailable case, the user
  // message here does not carry the error text.
  return {QString(),
          {QStringLiteral("Check that the virtual audio device is properly installed"),
           QStringLiteral("Restart may be required if you recently installed the virtual audio driver"),
           QStringLiteral("Try selecting a different device in Settings")},
          QStringLiteral("Could not open virtual microphone device for playback")};
}

}  // namespace ondrel
