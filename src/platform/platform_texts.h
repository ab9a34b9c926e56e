#pragma once

#include <QString>

// What the program tells the user about the machine's own sound settings and virtual cable:
// Windows users hear of VB-Cable and the Windows Sound settings, Linux users of the sound
// server's settings (pavucontrol) and the program's own virtual microphone.
namespace ondrel::platform_texts {

// True where VB-Cable is the virtual cable the program works with (credit and install texts).
bool uses_vb_cable();
// The tip under "Monitor Mic to Speakers" for a microphone heard on the speakers anyway.
QString mic_listen_tip();
QString mic_monitor_tooltip();
// The settings' virtual device line when no virtual device is listed.
QString no_virtual_device_hint();
// Diagnosis hints for a virtual microphone that cannot be opened or is not found.
QString cable_in_use_hint();
QString cable_just_installed_hint();
QString cable_in_sound_settings_hint();

}  // namespace ondrel::platform_texts
