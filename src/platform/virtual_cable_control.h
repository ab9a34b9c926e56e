#pragma once

#include <memory>
#include <utility>

#include <QString>

namespace ondrel {

// The program's own virtual microphone: a playback endpoint "Ondrel Virtual
// Cable" that speech is played into, and a recording endpoint "Ondrel
// Microphone" made from what the cable plays, which chat and meeting
// programs pick as their microphone.
inline constexpr const char *ONDREL_CABLE_SINK_NAME = "ondrel_virtual_cable";
inline constexpr const char *ONDREL_CABLE_DESCRIPTION = "Ondrel Virtual Cable";
inline constexpr const char *ONDREL_MICROPHONE_SOURCE_NAME = "ondrel_microphone";
inline constexpr const char *ONDREL_MICROPHONE_DESCRIPTION = "Ondrel Microphone";

using CableResult = std::pair<bool, QString>;  // (done, reason when not)

// Creates and removes that pair in the sound server. Calls block for at most
// a few seconds; run them off the GUI thread.
class VirtualCableControl {
 public:
  virtual ~VirtualCableControl() = default;

  // Whether both endpoints exist now.
  virtual bool exists() = 0;
  // Creates whichever of the two is missing; true when both exist afterwards.
  virtual CableResult create() = 0;
  // Removes the pair (only what this program created); true when neither exists afterwards.
  virtual CableResult remove() = 0;
};

// The control for the platform this program was built for; empty where the
// platform has no way to make one (users there install a cable driver).
std::unique_ptr<VirtualCableControl> create_virtual_cable_control();

}  // namespace ondrel
