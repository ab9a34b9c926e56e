#pragma once

#include "platform/virtual_cable_control.h"

namespace ondrel {

// Linux: the pair is a null sink and a source remapped from its monitor,
// loaded into the Pulse sound server (PulseAudio or PipeWire's Pulse server)
// as modules through libpulse. The cable is mono, like the speech played into
// it, so a mono recorder hears it at the level it was played.
class PulseVirtualCable : public VirtualCableControl {
 public:
  explicit PulseVirtualCable(int timeout_ms = 5000) : timeout_ms_(timeout_ms) {}

  bool exists() override;
  CableResult create() override;
  CableResult remove() override;

  // The module arguments, fixed text (nothing from outside goes into them).
  static QString sink_arguments();
  static QString source_arguments();

 private:
  int timeout_ms_;
};

}  // namespace ondrel
