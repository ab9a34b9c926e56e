/*
 * Supplies the Linux wording of user-facing hints about microphone loopback and virtual cables,
 * pointing the user at the Pulse sound server and pavucontrol.
 */
#include "platform/platform_texts.h"

namespace ondrel::platform_texts {

// Always false here: no VB-Cable driver takes part on this platform.
bool uses_vb_cable() { return false; }

QString mic_listen_tip() {
  return QStringLiteral("Tip: If you hear your mic playing through speakers even when 'Monitor Mic to Speakers' is off, "
                        "check the sound settings (pavucontrol) for a loopback of your microphone (a loaded "
                        "module-loopback) and remove it.");
}

QString mic_monitor_tooltip() {
  return QStringLiteral("Play your microphone through the speakers, to test it. A loopback in the sound server "
                        "(pavucontrol, module-loopback) also plays the microphone on the speakers.");
}

QString no_virtual_device_hint() {
  return QStringLiteral("No virtual microphone devices found. Create Ondrel's own virtual microphone (click the Mic "
                        "indicator in the main window) for dual routing.");
}

// The three cable hints are returned as single sentences with no final full stop, unlike the two
// tips above.
QString cable_in_use_hint() {
  return QStringLiteral("Check that the sound server (PulseAudio or PipeWire) is running");
}

QString cable_just_installed_hint() {
  return QStringLiteral("If you just created the virtual cable, refresh the device lists in Settings");
}

QString cable_in_sound_settings_hint() {
  return QStringLiteral("Verify the virtual cable appears in the sound settings (pavucontrol)");
}

}  // namespace ondrel::platform_texts
