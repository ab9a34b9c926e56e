/*
 * Fixed user-facing texts for Windows: uses_vb_cable answers true, and the other functions return
 * hints and a tooltip that point the user to Windows Sound settings, the "Listen to this device"
 * option, VB-Cable or Voicemeeter. Each function returns a constant and keeps no state, so they
 * may be called in any order.
 */
#include "platform/platform_texts.h"

namespace ondrel::platform_texts {

bool uses_vb_cable() { return true; }

QString mic_listen_tip() {
  return QStringLiteral("Tip: If you hear your mic playing through speakers even when 'Monitor Mic to Speakers' is off, "
                        "check Windows Sound Settings: Recording > [Your Mic] > Properties > Listen > disable 'Listen "
                        "to this device'.");
}

QString mic_monitor_tooltip() {
  return QStringLiteral("Play your microphone through the speakers, to test it. Windows' \"Listen to this device\" "
                        "option also plays the microphone on the speakers.");
}

QString no_virtual_device_hint() {
  return QStringLiteral("No virtual microphone devices found. Install VB-Cable or Voicemeeter for dual routing.");
}

QString cable_in_use_hint() { return QStringLiteral("Restart your computer if VB-Cable was recently installed"); }

QString cable_just_installed_hint() { return QStringLiteral("If you just installed VB-Cable, restart your computer"); }

QString cable_in_sound_settings_hint() { return QStringLiteral("Verify VB-Cable appears in Windows Sound settings"); }

}  // namespace ondrel::platform_texts
